// Keyed requests.
#include "postgres/idempotency.h"

#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "postgres/scan.h"

namespace kestrova::postgres {

namespace {

// At most this many expired rows are deleted per claim, oldest first;
// rows that another transaction holds are left for a later claim.
const std::string kPruneExpired =
    "DELETE FROM idempotency_keys WHERE ctid = ANY(ARRAY("
    "SELECT ctid FROM idempotency_keys WHERE created_at < now() - $1 * interval '1 second' "
    "ORDER BY created_at LIMIT 100 FOR UPDATE SKIP LOCKED))";
// The previous lock_timeout of the transaction, and the claim's in its place.
const std::string kSetLockTimeout =
    "WITH previous AS MATERIALIZED (SELECT current_setting('lock_timeout') AS value) "
    "SELECT value, set_config('lock_timeout', $1, true) FROM previous";
// Puts back the lock_timeout that kSetLockTimeout read, so the action's statements in this
// transaction do not run under the claim's wait.
const std::string kRestoreLockTimeout = "SELECT set_config('lock_timeout', $1, true)";
// A new key is claimed, and so is one whose row has expired; a live row
// returns nothing (after its transaction, when uncommitted, has ended).
const std::string kClaimKey =
    "INSERT INTO idempotency_keys AS k (user_id, idem_key, target, body_sha256, created_at) "
    "VALUES ($1, $2, $3, $4, now()) "
    "ON CONFLICT (user_id, idem_key) DO UPDATE SET target = EXCLUDED.target, body_sha256 = EXCLUDED.body_sha256, "
    "status = NULL, content_type = NULL, body = NULL, created_at = EXCLUDED.created_at "
    "WHERE k.created_at < now() - $5 * interval '1 second' "
    "RETURNING 1";
const std::string kSelectKey =
    "SELECT target, body_sha256, status, content_type, body FROM idempotency_keys WHERE user_id = $1 AND idem_key = $2";
const std::string kKeepAnswer =
    "UPDATE idempotency_keys SET status = $3, content_type = $4, body = $5::bytea WHERE user_id = $1 AND idem_key = $2";

// lockTimedOut only recognises this text at the very end of an error message.
constexpr std::string_view kLockTimeoutState = "(SQLSTATE 55P03)";  // lock_not_available
// A key whose row vanishes between the claim and the read is claimed again, at most this many
// times in all, before the request counts as in progress.
constexpr int kClaimAttempts = 3;

// The size check keeps substr from starting before the message when the message is shorter than
// the marker.
bool lockTimedOut(const Error& e) {
  return e.message.size() >= kLockTimeoutState.size() &&
         std::string_view(e.message).substr(e.message.size() - kLockTimeoutState.size()) == kLockTimeoutState;
}

Error inProgress() { return Error("a request with this Idempotency-Key is still in progress", ErrorKind::Conflict); }

// Owns the session whose open transaction holds the claimed row; the action runs through Work's
// context, Keep writes the answer and commits, and Release rolls back so the row disappears.
class PgClaim final : public usecase::IdempotencyClaim {
 public:
  PgClaim(std::shared_ptr<Session> session, const Context& ctx, usecase::KeyedRequest request)
      : session_(std::move(session)), work_(ctx.with(session_)), request_(std::move(request)) {}
  // A claim dropped without Keep still ends its transaction, so a later request can claim the key.
  ~PgClaim() override { Release(); }

  const Context& Work() const override { return work_; }

  Status Keep(const usecase::KeptAnswer& answer) override {
    // An empty content type is stored as NULL, and readKept leaves ContentType empty for NULL, so
    // both read back alike.
    const std::optional<std::string> contentType =
        answer.ContentType.empty() ? std::nullopt : std::optional<std::string>(answer.ContentType);
    // The body goes as text: a \x prefix and the hex digits, which the $5::bytea cast reads in
    // bytea's hex input format.
    auto r = session_->exec(kKeepAnswer, {param(request_.UserID), param(request_.Key), param(answer.Status),
                                          contentType, "\\x" + crypto::hex(answer.Body)});
    if (!r) {
      // On a failed write the whole transaction is dropped, the claimed row included, rather than
      // committing the action without its answer.
      session_->rollback();
      return r.error();
    }
    return session_->commit();
  }

  void Release() override { session_->rollback(); }

 private:
  std::shared_ptr<Session> session_;
  Context work_;
  usecase::KeyedRequest request_;
};

// Target and BodyDigest are returned for the caller to compare with the new request; the kept
// answer is filled only when a status was stored.
Result<usecase::KeptRequest> readKept(const pqxx::row& row) {
  usecase::KeptRequest out;
  if (Status st = scanValue(row["target"], out.Target); !st.ok()) return st.error();
  if (Status st = scanValue(row["body_sha256"], out.BodyDigest); !st.ok()) return st.error();
  std::optional<std::int64_t> status;
  if (Status st = scanValue(row["status"], status); !st.ok()) return st.error();
  // Rows are committed with their answer; one without is not ours to replay.
  if (!status) return inProgress();
  out.Answer.Status = static_cast<int>(*status);
  if (!row["content_type"].is_null()) out.Answer.ContentType = row["content_type"].c_str();
  // binarystring decodes the bytea column into raw bytes.
  if (!row["body"].is_null()) out.Answer.Body = pqxx::binarystring(row["body"]).str();
  return out;
}

}  // namespace

Result<usecase::KeyClaim> PgIdempotencyStore::ClaimKey(const Context& ctx, const usecase::KeyedRequest& request,
                                                       std::chrono::milliseconds wait) {
  // Both the pruning and the claim multiply this count by one second.
  const auto retention = param(static_cast<std::int64_t>(usecase::kIdempotencyRetention.count()));
  // Pruning runs on its own statement, outside the claim's session.
  if (auto pruned = db_->exec(ctx, kPruneExpired, {retention}); !pruned) return pruned.error();
  for (int attempt = 1;; ++attempt) {
    auto session = db_->openSession(ctx);
    if (!session) return session.error();
    Session& s = **session;
    // A wait of 1500 ms becomes "1500ms"; the row's first column is the timeout in force before.
    auto previous = s.exec(kSetLockTimeout, {param(std::to_string(wait.count()) + "ms")});
    if (!previous) return previous.error();
    auto claimed = s.exec(kClaimKey, {param(request.UserID), param(request.Key), param(request.Target),
                                      param(request.BodyDigest), retention});
    if (!claimed) {
      // Timing out on the other transaction's uncommitted row means that request still holds the
      // key.
      if (lockTimedOut(claimed.error())) return inProgress();
      return claimed.error();
    }
    // A returned row means a new key or a takeover of an expired row.
    if (!claimed->empty()) {
      auto restored = s.exec(kRestoreLockTimeout, {param(std::string((*previous)[0][0].c_str()))});
      if (!restored) return restored.error();
      // The session moves into the claim, keeping its transaction open for the action.
      return usecase::KeyClaim{std::make_unique<PgClaim>(std::move(session).value(), ctx, request), std::nullopt};
    }
    // The key's row is live and committed: read it with a fresh snapshot.
    auto row = s.exec(kSelectKey, {param(request.UserID), param(request.Key)});
    if (!row) return row.error();
    // The session ends here, before the kept answer is returned, so no transaction stays open
    // after a replay.
    s.rollback();
    if (row->empty()) {
      // Deleted since the claim found it (expired meanwhile): claim again.
      if (attempt < kClaimAttempts) continue;
      return inProgress();
    }
    auto kept = readKept((*row)[0]);
    if (!kept) return kept.error();
    // No claim: the caller gets the kept request instead.
    return usecase::KeyClaim{nullptr, std::move(kept).value()};
  }
}

}  // namespace kestrova::postgres
