#pragma once
// Access tokens for end-to-end tests, signed with ApiFixture::kJwtSecret.
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "support/http_client.h"

namespace kestrova::testing {

// A token with `claims` and an "exp" `ttlSeconds` from now.
std::string mintToken(boost::json::object claims, std::int64_t ttlSeconds = 3600);

// The Authorization header carrying mintToken(claims).
Headers bearer(boost::json::object claims);

// The Authorization header of a new user (a fresh "sub") with `role` and, when
// given, a "company_id".
Headers auth(const std::string& role, const std::optional<std::string>& companyId);

}  // namespace kestrova::testing
