/*
 * Declares the PostgreSQL store of accepted payment-notification request ids, implementing
 * usecase::WebhookReplayStore over a shared Database. ClaimRequestID reports whether the id was
 * newly claimed, and ReleaseRequestID removes the id so that a later claim succeeds.
 */
#pragma once
// Accepted payment-notification request ids in PostgreSQL.
#include <memory>

#include "repository/postgres/db.h"
#include "usecase/webhook_replay_store.h"

namespace kestrova::store {

class WebhookReplayStore final : public usecase::WebhookReplayStore {
 public:
  explicit WebhookReplayStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<bool> ClaimRequestID(const Context&, const std::string& requestId, const Timestamp& expiresAt,
                              const Timestamp& now) override;
  Status ReleaseRequestID(const Context&, const std::string& requestId) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::store
