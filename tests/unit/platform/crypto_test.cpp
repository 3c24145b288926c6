/*
 * Checks crypto helpers against fixed vectors: SHA-256 and HMAC-SHA-256/384/512 digests shown
 * through hex, base64 url and standard encoding, strict url decoding, and constant-time comparison
 * that takes length into account. It also checks the sizes returned by randomBytes. Each digest
 * comparison depends on hex producing lowercase output.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
  EXPECT_EQ(crypto::hex(crypto::sha256("hello")),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // Empty input still yields a full 64-hex-digit digest.
  EXPECT_EQ(crypto::hex(crypto::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(crypto::hex(crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(crypto::hex(crypto::hmacSha384("Jefe", "what do ya want for nothing?")),
            "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
            "8e2240ca5e69e2c78b3239ecfab21649");
  EXPECT_EQ(crypto::hex(crypto::hmacSha512("Jefe", "what do ya want for nothing?")),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  // Empty key and data still produce a full-length MAC.
  EXPECT_EQ(crypto::hmacSha256("", "").size(), 32u);
}

TEST(Crypto, Base64Url) {
  struct Case {
    std::string raw;
    const char* url;
    const char* std;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
      {std::string("\0\0", 2), "AAA", "AAA="},
  };
  // The url form uses '-' and '_' and never pads, while the standard form uses '+' and '/' and
  // pads to a multiple of four: "f" gives "Zg" against "Zg==". Only the url form is decoded.
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::base64UrlEncode(c.raw), c.url);
    EXPECT_EQ(crypto::base64StdEncode(c.raw), c.std);
    EXPECT_EQ(crypto::base64UrlDecode(c.url), c.raw) << c.url;
  }
  std::string all;
  // Every byte value 0 to 255 goes through, so all 64 alphabet symbols and each tail length are
  // exercised.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(crypto::base64UrlDecode(crypto::base64UrlEncode(all)), all);
}

TEST(Crypto, Base64UrlDecodeIsStrict) {
  const char* bad[] = {
      "Zg==",   // padding
      "Zg=",
      "Zm9v+",  // standard alphabet
      "Zm9/",
      "Zm 9v",  // whitespace
      "Zm9v\n",
      "Z",      // a lone sextet is not a byte
      "Zh",     // non-zero leftover bits
      "Zm8",    // fine
  };
  // Every entry except the last must fail; the last is a control that must decode. "Zh" fails
  // because two characters carry 12 bits: one byte uses 8, and the leftover 4 must be zero.
  for (std::size_t i = 0; i + 1 < std::size(bad); ++i) EXPECT_FALSE(crypto::base64UrlDecode(bad[i])) << bad[i];
  EXPECT_TRUE(crypto::base64UrlDecode(bad[std::size(bad) - 1]));
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constantTimeEqual("", ""));
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
  // Embedded NULs are compared as bytes, and strings of unequal length never compare equal.
  EXPECT_FALSE(crypto::constantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(Crypto, RandomBytesAndHex) {
  auto a = crypto::randomBytes(32);
  auto b = crypto::randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws that differ only show the source is not returning fixed output.
  EXPECT_NE(*a, *b);
  // A request for zero bytes succeeds with an empty result.
  EXPECT_EQ(crypto::randomBytes(0)->size(), 0u);
  EXPECT_EQ(crypto::hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

}  // namespace
}  // namespace kestrova
