// The failed-login count per account key and client address.
#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"
#include "postgres/login_throttle.h"

namespace kestrova::postgres::testing {
namespace {

// Nanoseconds per second, for Timestamp::addNanos.
constexpr std::int64_t kSecond = 1'000'000'000;

class LoginThrottleTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("login_throttle");
    throttle = std::make_unique<PgLoginThrottleStore>(db);
  }
  std::unique_ptr<PgLoginThrottleStore> throttle;
};

TEST_F(LoginThrottleTest, ConcurrentAttemptsOfOnePairAreCountedUpToTheLimit) {
  const usecase::LoginThrottleKey key{"k", "192.0.2.1"};
  const Timestamp now = Timestamp::nowUTC();
  std::atomic<int> counted{0}, refused{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // All sixteen threads share one window and one now. A result that is not ok counts as
      // failed, a set value as refused and an empty one as counted.
      auto r = throttle->CountAttempt(ctx, key, 10, now.addNanos(-900 * kSecond), now);
      if (!r) ++failed;
      else if (*r) ++refused;
      else ++counted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(counted.load(), 10);
  // Exactly the limit of 10 is counted under contention, and the other 6 find the limit already
  // reached.
  EXPECT_EQ(refused.load(), 6);
  // Another client address, and another key, count on their own.
  for (const usecase::LoginThrottleKey& other :
       {usecase::LoginThrottleKey{"k", "192.0.2.2"}, usecase::LoginThrottleKey{"j", "192.0.2.1"}}) {
    auto r = throttle->CountAttempt(ctx, other, 10, now.addNanos(-900 * kSecond), now);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(*r);
  }
}

TEST_F(LoginThrottleTest, TheLimitingFailureIsTheLimitThMostRecentWithinTheWindow) {
  const usecase::LoginThrottleKey key{"k", "192.0.2.1"};
  const Timestamp t0 = Timestamp::fromUnix(1700000000, 0);
  // Failures at t0, t0+1s, t0+2s; limit 2.
  for (int i = 0; i < 3; ++i) {
    const Timestamp at = t0.addNanos(i * kSecond);
    // The third attempt passes limit 3, so with two failures already stored it is still counted,
    // which leaves three failures.
    auto r = throttle->CountAttempt(ctx, key, i < 2 ? 2 : 3, at.addNanos(-900 * kSecond), at);
    ASSERT_TRUE(r.ok() && !*r);
  }
  const Timestamp now = t0.addNanos(10 * kSecond);
  auto limiting = throttle->CountAttempt(ctx, key, 2, now.addNanos(-900 * kSecond), now);
  ASSERT_TRUE(limiting.ok() && *limiting);
  // With limit 2 the limiting failure is the second newest of t0, t0+1s and t0+2s, which is t0+1s.
  EXPECT_EQ(**limiting, t0.addNanos(kSecond));

  // Once t0 + 1s has left the window, one failure (t0 + 2s) is left in it;
  // counting prunes the two before.
  const Timestamp later = t0.addNanos(901 * kSecond);
  // The window starts at t0+1s and only t0+2s lies after it; 1 is below 2, so this attempt is
  // counted.
  auto counted = throttle->CountAttempt(ctx, key, 2, later.addNanos(-900 * kSecond), later);
  ASSERT_TRUE(counted.ok() && !*counted);
  // Two rows remain: t0+2s and the attempt just counted at t0+901s.
  EXPECT_EQ(scalar("SELECT count(*) FROM login_failures"), "2");

  ASSERT_TRUE(throttle->ClearFailures(ctx, key).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM login_failures"), "0");
}

}  // namespace
}  // namespace kestrova::postgres::testing
