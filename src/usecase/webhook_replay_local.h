#pragma once
// Accepted payment notifications kept in the process, for the earlier build,
// whose schema has no table for them: a replay is refused by the instance
// that accepted the notification.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "usecase/webhook_replay_store.h"

namespace kestrova::usecase {

class LocalWebhookReplayStore final : public WebhookReplayStore {
 public:
  Result<RequestClaim> ClaimRequestID(const Context&, const std::string& requestId, const std::string& bodyDigest,
                                      const Timestamp& expiresAt, const Timestamp& now) override;
  Status ReleaseRequestID(const Context&, const std::string& requestId) override;

  Result<bool> ClaimEvent(const Context&, const std::string& provider, const std::string& eventId,
                          const Timestamp& now) override;
  Status SettleEvent(const Context&, const std::string& provider, const std::string& eventId) override;
  Status ReleaseEvent(const Context&, const std::string& provider, const std::string& eventId) override;

 private:
  struct RequestRecord {
    std::string bodyDigest;
    Timestamp expiresAt;
    bool released = false;
  };
  struct EventRecord {
    Timestamp recordedAt;  // of the first claim; the retention counts from it
    Timestamp claimedAt;
    bool settled = false;
  };

  std::mutex mu_;
  std::map<std::string, RequestRecord> requests_;                     // by request id
  std::map<std::pair<std::string, std::string>, EventRecord> events_;  // by (provider, event id)
};

}  // namespace kestrova::usecase
