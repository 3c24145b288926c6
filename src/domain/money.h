#pragma once
// Arithmetic on amounts of money, in whole cents held in a signed 64-bit
// integer. Every sum, difference and product of cents in the program goes
// through here, in one of two forms:
//  - checked: the exact result, or nothing when it leaves the int64 range.
//    Used where a result is about to be stored or charged (order totals,
//    cart lines), so that an amount out of range is refused, never wrapped;
//  - saturating: the exact result held at the nearest int64 bound. Used
//    where an amount is only shown or reported (figures, splits), so that
//    an extreme amount never breaks the answer.
// Quantities multiply prices here too: a line total is quantity × unit price.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kestrova::money {

using Cents = std::int64_t;

inline constexpr Cents kMaxCents = std::numeric_limits<Cents>::max();
inline constexpr Cents kMinCents = std::numeric_limits<Cents>::min();

// ---- checked ----

inline std::optional<Cents> checkedAdd(Cents a, Cents b) {
  Cents out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

inline std::optional<Cents> checkedSub(Cents a, Cents b) {
  Cents out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

inline std::optional<Cents> checkedMul(std::int64_t a, Cents b) {
  Cents out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The sum of Quantity × UnitCents over the lines (order or cart lines), or
// nothing when a line or a partial sum leaves the range.
template <class Lines>
std::optional<Cents> checkedLinesTotal(const Lines& lines) {
  Cents total = 0;
  for (const auto& line : lines) {
    auto amount = checkedMul(line.Quantity, line.UnitCents);
    if (!amount) return std::nullopt;
    auto sum = checkedAdd(total, *amount);
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return total;
}

// ---- saturating ----

inline Cents saturatingAdd(Cents a, Cents b) {
  if (auto v = checkedAdd(a, b)) return *v;
  return b < 0 ? kMinCents : kMaxCents;
}

inline Cents saturatingSub(Cents a, Cents b) {
  if (auto v = checkedSub(a, b)) return *v;
  return b < 0 ? kMaxCents : kMinCents;
}

inline Cents saturatingMul(std::int64_t a, Cents b) {
  if (auto v = checkedMul(a, b)) return *v;
  return (a < 0) != (b < 0) ? kMinCents : kMaxCents;
}

// The sum of Quantity × UnitCents over the lines, held at the int64 bounds.
template <class Lines>
Cents saturatingLinesTotal(const Lines& lines) {
  if (auto exact = checkedLinesTotal(lines)) return *exact;
  // Out of range somewhere: add in a 128-bit integer, which holds every
  // single product exactly. Should even that overflow (lines near 2^63 units
  // at near 2^63 cents), the sum is far past the bound it was heading for.
  __int128 total = 0;
  for (const auto& line : lines) {
    const __int128 amount = static_cast<__int128>(line.Quantity) * static_cast<__int128>(line.UnitCents);
    if (__builtin_add_overflow(total, amount, &total)) return amount < 0 ? kMinCents : kMaxCents;
  }
  if (total > kMaxCents) return kMaxCents;
  if (total < kMinCents) return kMinCents;
  return static_cast<Cents>(total);
}

// ---- from double precision ----

// A double truncated toward zero to whole cents, held at the int64 bounds;
// NaN is 0.
inline Cents truncateCents(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return kMaxCents;
  if (v < -kLimit) return kMinCents;
  return static_cast<Cents>(v);
}

// An amount in currency units (a provider's decimal "100.10") as whole
// cents rounded to the nearest, so that 100.10 (10009.999... cents in binary)
// is 10010; nothing for NaN, infinities and amounts beyond the int64 range.
inline std::optional<Cents> roundedCentsOfUnits(double units) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double cents = std::round(units * 100);     // NaN and infinities stay what they are
  if (!std::isfinite(cents) || cents >= kLimit || cents < -kLimit) return std::nullopt;
  return static_cast<Cents>(cents);
}

}  // namespace kestrova::money
