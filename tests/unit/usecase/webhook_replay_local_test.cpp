// The earlier build's in-process record of accepted notification ids.
#include <gtest/gtest.h>

#include "usecase/webhook_replay_local.h"

namespace kestrova::usecase {
namespace {

TEST(LocalWebhookReplayStore, AReplayIsRefusedUntilTheClaimExpiresOrIsReleased) {
  LocalWebhookReplayStore store;
  Context ctx;
  const Timestamp now = Timestamp::fromUnix(1000, 0);
  const Timestamp later = Timestamp::fromUnix(1300, 0);
  EXPECT_TRUE(store.ClaimRequestID(ctx, "a", later, now).value());
  EXPECT_FALSE(store.ClaimRequestID(ctx, "a", later, now).value());
  EXPECT_TRUE(store.ClaimRequestID(ctx, "b", later, now).value());
  // Past its expiry a claim is dropped and the id may be claimed again.
  EXPECT_TRUE(store.ClaimRequestID(ctx, "a", Timestamp::fromUnix(2000, 0), Timestamp::fromUnix(1301, 0)).value());
  EXPECT_TRUE(store.ReleaseRequestID(ctx, "b").ok());
  EXPECT_TRUE(store.ClaimRequestID(ctx, "b", later, now).value());
}

}  // namespace
}  // namespace kestrova::usecase
