// Accepted payment notifications.
#include "postgres/webhook_replay.h"

#include "postgres/scan.h"

namespace kestrova::postgres {

namespace {

const std::string kDeleteExpiredRequestIDs = "DELETE FROM webhook_request_ids WHERE expires_at < $1";
// A new id, one whose record has expired, or a released one offered with the
// body it was first claimed with is claimed ("claimed"). Otherwise the record
// stays as it is and the row read before the statement tells why: "released"
// (offered with another body) or "live" (a replay). A concurrent claim of a
// new id that commits first leaves no row to read: a replay too.
const std::string kClaimRequestID =
    "WITH claimed AS ("
    "INSERT INTO webhook_request_ids AS w (request_id, body_digest, released, expires_at) "
    "VALUES ($1, $2, false, $3) "
    "ON CONFLICT (request_id) DO UPDATE SET body_digest = EXCLUDED.body_digest, released = false, "
    "expires_at = GREATEST(w.expires_at, EXCLUDED.expires_at) "
    "WHERE w.expires_at < $4 OR (w.released AND w.body_digest = EXCLUDED.body_digest) "
    "RETURNING 'claimed'::text AS outcome) "
    "SELECT outcome FROM claimed "
    "UNION ALL "
    "SELECT CASE WHEN released THEN 'released' ELSE 'live' END FROM webhook_request_ids "
    "WHERE request_id = $1 AND NOT EXISTS (SELECT 1 FROM claimed)";
const std::string kReleaseRequestID = "UPDATE webhook_request_ids SET released = true WHERE request_id = $1";

const std::string kDeleteOldEvents = "DELETE FROM webhook_events WHERE recorded_at < $1";
// A new event is claimed; so is one whose unfinished claim is older than the
// lease ($4). A settled event, or one claimed more recently, returns nothing.
const std::string kClaimEvent =
    "INSERT INTO webhook_events AS e (provider, event_id, settled, recorded_at, claimed_at) "
    "VALUES ($1, $2, false, $3, $3) "
    "ON CONFLICT (provider, event_id) DO UPDATE SET claimed_at = EXCLUDED.claimed_at "
    "WHERE NOT e.settled AND e.claimed_at < $4 "
    "RETURNING e.event_id";
const std::string kSettleEvent = "UPDATE webhook_events SET settled = true WHERE provider = $1 AND event_id = $2";
const std::string kReleaseEvent =
    "DELETE FROM webhook_events WHERE provider = $1 AND event_id = $2 AND NOT settled";

Timestamp secondsBefore(const Timestamp& t, std::chrono::seconds s) {
  return Timestamp::fromUnix(t.unixSeconds - s.count(), t.nanos);
}

}  // namespace

Result<usecase::RequestClaim> PgWebhookReplayStore::ClaimRequestID(const Context& ctx, const std::string& requestId,
                                                                 const std::string& bodyDigest,
                                                                 const Timestamp& expiresAt, const Timestamp& now) {
  if (auto pruned = db_->exec(ctx, kDeleteExpiredRequestIDs, {param(now)}); !pruned) return pruned.error();
  auto r = db_->exec(ctx, kClaimRequestID, {param(requestId), param(bodyDigest), param(expiresAt), param(now)});
  if (!r) return r.error();
  if (r->empty()) return usecase::RequestClaim::InUse;
  std::string outcome;
  if (Status st = scanValue((*r)[0][0], outcome); !st.ok()) return st.error();
  if (outcome == "claimed") return usecase::RequestClaim::Claimed;
  if (outcome == "released") return usecase::RequestClaim::OtherBody;
  return usecase::RequestClaim::InUse;
}

Status PgWebhookReplayStore::ReleaseRequestID(const Context& ctx, const std::string& requestId) {
  auto r = db_->exec(ctx, kReleaseRequestID, {param(requestId)});
  if (!r) return r.error();
  return {};
}

Result<bool> PgWebhookReplayStore::ClaimEvent(const Context& ctx, const std::string& provider,
                                            const std::string& eventId, const Timestamp& now) {
  auto pruned = db_->exec(ctx, kDeleteOldEvents, {param(secondsBefore(now, usecase::kWebhookEventRetention))});
  if (!pruned) return pruned.error();
  auto claimed = db_->exec(ctx, kClaimEvent,
                           {param(provider), param(eventId), param(now),
                            param(secondsBefore(now, usecase::kWebhookEventClaimLease))});
  if (!claimed) return claimed.error();
  return !claimed->empty();
}

Status PgWebhookReplayStore::SettleEvent(const Context& ctx, const std::string& provider, const std::string& eventId) {
  auto r = db_->exec(ctx, kSettleEvent, {param(provider), param(eventId)});
  if (!r) return r.error();
  return {};
}

Status PgWebhookReplayStore::ReleaseEvent(const Context& ctx, const std::string& provider, const std::string& eventId) {
  auto r = db_->exec(ctx, kReleaseEvent, {param(provider), param(eventId)});
  if (!r) return r.error();
  return {};
}

}  // namespace kestrova::postgres
