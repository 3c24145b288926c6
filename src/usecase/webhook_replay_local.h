#pragma once
// Accepted payment-notification request ids kept in the process, for the
// earlier build, whose schema has no table for them: a replay is refused by
// the instance that accepted the notification.
#include <map>
#include <mutex>
#include <string>

#include "usecase/webhook_replay_store.h"

namespace kestrova::usecase {

class LocalWebhookReplayStore final : public WebhookReplayStore {
 public:
  Result<bool> ClaimRequestID(const Context&, const std::string& requestId, const Timestamp& expiresAt,
                              const Timestamp& now) override;
  Status ReleaseRequestID(const Context&, const std::string& requestId) override;

 private:
  std::mutex mu_;
  std::map<std::string, Timestamp> claims_;  // request id -> expiry
};

}  // namespace kestrova::usecase
