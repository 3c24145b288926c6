/*
 * Tests the bcrypt wrapper against fixed cost-5 hashes, and checks hash/verify round trips at the
 * default and an explicit cost. It also covers the 72-byte and NUL-byte password limits, and
 * malformed hashes and out-of-range costs. A bad hash makes verify return false rather than report
 * an error.
 */
#include "platform/bcrypt.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Bcrypt, PublishedVectors) {
  // Cost-5 vectors published with crypt_blowfish.
  struct Case {
    const char* password;
    const char* hash;
  } cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(bcrypt::verify(c.password, c.hash)) << c.password;
    // One extra byte must break the match, even for the empty password.
    EXPECT_FALSE(bcrypt::verify(std::string(c.password) + "x", c.hash)) << c.password;
  }
  EXPECT_FALSE(bcrypt::verify("U*U*", cases[0].hash));
}

TEST(Bcrypt, HashRoundTrip) {
  auto h = bcrypt::hash("correct horse battery staple");
  ASSERT_TRUE(h.ok()) << h.error().message;
  // A 60-character hash with the "$2a$10$" prefix shows the default cost is 10.
  EXPECT_EQ(h->size(), 60u);
  EXPECT_EQ(h->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(bcrypt::verify("correct horse battery staple", *h));
  EXPECT_FALSE(bcrypt::verify("correct horse battery stapler", *h));

  auto fast = bcrypt::hash("correct horse battery staple", 4);
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(fast->substr(0, 7), "$2a$04$");
  // Characters 7 to 28 are the 22-character salt, so two hashes of the same password must get
  // different salts.
  EXPECT_NE(fast->substr(7, 22), h->substr(7, 22)) << "salts must differ";
  EXPECT_TRUE(bcrypt::verify("correct horse battery staple", *fast));
}

TEST(Bcrypt, LengthAndNulLimits) {
  const std::string max(72, 'p');
  auto h = bcrypt::hash(max, 4);
  ASSERT_TRUE(h.ok()) << h.error().message;
  EXPECT_TRUE(bcrypt::verify(max, *h));
  // hash refuses 73 bytes, and verify must not cut the input to 72 bytes before comparing.
  EXPECT_FALSE(bcrypt::verify(max + "p", *h)) << "73 bytes must not match the 72-byte prefix";

  auto tooLong = bcrypt::hash(max + "p", 4);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message, "bcrypt: password length exceeds 72 bytes");

  auto nul = bcrypt::hash(std::string("ab\0cd", 5), 4);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message, "bcrypt: password contains a NUL byte");
  // "ab\0cd" must not verify against the hash of its C-string prefix "ab".
  auto ab = bcrypt::hash("ab", 4);
  ASSERT_TRUE(ab.ok());
  // verify uses the full string length, so input after an embedded NUL still counts.
  EXPECT_FALSE(bcrypt::verify(std::string("ab\0cd", 5), *ab));
  EXPECT_TRUE(bcrypt::verify("ab", *ab));
}

TEST(Bcrypt, MalformedHashesNeverVerify) {
  const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  const std::string bad[] = {
      "",
      "U*U",
      good.substr(0, 59),
      good + "W",
      "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe!",
      "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
      "$2a$5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeWW",
      "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
      "$1$saltsalt$2vnaRpHa6Jxjz5n83ok8Z0",  // MD5-crypt, not bcrypt
      "*0",
  };
  // Among the hashes: wrong lengths, a character outside the hash alphabet, the "$2x$" prefix, a
  // one-digit cost and cost 03.
  for (const auto& b : bad) EXPECT_FALSE(bcrypt::verify("U*U", b)) << b;
  EXPECT_FALSE(bcrypt::hash("x", 3).ok());
  // Costs 3 and 32 are refused, while 4 is accepted above.
  EXPECT_FALSE(bcrypt::hash("x", 32).ok());
}

}  // namespace
}  // namespace kestrova
