/*
 * Builds signed HS256 access tokens for tests with ApiFixture::kJwtSecret: auth() makes claims
 * with a fresh "sub", bearer() wraps the token in an Authorization header, and mintToken() stamps
 * "exp" and signs.
 */
#include "support/tokens.h"

#include <stdexcept>

#include "platform/jwt.h"
#include "platform/time.h"
#include "support/api_fixture.h"
#include "support/json_body.h"

namespace kestrova::testing {

std::string mintToken(boost::json::object claims, std::int64_t ttlSeconds) {
  // Any "exp" in claims is overwritten; at now = 1700000000 with the default 3600 it becomes
  // 1700003600.
  claims["exp"] = Timestamp::nowUTC().unixSeconds + ttlSeconds;
  auto token = jwt::signHS256(claims, ApiFixture::kJwtSecret);
  if (!token.ok()) throw std::runtime_error(token.error().message);
  return *token;
}

Headers bearer(boost::json::object claims) { return {{"Authorization", "Bearer " + mintToken(std::move(claims))}}; }

Headers auth(const std::string& role, const std::optional<std::string>& companyId) {
  boost::json::object claims{{"sub", newId()}, {"role", role}};
  if (companyId) claims["company_id"] = *companyId;
  return bearer(std::move(claims));
}

}  // namespace kestrova::testing
