#include "api/endpoint.h"

#include <string>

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

}  // namespace kestrova::api
