#pragma once
// The count of failed logins per account identifier and client address,
// shared by every instance of the api.
#include <optional>
#include <span>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"

namespace kestrova::usecase {

// Whose failures are counted together: a key derived from the account
// identifier as typed, and the client's address.
struct LoginThrottleKey {
  std::string account;
  std::string client;
};

class LoginThrottleStore {
 public:
  virtual ~LoginThrottleStore() = default;

  // Counts a login attempt at `now` as failed under each of `keys` (an
  // attempt may belong to several counts) before its password is checked (a
  // success clears them again), unless one of them has `limit` failures
  // after `since` already: then nothing is counted and the result is the
  // latest, over such keys, of the time of the limit-th most recent failure.
  // Attempts of one key are counted one at a time, so that concurrent ones
  // cannot pass the limit. Failures at or before `since`, of every key, are
  // dropped on the way.
  virtual Result<std::optional<Timestamp>> CountAttempt(const Context&, std::span<const LoginThrottleKey> keys,
                                                        int limit, const Timestamp& since, const Timestamp& now) = 0;
  // Forgets every failure counted for `keys` (their login succeeded).
  virtual Status ClearFailures(const Context&, std::span<const LoginThrottleKey> keys) = 0;

  // The same for one key.
  Result<std::optional<Timestamp>> CountAttempt(const Context& ctx, const LoginThrottleKey& key, int limit,
                                                const Timestamp& since, const Timestamp& now) {
    return CountAttempt(ctx, std::span<const LoginThrottleKey>(&key, 1), limit, since, now);
  }
  Status ClearFailures(const Context& ctx, const LoginThrottleKey& key) {
    return ClearFailures(ctx, std::span<const LoginThrottleKey>(&key, 1));
  }
};

}  // namespace kestrova::usecase
