#pragma once
// Money arithmetic of payments: a percentage of an amount in cents, computed
// in double precision and truncated toward zero, and the remainder after it.
// Both stay within the int64 range instead of overflowing.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrova::usecase {

// A double truncated toward zero to whole cents; beyond the int64 range it
// is the nearest bound, NaN is 0.
inline std::int64_t truncateCents(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// totalCents × (pct / 100), truncated toward zero.
inline std::int64_t percentOfCents(std::int64_t totalCents, double pct) {
  return truncateCents(static_cast<double>(totalCents) * (pct / 100));
}

// totalCents − feeCents, held at the int64 bounds.
inline std::int64_t remainderCents(std::int64_t totalCents, std::int64_t feeCents) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(totalCents, feeCents, &out)) {
    return feeCents < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace kestrova::usecase
