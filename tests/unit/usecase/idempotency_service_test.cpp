// Keyed requests in the business service, over the in-process store (the
// earlier build's) and a store whose keeping fails: what runs once, what is
// repeated, what is refused, and what waits.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "usecase/idempotency.h"
#include "usecase/idempotency_local.h"

namespace kestrova::usecase {
namespace {

using namespace std::chrono_literals;

// Builds a keyed request for the one orders target. The body defaults to "b1", so two calls with
// the same user and key are identical unless a test passes another body or changes Target.
KeyedRequest request(const Uuid& user, std::string key, std::string body = "b1") {
  return {user, std::move(key), "POST /api/v1/orders", std::move(body)};
}

// An action that counts its runs and answers `status`.
struct CountingAction {
  // The answer's body embeds this count, as in "{\"run\":1}". A replay therefore carries the first
  // run's body, while a second real run would show "{\"run\":2}".
  int runs = 0;
  int status = 201;
  KeptAnswer operator()(const Context&) {
    ++runs;
    return {status, "application/json", "{\"run\":" + std::to_string(runs) + "}\n"};
  }
};

// The 255- and 256-character keys put the length limit between them, and each 'x' is one byte. The
// rest are the control-character and malformed UTF-8 cases, each refused with the Invalid kind.
TEST(IdempotencyKeys, WellFormedKeysOnly) {
  struct Case {
    std::string key;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(255, 'x'), true},
      {"pedido-\xc3\xa7\xc3\xa3o \xe2\x82\xac \xf0\x9f\x92\x8a", true},  // ç ã € and a 4-byte sequence
      {"", false},
      {std::string(256, 'x'), false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1f", false},
      {"a\x7f", false},
      {"a\xc2\x80", false},      // C1 control
      {"a\xff", false},          // not UTF-8
      {"a\xc3", false},          // truncated
      {"a\xe0\x80\xaf", false},  // overlong
      {"a\xed\xa0\x80", false},  // surrogate
      {"a\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    // Attaches the key to any failure, so the failing case can be told apart in the loop.
    SCOPED_TRACE(c.key);
    Status st = IdempotencyService::CheckKey(c.key);
    EXPECT_EQ(st.ok(), c.ok);
    if (!st.ok()) {
      EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
    }
  }
}

TEST(IdempotencyService, RunsOnceRepeatsTheAnswerAndRefusesAnotherRequest) {
  IdempotencyService service(std::make_shared<LocalIdempotencyStore>());
  const Uuid user = Uuid::v7(), other = Uuid::v7();
  CountingAction action;
  // std::ref hands the action over by reference, so the runs made inside Run reach the counter the
  // test reads afterwards.
  auto run = [&](const KeyedRequest& r) { return service.Run(Context{}, r, std::ref(action)); };

  auto first = run(request(user, "k"));
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->Replayed);
  // Same user, key, target and body: the kept answer comes back marked Replayed and the action is
  // not run again.
  auto again = run(request(user, "k"));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Replayed);
  EXPECT_EQ(again->Answer.Body, first->Answer.Body);
  EXPECT_EQ(again->Answer.ContentType, "application/json");
  EXPECT_EQ(action.runs, 1);

  // The same key with another body is refused as Mismatch, and the action does not run.
  auto otherBody = run(request(user, "k", "b2"));
  ASSERT_FALSE(otherBody.ok());
  EXPECT_TRUE(otherBody.error().is(ErrorKind::Mismatch));
  KeyedRequest otherTarget = request(user, "k");
  otherTarget.Target = "POST /api/v1/cart";
  // Run is called twice with the other target, once here and once on the next line. Neither call
  // runs the action, as the check that runs is still 1 shows.
  ASSERT_FALSE(run(otherTarget).ok());
  EXPECT_TRUE(run(otherTarget).error().is(ErrorKind::Mismatch));
  EXPECT_TRUE(run(request(user, "")).error().is(ErrorKind::Invalid));
  EXPECT_EQ(action.runs, 1);

  // Keys are scoped to the user: the other user's "k" is new to the store, so the action runs and
  // the count goes to 2.
  auto theirs = run(request(other, "k"));  // another user's key of the same name
  ASSERT_TRUE(theirs.ok());
  EXPECT_FALSE(theirs->Replayed);
  EXPECT_EQ(action.runs, 2);
}

// Two 503 answers both run and neither is replayed, so a 5xx answer is not kept. The 409 run is
// the third and is kept, so the later 201 attempt replays 409 without running.
TEST(IdempotencyService, A5xxIsNotKeptA4xxIs) {
  IdempotencyService service(std::make_shared<LocalIdempotencyStore>());
  const Uuid user = Uuid::v7();
  CountingAction action;
  action.status = 503;
  for (int i = 0; i < 2; ++i) {
    auto r = service.Run(Context{}, request(user, "k"), std::ref(action));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->Replayed);
  }
  EXPECT_EQ(action.runs, 2);
  action.status = 409;
  ASSERT_TRUE(service.Run(Context{}, request(user, "k"), std::ref(action)).ok());
  action.status = 201;
  auto kept = service.Run(Context{}, request(user, "k"), std::ref(action));
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->Replayed);
  EXPECT_EQ(kept->Answer.Status, 409);
  EXPECT_EQ(action.runs, 3);
}

// A store whose claims cannot keep their answer (the commit failed).
class FailingKeepStore final : public IdempotencyStore {
 public:
  // Each call hands out a fresh claim with std::nullopt beside it, and that claim's Keep fails
  // every time.
  Result<KeyClaim> ClaimKey(const Context& ctx, const KeyedRequest&, std::chrono::milliseconds) override {
    struct Claim final : IdempotencyClaim {
      explicit Claim(Context c) : ctx(std::move(c)) {}
      const Context& Work() const override { return ctx; }
      Status Keep(const KeptAnswer&) override { return Error("connection lost"); }
      void Release() override {}
      Context ctx;
    };
    return KeyClaim{std::make_unique<Claim>(ctx), std::nullopt};
  }
};

// The expected "connection lost" can only come from Keep. It shows that the service ran the
// request as new, tried to keep the answer, and passed the store's error through unchanged instead
// of returning the answer.
TEST(IdempotencyService, AnAnswerThatCannotBeKeptIsAnError) {
  IdempotencyService service(std::make_shared<FailingKeepStore>());
  CountingAction action;
  auto r = service.Run(Context{}, request(Uuid::v7(), "k"), std::ref(action));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "connection lost");
}

// A request whose key is held by one in progress waits for its answer, or
// is refused once the wait is over.
TEST(LocalIdempotencyStore, ARepeatWaitsForTheRequestInProgress) {
  // Both services share this store and so see each other's claims. They differ only in how long
  // they wait for a key that is in progress: 60 s against 0 ms.
  auto store = std::make_shared<LocalIdempotencyStore>();
  const Uuid user = Uuid::v7();
  std::promise<void> started, release;
  auto releasedFuture = release.get_future().share();
  IdempotencyService patient(store, 60s);  // bounds only a hang
  IdempotencyService impatient(store, 0ms);

  // The first request runs on another thread. Its action signals started and then blocks on
  // releasedFuture, so the key stays claimed and in progress until the test releases it.
  auto first = std::async(std::launch::async, [&] {
    return patient.Run(Context{}, request(user, "k"), [&](const Context&) {
      started.set_value();
      releasedFuture.wait();
      return KeptAnswer{201, "application/json", "first"};
    });
  });
  // Waiting here ensures the key is claimed before either repeat is sent.
  started.get_future().wait();
  // With a 0 ms wait the repeat is refused as Conflict at once, instead of waiting for the first
  // request's answer.
  auto refused = impatient.Run(Context{}, request(user, "k"), [](const Context&) { return KeptAnswer{201, "", "x"}; });
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::Conflict));

  bool secondActed = false;
  // Sent while the first request is still blocked, so this patient repeat has to wait for the key
  // rather than act.
  auto second = std::async(std::launch::async, [&] {
    return patient.Run(Context{}, request(user, "k"), [&](const Context&) {
      secondActed = true;
      return KeptAnswer{201, "", "second"};
    });
  });
  // Releasing lets the first request finish and keep "first". The waiting repeat then replays that
  // answer. secondActed is read only after both get() calls, so the worker thread's write is
  // visible to the test.
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(secondActed);
  EXPECT_TRUE(b->Replayed);
  EXPECT_EQ(b->Answer.Body, "first");
}

}  // namespace
}  // namespace kestrova::usecase
