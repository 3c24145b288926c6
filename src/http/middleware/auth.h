#pragma once
// Bearer-token authentication of requests: RequireAuth refuses requests
// without a valid access token (and, where roles are named, without one of
// them); OptionalAuth attaches the identity when a valid token is present.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "platform/error.h"

namespace kestrova::http::middleware {

// Where RequireAuth tests the role: after the token's subject (401 for an
// unusable subject comes first), or, in the earlier build, right after the
// signature (403 for a disallowed role comes first).
enum class RoleCheck { AfterSubject, BeforeSubject };

Middleware RequireAuth(std::string secret, std::vector<std::string> allowedRoles = {},
                       RoleCheck order = RoleCheck::AfterSubject);
Middleware OptionalAuth(std::string secret);

// The claims stored by the wrappers, if any.
std::optional<Claims> GetClaims(const Request& r);

// The token of an Authorization value "Bearer <token>": the word bearer in
// any letter case and a blank, then the rest without surrounding white space
// (possibly empty); nullopt when the value does not start that way.
std::optional<std::string_view> bearerToken(std::string_view authorization);

Result<Claims> parseToken(const Request& r, std::string_view secret);
// True when some allowed role equals role under simple case folding.
bool isRoleAllowed(std::string_view role, const std::vector<std::string>& allowed);

}  // namespace kestrova::http::middleware
