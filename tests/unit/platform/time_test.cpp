/*
 * Checks Timestamp, which holds Unix seconds, a nanosecond part and a UTC offset in seconds, in
 * its RFC 3339 formatting and parsing. Formatting is tested from year 1 to year 9999, with offsets
 * that move the wall clock across dates. Parsing is tested for accepted text with its canonical
 * re-formatting, and for refused text with its exact error messages. Further tests cover date-only
 * text, adding days in the value's own offset or in the local zone set through ScopedTZ,
 * nanosecond arithmetic, comparison that ignores the offset, and reading the local offset.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_tz.h"

namespace kestrova {
namespace {

using kestrova::testing::ScopedTZ;

TEST(TimeFormat, Rfc3339) {
  // The offset changes only the wall clock shown. For example, 1740848709 is 17:05:09Z, which is
  // shown at -3h as 14:05:09-03:00. Trailing zeros of the fraction are dropped (.5, .12), but
  // leading zeros stay (.000000001).
  struct Case {
    std::int64_t sec;
    std::int32_t nanos;
    // Offset in seconds, positive east of UTC.
    std::int32_t offset;
    const char* want;
  } cases[] = {
      {1774915200, 0, 0, "2026-03-31T00:00:00Z"},
      {1740848709, 500'000'000, -3 * 3600, "2025-03-01T14:05:09.5-03:00"},
      {1740848709, 123'456'789, 0, "2025-03-01T17:05:09.123456789Z"},
      {1740848709, 1, 0, "2025-03-01T17:05:09.000000001Z"},
      {1740848709, 120'000'000, 0, "2025-03-01T17:05:09.12Z"},
      {1740848709, 0, 5 * 3600 + 30 * 60, "2025-03-01T22:35:09+05:30"},
      {1740848709, 0, -(9 * 3600 + 30 * 60), "2025-03-01T07:35:09-09:30"},
      // The offset moves the wall clock across a date (and leap day) boundary.
      {1709251199, 0, 3600, "2024-03-01T00:59:59+01:00"},
      {1709251199, 0, -23 * 3600, "2024-02-29T00:59:59-23:00"},
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {-1, 999'999'999, 0, "1969-12-31T23:59:59.999999999Z"},
      {-11670912000, 0, 0, "1600-03-01T00:00:00Z"},
      {-11670912001, 0, 0, "1600-02-29T23:59:59Z"},
      {946684800, 0, 0, "2000-01-01T00:00:00Z"},
      {253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {Timestamp::kZeroUnix, 0, 0, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Timestamp::fromUnix(c.sec, c.nanos, c.offset).rfc3339(), c.want);
  // A default Timestamp formats as the start of year 1, the same text as kZeroUnix, and counts as
  // zero.
  EXPECT_EQ(Timestamp{}.rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp{}.isZero());
}

TEST(TimeParse, Accepted) {
  struct Case {
    const char* in;
    std::int64_t sec;
    std::int32_t nanos;
    std::int32_t offset;
    // rfc3339 of the parsed value: T and Z upper case, trailing fraction zeros dropped, fraction
    // digits past nine dropped, and both +00:00 and -00:00 written as Z.
    const char* canonical;
  } cases[] = {
      {"2026-03-31T00:00:00Z", 1774915200, 0, 0, "2026-03-31T00:00:00Z"},
      {"2026-03-31t00:00:00z", 1774915200, 0, 0, "2026-03-31T00:00:00Z"},
      {"2025-03-01T14:05:09.5-03:00", 1740848709, 500'000'000, -10800, "2025-03-01T14:05:09.5-03:00"},
      {"2025-03-01T17:05:09.500000000Z", 1740848709, 500'000'000, 0, "2025-03-01T17:05:09.5Z"},
      {"2025-03-01T17:05:09.1234567891234Z", 1740848709, 123'456'789, 0, "2025-03-01T17:05:09.123456789Z"},
      {"2025-03-01T22:35:09+05:30", 1740848709, 0, 19800, "2025-03-01T22:35:09+05:30"},
      {"2025-03-01T17:05:09+00:00", 1740848709, 0, 0, "2025-03-01T17:05:09Z"},
      {"2025-03-01T17:05:09-00:00", 1740848709, 0, 0, "2025-03-01T17:05:09Z"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, "2024-02-29T23:59:59Z"},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {"0001-01-01T00:00:00Z", Timestamp::kZeroUnix, 0, 0, "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message;
    EXPECT_EQ(t->unixSeconds, c.sec) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(t->rfc3339(), c.canonical) << c.in;
  }
}

// A layout mismatch quotes the input, a fixed layout string and the text left at the failing
// point; for "2025-01-01" nothing is left, hence cannot parse "" as "T". A range error names the
// field that is out of range.
TEST(TimeParse, Refused) {
  struct Case {
    const char* in;
    const char* error;  // expected message, or nullptr to only require failure
  } cases[] = {
      {"2025-01-01",
       R"(parsing time "2025-01-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2025-01-01T10:00:00",
       R"(parsing time "2025-01-01T10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2025-1-01T10:00:00Z",
       R"(parsing time "2025-1-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T10:00:00Z" as "01")"},
      {"2025-13-01T00:00:00Z", R"(parsing time "2025-13-01T00:00:00Z": month out of range)"},
      {"2025-00-01T00:00:00Z", R"(parsing time "2025-00-01T00:00:00Z": month out of range)"},
      {"2025-02-29T00:00:00Z", R"(parsing time "2025-02-29T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"2025-04-31T00:00:00Z", R"(parsing time "2025-04-31T00:00:00Z": day out of range)"},
      {"2025-01-00T00:00:00Z", R"(parsing time "2025-01-00T00:00:00Z": day out of range)"},
      {"2025-01-01T24:00:00Z", R"(parsing time "2025-01-01T24:00:00Z": hour out of range)"},
      {"2025-01-01T10:60:00Z", R"(parsing time "2025-01-01T10:60:00Z": minute out of range)"},
      {"2025-01-01T10:00:60Z", R"(parsing time "2025-01-01T10:00:60Z": second out of range)"},
      {"2025-01-01T10:00:00+24:00", nullptr},
      {"2025-01-01T10:00:00+05:60", nullptr},
      {"2025-01-01 10:00:00Z", nullptr},
      {"2025-01-01T10:00:00.Z", nullptr},
      {"2025-01-01T10:00:00+0300", nullptr},
      {"2025-01-01T10:00:00+03", nullptr},
      {"2025-01-01T10:00:00ZZ", nullptr},
      {"2025-01-01T10:00:00Z ", nullptr},
      {"2025-01-01T10:00Z", nullptr},
      {"25-01-01T10:00:00Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    if (c.error) {
      EXPECT_EQ(t.error().message, c.error);
    }
    // Every refusal, whether or not its exact text is given, must contain "parsing time".
    EXPECT_NE(t.error().message.find("parsing time"), std::string::npos) << t.error().message;
  }
}

TEST(Time, DateText) {
  // 2025-03-01T01:30:00Z is still February 28th three hours west of UTC.
  auto t = Timestamp::parseRFC3339("2025-03-01T01:30:00Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->dateText(), "2025-03-01");
  // The same instant at offset -10800 gives the earlier date, because dateText reads the wall
  // clock in the stored offset.
  EXPECT_EQ(Timestamp::fromUnix(t->unixSeconds, 0, -10800).dateText(), "2025-02-28");
  EXPECT_EQ(Timestamp{}.dateText(), "0001-01-01");

  // fromDateText gives midnight UTC of that date, with offset 0.
  auto d = Timestamp::fromDateText("2026-05-01");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->unixSeconds, 1777593600);
  EXPECT_EQ(d->offsetSeconds, 0);
  EXPECT_EQ(d->rfc3339(), "2026-05-01T00:00:00Z");

  // Only YYYY-MM-DD naming a real date is accepted: a single-digit month, Feb 30, a full
  // timestamp, empty text and slashes are all refused.
  for (const char* bad : {"2026-5-01", "2026-02-30", "2026-05-01T00:00:00Z", "", "2026/05/01"})
    EXPECT_FALSE(Timestamp::fromDateText(bad).ok()) << bad;
}

TEST(Time, AddDaysKeepsWallClockInOwnOffset) {
  auto t = Timestamp::parseRFC3339("2024-02-28T23:30:00.25-03:00");
  ASSERT_TRUE(t);
  // addDays moves the wall clock in the value's own offset, so -03:00 and 23:30 are kept across
  // the leap day. Adding 366 days lands on 2025-02-28 because 2024-02-29 lies in between, and -59
  // days steps back 28 days to Jan 31 and 31 more to Dec 31.
  EXPECT_EQ(t->addDays(1).rfc3339(), "2024-02-29T23:30:00.25-03:00");
  EXPECT_EQ(t->addDays(2).rfc3339(), "2024-03-01T23:30:00.25-03:00");
  EXPECT_EQ(t->addDays(-59).rfc3339(), "2023-12-31T23:30:00.25-03:00");
  EXPECT_EQ(t->addDays(366).rfc3339(), "2025-02-28T23:30:00.25-03:00");
}

TEST(Time, AddLocalDaysKeepsLocalClockAcrossDaylightSaving) {
  ScopedTZ tz("Europe/Berlin");  // CET +01:00, CEST +02:00 from 2026-03-29 to 2026-10-25
  struct Case {
    const char* from;
    int days;
    const char* want;
  } cases[] = {
      {"2026-03-31T10:00:00.5+02:00", -30, "2026-03-01T10:00:00.5+01:00"},  // back over the spring change
      {"2026-03-31T08:00:00Z", -30, "2026-03-01T10:00:00+01:00"},           // any input offset reads as local
      {"2026-11-15T10:00:00+01:00", -30, "2026-10-16T10:00:00+02:00"},      // back over the autumn change
      {"2026-07-31T23:59:59+02:00", -30, "2026-07-01T23:59:59+02:00"},      // no change in between
      {"2024-03-30T12:00:00+01:00", -30, "2024-02-29T12:00:00+01:00"},      // leap day
      {"2026-03-01T10:00:00+01:00", 30, "2026-03-31T10:00:00+02:00"},
      // 02:30 does not exist on 2026-03-29: read with one of the two offsets.
      {"2026-04-28T02:30:00+02:00", -30, "2026-03-29T03:30:00+02:00"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parseRFC3339(c.from);
    ASSERT_TRUE(t) << c.from;
    // addLocalDays reads the instant in the local zone, moves the local date, keeps the local time
    // of day and uses the offset in force on the new date. So 2026-03-31 10:00+02:00 minus 30 days
    // is 10:00+01:00, not the 09:00+01:00 that 720 fixed hours would give.
    EXPECT_EQ(t->addLocalDays(c.days).rfc3339(), c.want) << c.from << " " << c.days;
  }
}

TEST(Time, AddNanosAndUnixNanos) {
  auto t = Timestamp::fromUnix(10, 900'000'000, 3600);
  // 10.9 s plus 0.2 s carries into the seconds, giving 11 s and 100 ms, with the offset kept.
  auto u = t.addNanos(200'000'000);
  EXPECT_EQ(u.unixSeconds, 11);
  EXPECT_EQ(u.nanos, 100'000'000);
  EXPECT_EQ(u.offsetSeconds, 3600);
  // Going below zero borrows, so nanos stays in [0, 1e9): 10.9 − 11 = −0.1 s is second −1 plus 900
  // ms, and unixNanos gives −100000000.
  auto v = t.addNanos(-11'000'000'000);
  EXPECT_EQ(v.unixSeconds, -1);
  EXPECT_EQ(v.nanos, 900'000'000);
  EXPECT_EQ(v.unixNanos(), -100'000'000);
  // Year 1 lies beyond what int64 nanoseconds can hold, roughly 292 years either side of 1970, so
  // the result is the int64 minimum.
  EXPECT_EQ(Timestamp{}.unixNanos(), std::numeric_limits<std::int64_t>::min());
  // fromUnix normalizes a negative nanos: 1 s and −1 ns gives 999999999 ns.
  EXPECT_EQ(Timestamp::fromUnix(1, -1).unixNanos(), 999'999'999);
}

TEST(Time, ComparisonIgnoresOffset) {
  auto a = Timestamp::parseRFC3339("2025-03-01T14:05:09-03:00");
  auto b = Timestamp::parseRFC3339("2025-03-01T17:05:09Z");
  ASSERT_TRUE(a && b);
  // Equality and < compare only the instant, so one instant written with two offsets is equal.
  // utc() writes the same instant with offset 0.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->utc().rfc3339(), "2025-03-01T17:05:09Z");
  EXPECT_TRUE(*b < b->addNanos(1));
}

TEST(Time, LocalFollowsTZ) {
  {
    ScopedTZ tz("XYZ+03");  // POSIX: three hours west of UTC, no tzdata needed
    // The POSIX sign is reversed: +03 means three hours west, so the offset is -10800.
    EXPECT_EQ(Timestamp::nowLocal().offsetSeconds, -3 * 3600);
    auto t = Timestamp::parseRFC3339("2025-03-01T17:05:09Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->local().rfc3339(), "2025-03-01T14:05:09-03:00");
  }
  {
    ScopedTZ tz("ABC-05:30");
    // -05:30 in POSIX means 5h30 east, which is 19800 seconds.
    EXPECT_EQ(Timestamp::nowLocal().offsetSeconds, 5 * 3600 + 30 * 60);
  }
  ScopedTZ tz("UTC0");
  EXPECT_EQ(Timestamp::nowLocal().offsetSeconds, 0);
  auto now = Timestamp::nowUTC();
  // This is only a lower bound showing that the clock was really read.
  EXPECT_GT(now.unixSeconds, 1'700'000'000);
  EXPECT_EQ(now.offsetSeconds, 0);
}

}  // namespace
}  // namespace kestrova
