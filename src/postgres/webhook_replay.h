#pragma once
// Accepted payment notifications in PostgreSQL: Mercado Pago request ids
// with the digest of their first body, and the Stripe and Asaas event ids.
#include <memory>

#include "postgres/db.h"
#include "usecase/webhook_replay_store.h"

namespace kestrova::postgres {

class PgWebhookReplayStore final : public usecase::WebhookReplayStore {
 public:
  explicit PgWebhookReplayStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<usecase::RequestClaim> ClaimRequestID(const Context&, const std::string& requestId,
                                               const std::string& bodyDigest, const Timestamp& expiresAt,
                                               const Timestamp& now) override;
  Status ReleaseRequestID(const Context&, const std::string& requestId) override;

  Result<bool> ClaimEvent(const Context&, const std::string& provider, const std::string& eventId,
                          const Timestamp& now) override;
  Status SettleEvent(const Context&, const std::string& provider, const std::string& eventId) override;
  Status ReleaseEvent(const Context&, const std::string& provider, const std::string& eventId) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::postgres
