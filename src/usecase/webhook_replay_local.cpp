#include "usecase/webhook_replay_local.h"

namespace kestrova::usecase {

Result<bool> LocalWebhookReplayStore::ClaimRequestID(const Context&, const std::string& requestId,
                                                     const Timestamp& expiresAt, const Timestamp& now) {
  std::lock_guard lock(mu_);
  std::erase_if(claims_, [&](const auto& claim) { return claim.second < now; });
  return claims_.try_emplace(requestId, expiresAt).second;
}

Status LocalWebhookReplayStore::ReleaseRequestID(const Context&, const std::string& requestId) {
  std::lock_guard lock(mu_);
  claims_.erase(requestId);
  return {};
}

}  // namespace kestrova::usecase
