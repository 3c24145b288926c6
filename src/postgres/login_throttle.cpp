// Failed logins per account identifier and client address.
#include "postgres/login_throttle.h"

#include "postgres/scan.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace kestrova::postgres {

namespace {

// Old failures go in batches; rows that another pruning statement holds are
// skipped, so that concurrent logins never wait for each other here.
const std::string kPruneFailures =
    "DELETE FROM login_failures WHERE id IN ("
    "SELECT id FROM login_failures WHERE failed_at <= $1 LIMIT 1000 FOR UPDATE SKIP LOCKED)";
// Held until the end of the counting transaction: attempts of one pair are
// counted one after another, on every instance.
const std::string kLockPair = "SELECT pg_advisory_xact_lock(hashtextextended($1 || ' ' || $2, 0))";
// The limit-th most recent failure within the window ($4 is limit - 1).
const std::string kSelectLimitingFailure =
    "SELECT failed_at FROM login_failures WHERE account_key = $1 AND client_addr = $2 AND failed_at > $3 "
    "ORDER BY failed_at DESC OFFSET $4 LIMIT 1";
const std::string kInsertFailure = "INSERT INTO login_failures (account_key, client_addr, failed_at) VALUES ($1, $2, $3)";
const std::string kDeleteFailures = "DELETE FROM login_failures WHERE account_key = $1 AND client_addr = $2";

}  // namespace

Result<std::optional<Timestamp>> PgLoginThrottleStore::CountAttempt(const Context& ctx,
                                                                  std::span<const usecase::LoginThrottleKey> keys,
                                                                  int limit, const Timestamp& since,
                                                                  const Timestamp& now) {
  if (auto pruned = db_->exec(ctx, kPruneFailures, {param(since)}); !pruned) return pruned.error();

  // Locked in one order, so that attempts sharing some of their keys never
  // wait for each other crosswise.
  std::vector<const usecase::LoginThrottleKey*> ordered;
  for (const auto& key : keys) ordered.push_back(&key);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::tie(a->account, a->client) < std::tie(b->account, b->client);
  });

  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  std::optional<Timestamp> latest;
  for (const auto* key : ordered) {
    if (auto locked = tx->exec(kLockPair, {param(key->account), param(key->client)}); !locked) return locked.error();
    auto limiting =
        tx->exec(kSelectLimitingFailure, {param(key->account), param(key->client), param(since), param(limit - 1)});
    if (!limiting) return limiting.error();
    if (limiting->empty()) continue;
    Timestamp at;
    if (Status st = scanValue((*limiting)[0][0], at); !st.ok()) return st.error();
    if (!latest || *latest < at) latest = at;
  }
  if (latest) return latest;
  for (const auto* key : ordered) {
    if (auto r = tx->exec(kInsertFailure, {param(key->account), param(key->client), param(now)}); !r) return r.error();
  }
  if (Status st = tx->commit(); !st.ok()) return st.error();
  return std::optional<Timestamp>();
}

Status PgLoginThrottleStore::ClearFailures(const Context& ctx, std::span<const usecase::LoginThrottleKey> keys) {
  for (const auto& key : keys) {
    if (Status st = db_->exec(ctx, kDeleteFailures, {param(key.account), param(key.client)}).status(); !st.ok())
      return st;
  }
  return {};
}

}  // namespace kestrova::postgres
