#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/error.h"
#include "platform/time.h"

namespace kestrova::jwt {

// Compact JWS with header {"alg":"HS256","typ":"JWT"} and the claims as payload.
Result<std::string> signHS256(const boost::json::object& claims, std::string_view secret);

// Checks a compact JWS and returns its claims. The header "alg" must be one
// of allowedAlgs (HS256, HS384 and HS512 are supported); the signature is
// compared in constant time. When present, "exp" and "nbf" must be numbers:
// now must be strictly before exp and not before nbf. No claim is required.
Result<boost::json::object> verify(std::string_view token, std::string_view secret,
                                   std::initializer_list<std::string_view> allowedAlgs,
                                   Timestamp now);

// The "exp" claim in whole seconds since the epoch, rounded down (and
// clamped to the 64-bit range); nothing when it is absent or not a number.
std::optional<std::int64_t> expirySeconds(const boost::json::object& claims);

}  // namespace kestrova::jwt
