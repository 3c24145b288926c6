/*
 * Parses and formats durations held as signed nanoseconds, written as number-unit pairs such as
 * "1h30m" or "-1.5s". parse() sums each pair into an unsigned total bounded by kLimit and applies
 * the sign last, so the negative range reaches one step further than the positive. format() writes
 * backwards from the end of a fixed buffer: below one second it picks ns, micro or ms with a short
 * fraction, otherwise hours, minutes and seconds with up to nine fraction digits.
 */
#include "platform/duration.h"

namespace kestrova::duration {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  std::uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the fraction digits of v (prec of them, trailing zeros dropped)
// backwards into buf ending at w; returns the new start and v / 10^prec.
std::size_t fmtFrac(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  // print stays false over trailing zeros, so with prec 6 the value 1'500'000 writes ".5" and
  // leaves v = 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t fmtInt(char* buf, std::size_t w, std::uint64_t v) {
  // Zero still writes a digit, so 60 seconds formats as "1m0s".
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::optional<std::int64_t> parse(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" needs no unit; any other number does, so "5" is refused.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;

    // Integer part.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying so v * 10 cannot wrap the 64-bit value.
      if (v > kLimit / 10) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return std::nullopt;
    }
    bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what fits are ignored.
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        // scale is 10 to the number of digits kept, e.g. ".25" gives f = 25 and scale = 100.
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return std::nullopt;

    // Unit: everything up to the next number.
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return std::nullopt;
    std::string_view name = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t unit = 0;
    for (const auto& k : kUnits)
      if (k.name == name) unit = k.ns;
    // An unknown unit leaves unit at 0 and the whole string is refused.
    if (unit == 0) return std::nullopt;

    if (v > kLimit / unit) return std::nullopt;
    v *= unit;
    if (f > 0) {
      // double keeps fractions of an hour nanosecond-accurate.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return std::nullopt;
    }
    total += v;
    if (total > kLimit) return std::nullopt;
  }
  if (neg) return static_cast<std::int64_t>(0 - total);  // total <= 2^63
  // A positive total may reach only kLimit - 1, while a negative one may reach kLimit itself.
  if (total > kLimit - 1) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

std::string format(std::int64_t d) {
  // The longest output, about 2562047h47m16.854775808s with a sign, is 25 bytes.
  char buf[32];
  std::size_t w = sizeof buf;
  bool neg = d < 0;
  std::uint64_t u = static_cast<std::uint64_t>(d);
  // The magnitude is negated in unsigned arithmetic so that INT64_MIN gives 2^63 without overflow.
  if (neg) u = 0 - u;

  // For 1'500 ns: 's' and the micro sign are written, fmtFrac adds "5" and '.', leaving 1, and the
  // result is "1.5" followed by the micro unit and 's'.
  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    --w;
    if (u == 0) {
      buf[w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1'000) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      --w;  // two bytes for U+00B5
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // For 5'400'000'000'000 ns: the fraction is all zeros and is dropped, 5400 s gives "0s", 90
    // min gives "30m", then "1h", making "1h30m0s".
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace kestrova::duration
