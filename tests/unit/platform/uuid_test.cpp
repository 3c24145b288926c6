/*
 * Checks the id type's text parser against its accepted spellings and a list of near misses, the
 * all-zero default id and its text, and the time-ordered generator. For generated ids it checks
 * the version and variant bits and the millisecond stamp in the first six bytes. It also checks
 * ordering of successive ids within one thread, and uniqueness across four threads whose ids are
 * merged into one set.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

// The 36-character 8-4-4-4-12 lowercase spelling that str() yields; every accepted form below
// denotes these same sixteen bytes.
constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(UuidParse, AcceptedForms) {
  // Digit case, hyphens, braces and the urn:uuid: prefix vary independently, and the prefix itself
  // is matched in any case.
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "6BA7B8109dad11d180b400c04fd430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "{6ba7b8109dad11d180b400c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "urn:uuid:6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u.has_value()) << f;
    EXPECT_EQ(u->str(), kCanonical) << f;
  }
}

TEST(UuidParse, RefusedForms) {
  const char* forms[] = {
      "",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c",     // 35 chars
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",   // 37 chars
      "6ba7b810-9dad-11d1-80b4-00c04fd430cg",    // non-hex
      "6ba7b8109-dad-11d1-80b4-00c04fd430c8",    // hyphen misplaced
      "6ba7b810-9dad-11d1-80b4_00c04fd430c8",    // wrong separator
      "6ba7b8109dad11d180b400c04fd430c",         // 31 digits
      "6ba7b8109dad11d180b400c04fd430c8a",       // 33 digits
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8",   // unbalanced brace
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "{urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      " 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8 ",
      "+ba7b810-9dad-11d1-80b4-00c04fd430c8",    // sign is not a hex digit
      "6ba7b810-9dad-11d1-80b4-00c04fd430c\0",
  };
  // Each entry is a near miss of an accepted form; the quotes around the printed text make leading
  // and trailing blanks visible.
  for (const char* f : forms) EXPECT_FALSE(Uuid::parse(f).has_value()) << "'" << f << "'";
  // Through const char* the last array entry stops at its NUL and is only 35 characters; this
  // string_view keeps all 36 bytes, with the NUL in the last digit's place.
  EXPECT_FALSE(Uuid::parse(std::string_view("6ba7b810-9dad-11d1-80b4-00c04fd430c\0", 36)).has_value());
}

// Each digit of either form, replaced by a byte next to the digit ranges or
// outside ASCII, makes the text no id.
TEST(UuidParse, EveryDigitIsChecked) {
  // Both the hyphenated 36-character form and the bare 32-digit form are mutated, one position at
  // a time.
  for (std::string form : {std::string(kCanonical), std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
    for (std::size_t i = 0; i < form.size(); ++i) {
      if (form[i] == '-') continue;
      // '/' and ':' flank '0'-'9', '@' and 'G' flank 'A'-'F', '`' and 'g' flank 'a'-'f'; NUL and
      // the two bytes above 0x7f check that non-ASCII input is refused too.
      for (char bad : {'/', ':', '@', 'G', '`', 'g', '\0', '\x80', '\xff'}) {
        std::string text = form;
        text[i] = bad;
        EXPECT_FALSE(Uuid::parse(text).has_value()) << form << " with byte " << int(static_cast<unsigned char>(bad))
                                                    << " at " << i;
      }
    }
  }
}

TEST(Uuid, NilAndRoundTrip) {
  Uuid nil;
  EXPECT_TRUE(nil.isNil());
  EXPECT_EQ(nil.str(), "00000000-0000-0000-0000-000000000000");
  auto u = Uuid::parse(kCanonical);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->isNil());
  // Byte order follows the text: the first two digits give bytes[0] and the last two give
  // bytes[15].
  EXPECT_EQ(u->bytes[0], 0x6b);
  EXPECT_EQ(u->bytes[15], 0xc8);
  // Printing and reparsing must give an equal optional, so str() loses nothing.
  EXPECT_EQ(Uuid::parse(u->str()), u);
}

TEST(UuidV7, VersionVariantAndTimestamp) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  Uuid u = Uuid::v7();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  // The high nibble of byte 6 is the version, here 7; the top two bits of byte 8 must be binary
  // 10, the RFC 4122 variant.
  EXPECT_EQ(u.bytes[6] >> 4, 7);
  EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
  std::int64_t ms = 0;
  // Bytes 0 to 5 read big-endian give Unix milliseconds; for example 00 00 00 00 01 00 reads as
  // 256.
  for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes[i];
  // The counter may borrow a millisecond or two when it runs out.
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after + 2);
  // Character 14 of the text is the first digit of the third group, which holds the version
  // nibble.
  EXPECT_EQ(u.str()[14], '7');
}

TEST(UuidV7, StrictlyIncreasingInOneThread) {
  // Many ids per millisecond: ordering must come from the counter, not luck.
  Uuid prev = Uuid::v7();
  // 20000 ids arrive far faster than one per millisecond, so many share a stamp and only the
  // counter orders them.
  for (int i = 0; i < 20000; ++i) {
    Uuid next = Uuid::v7();
    ASSERT_LT(prev, next) << prev.str() << " then " << next.str();
    // Fixed-width lowercase hex makes text order agree with byte order, so the strings must
    // compare the same way.
    ASSERT_LT(prev.str(), next.str());
    prev = next;
  }
}

TEST(UuidV7, UniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<Uuid>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(Uuid::v7());
    });
  for (auto& th : threads) th.join();
  std::set<Uuid> all;
  for (auto& v : got) {
    // Within a thread ids must increase; across threads only uniqueness is required.
    for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
    all.insert(v.begin(), v.end());
  }
  // The set drops duplicates, so its size reaches 4 * 5000 = 20000 only if no id repeats.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kestrova
