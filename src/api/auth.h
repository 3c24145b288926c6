#pragma once
// Bearer-token authentication of requests: RequireAuth refuses requests
// without a valid access token (and, where roles are named, without one of
// them); OptionalAuth attaches the identity when a valid token is present.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame.h"
#include "platform/error.h"

namespace kestrova::api {

// Where RequireAuth tests the role: after the token's subject (401 for an
// unusable subject comes first), or, in the earlier build, right after the
// signature (403 for a disallowed role comes first).
enum class RoleCheck { AfterSubject, BeforeSubject };

// What the wrappers ask about a token whose signature, expiry, scope and
// subject hold: whether its user's tokens of that age have been revoked
// since. Asked on every authenticated request, so it must answer from memory.
class TokenRevocationCheck {
 public:
  enum class Standing {
    Honoured,
    Revoked,  // refused like an invalid token
    Unknown,  // the answer cannot be known now: RequireAuth answers 503
  };
  virtual ~TokenRevocationCheck() = default;
  // expiresAt: the token's "exp" in whole seconds, nullopt when it has none.
  virtual Standing TokenStanding(const Uuid& user, std::optional<std::int64_t> expiresAt) const = 0;
};

// Without a revocation check (null) every valid token is honoured.
Middleware RequireAuth(std::string secret, std::vector<std::string> allowedRoles = {},
                       RoleCheck order = RoleCheck::AfterSubject,
                       std::shared_ptr<const TokenRevocationCheck> revocations = nullptr);
// A revoked token, or one whose standing is unknown, is ignored like an
// invalid one.
Middleware OptionalAuth(std::string secret, std::shared_ptr<const TokenRevocationCheck> revocations = nullptr);

// The claims stored by the wrappers, if any.
std::optional<Claims> GetClaims(const Request& r);

// The token of an Authorization value "Bearer <token>": the word bearer in
// any letter case and a blank, then the rest without surrounding white space
// (possibly empty); nullopt when the value does not start that way.
std::optional<std::string_view> bearerToken(std::string_view authorization);

Result<Claims> parseToken(const Request& r, std::string_view secret);
// True when some allowed role equals role under simple case folding.
bool isRoleAllowed(std::string_view role, const std::vector<std::string>& allowed);

}  // namespace kestrova::api
