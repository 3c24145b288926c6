// The earlier build's in-process record of accepted notifications.
#include <gtest/gtest.h>

#include "support/webhook_replay_contract.h"
#include "usecase/webhook_replay_local.h"

namespace kestrova::usecase {
namespace {

TEST(LocalWebhookReplayStore, RequestIdsAreUsedOnceAndBoundToTheirFirstBody) {
  LocalWebhookReplayStore store;
  testing::expectRequestIdContract(store);
}

TEST(LocalWebhookReplayStore, EventsAreClaimedOnceAndKeptForTheRetention) {
  LocalWebhookReplayStore store;
  testing::expectEventContract(store);
}

}  // namespace
}  // namespace kestrova::usecase
