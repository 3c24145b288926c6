#pragma once
// The count of failed logins per account identifier and client address,
// shared by every instance of the api.
#include <optional>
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

  // Counts a login attempt of `key` at `now` as failed before its password
  // is checked (a success clears it again), unless `limit` failures after
  // `since` are counted already: then nothing is counted and the result is
  // the time of the limit-th most recent of them. Attempts of one key are
  // counted one at a time, so that concurrent ones cannot pass the limit.
  // Failures at or before `since`, of every key, are dropped on the way.
  virtual Result<std::optional<Timestamp>> CountAttempt(const Context&, const LoginThrottleKey& key, int limit,
                                                        const Timestamp& since, const Timestamp& now) = 0;
  // Forgets every failure counted for `key` (its login succeeded).
  virtual Status ClearFailures(const Context&, const LoginThrottleKey& key) = 0;
};

}  // namespace kestrova::usecase
