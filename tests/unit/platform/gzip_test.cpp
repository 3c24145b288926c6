/*
 * Checks that gzip::compress output starts with the gzip magic bytes and the deflate method byte,
 * and that decompress gives back the same bytes for inputs from empty to several megabytes, random
 * bytes included. It also checks that decompress reads a stream made by the gzip command and joins
 * concatenated members. Truncated, corrupted, badly headed input and input with trailing bytes
 * must all fail.
 */
#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrova {
namespace {

// The fixed seed gives the same bytes on every run. Each char is a 32-bit draw cut down to one
// byte, so the values spread over the whole byte range and barely compress.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Gzip, RoundTrip) {
  std::string json;
  // There are 5000 nearly identical records, so the text is highly repetitive; the bound checked
  // after the loop depends on that.
  for (int i = 0; i < 5000; ++i) json += R"({"id":)" + std::to_string(i) + R"(,"name":"Dipirona 500mg"},)";
  const std::string inputs[] = {
      "",
      "a",
      std::string(1, '\0'),
      "hello, world\n",
      json,
      randomBytes(200'000, 7),  // incompressible: output larger than input
      std::string(3'000'000, 'x'),  // inflates to far more than the first buffer guess
  };
  for (const auto& in : inputs) {
    std::string z = gzip::compress(in);
    ASSERT_GE(z.size(), 18u);  // 10-byte header + 8-byte trailer at least
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);
    EXPECT_EQ(z[2], 8);  // deflate
    auto back = gzip::decompress(z);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, in);
  }
  EXPECT_LT(gzip::compress(json).size(), json.size() / 5);
}

TEST(Gzip, EmptyInputGivesCompleteStream) {
  std::string z = gzip::compress("");
  // Trailer: CRC32 of nothing (0) and length 0.
  ASSERT_GE(z.size(), 8u);
  EXPECT_EQ(z.substr(z.size() - 8), std::string(8, '\0'));
  auto back = gzip::decompress(z);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "");
}

TEST(Gzip, DecodesStreamMadeElsewhere) {
  // printf 'hello\n' | gzip -n
  const unsigned char fixture[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xcb, 0x48, 0xcd,
                                   0xc9, 0xc9, 0xe7, 0x02, 0x00, 0x20, 0x30, 0x3a, 0x36, 0x06, 0x00, 0x00, 0x00};
  auto out = gzip::decompress(std::string_view(reinterpret_cast<const char*>(fixture), sizeof fixture));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "hello\n");
}

TEST(Gzip, ConcatenatedMembers) {
  // The empty member in the middle adds no bytes. Reading must still go on past it to the third
  // member instead of stopping there.
  auto out = gzip::decompress(gzip::compress("first,") + gzip::compress("") + gzip::compress("second"));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "first,second");
}

TEST(Gzip, RejectsBrokenInput) {
  std::string z = gzip::compress("some payload that is long enough to matter, some payload");
  std::string corrupt = z;
  // Index size-6 falls in the CRC32 field, the first four of the last eight bytes. The deflate
  // data is untouched, so only the checksum comparison can catch the change.
  corrupt[z.size() - 6] ^= 0x55;  // CRC mismatch
  std::string badHeader = z;
  badHeader[0] = 'x';
  // z.substr(0, 12) keeps the 10-byte header and two bytes of deflate data. z + "trailing" shows
  // that bytes after the last member which do not form a new member are refused, unlike the joined
  // members above.
  const std::string cases[] = {
      "", "not gzip at all", z.substr(0, z.size() - 1), z.substr(0, 12), corrupt, badHeader, z + "trailing",
  };
  for (const auto& c : cases) EXPECT_FALSE(gzip::decompress(c).ok()) << c.size();
}

}  // namespace
}  // namespace kestrova
