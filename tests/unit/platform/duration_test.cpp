/*
 * Tests duration::parse and duration::format, which work on signed 64-bit nanosecond counts. It
 * uses tables of accepted and refused strings, a table of formatted values, and a check that
 * format's output parses back to the same count.
 */
#include "platform/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova {
namespace {

// Unit sizes in nanoseconds, used to build the expected values.
constexpr std::int64_t kNs = 1, kUs = 1000 * kNs, kMs = 1000 * kUs, kS = 1000 * kMs, kMin = 60 * kS,
                       kH = 60 * kMin;

TEST(DurationParse, Accepted) {
  struct Case {
    const char* in;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5 * kS},
      {"30s", 30 * kS},
      {"1478s", 1478 * kS},
      {"-5s", -5 * kS},
      {"+5s", 5 * kS},
      {"-5m", -5 * kMin},
      {"0s", 0},
      {"1h30m", kH + 30 * kMin},
      {"2h45m30.5s", 2 * kH + 45 * kMin + 30 * kS + 500 * kMs},
      {"0.5h", 30 * kMin},
      {".5h", 30 * kMin},
      {"1.5h", 90 * kMin},
      {"5.s", 5 * kS},
      {"1.004s", 1 * kS + 4 * kMs},
      {"1.0040s", 1 * kS + 4 * kMs},
      {"100.00100s", 100 * kS + 1 * kMs},
      {"10ns", 10},
      {"11us", 11 * kUs},
      {"12\xC2\xB5s", 12 * kUs},
      {"12\xCE\xBCs", 12 * kUs},
      {"1.5\xC2\xB5s", 1500},
      {"13ms", 13 * kMs},
      {"3h30m", 3 * kH + 30 * kMin},
      {"10.5s4m", 4 * kMin + 10 * kS + 500 * kMs},
      {"-2m3.4s", -(2 * kMin + 3 * kS + 400 * kMs)},
      {"1h2m3s4ms5us6ns", kH + 2 * kMin + 3 * kS + 4 * kMs + 5 * kUs + 6 * kNs},
      {"39h9m14.425s", 39 * kH + 9 * kMin + 14 * kS + 425 * kMs},
      {"52763797000ns", 52763797000},
      {"0.3333333333333333333h", 20 * kMin},
      {"9007199254740993ns", 9007199254740993},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"9223372036.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036.854775808s", std::numeric_limits<std::int64_t>::min()},
      {"0.100000000000000000000h", 6 * kMin},
      {"0.830103483285477580700h", 49 * kMin + 48 * kS + 372539827},
  };
  // Accepted input has an optional sign, then one or more number-unit pairs summed in any order.
  // The units are ns, us, two micro-sign spellings, ms, s, m and h. A number may have a leading or
  // trailing dot, and both int64 limits are reached exactly: "-9223372036.854775808s" gives the
  // minimum.
  for (const auto& c : cases) {
    auto got = duration::parse(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(DurationParse, Refused) {
  const char* cases[] = {
      "", "3600", "-", "+", "s", ".", "-.", ".s", "+.s", "1", "1d", "3000000h", "1.5", "1hx", "1 h", " 1h",
      "1h ", "1H", "1sm", "h1", "--1s", "9223372036854775808ns", "9223372036854775807ns1ns",
      "-9223372036854775809ns", "9223372036.854775808s", "\xC2\xB5s", "1\xC2s",
  };
  // Refused: a bare nonzero number, a missing, unknown or uppercase unit, whitespace, a doubled
  // sign, and a value one past either limit. Also refused: a sum past the maximum, "3000000h"
  // (about 1.08e19 ns, above the roughly 9.22e18 limit), a lone micro sign, and a cut-off UTF-8
  // sequence.
  for (const char* c : cases) EXPECT_FALSE(duration::parse(c).has_value()) << "'" << c << "'";
}

TEST(DurationFormat, Table) {
  struct Case {
    std::int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xC2\xB5s"},
      {523100, "523.1\xC2\xB5s"},
      {2200 * kUs, "2.2ms"},
      {12345678, "12.345678ms"},
      {3300 * kMs, "3.3s"},
      {2500 * kMs, "2.5s"},
      {60 * kS + 250 * kMs, "1m0.25s"},
      {4 * kMin + 5 * kS, "4m5s"},
      {4 * kMin + 5001 * kMs, "4m5.001s"},
      {3600 * kS, "1h0m0s"},
      {5 * kH + 6 * kMin + 7001 * kMs, "5h6m7.001s"},
      {8 * kMin + 1, "8m0.000000001s"},
      {-5 * kMin, "-5m0s"},
      {-1, "-1ns"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  // Magnitudes below one second use a single unit, ns, µs or ms, with the fraction's trailing
  // zeros dropped. From one second up, the value is written as h, m and s, and once a larger unit
  // appears the zero parts below it are kept: 3600 s gives "1h0m0s".
  for (const auto& c : cases) EXPECT_EQ(duration::format(c.in), c.want) << c.in;
}

TEST(Duration, FormatParsesBack) {
  const std::int64_t values[] = {1, 999, 523100, 12345678, kS, 90 * kMin, -kH - 1,
                                 std::numeric_limits<std::int64_t>::min()};
  for (auto v : values) {
    // The values include the int64 minimum, whose magnitude cannot be negated within int64, and it
    // must still format and parse back unchanged.
    auto back = duration::parse(duration::format(v));
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(*back, v);
  }
}

}  // namespace
}  // namespace kestrova
