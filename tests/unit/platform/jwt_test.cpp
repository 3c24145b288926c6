/*
 * Checks HMAC JWT signing and verification, first against fixed tokens made outside this code,
 * then through a table of tokens that must be refused and a table of exp and nbf timings. verify
 * takes the token, the secret, an allow-list of alg names and the current time, and returns either
 * the claims object or an error. Tokens are made either with jwt::signHS256 through sign, or with
 * handMade, which signs any header text so that the header alone decides the outcome.
 */
#include "platform/jwt.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace kestrova {
namespace {

namespace json = boost::json;

// Vectors below were produced independently (jwt.io, and `openssl dgst
// -hmac` over the signing input).
constexpr const char* kJwtIoToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
constexpr const char* kJwtIoSecret = "your-256-bit-secret";

// Shared by sign, handMade and the two fixed HS384 and HS512 tokens below, so all of them verify
// under one key.
constexpr const char* kSecret = "k3y-s3cret";
// The payload segment is identical in both fixed tokens; only the header segment and the signature
// differ.
constexpr const char* kHS384Token =
    "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1MiJ9."
    "ClJE-5V15_Td8w1hBVRtpuiawCesEjOoocvV85po6Zx0g-U6k6rr-Dmh5_Etnb98";
constexpr const char* kHS512Token =
    "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1MiJ9."
    "tMb0F7Udi_w_GidcUnYZ90s8swYtLtYnT0OhfxkInagpEHRiNtzWW3wDVD2H_wvS1A2NfRGVWyyPt6UogbVsDg";

// nanos lets the boundary cases sit a fraction of a second before or after a whole second.
Timestamp at(std::int64_t sec, std::int32_t nanos = 0) { return Timestamp::fromUnix(sec, nanos); }

// When signing fails, the current test is marked failed but an empty string is still returned, so
// table setup goes on and that case then fails at verify.
std::string sign(const json::object& claims, std::string_view secret = kSecret) {
  auto t = jwt::signHS256(claims, secret);
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : std::string();
}

TEST(Jwt, VerifiesTokenFromAnotherImplementation) {
  // The verify time is well after iat. The wrong-secret call below shows the same token is refused
  // on its signature alone.
  auto claims = jwt::verify(kJwtIoToken, kJwtIoSecret, {"HS256"}, at(1'700'000'000));
  ASSERT_TRUE(claims.ok()) << claims.error().message;
  EXPECT_EQ(claims->at("sub").as_string(), "1234567890");
  EXPECT_EQ(claims->at("iat").as_int64(), 1516239022);
  EXPECT_FALSE(jwt::verify(kJwtIoToken, "wrong-secret", {"HS256"}, at(1'700'000'000)).ok());
}

TEST(Jwt, SignMatchesIndependentHmac) {
  json::object claims{{"sub", "u1"}, {"role", "admin"}, {"exp", 2000000000}};
  // Byte-exact comparison: the header and payload bytes must match the independent tool exactly,
  // since any difference changes the HMAC, even in an equivalent JSON text.
  EXPECT_EQ(sign(claims),
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiJ1MSIsInJvbGUiOiJhZG1pbiIsImV4cCI6MjAwMDAwMDAwMH0."
            "POKTxIFqGIHLujX-dkEsgcpeYso1fEPF2aZSrHrWkXs");
  // exp 2000000000 is one second after this time, so the claims pass and come back equal to the
  // object that was signed.
  auto back = jwt::verify(sign(claims), kSecret, {"HS256"}, at(1'999'999'999));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, claims);
}

TEST(Jwt, OtherHmacAlgorithmsWhenAllowed) {
  // A validly signed token passes only when its own alg appears in the allow-list; the last two
  // calls refuse good signatures whose alg is not listed.
  EXPECT_TRUE(jwt::verify(kHS384Token, kSecret, {"HS256", "HS384"}, at(0)).ok());
  EXPECT_TRUE(jwt::verify(kHS512Token, kSecret, {"HS512"}, at(0)).ok());
  EXPECT_FALSE(jwt::verify(kHS512Token, kSecret, {"HS256"}, at(0)).ok());
  EXPECT_FALSE(jwt::verify(kHS384Token, kSecret, {"HS256", "HS512"}, at(0)).ok());
}

// A token with the given header and payload JSON, signed with HS256 over
// whatever the header says.
std::string handMade(std::string_view header, std::string_view payload, std::string_view secret = kSecret) {
  std::string input = crypto::base64UrlEncode(header) + "." + crypto::base64UrlEncode(payload);
  return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(secret, input));
}

TEST(Jwt, Refusals) {
  const std::int64_t now = 1'800'000'000;
  const std::string good = sign({{"sub", "u1"}, {"exp", now + 60}});
  std::string tamperedPayload = good;
  // Flips the low bit of the third payload character, so either the base64 decoding or the
  // signature comparison must refuse it.
  tamperedPayload[good.find('.') + 3] ^= 1;
  std::string tamperedSig = good;
  // Swaps the last signature character for whichever of A or B it is not, so the signature is
  // always changed.
  tamperedSig.back() = tamperedSig.back() == 'A' ? 'B' : 'A';
  const std::string H = R"({"alg":"HS256","typ":"JWT"})";

  // Each name is printed when its case wrongly passes. Every token is verified at now with only
  // HS256 allowed, and the cases cover wrong keys, edits, alg tricks, malformed JSON, bad time
  // claims and bad segment framing.
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"wrong secret", sign({{"sub", "u1"}}, "other-secret")},
      {"tampered payload", tamperedPayload},
      {"tampered signature", tamperedSig},
      {"signature stripped", good.substr(0, good.rfind('.') + 1)},
      {"alg none, empty signature",
       crypto::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + crypto::base64UrlEncode(R"({"sub":"u1"})") +
           "."},
      {"alg none, HS256 signature", handMade(R"({"alg":"none"})", R"({"sub":"u1"})")},
      {"alg lower-case", handMade(R"({"alg":"hs256"})", R"({"sub":"u1"})")},
      {"alg RS256", handMade(R"({"alg":"RS256"})", R"({"sub":"u1"})")},
      {"alg missing", handMade(R"({"typ":"JWT"})", R"({"sub":"u1"})")},
      {"alg not a string", handMade(R"({"alg":256})", R"({"sub":"u1"})")},
      {"header not an object", handMade(R"(["HS256"])", R"({"sub":"u1"})")},
      {"header not JSON", handMade(R"({"alg":"HS256")", R"({"sub":"u1"})")},
      {"payload not an object", handMade(H, R"("u1")")},
      {"payload not JSON", handMade(H, R"({"sub":)")},
      {"expired", sign({{"exp", now - 1}})},
      {"exp equals now", sign({{"exp", now}})},
      {"exp fractional, just past", sign({{"exp", static_cast<double>(now) - 0.5}})},
      {"exp string", sign({{"exp", std::to_string(now + 60)}})},
      {"exp null", sign({{"exp", nullptr}})},
      {"exp bool", sign({{"exp", true}})},
      {"nbf in future", sign({{"nbf", now + 1}})},
      {"nbf string", sign({{"nbf", "0"}})},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"four parts", good + ".x"},
      {"empty", ""},
      {"padding in signature", good + "="},
      {"bad base64 in header", "e$" + good.substr(good.find('.'))},
  };
  // A refusal with an empty message also fails the case.
  for (const auto& c : cases) {
    auto r = jwt::verify(c.token, kSecret, {"HS256"}, at(now));
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty()) << c.name;
    }
  }
  // The unedited token passes under the same key and time, which shows that the refusals above
  // come from the edits themselves.
  EXPECT_TRUE(jwt::verify(good, kSecret, {"HS256"}, at(now)).ok());
  // An empty allow-list allows nothing.
  EXPECT_FALSE(jwt::verify(good, kSecret, {}, at(now)).ok());
}

TEST(Jwt, TimeClaimBoundaries) {
  const std::int64_t now = 1'800'000'000;
  // The cases show that exp must lie strictly after the instant, down to the nanosecond: exp = now
  // fails at now+1ns but passes at now−1ns. nbf passes once the instant reaches it. Fractional and
  // unsigned exp values are read as numbers, while iat and aud are not checked at all.
  struct Case {
    const char* name;
    json::object claims;
    Timestamp at;
    bool ok;
  } cases[] = {
      {"no time claims", {{"sub", "x"}}, at(now), true},
      {"exp one second ahead", {{"exp", now + 1}}, at(now), true},
      {"exp reached within its second", {{"exp", now}}, at(now, 1), false},
      {"exp a moment ahead", {{"exp", now}}, at(now - 1, 999'999'999), true},
      {"exp fractional ahead", {{"exp", static_cast<double>(now) + 0.5}}, at(now), true},
      {"exp unsigned", {{"exp", static_cast<std::uint64_t>(now + 10)}}, at(now), true},
      {"nbf equals now", {{"nbf", now}}, at(now), true},
      {"nbf passed", {{"nbf", now - 100}}, at(now), true},
      {"nbf a moment ahead", {{"nbf", now}}, at(now - 1, 999'999'999), false},
      {"nbf and exp window", {{"nbf", now - 1}, {"exp", now + 1}}, at(now), true},
      {"iat and other claims are not checked", {{"iat", "yesterday"}, {"aud", 5}}, at(now), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jwt::verify(sign(c.claims), kSecret, {"HS256"}, c.at).ok(), c.ok) << c.name;
}

}  // namespace
}  // namespace kestrova
