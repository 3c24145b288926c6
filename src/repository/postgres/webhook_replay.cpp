// Accepted payment-notification request ids.
#include "repository/postgres/webhook_replay.h"

#include "repository/postgres/scan.h"

namespace kestrova::store {

namespace {

const std::string kDeleteExpiredRequestIDs = "DELETE FROM webhook_request_ids WHERE expires_at < $1";
// A new id, or one whose record has expired, is claimed (one row returned);
// a live record stays as it is and nothing is returned.
const std::string kClaimRequestID =
    "INSERT INTO webhook_request_ids AS w (request_id, expires_at) VALUES ($1, $2) "
    "ON CONFLICT (request_id) DO UPDATE SET expires_at = EXCLUDED.expires_at "
    "WHERE w.expires_at < $3 "
    "RETURNING w.request_id";
const std::string kDeleteRequestID = "DELETE FROM webhook_request_ids WHERE request_id = $1";

}  // namespace

Result<bool> WebhookReplayStore::ClaimRequestID(const Context& ctx, const std::string& requestId,
                                                const Timestamp& expiresAt, const Timestamp& now) {
  if (auto pruned = db_->exec(ctx, kDeleteExpiredRequestIDs, {param(now)}); !pruned) return pruned.error();
  auto claimed = db_->exec(ctx, kClaimRequestID, {param(requestId), param(expiresAt), param(now)});
  if (!claimed) return claimed.error();
  return !claimed->empty();
}

Status WebhookReplayStore::ReleaseRequestID(const Context& ctx, const std::string& requestId) {
  auto r = db_->exec(ctx, kDeleteRequestID, {param(requestId)});
  if (!r) return r.error();
  return {};
}

}  // namespace kestrova::store
