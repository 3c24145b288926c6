// The record of accepted payment notifications in PostgreSQL.
#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"
#include "postgres/webhook_replay.h"
#include "support/webhook_replay_contract.h"

namespace kestrova::postgres::testing {
namespace {

// Fixture that opens the database named "webhook_replay" and builds a PgWebhookReplayStore on it
// for each test.
class WebhookReplayTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("webhook_replay");
    replay = std::make_unique<PgWebhookReplayStore>(db);
  }
  std::unique_ptr<PgWebhookReplayStore> replay;
};

TEST_F(WebhookReplayTest, RequestIdsAreUsedOnceAndBoundToTheirFirstBody) {
  // After the shared contract's claims, the query lists the remaining rows by request id as
  // id:digest:released. Only req-a and req-b must remain, neither one released.
  kestrova::testing::expectRequestIdContract(*replay);
  // Expired records are pruned as claims go on.
  EXPECT_EQ(scalar("SELECT string_agg(request_id || ':' || body_digest || ':' || released, ',' ORDER BY request_id) "
                   "FROM webhook_request_ids"),
            "req-a:d2:false,req-b:d3:false");
}

TEST_F(WebhookReplayTest, EventsAreClaimedOnceAndKeptForTheRetention) {
  // The rows are listed as provider/event:settled. Only evt_1 and evt_2 must remain, both
  // unsettled.
  kestrova::testing::expectEventContract(*replay);
  // Records older than the retention are pruned as claims go on.
  EXPECT_EQ(scalar("SELECT string_agg(provider || '/' || event_id || ':' || settled, ',' ORDER BY event_id) FROM "
                   "webhook_events"),
            "stripe/evt_1:false,stripe/evt_2:false");
}

// Ten threads claim the same event and the same request id at once, each with its own Context.
// Exactly one claim of each must win, and no call may fail.
TEST_F(WebhookReplayTest, OfManyConcurrentClaimsOneWins) {
  const Timestamp now = Timestamp::nowUTC();
  std::atomic<int> won{0}, failed{0};
  std::atomic<int> requestWon{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      Context c;
      auto r = replay->ClaimEvent(c, "stripe", "evt_race", now);
      // An error result counts as a failure. A successful false means another thread already holds
      // the event.
      if (!r) ++failed;
      else if (*r) ++won;
      // The request id is claimed with an expiry 300 seconds after now.
      auto q = replay->ClaimRequestID(c, "req-race", "d", Timestamp::fromUnix(now.unixSeconds + 300, 0), now);
      if (!q) ++failed;
      else if (*q == usecase::RequestClaim::Claimed) ++requestWon;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(requestWon.load(), 1);
}

}  // namespace
}  // namespace kestrova::postgres::testing
