/*
 * Signs and checks compact HMAC-signed JSON Web Tokens and reads their time claims. signHS256
 * joins a fixed header, the base64url claims and a base64url MAC. verify splits a token at its two
 * dots and accepts the header's algorithm only if both the caller's list and macFor know it. It
 * checks the MAC in constant time before the payload is decoded, then tests exp and nbf against
 * the given time. numericClaim turns integer or fractional seconds into 128-bit nanoseconds, so
 * the comparisons need no overflow checks.
 */
#include "platform/jwt.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>

#include "platform/crypto.h"

namespace kestrova::jwt {
namespace {

// base64url of {"alg":"HS256","typ":"JWT"}
constexpr std::string_view kHS256Header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

using MacFn = std::string (*)(std::string_view, std::string_view);

// Maps a header "alg" to its HMAC function; nullptr for any other name, which verify refuses even
// when the caller allowed it.
MacFn macFor(std::string_view alg) {
  if (alg == "HS256") return &crypto::hmacSha256;
  if (alg == "HS384") return &crypto::hmacSha384;
  if (alg == "HS512") return &crypto::hmacSha512;
  return nullptr;
}

// Decodes one base64url token part as a JSON object; `what` names the part in the three distinct
// error messages (encoding, JSON, not an object).
Result<boost::json::object> decodeObject(std::string_view part, const char* what) {
  auto raw = crypto::base64UrlDecode(part);
  if (!raw) return Error(std::string("jwt: malformed ") + what + " encoding");
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*raw, ec);
  if (ec) return Error(std::string("jwt: malformed ") + what + " JSON");
  if (!v.is_object()) return Error(std::string("jwt: ") + what + " is not a JSON object");
  return std::move(v.as_object());
}

// A numeric claim as nanoseconds since the epoch; fails when the claim is
// present but not a number. Absent claims yield nothing.
Result<std::optional<__int128>> numericClaim(const boost::json::object& claims, std::string_view name) {
  // Seconds are multiplied in 128 bits, so even INT64_MAX or UINT64_MAX seconds times 1e9 fits
  // without wrapping.
  constexpr __int128 kNanos = 1'000'000'000;
  auto it = claims.find(name);
  if (it == claims.end()) return std::optional<__int128>{};
  const boost::json::value& v = it->value();
  if (v.is_int64()) return std::optional<__int128>(v.get_int64() * kNanos);
  if (v.is_uint64()) return std::optional<__int128>(static_cast<__int128>(v.get_uint64()) * kNanos);
  if (v.is_double()) {
    // Far outside any representable instant: clamp, the comparison still holds.
    const double d = std::clamp(v.get_double(), -1e20, 1e20);
    // Floor, not truncation, keeps the fraction non-negative: 1.5 gives 1 s plus 500000000 ns, and
    // -1.5 gives -2 s plus 500000000 ns, both exact.
    const double whole = std::floor(d);
    return std::optional<__int128>(static_cast<__int128>(whole) * kNanos +
                                   static_cast<__int128>(std::llround((d - whole) * 1e9)));
  }
  return Error("jwt: " + std::string(name) + " claim is not a number");
}

}  // namespace

std::optional<std::int64_t> expirySeconds(const boost::json::object& claims) {
  auto exp = numericClaim(claims, "exp");
  // The outer check catches a non-number exp, the inner one an absent exp; both give nothing.
  if (!exp || !*exp) return std::nullopt;
  constexpr __int128 kNanos = 1'000'000'000;
  const __int128 nanos = **exp;
  // Rounds toward minus infinity: -1500000000 ns gives -1 from the division, and the negative
  // remainder makes it -2.
  __int128 seconds = nanos / kNanos - (nanos % kNanos < 0 ? 1 : 0);
  seconds = std::clamp<__int128>(seconds, INT64_MIN, INT64_MAX);
  return static_cast<std::int64_t>(seconds);
}

Result<std::string> signHS256(const boost::json::object& claims, std::string_view secret) {
  std::string payload = boost::json::serialize(claims);
  std::string token;
  // base64url grows the payload by about 4/3; the extra 48 bytes leave room for the dots and the
  // encoded MAC, so the appends rarely reallocate.
  token.reserve(kHS256Header.size() + payload.size() * 4 / 3 + 48);
  token.append(kHS256Header);
  token.push_back('.');
  token.append(crypto::base64UrlEncode(payload));
  // The MAC covers the header and payload joined by the dot, exactly the text verify recomputes
  // over; an empty result is treated as a failed MAC.
  std::string mac = crypto::hmacSha256(secret, token);
  if (mac.empty()) return Error("jwt: signing failed");
  token.push_back('.');
  token.append(crypto::base64UrlEncode(mac));
  return token;
}

Result<boost::json::object> verify(std::string_view token, std::string_view secret,
                                   std::initializer_list<std::string_view> allowedAlgs, Timestamp now) {
  const std::size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return Error("jwt: malformed token");
  // Exactly two dots are required; a third part, or a missing one, is refused before anything is
  // decoded.
  const std::size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return Error("jwt: malformed token");
  const std::string_view headerPart = token.substr(0, dot1);
  const std::string_view payloadPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signaturePart = token.substr(dot2 + 1);

  auto header = decodeObject(headerPart, "header");
  if (!header) return header.error();
  auto algIt = header->find("alg");
  if (algIt == header->end() || !algIt->value().is_string()) return Error("jwt: missing alg");
  const std::string_view alg = algIt->value().get_string();
  bool allowed = false;
  // The allowed list and macFor must both accept the name, so listing an unsupported algorithm
  // still refuses it.
  for (auto a : allowedAlgs)
    if (a == alg) allowed = true;
  MacFn mac = macFor(alg);
  if (!allowed || mac == nullptr) return Error("jwt: signing method not allowed");

  auto signature = crypto::base64UrlDecode(signaturePart);
  if (!signature) return Error("jwt: malformed signature encoding");
  // Recomputes the MAC over everything before the second dot with the algorithm the header named.
  const std::string expected = mac(secret, token.substr(0, dot2));
  if (expected.empty() || !crypto::constantTimeEqual(expected, *signature))
    return Error("jwt: signature is invalid");

  // The payload is decoded only after the signature matched, so an unsigned body's JSON is never
  // parsed.
  auto claims = decodeObject(payloadPart, "payload");
  if (!claims) return claims;

  // Both sides are in nanoseconds since the epoch, matching numericClaim's scale.
  const __int128 nowNanos = static_cast<__int128>(now.unixSeconds) * 1'000'000'000 + now.nanos;
  auto exp = numericClaim(*claims, "exp");
  if (!exp) return exp.error();
  // Equality counts as expired: now must be strictly before exp.
  if (*exp && !(nowNanos < **exp)) return Error("jwt: token is expired");
  auto nbf = numericClaim(*claims, "nbf");
  if (!nbf) return nbf.error();
  // Equality passes here: a token is valid from the nbf instant itself.
  if (*nbf && nowNanos < **nbf) return Error("jwt: token is not valid yet");
  return claims;
}

}  // namespace kestrova::jwt
