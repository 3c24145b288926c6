#include "api/endpoint.h"

#include <string>
#include <utility>

#include "platform/crypto.h"
#include "platform/suspend.h"

namespace kestrova::api {

int Answers::statusOf(const Error& err) const {
  for (const auto& k : kinds)
    if (err.is(k.kind)) return k.status;
  if (err.is(ErrorKind::Malformed)) return 400;
  return otherwise == 0 ? 500 : otherwise;
}

void writeFailure(Response& w, const Answers& answers, const Error& err) {
  if (err.is(ErrorKind::Throttled)) w.headers.set("Retry-After", std::to_string(err.retryAfterSeconds));
  writeError(w, answers.statusOf(err), err);
}

namespace {

int keyFailureStatus(const Error& err) {
  if (err.is(ErrorKind::Invalid)) return 400;
  if (err.is(ErrorKind::Mismatch)) return 422;
  if (err.is(ErrorKind::Conflict)) return 409;
  return 500;
}

// One keyed run of `next` (see IdempotencyKeyed).
void runKeyed(Request& r, Response& w, const http::Handler& next, const usecase::IdempotencyService& keys,
              std::string_view key) {
  usecase::KeyedRequest request{r.authClaims->UserID, std::string(key), r.method + " " + r.target,
                                crypto::hex(crypto::sha256(r.body))};
  bool acted = false;
  auto outcome = keys.Run(r.ctx, request, [&](const Context& work) {
    // The endpoint reads a copy whose context carries the claim's work
    // (the request's own is read by the connection meanwhile); copies of
    // a context share its cancellation. It writes its answer as usual.
    Request keyed = r;
    keyed.ctx = work;
    next(keyed, w);
    acted = true;
    return usecase::KeptAnswer{w.status == 0 ? 200 : w.status, std::string(w.headers.get("Content-Type")), w.body};
  });
  if (!outcome) {
    if (acted) {
      // Written, but not kept: nothing of it was stored either.
      w.status = 0;
      w.body.clear();
      w.headers.erase("Content-Type");
    }
    return writeError(w, keyFailureStatus(outcome.error()), outcome.error());
  }
  if (!outcome->Replayed) return;
  const usecase::KeptAnswer& kept = outcome->Answer;
  if (!kept.ContentType.empty()) w.headers.set("Content-Type", kept.ContentType);
  w.writeHeader(kept.Status);
  w.write(kept.Body);
}

}  // namespace

http::Handler IdempotencyKeyed(http::Handler next, std::shared_ptr<const usecase::IdempotencyService> keys) {
  return [next = std::move(next), keys = std::move(keys)](Request& r, Response& w) {
    const std::vector<std::string_view> values = r.headers.values(kIdempotencyKeyHeader);
    // Without a verified token there is no user to key on: the route's
    // authentication answers first, so this is a route table fault.
    if (values.empty() || !r.authClaims) return next(r, w);
    if (values.size() > 1) return writeError(w, 400, "Idempotency-Key must be sent once");
    // The claim's session holds a connection and may wait for another
    // request's claim: work that blocks its thread.
    runBlocking(r.ctx, [&] { runKeyed(r, w, next, *keys, values.front()); });
  };
}

}  // namespace kestrova::api
