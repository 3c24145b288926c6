#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// An instant with nanosecond precision and the UTC offset it is shown in.
// The default value is the zero time, 0001-01-01T00:00:00Z.
struct Timestamp {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unixSeconds = kZeroUnix;
  std::int32_t nanos = 0;        // 0..999'999'999
  std::int32_t offsetSeconds = 0;  // east of UTC

  bool isZero() const { return unixSeconds == kZeroUnix && nanos == 0; }

  static Timestamp nowUTC();
  static Timestamp nowLocal();                    // the server's local zone
  static Timestamp fromUnix(std::int64_t sec, std::int32_t nanos, std::int32_t offset = 0);

  Timestamp utc() const;                          // same instant, offset 0
  Timestamp local() const;                        // same instant, local offset
  Timestamp addNanos(std::int64_t ns) const;      // keeps the offset
  Timestamp addDays(int days) const;              // calendar days in the value's own offset
  // The same wall-clock time `days` calendar days away in the server's local
  // zone, in the local offset in force then (so across a daylight-saving
  // change the offset differs). A wall time that the zone skips or repeats
  // at a change is read with one of the two offsets around it.
  Timestamp addLocalDays(int days) const;
  std::int64_t unixNanos() const;                 // saturating

  // RFC 3339 with trimmed fraction, "Z" for offset 0 else "+hh:mm".
  std::string rfc3339() const;
  // The same, appended to out.
  void appendRfc3339(std::string& out) const;
  // Full RFC 3339 date-time (fraction optional, "Z"/"z" or offset). Errors carry the parser's message.
  static Result<Timestamp> parseRFC3339(std::string_view text);

  // The calendar date (YYYY-MM-DD) of the instant in its own offset.
  std::string dateText() const;
  // Midnight UTC of a date "YYYY-MM-DD".
  static Result<Timestamp> fromDateText(std::string_view date);

  // Same instant (offset is ignored).
  bool operator==(const Timestamp& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }
  bool operator<(const Timestamp& o) const {
    return unixSeconds < o.unixSeconds || (unixSeconds == o.unixSeconds && nanos < o.nanos);
  }
};

}  // namespace kestrova
