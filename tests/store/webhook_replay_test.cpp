// The record of accepted payment-notification request ids.
#include "fixture.h"
#include "repository/postgres/webhook_replay.h"

namespace kestrova::store::testing {
namespace {

class WebhookReplayTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("webhook_replay");
    replay = std::make_unique<WebhookReplayStore>(db);
  }
  bool claim(const std::string& id, std::int64_t expiresAt, std::int64_t now) {
    auto r = replay->ClaimRequestID(ctx, id, Timestamp::fromUnix(expiresAt, 0), Timestamp::fromUnix(now, 0));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() && *r;
  }
  std::unique_ptr<WebhookReplayStore> replay;
};

TEST_F(WebhookReplayTest, AnIdIsClaimedOnceUntilItExpires) {
  constexpr std::int64_t t = 1700000000;
  EXPECT_TRUE(claim("req-1", t + 300, t));
  EXPECT_FALSE(claim("req-1", t + 310, t + 10));   // a replay within the window
  EXPECT_FALSE(claim("req-1", t + 600, t + 300));  // still live at its expiry instant
  EXPECT_TRUE(claim("req-2", t + 300, t));
  EXPECT_EQ(scalar("SELECT count(*) FROM webhook_request_ids"), "2");

  // Past the window, claiming prunes expired records and the id is free again.
  EXPECT_TRUE(claim("req-1", t + 901, t + 601));
  EXPECT_EQ(scalar("SELECT string_agg(request_id, ',') FROM webhook_request_ids"), "req-1");
}

TEST_F(WebhookReplayTest, AReleasedClaimCanBeMadeAgain) {
  constexpr std::int64_t t = 1700000000;
  EXPECT_TRUE(claim("req-1", t + 300, t));
  ASSERT_TRUE(replay->ReleaseRequestID(ctx, "req-1").ok());
  EXPECT_TRUE(claim("req-1", t + 300, t));
}

}  // namespace
}  // namespace kestrova::store::testing
