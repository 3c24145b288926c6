/*
 * Keeps webhook replay state in two ordered maps guarded by one mutex: request ids with their body
 * digest and an expiry, and (provider, event id) pairs with their first and latest claim times.
 * Each claim prunes expired entries before deciding, so the maps shrink only as claims arrive. A
 * request id or event is claimed, then released for a retry or, for events, settled for good.
 */
#include "usecase/webhook_replay_local.h"

#include <algorithm>

namespace kestrova::usecase {

namespace {

Timestamp secondsBefore(const Timestamp& t, std::chrono::seconds s) {
  return Timestamp::fromUnix(t.unixSeconds - s.count(), t.nanos);
}

}  // namespace

Result<RequestClaim> LocalWebhookReplayStore::ClaimRequestID(const Context&, const std::string& requestId,
                                                             const std::string& bodyDigest,
                                                             const Timestamp& expiresAt, const Timestamp& now) {
  std::lock_guard lock(mu_);
  std::erase_if(requests_, [&](const auto& r) { return r.second.expiresAt < now; });
  auto [it, inserted] = requests_.try_emplace(requestId, RequestRecord{bodyDigest, expiresAt, false});
  if (inserted) return RequestClaim::Claimed;
  RequestRecord& rec = it->second;
  // An unreleased id is InUse whatever its body; a released one may be claimed again only with the
  // same digest, and then keeps the later of the two expiries.
  if (!rec.released) return RequestClaim::InUse;
  if (rec.bodyDigest != bodyDigest) return RequestClaim::OtherBody;
  rec.released = false;
  rec.expiresAt = std::max(rec.expiresAt, expiresAt);
  return RequestClaim::Claimed;
}

Status LocalWebhookReplayStore::ReleaseRequestID(const Context&, const std::string& requestId) {
  std::lock_guard lock(mu_);
  if (auto it = requests_.find(requestId); it != requests_.end()) it->second.released = true;
  return {};
}

Result<bool> LocalWebhookReplayStore::ClaimEvent(const Context&, const std::string& provider,
                                                 const std::string& eventId, const Timestamp& now) {
  std::lock_guard lock(mu_);
  // Retention counts from recordedAt, the first claim, which a takeover below does not move.
  const Timestamp keepFrom = secondsBefore(now, kWebhookEventRetention);
  std::erase_if(events_, [&](const auto& e) { return e.second.recordedAt < keepFrom; });
  auto [it, inserted] = events_.try_emplace({provider, eventId}, EventRecord{now, now, false});
  if (inserted) return true;
  EventRecord& rec = it->second;
  // An unsettled claim is taken over only when strictly more than the lease has passed since
  // claimedAt; at exactly the lease it is still refused.
  if (rec.settled || !(rec.claimedAt < secondsBefore(now, kWebhookEventClaimLease))) return false;
  rec.claimedAt = now;  // taken over from a claim that was never finished
  return true;
}

Status LocalWebhookReplayStore::SettleEvent(const Context&, const std::string& provider, const std::string& eventId) {
  std::lock_guard lock(mu_);
  if (auto it = events_.find({provider, eventId}); it != events_.end()) it->second.settled = true;
  return {};
}

Status LocalWebhookReplayStore::ReleaseEvent(const Context&, const std::string& provider,
                                             const std::string& eventId) {
  std::lock_guard lock(mu_);
  auto it = events_.find({provider, eventId});
  // A settled event is kept, so a replay stays refused until retention drops it; an unsettled one
  // is removed, so the next claim starts afresh.
  if (it != events_.end() && !it->second.settled) events_.erase(it);
  return {};
}

}  // namespace kestrova::usecase
