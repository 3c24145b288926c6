#pragma once
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova::bcrypt {

inline constexpr int kDefaultCost = 10;

// "$2a$<cost>$..." (60 characters). Refuses passwords longer than 72 bytes
// or containing a NUL byte.
Result<std::string> hash(std::string_view password, int cost = kDefaultCost);

// True only when password matches hash; false for malformed hashes and for
// passwords that hash() would refuse.
bool verify(std::string_view password, std::string_view hash);

}  // namespace kestrova::bcrypt
