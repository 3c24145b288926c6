// The one place where cents are added and multiplied: exact results within
// the int64 range, nothing (checked) or the nearest bound (saturating) past it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "domain/money.h"

namespace kestrova::money {
namespace {

// These are the bounds that saturating results clamp to and checked results must stay within.
constexpr Cents kMax = std::numeric_limits<Cents>::max();
constexpr Cents kMin = std::numeric_limits<Cents>::min();
// This is 2^62. Two of them sum to 2^63, one past kMax, and 2 times it overflows too, while -2
// times it is exactly kMin.
constexpr Cents k2to62 = Cents{1} << 62;

struct Line {
  std::int64_t Quantity;
  Cents UnitCents;
};

// Checked gives the exact value or nothing; saturating gives the exact value or the bound on the
// side where the true result lies. For example, 0 minus kMin is 2^63, so it holds at kMax, and -1
// times kMin goes the same way.
TEST(Money, AddSubtractMultiplyCheckedAndSaturating) {
  enum Op { Add, Sub, Mul };
  struct Case {
    Op op;
    Cents a, b;
    std::optional<Cents> exact;  // nothing: out of range
    Cents held;
  } cases[] = {
      {Add, 1000, 250, 1250, 1250},
      {Add, kMax, 0, kMax, kMax},
      {Add, kMax, 1, std::nullopt, kMax},
      {Add, k2to62, k2to62, std::nullopt, kMax},
      {Add, kMin, -1, std::nullopt, kMin},
      {Add, kMax, kMin, -1, -1},
      {Sub, 10000, 250, 9750, 9750},
      {Sub, kMin, 1, std::nullopt, kMin},
      {Sub, 0, kMin, std::nullopt, kMax},
      {Sub, -1, kMax, kMin, kMin},
      {Mul, 3, 1000, 3000, 3000},
      {Mul, kMax, 1000, std::nullopt, kMax},
      {Mul, 2, k2to62, std::nullopt, kMax},
      {Mul, -2, k2to62, kMin, kMin},
      {Mul, 3, -k2to62, std::nullopt, kMin},
      {Mul, -1, kMin, std::nullopt, kMax},
      {Mul, 0, kMin, 0, 0},
  };
  for (const auto& c : cases) {
    // The unscoped Op converts to int, so the trace shows 0, 1 or 2 followed by both operands.
    SCOPED_TRACE(::testing::Message() << c.op << ": " << c.a << ", " << c.b);
    switch (c.op) {
      case Add:
        EXPECT_EQ(checkedAdd(c.a, c.b), c.exact);
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.held);
        break;
      case Sub:
        EXPECT_EQ(checkedSub(c.a, c.b), c.exact);
        EXPECT_EQ(saturatingSub(c.a, c.b), c.held);
        break;
      case Mul:
        EXPECT_EQ(checkedMul(c.a, c.b), c.exact);
        EXPECT_EQ(saturatingMul(c.a, c.b), c.held);
        break;
    }
  }
}

// Checked rejects a total whose running sum leaves the range, even if later lines bring it back.
// Saturating still yields the exact total when that total is in range: kMax + 1 - 2 gives kMax -
// 1, not kMax - 2.
TEST(Money, LinesTotals) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::optional<Cents> exact;
    Cents held;
  } cases[] = {
      {"no lines", {}, 0, 0},
      {"3 × 1000 and 2 × 250", {{3, 1000}, {2, 250}}, 3500, 3500},
      {"exactly the bound", {{1, kMax}}, kMax, kMax},
      {"one line past the bound", {{9223372036854775807, 1000}}, std::nullopt, kMax},
      {"lines in range, their sum past it", {{1, k2to62}, {1, k2to62}}, std::nullopt, kMax},
      {"past the bound and back within it", {{1, kMax}, {1, 1}, {1, -2}}, std::nullopt, kMax - 1},
      {"below the lower bound", {{2, -k2to62}, {1, -1}}, std::nullopt, kMin},
      // Each product near 2^126: even a 128-bit sum overflows on the second.
      {"beyond 128 bits", {{kMax, kMax}, {kMax, kMax}, {kMax, kMax}}, std::nullopt, kMax},
      {"beyond 128 bits, negative", {{kMax, kMin}, {kMax, kMin}, {kMax, kMin}}, std::nullopt, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkedLinesTotal(c.lines), c.exact);
    EXPECT_EQ(saturatingLinesTotal(c.lines), c.held);
  }
}

// Fractions are cut toward zero; values at or beyond plus or minus 2^63 and the infinities clamp
// to the bounds, and NaN gives 0.
TEST(Money, TruncatedFromDoubleWithinTheBounds) {
  EXPECT_EQ(truncateCents(249.99), 249);
  EXPECT_EQ(truncateCents(-249.99), -249);
  // This double is 2^63, one more than kMax, so it clamps rather than converting.
  EXPECT_EQ(truncateCents(9223372036854775808.0), kMax);
  EXPECT_EQ(truncateCents(-9223372036854775808.0), kMin);
  EXPECT_EQ(truncateCents(-1e300), kMin);
  EXPECT_EQ(truncateCents(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(truncateCents(std::nan("")), 0);
}

}  // namespace
}  // namespace kestrova::money
