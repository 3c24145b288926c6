#pragma once
// What every record of accepted payment notifications must do, checked on
// the in-process record of the earlier build and on the PostgreSQL one alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "usecase/webhook_replay_store.h"

namespace kestrova::testing {

// Request ids: single use while live, bound to the digest of their first
// body once released, free again after their expiry.
inline void expectRequestIdContract(usecase::WebhookReplayStore& store) {
  using usecase::RequestClaim;
  Context ctx;
  constexpr std::int64_t t = 1700000000;
  const auto at = [](std::int64_t s) { return Timestamp::fromUnix(s, 0); };
  const auto claim = [&](const std::string& id, const std::string& digest, std::int64_t expires, std::int64_t now) {
    auto r = store.ClaimRequestID(ctx, id, digest, at(expires), at(now));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : RequestClaim::InUse;
  };
  const auto release = [&](const std::string& id) {
    Status st = store.ReleaseRequestID(ctx, id);
    EXPECT_TRUE(st.ok()) << st.error().message;
  };

  EXPECT_EQ(claim("req-a", "d1", t + 300, t), RequestClaim::Claimed);
  EXPECT_EQ(claim("req-a", "d1", t + 310, t + 10), RequestClaim::InUse);  // a replay within the window
  EXPECT_EQ(claim("req-a", "d2", t + 310, t + 10), RequestClaim::InUse);
  EXPECT_EQ(claim("req-a", "d1", t + 600, t + 300), RequestClaim::InUse);  // still live at its expiry instant
  EXPECT_EQ(claim("req-b", "d2", t + 300, t), RequestClaim::Claimed);

  // Released, the id takes only the body it first came with, once more.
  release("req-a");
  EXPECT_EQ(claim("req-a", "d2", t + 300, t + 20), RequestClaim::OtherBody);
  EXPECT_EQ(claim("req-a", "", t + 300, t + 20), RequestClaim::OtherBody);
  EXPECT_EQ(claim("req-a", "d1", t + 300, t + 20), RequestClaim::Claimed);
  EXPECT_EQ(claim("req-a", "d1", t + 300, t + 20), RequestClaim::InUse);
  release("req-a");
  release("req-a");  // twice is no harm
  release("req-unknown");
  EXPECT_EQ(claim("req-unknown", "d9", t + 300, t + 20), RequestClaim::Claimed);

  // Past its window a record is dropped, released or not, with its body.
  EXPECT_EQ(claim("req-a", "d2", t + 901, t + 601), RequestClaim::Claimed);
  EXPECT_EQ(claim("req-b", "d3", t + 901, t + 601), RequestClaim::Claimed);
}

// Event ids: claimed once; a settled one stays taken for the retention
// period, a released one is free, an unfinished claim may be taken over
// after its lease.
inline void expectEventContract(usecase::WebhookReplayStore& store) {
  Context ctx;
  constexpr std::int64_t t = 1700000000;
  const std::int64_t lease = usecase::kWebhookEventClaimLease.count();
  const std::int64_t retention = usecase::kWebhookEventRetention.count();
  const auto claim = [&](const std::string& provider, const std::string& id, std::int64_t now) {
    auto r = store.ClaimEvent(ctx, provider, id, Timestamp::fromUnix(now, 0));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() && *r;
  };
  const auto settle = [&](const std::string& provider, const std::string& id) {
    Status st = store.SettleEvent(ctx, provider, id);
    EXPECT_TRUE(st.ok()) << st.error().message;
  };
  const auto release = [&](const std::string& provider, const std::string& id) {
    Status st = store.ReleaseEvent(ctx, provider, id);
    EXPECT_TRUE(st.ok()) << st.error().message;
  };

  EXPECT_TRUE(claim("stripe", "evt_1", t));
  EXPECT_FALSE(claim("stripe", "evt_1", t + 1));  // being settled
  EXPECT_TRUE(claim("asaas", "evt_1", t));        // another provider's event
  settle("stripe", "evt_1");
  EXPECT_FALSE(claim("stripe", "evt_1", t + lease + 1));
  release("stripe", "evt_1");  // a settled event is not given back
  EXPECT_FALSE(claim("stripe", "evt_1", t + 2));

  // A failed settlement gives the id back.
  EXPECT_TRUE(claim("stripe", "evt_2", t));
  release("stripe", "evt_2");
  EXPECT_TRUE(claim("stripe", "evt_2", t + 1));
  settle("stripe", "evt_2");

  // A claim never finished is taken over once its lease has run out, once.
  EXPECT_TRUE(claim("stripe", "evt_3", t));
  EXPECT_FALSE(claim("stripe", "evt_3", t + lease));
  EXPECT_TRUE(claim("stripe", "evt_3", t + lease + 1));
  EXPECT_FALSE(claim("stripe", "evt_3", t + lease + 2));

  // Kept for the retention period from when it was recorded (evt_2 anew
  // at t + 1, after its release), then dropped.
  EXPECT_FALSE(claim("stripe", "evt_1", t + retention));
  EXPECT_TRUE(claim("stripe", "evt_1", t + retention + 1));
  EXPECT_FALSE(claim("stripe", "evt_2", t + retention + 1));
  EXPECT_TRUE(claim("stripe", "evt_2", t + retention + 2));
}

}  // namespace kestrova::testing
