#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

// Byte strings are carried in std::string (raw bytes, not text).
namespace kestrova::crypto {

std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha384(std::string_view key, std::string_view data);
std::string hmacSha512(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);

// URL-safe alphabet without padding.
std::string base64UrlEncode(std::string_view raw);
// Strict: URL-safe alphabet, no padding, no whitespace, canonical trailing bits.
std::optional<std::string> base64UrlDecode(std::string_view text);
// Standard alphabet with padding.
std::string base64StdEncode(std::string_view raw);

// Compares without an early exit on the first differing byte.
bool constantTimeEqual(std::string_view a, std::string_view b);

// n bytes from the OS CSPRNG (OpenSSL RAND_bytes).
Result<std::string> randomBytes(std::size_t n);

// Lower-case hexadecimal.
std::string hex(std::string_view raw);

}  // namespace kestrova::crypto
