#pragma once
// Money arithmetic of payments: a percentage of an amount in cents, computed
// in double precision and truncated toward zero, and the remainder after it.
// Both stay within the int64 range instead of overflowing (domain/money.h).
#include <cstdint>

#include "domain/money.h"

namespace kestrova::usecase {

// A double truncated toward zero to whole cents; beyond the int64 range it
// is the nearest bound, NaN is 0.
inline std::int64_t truncateCents(double v) { return money::truncateCents(v); }

// totalCents × (pct / 100), truncated toward zero.
inline std::int64_t percentOfCents(std::int64_t totalCents, double pct) {
  return money::truncateCents(static_cast<double>(totalCents) * (pct / 100));
}

// totalCents − feeCents, held at the int64 bounds.
inline std::int64_t remainderCents(std::int64_t totalCents, std::int64_t feeCents) {
  return money::saturatingSub(totalCents, feeCents);
}

}  // namespace kestrova::usecase
