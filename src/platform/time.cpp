/*
 * Converts between instants and text; a Timestamp holds Unix seconds, nanoseconds within the
 * second, and a fixed UTC offset. Arithmetic goes through 128-bit nanosecond totals, which
 * fromTotalNanos normalizes and clamps to the int64 seconds range. Calendar dates convert through
 * day counts since 1970-01-01 (daysFromCivil, civilFromDays). Formatting adds the offset to get
 * the wall time, then writes date, clock, optional fraction and zone. Parsing reads the fixed
 * layout field by field with TimeParser, checking ranges, then subtracts the offset. Local offsets
 * come from localtime_r.
 */
#include "platform/time.h"

#include <time.h>

#include <cstdio>
#include <limits>

namespace kestrova {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// The layouts appear only in error messages, as the form the text was expected to have.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kDateLayout = "2006-01-02";

// Rounds toward negative infinity, unlike C++ truncation: floorDiv(-1, 86400) is -1, so a second
// before the epoch falls on day -1, not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day ends the year; January and February belong to
  // the previous year.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; floorDiv keeps yoe in [0, 399] for years before 0
  // too.
  const std::int64_t era = floorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);               // [0, 399]
  // Day of the year counted from March 1: March 1 gives 0; January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
  // 719468 is the count for 1970-01-01, so that date yields 0: y=1969, era 4, doe 135080, and
  // 4*146097 + 135080 = 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of daysFromCivil: moves day 0 to 0000-03-01, splits off 400-year eras, then recovers the
// year of era, the day of year and the month from March. January and February move to the next
// year.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  // The three corrections remove the leap days of the 4-, 100- and 400-year cycles, so dividing by
  // 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                       // [0, 11]
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
  return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12; parseDate checks it before calling.
unsigned daysIn(unsigned month, std::int64_t year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Seconds east of UTC in force at that instant under the C library's local time rules; 0 when the
// conversion fails, so a failure reads as UTC.
std::int32_t localOffsetAt(std::int64_t unixSeconds) {
  auto t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// C++ division truncates, so a total of -1 ns splits into sec 0, ns -1, which becomes sec -1, ns
// 999999999. Seconds outside int64 clamp to the nearer end, with nanos at that end's extreme.
Timestamp fromTotalNanos(__int128 total, std::int32_t offset) {
  __int128 sec = total / kNanosPerSecond;
  __int128 ns = total % kNanosPerSecond;
  if (ns < 0) {
    ns += kNanosPerSecond;
    --sec;
  }
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  Timestamp t;
  t.offsetSeconds = offset;
  if (sec > kMax) {
    t.unixSeconds = kMax;
    t.nanos = static_cast<std::int32_t>(kNanosPerSecond - 1);
  } else if (sec < kMin) {
    t.unixSeconds = kMin;
    t.nanos = 0;
  } else {
    t.unixSeconds = static_cast<std::int64_t>(sec);
    t.nanos = static_cast<std::int32_t>(ns);
  }
  return t;
}

// With local, the offset is the one in force at the clock's second.
Timestamp now(bool local) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  Timestamp t;
  t.unixSeconds = ts.tv_sec;
  t.nanos = static_cast<std::int32_t>(ts.tv_nsec);
  t.offsetSeconds = local ? localOffsetAt(ts.tv_sec) : 0;
  return t;
}

// v in decimal, left-padded with zeros to width digits (after any sign).
void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  const bool negative = v < 0;
  // Negating through unsigned also covers the int64 minimum, whose magnitude has no int64 form; 24
  // bytes hold the 20 digits of a uint64.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) out.push_back('-');
  // Padding counts digits only, after the sign: v=-5 with width 2 writes "-05".
  for (int n = static_cast<int>(end - p); n < width; ++n) out.push_back('0');
  out.append(p, end);
}

// The calendar date as "YYYY-MM-DD".
void appendDate(std::string& out, const Civil& c) {
  // Longer years are written in full and negative years keep their sign: year -1 gives "-0001".
  appendDigits(out, c.year, 4);
  out.push_back('-');
  appendDigits(out, c.month, 2);
  out.push_back('-');
  appendDigits(out, c.day, 2);
}

// A sequential reader over the fixed RFC 3339 layout. Its messages follow
// the "parsing time X as LAYOUT: cannot parse REST as ELEM" convention.
class TimeParser {
 public:
  // rest_ starts as the whole text and shrinks as fields are consumed; errors quote it as the
  // unparsed remainder.
  TimeParser(std::string_view text, std::string_view layout) : text_(text), rest_(text), layout_(layout) {}

  Error cannotParse(std::string_view elem) const {
    return Error("parsing time " + quote(text_) + " as " + quote(layout_) + ": cannot parse " +
                 quote(rest_) + " as " + quote(elem));
  }
  Error outOfRange(std::string_view what) const {
    return Error("parsing time " + quote(text_) + ": " + std::string(what) + " out of range");
  }
  Error extraText() const {
    return Error("parsing time " + quote(text_) + ": extra text: " + quote(rest_));
  }

  // Exactly n digits.
  bool number(int n, int& out) {
    // Consumes nothing on failure, so rest_ still holds the text that the error quotes.
    if (rest_.size() < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    rest_.remove_prefix(n);
    return true;
  }

  // One of the given characters.
  bool literal(std::string_view chars) {
    if (rest_.empty() || chars.find(rest_[0]) == std::string_view::npos) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view& rest() { return rest_; }

 private:
  static std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return out;
  }

  std::string_view text_;
  std::string_view rest_;
  std::string_view layout_;
};

struct DateParts {
  int year = 0, month = 0, day = 0;
};

// "2006-01-02"; range checks included.
std::optional<Error> parseDate(TimeParser& p, DateParts& d) {
  // The month is checked before the day, since daysIn needs a valid month; the February limit
  // depends on the year, so "2023-02-29" gives "day out of range".
  if (!p.number(4, d.year)) return p.cannotParse("2006");
  if (!p.literal("-")) return p.cannotParse("-");
  if (!p.number(2, d.month)) return p.cannotParse("01");
  if (d.month < 1 || d.month > 12) return p.outOfRange("month");
  if (!p.literal("-")) return p.cannotParse("-");
  if (!p.number(2, d.day)) return p.cannotParse("02");
  if (d.day < 1 || static_cast<unsigned>(d.day) > daysIn(static_cast<unsigned>(d.month), d.year))
    return p.outOfRange("day");
  return std::nullopt;
}

}  // namespace

Timestamp Timestamp::nowUTC() { return now(false); }
Timestamp Timestamp::nowLocal() { return now(true); }

// Nanos already in [0, 1e9) are kept as given; others carry into the seconds, so (10, -1) becomes
// 9 s and 999999999 ns.
Timestamp Timestamp::fromUnix(std::int64_t sec, std::int32_t nanos, std::int32_t offset) {
  if (nanos >= 0 && nanos < kNanosPerSecond) {
    Timestamp t;
    t.unixSeconds = sec;
    t.nanos = nanos;
    t.offsetSeconds = offset;
    return t;
  }
  return fromTotalNanos(static_cast<__int128>(sec) * kNanosPerSecond + nanos, offset);
}

Timestamp Timestamp::utc() const {
  Timestamp t = *this;
  t.offsetSeconds = 0;
  return t;
}

// Keeps the instant and takes the offset in force at it.
Timestamp Timestamp::local() const {
  Timestamp t = *this;
  t.offsetSeconds = localOffsetAt(unixSeconds);
  return t;
}

Timestamp Timestamp::addNanos(std::int64_t ns) const {
  return fromTotalNanos(static_cast<__int128>(unixSeconds) * kNanosPerSecond + nanos + ns, offsetSeconds);
}

Timestamp Timestamp::addDays(int days) const {
  // The offset is fixed, so every calendar day is 86400 seconds on the wall clock.
  return fromTotalNanos(
      (static_cast<__int128>(unixSeconds) + static_cast<__int128>(days) * kSecondsPerDay) * kNanosPerSecond +
          nanos,
      offsetSeconds);
}

// Moves by calendar days while keeping the local wall-clock time across offset changes. The wall
// time moves by whole days, goes back to an instant with the offset in force there, and the result
// carries that instant's offset.
Timestamp Timestamp::addLocalDays(int days) const {
  const std::int64_t wall =
      unixSeconds + localOffsetAt(unixSeconds) + static_cast<std::int64_t>(days) * kSecondsPerDay;
  // First guess the offset from the wall time read as UTC, then take the
  // offset in force at the instant that guess gives when it differs.
  std::int32_t offset = localOffsetAt(wall);
  std::int64_t unix = wall - offset;
  if (const std::int32_t actual = localOffsetAt(unix); actual != offset) unix = wall - actual;
  return fromUnix(unix, nanos, localOffsetAt(unix));
}

// Clamps to the int64 nanosecond range, about 292 years either side of 1970.
std::int64_t Timestamp::unixNanos() const {
  __int128 total = static_cast<__int128>(unixSeconds) * kNanosPerSecond + nanos;
  if (total > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (total < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(total);
}

std::string Timestamp::rfc3339() const {
  std::string out;
  out.reserve(36);
  appendRfc3339(out);
  return out;
}

void Timestamp::appendRfc3339(std::string& out) const {
  // floorDiv keeps secOfDay in [0, 86399] before 1970: a wall time of -1 is day -1 at second
  // 86399, written 1969-12-31T23:59:59.
  const std::int64_t wall = unixSeconds + offsetSeconds;
  const std::int64_t days = floorDiv(wall, kSecondsPerDay);
  const std::int64_t secOfDay = wall - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);

  appendDate(out, c);
  out.push_back('T');
  appendDigits(out, secOfDay / 3600, 2);
  out.push_back(':');
  appendDigits(out, secOfDay / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, secOfDay % 60, 2);
  if (nanos != 0) {
    // Nine digits, trailing zeros trimmed (a digit other than 0 stays).
    out.push_back('.');
    // For example, nanos 5000000 is written "005000000" and trimmed to ".005".
    appendDigits(out, nanos, 9);
    while (out.back() == '0') out.pop_back();
  }
  if (offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    // Seconds beyond whole minutes are not written; an offset of -19800 gives "-05:30".
    std::int32_t off = offsetSeconds;
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    appendDigits(out, off / 3600, 2);
    out.push_back(':');
    appendDigits(out, off / 60 % 60, 2);
  }
}

// Lower-case t and z are accepted; a second of 60 is out of range.
Result<Timestamp> Timestamp::parseRFC3339(std::string_view text) {
  TimeParser p(text, kLayout);
  DateParts d;
  if (auto err = parseDate(p, d)) return *err;
  int hour = 0, minute = 0, second = 0;
  if (!p.literal("Tt")) return p.cannotParse("T");
  if (!p.number(2, hour)) return p.cannotParse("15");
  if (hour > 23) return p.outOfRange("hour");
  if (!p.literal(":")) return p.cannotParse(":");
  if (!p.number(2, minute)) return p.cannotParse("04");
  if (minute > 59) return p.outOfRange("minute");
  if (!p.literal(":")) return p.cannotParse(":");
  if (!p.number(2, second)) return p.cannotParse("05");
  if (second > 59) return p.outOfRange("second");

  std::int32_t nanos = 0;
  std::string_view& rest = p.rest();
  // A dot is a fraction only when a digit follows; a bare dot stays in rest and then fails as zone
  // text.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t i = 1;
    int digits = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      if (digits < 9) {  // finer digits are below our resolution
        nanos = nanos * 10 + (rest[i] - '0');
        ++digits;
      }
    }
    // Scales the digits read to nanoseconds: ".5" reads 5 and, with eight more zeros, becomes
    // 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
    rest.remove_prefix(i);
  }

  std::int32_t offset = 0;
  if (!rest.empty() && (rest[0] == 'Z' || rest[0] == 'z')) {
    rest.remove_prefix(1);
  } else {
    std::string_view zone = rest;
    int oh = 0, om = 0;
    // "+hh:mm" needs six characters; on failure rest is restored so that the error quotes the
    // whole zone text.
    bool ok = rest.size() >= 6 && (rest[0] == '+' || rest[0] == '-');
    if (ok) {
      rest.remove_prefix(1);
      ok = p.number(2, oh) && p.literal(":") && p.number(2, om);
    }
    if (!ok) {
      rest = zone;
      return p.cannotParse("Z07:00");
    }
    if (oh > 23) return p.outOfRange("time zone offset hour");
    if (om > 59) return p.outOfRange("time zone offset minute");
    offset = (oh * 60 + om) * 60;
    if (zone[0] == '-') offset = -offset;
  }
  if (!rest.empty()) return p.extraText();

  // Wall seconds of the date and time, then the offset is taken off: "1970-01-01T01:00:00+01:00"
  // gives 3600 - 3600 = instant 0.
  const std::int64_t wall = daysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) *
                                kSecondsPerDay +
                            hour * 3600 + minute * 60 + second;
  return fromUnix(wall - offset, nanos, offset);
}

// The date shown by the wall clock at the stored offset.
std::string Timestamp::dateText() const {
  const Civil c = civilFromDays(floorDiv(unixSeconds + offsetSeconds, kSecondsPerDay));
  std::string out;
  out.reserve(10);
  appendDate(out, c);
  return out;
}

// Midnight UTC of the date, with offset 0.
Result<Timestamp> Timestamp::fromDateText(std::string_view date) {
  TimeParser p(date, kDateLayout);
  DateParts d;
  if (auto err = parseDate(p, d)) return *err;
  if (!p.rest().empty()) return p.extraText();
  return fromUnix(daysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) * kSecondsPerDay,
                  0, 0);
}

}  // namespace kestrova
