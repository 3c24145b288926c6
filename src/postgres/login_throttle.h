/*
 * Declares the PostgreSQL store for failed logins: it holds a shared Database and overrides
 * CountAttempt and ClearFailures, while the using-declarations keep the base class's other
 * overloads of those names visible.
 */
#pragma once
// Failed logins per account identifier and client address in PostgreSQL.
#include <memory>

#include "postgres/db.h"
#include "usecase/login_throttle_store.h"

namespace kestrova::postgres {

class PgLoginThrottleStore final : public usecase::LoginThrottleStore {
 public:
  explicit PgLoginThrottleStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  using usecase::LoginThrottleStore::ClearFailures;
  using usecase::LoginThrottleStore::CountAttempt;
  // Returns the latest limiting failure when any key is at its limit; otherwise records a failure
  // for every key.
  Result<std::optional<Timestamp>> CountAttempt(const Context&, std::span<const usecase::LoginThrottleKey> keys,
                                                int limit, const Timestamp& since, const Timestamp& now) override;
  Status ClearFailures(const Context&, std::span<const usecase::LoginThrottleKey> keys) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::postgres
