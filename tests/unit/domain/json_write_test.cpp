/*
 * Checks the JSON writer through json::encode and json::append with FieldSet::Current. It covers
 * the spelling of numbers, integers, booleans, string escapes, UUIDs, timestamps, containers,
 * optionals and free boost::json values. It then covers records described by Describe
 * specializations with the omit-empty, no-json and embed flags. The enc helper turns any encoding
 * failure into a test failure, so each case only compares text. Non-finite doubles must fail and
 * leave an append buffer exactly as it was.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <map>

#include "platform/json.h"

namespace kestrova {
namespace {

// Returns the encoded text, or the marker "<error>" so the comparison still fails; the EXPECT_TRUE
// reports the writer's own message, so a failing case shows why and not just a mismatch.
std::string enc(const auto& v) {
  auto r = json::encode(v, FieldSet::Current);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : std::string("<error>");
}

// Doubles with a decimal exponent from -7 up to 20 are written in plain notation, so 1e-6 and 1e20
// come out plain; 1e-7 and 1e21 switch to exponent form, always with a sign and at least two
// exponent digits. Negative zero keeps its sign.
TEST(JsonWrite, NumberForms) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {10.0, "10"},
      {2.5, "2.5"},
      {3.0, "3"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1e-7, "1e-07"},
      {-5e-7, "-5e-07"},
      {0.000001234, "0.000001234"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {1e20, "100000000000000000000"},
      // Shortest digits that read back, padded with zeros, not every binary digit.
      {123456789012345680000.0, "123456789012345680000"},
      {1e15, "1000000000000000"},
      {1e15 + 0.125, "1000000000000000.1"},
      {9.999999999999999e20, "999999999999999900000"},
      {-1234.5e10, "-12345000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-23.5505, "-23.5505"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  // Streaming c.in after the expectation prints the input of a failing case next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(enc(c.in), c.out) << c.in;
}

// Both 64-bit limits keep every digit; a double could not hold either of them exactly.
TEST(JsonWrite, IntegersAndBools) {
  EXPECT_EQ(enc(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(enc(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(enc(-7), "-7");
  EXPECT_EQ(enc(true), "true");
  EXPECT_EQ(enc(false), "false");
}

// NaN and the infinities have no JSON form, so append must fail with a message naming the value
// and leave the buffer untouched. This holds even though the 1.0 before the bad value could
// already have been written.
TEST(JsonWrite, NonFiniteFailsAndLeavesOutputUntouched) {
  struct Case {
    double in;
    const char* msg;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    // The bad value sits between two good ones, so a partial write of the first element would show
    // up in out.
    std::vector<double> v{1.0, c.in, 2.0};
    auto st = json::append(out, v, FieldSet::Current);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.msg);
    EXPECT_EQ(out, "prefix");
    // A bare non-finite value fails through encode just as it does inside a vector.
    EXPECT_FALSE(json::encode(c.in, FieldSet::Current).ok());
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The length-3 std::string constructor keeps the embedded NUL, which a plain literal would stop
  // at.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f/", "\"\x7f/\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"Conclu\xc3\xad" "do \xf0\x9f\x92\x8a", "\"Conclu\xc3\xad" "do \xf0\x9f\x92\x8a\""},
      // Invalid UTF-8: each offending byte becomes one replacement character.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},
      {"\xe2\x82" "x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(enc(c.in), c.out);
}

// A default Uuid prints as all zeros, in lower-case hex grouped 8-4-4-4-12. A default Timestamp
// prints as year 1 at midnight UTC. A parsed timestamp keeps its -03:00 offset and drops trailing
// fraction zeros, so .250 becomes .25.
TEST(JsonWrite, UuidAndTimestamp) {
  Uuid id;
  EXPECT_EQ(enc(id), R"("00000000-0000-0000-0000-000000000000")");
  // Bytes 0xA0 through 0xAF make each hex pair show its own position in the output.
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(enc(id), R"("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf")");

  EXPECT_EQ(enc(Timestamp{}), R"("0001-01-01T00:00:00Z")");
  auto t = Timestamp::parseRFC3339("2026-03-31T10:20:30.250-03:00");
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(enc(*t), R"("2026-03-31T10:20:30.25-03:00")");
}

// An empty optional writes null, while an optional holding an empty vector writes [].
TEST(JsonWrite, ContainersOptionalsAndFreeValues) {
  EXPECT_EQ(enc(std::optional<int>{}), "null");
  EXPECT_EQ(enc(std::optional<int>{4}), "4");
  EXPECT_EQ(enc(std::vector<int>{}), "[]");
  EXPECT_EQ(enc(std::optional<std::vector<int>>{}), "null");
  EXPECT_EQ(enc(std::optional<std::vector<int>>{std::vector<int>{}}), "[]");
  // Map keys come out in byte order, so upper-case B (0x42) sorts before a (0x61).
  EXPECT_EQ(enc(std::map<std::string, int>{{"b", 2}, {"a", 1}, {"B", 3}}), R"({"B":3,"a":1,"b":2})");

  auto free = boost::json::parse(R"({"z":[1,2.5,"<x>",null,true],"a":{"k":-1}})");
  EXPECT_EQ(enc(free), R"({"a":{"k":-1},"z":[1,2.5,"\u003cx\u003e",null,true]})");
  EXPECT_EQ(enc("lit"), R"("lit")");
}

// A small record family exercising every flag.
struct Inner {
  int A = 0;
  std::string B;
};
// Holds one member of each kind the omit-empty rule treats differently, plus Secret, which is
// described with kNoJson and must never reach the output.
struct Flags {
  std::string S;
  int I = 0;
  double D = 0;
  bool Bo = false;
  std::optional<int> Opt;
  std::optional<std::vector<int>> List;
  Uuid Id;
  Timestamp At;
  Inner Nested;
  std::string Secret;
};
// Base is described with kEmbed, so its fields join Outer's own object instead of nesting under a
// key.
struct Outer {
  Inner Base;
  int Own = 0;
  std::string Tail;
};

}  // namespace

// Declared outside the anonymous namespace, because an explicit specialization must sit in a
// namespace enclosing the template, which the anonymous namespace is not. Here a is always
// written, while b is dropped when empty.
template <>
struct Describe<Inner> {
  static constexpr std::string_view name = "test.Inner";
  static constexpr auto fields = std::make_tuple(field("a", &Inner::A), field("b", &Inner::B, kOmitEmpty));
};
template <>
struct Describe<Flags> {
  static constexpr std::string_view name = "test.Flags";
  // Every field has kOmitEmpty except Secret, which has kNoJson, an empty JSON name and a separate
  // "secret" argument.
  static constexpr auto fields = std::make_tuple(
      field("s", &Flags::S, kOmitEmpty), field("i", &Flags::I, kOmitEmpty), field("d", &Flags::D, kOmitEmpty),
      field("bo", &Flags::Bo, kOmitEmpty), field("opt", &Flags::Opt, kOmitEmpty),
      field("list", &Flags::List, kOmitEmpty), field("id", &Flags::Id, kOmitEmpty),
      field("at", &Flags::At, kOmitEmpty), field("nested", &Flags::Nested, kOmitEmpty),
      field("", &Flags::Secret, kNoJson, "secret"));
};
template <>
struct Describe<Outer> {
  static constexpr std::string_view name = "test.Outer";
  // Base has an empty JSON name plus kEmbed; own has no flag, so it is written even at zero.
  static constexpr auto fields = std::make_tuple(field("", &Outer::Base, kEmbed), field("own", &Outer::Own),
                                                 field("tail", &Outer::Tail, kOmitEmpty));
};

namespace {

// With only Secret set, the output holds just id, at and nested. This shows Secret is left out and
// every empty scalar and optional is dropped.
TEST(JsonWrite, OmitEmptyLeavesOutOnlyEmptyScalarsOptionalsAndLists) {
  Flags f;
  f.Secret = "hidden";
  // UUIDs, timestamps and records are never "empty".
  EXPECT_EQ(enc(f),
            R"({"id":"00000000-0000-0000-0000-000000000000","at":"0001-01-01T00:00:00Z","nested":{"a":0}})");

  f.List = std::vector<int>{};  // present but empty: still left out
  f.D = -0.0;                   // negative zero is zero
  EXPECT_EQ(enc(f).find("list"), std::string::npos);
  // The quoted key is searched because a bare d would also match inside "id" and "nested".
  EXPECT_EQ(enc(f).find("\"d\""), std::string::npos);

  f.S = "x";
  f.I = -1;
  f.D = 0.5;
  f.Bo = true;
  f.Opt = 0;  // present zero is not absent
  f.List = std::vector<int>{7};
  // Setting B shows the nested record applying its own omit-empty rule to b.
  f.Nested.B = "n";
  EXPECT_EQ(enc(f),
            R"({"s":"x","i":-1,"d":0.5,"bo":true,"opt":0,"list":[7],)"
            R"("id":"00000000-0000-0000-0000-000000000000","at":"0001-01-01T00:00:00Z","nested":{"a":0,"b":"n"}})");
}

// Inner's fields come first, in Inner's order, and keep Inner's flags, so b vanishes when empty.
// The same flattening holds for every element of a vector.
TEST(JsonWrite, EmbeddedFieldsAreFlattenedBeforeOwnFields) {
  Outer o;
  o.Base.A = 5;
  o.Own = 6;
  EXPECT_EQ(enc(o), R"({"a":5,"own":6})");
  o.Base.B = "b";
  o.Tail = "t";
  EXPECT_EQ(enc(o), R"({"a":5,"b":"b","own":6,"tail":"t"})");
  EXPECT_EQ(enc(std::vector<Outer>{o, Outer{}}), R"([{"a":5,"b":"b","own":6,"tail":"t"},{"a":0,"own":0}])");
}

// append writes after whatever the buffer already holds instead of replacing it.
TEST(JsonWrite, AppendAddsToExistingBuffer) {
  std::string out = "x=";
  EXPECT_TRUE(json::append(out, Outer{}, FieldSet::Current).ok());
  EXPECT_EQ(out, R"(x={"a":0,"own":0})");
}

}  // namespace
}  // namespace kestrova
