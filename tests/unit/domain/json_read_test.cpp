/*
 * Tests json::decode's reading rules against small types registered through Describe. Each
 * Describe specialization gives a type a name and lists its fields with their JSON keys and flags,
 * and decode walks the document matching keys to those fields. Req covers strings, booleans, sized
 * integers, doubles, UUIDs, timestamps, optionals, nested objects and arrays; Address serves as a
 * nested object, and Wrapped embeds Base. The tests pin the exact error messages for syntax and
 * type faults. They also fix how null, duplicate, unknown and differently cased keys are treated,
 * which text and number forms are accepted, and that only the first JSON value in the input is
 * read.
 */
#include <gtest/gtest.h>

#include "platform/json.h"

namespace kestrova {
namespace {

// Target for the nested ship, alt and lines values; its unknown keys are refused just like
// top-level ones.
struct Address {
  std::string City;
  std::string Complement;
};
struct Req {
  std::string Name;
  bool Flag = false;
  int Count = 0;
  std::int64_t Cents = 0;
  double Ratio = 0;
  Uuid ID;
  std::optional<Uuid> OptID;
  Timestamp At;
  std::optional<std::int64_t> Limit;
  std::optional<std::string> Note;
  Address Ship;
  std::optional<Address> Alt;
  std::vector<std::int64_t> Nums;
  std::optional<std::vector<Address>> Lines;
  // Hidden is registered with kNoJson under the name "hidden", so a "hidden" key is refused as
  // unknown and decoding leaves the field untouched.
  std::string Hidden;
};
struct Base {
  std::string Name;
};
// Inner is registered with kEmbed, so Base's keys are read from the top level of Wrapped's own
// object.
struct Wrapped {
  Base Inner;
  int Extra = 0;
};

}  // namespace

template <>
struct Describe<Address> {
  static constexpr std::string_view name = "test.Address";
  static constexpr auto fields =
      std::make_tuple(field("city", &Address::City), field("complement", &Address::Complement, kOmitEmpty));
};
template <>
struct Describe<Req> {
  // This name appears in messages when the whole document has the wrong type, as the array, string
  // and number refusals show.
  static constexpr std::string_view name = "test.Req";
  static constexpr auto fields = std::make_tuple(
      field("name", &Req::Name), field("flag", &Req::Flag), field("count", &Req::Count),
      field("cents", &Req::Cents), field("ratio", &Req::Ratio), field("id", &Req::ID),
      field("opt_id", &Req::OptID), field("at", &Req::At), field("limit", &Req::Limit), field("note", &Req::Note),
      field("ship", &Req::Ship), field("alt", &Req::Alt), field("nums", &Req::Nums), field("lines", &Req::Lines),
      field("", &Req::Hidden, kNoJson, "hidden"));
};
template <>
struct Describe<Base> {
  static constexpr std::string_view name = "test.Base";
  static constexpr auto fields = std::make_tuple(field("name", &Base::Name));
};
template <>
struct Describe<Wrapped> {
  static constexpr std::string_view name = "test.Wrapped";
  static constexpr auto fields = std::make_tuple(field("", &Wrapped::Inner, kEmbed), field("extra", &Wrapped::Extra));
};

namespace {

constexpr const char* kId = "0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";

// Returns "<ok>" on success, so a case that should fail prints a visible mismatch.
std::string decodeError(std::string_view body) {
  Req r;
  auto st = json::decode(body, r, FieldSet::Current);
  return st.ok() ? std::string("<ok>") : st.error().message;
}

TEST(JsonRead, Refusals) {
  struct Case {
    std::string body;
    std::string msg;
  };
  const Case cases[] = {
      {"", "EOF"},
      {" \n\t ", "EOF"},
      {R"({"name":"a")", "unexpected EOF"},
      {R"({"name":)", "unexpected EOF"},
      {R"({"na)", "unexpected EOF"},
      {"[1, 2", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"name" 1})", "invalid character '1' after object key"},
      {R"({"name":1 x})", "invalid character 'x' after object key:value pair"},
      {R"({name:1})", "invalid character 'n' looking for beginning of object key string"},
      {R"({"nums":[1,x]})", "invalid character 'x' looking for beginning of value"},
      {R"({"nums":[1 2]})", "invalid character '2' after array element"},
      {R"({"flag":trux})", "invalid character 'x' in literal true (expecting 'e')"},
      {"{\"name\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"cents":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"nums":[1,]})", "invalid character ']' looking for beginning of value"},
      {R"({"name":"a",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"cents":01})", "invalid character '1' after object key:value pair"},
      {R"({"name":"\q"})", "invalid character 'q' in string escape code"},
      {R"([1,2])", "json: cannot unmarshal array into value of type test.Req"},
      {R"("text")", "json: cannot unmarshal string into value of type test.Req"},
      {"12", "json: cannot unmarshal number into value of type test.Req"},
      {R"({"bogus":1})", R"(json: unknown field "bogus")"},
      {R"({"hidden":"x"})", R"(json: unknown field "hidden")"},
      {R"({"ship":{"zip":"1"}})", R"(json: unknown field "zip")"},
      {R"({"id":null})", R"(json: cannot unmarshal null into field "id" of type uuid)"},
      {R"({"id":""})", "invalid UUID length: 0"},
      {R"({"id":"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7"})", "invalid UUID length: 35"},
      {R"({"id":"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7z"})", "invalid UUID format"},
      {R"({"id":5})", R"(json: cannot unmarshal number into field "id" of type uuid)"},
      {R"({"cents":1.0})", R"(json: cannot unmarshal number into field "cents" of type int64)"},
      {R"({"cents":1e2})", R"(json: cannot unmarshal number into field "cents" of type int64)"},
      {R"({"cents":9223372036854775808})", R"(json: cannot unmarshal number into field "cents" of type int64)"},
      {R"({"cents":"5"})", R"(json: cannot unmarshal string into field "cents" of type int64)"},
      {R"({"count":2147483648})", R"(json: cannot unmarshal number into field "count" of type int)"},
      {R"({"ratio":1e400})", R"(json: cannot unmarshal number into field "ratio" of type float64)"},
      {R"({"ratio":true})", R"(json: cannot unmarshal bool into field "ratio" of type float64)"},
      {R"({"name":1})", R"(json: cannot unmarshal number into field "name" of type string)"},
      {R"({"name":{}})", R"(json: cannot unmarshal object into field "name" of type string)"},
      {R"({"flag":"true"})", R"(json: cannot unmarshal string into field "flag" of type bool)"},
      {R"({"at":1})", R"(json: cannot unmarshal number into field "at" of type time)"},
      {R"({"ship":[]})", R"(json: cannot unmarshal array into field "ship" of type object)"},
      {R"({"ship":{"city":7}})", R"(json: cannot unmarshal number into field "ship.city" of type string)"},
      {R"({"nums":{}})", R"(json: cannot unmarshal object into field "nums" of type array)"},
      {R"({"nums":[1,"2"]})", R"(json: cannot unmarshal string into field "nums" of type int64)"},
      {R"({"lines":[{"city":"a"},{"x":1}]})", R"(json: unknown field "x")"},
      // The first error in document order wins.
      {R"({"count":"a","bogus":1})", R"(json: cannot unmarshal string into field "count" of type int)"},
      {R"({"bogus":1,"count":"a"})", R"(json: unknown field "bogus")"},
  };
  // Decoding stops at the first fault in document order, so in the last two cases whichever comes
  // first, the string count or the unknown key, decides the message. Empty or whitespace-only
  // input gives plain "EOF", while input cut off inside a value gives "unexpected EOF". A
  // fraction, an exponent, or a value beyond the field's width is refused for integer fields. In
  // "01" reading stops after the 0, so the 1 is reported as junk after the pair.
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.body), c.msg) << c.body;
}

// PostgreSQL cannot keep U+0000 in text: a string or key holding it, at any
// depth, is refused whole instead of being stored cut short.
TEST(JsonRead, TextWithNulIsRefusedAnywhere) {
  const std::string refused(json::detail::kNulRefused);
  for (const char* body : {R"({"name":"admin\u0000"})", R"({"name":"\u0000"})", R"({"name":"a\u0000b"})",
                           R"({"ship":{"city":"x\u0000"}})", R"({"lines":[{"city":"ok"},{"city":"\u0000"}]})",
                           R"({"name\u0000":"a"})", R"({"other":["\u0000"]})", R"(["\u0000"])"}) {
    Req r;
    Status st = json::decode(body, r, FieldSet::Current, /*allowUnknownKeys=*/true);
    ASSERT_FALSE(st.ok()) << body;
    EXPECT_EQ(st.error().message, refused) << body;
  }
  // An escaped backslash followed by "u0000" is six ordinary characters.
  Req r;
  // An escaped backslash leaves "u0000" as six plain characters, so this decodes.
  ASSERT_TRUE(json::decode(R"({"name":"a\\u0000"})", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Name, "a\\u0000");
  // Every other control character stays acceptable when escaped.
  ASSERT_TRUE(json::decode(R"({"name":"\u0001\t\n"})", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Name, "\x01\t\n");
}

TEST(JsonRead, TimestampErrorIsTheTimeParsersMessage) {
  Req r;
  auto st = json::decode(R"({"at":"2026-03-31"})", r, FieldSet::Current);
  ASSERT_FALSE(st.ok());
  auto direct = Timestamp::parseRFC3339("2026-03-31");
  ASSERT_FALSE(direct.ok());
  // The decoder passes the parser's own message through unchanged.
  EXPECT_EQ(st.error().message, direct.error().message);
}

TEST(JsonRead, AcceptsAFullRecord) {
  Req r;
  // Set before decoding to show that a kNoJson field keeps its prior value.
  r.Hidden = "kept";
  auto st = json::decode(std::string(R"({"name":"Ana \u003c\u00e9","flag":true,"count":-3,"cents":9223372036854775807,)") +
                             R"("ratio":0.1,"id":")" + kId + R"(","opt_id":null,"at":"2026-03-31T10:00:00.5Z",)" +
                             R"("limit":0,"note":"n","ship":{"city":"Recife"},"alt":{"complement":"c"},)" +
                             R"("nums":[1,-2],"lines":[]})",
                         r, FieldSet::Current);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(r.Name, "Ana <\xc3\xa9");
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.Count, -3);
  // The largest int64 is accepted exactly; one more is refused in Refusals.
  EXPECT_EQ(r.Cents, INT64_MAX);
  EXPECT_EQ(r.Ratio, 0.1);
  EXPECT_EQ(r.ID.str(), kId);
  EXPECT_FALSE(r.OptID.has_value());
  // Fractional seconds survive the round trip through rfc3339.
  EXPECT_EQ(r.At.rfc3339(), "2026-03-31T10:00:00.5Z");
  ASSERT_TRUE(r.Limit.has_value());
  // A present 0 still engages the optional, unlike null.
  EXPECT_EQ(*r.Limit, 0);
  EXPECT_EQ(r.Note, "n");
  EXPECT_EQ(r.Ship.City, "Recife");
  ASSERT_TRUE(r.Alt.has_value());
  EXPECT_EQ(r.Alt->Complement, "c");
  EXPECT_EQ(r.Nums, (std::vector<std::int64_t>{1, -2}));
  ASSERT_TRUE(r.Lines.has_value());
  EXPECT_TRUE(r.Lines->empty());
  EXPECT_EQ(r.Hidden, "kept");
}

TEST(JsonRead, NullRules) {
  Req r;
  r.Name = "keep";
  r.Count = 4;
  r.At = *Timestamp::parseRFC3339("2020-01-01T00:00:00Z");
  r.Limit = 9;
  r.Note = "x";
  r.OptID = Uuid{};
  r.Nums = {1};
  r.Lines = std::vector<Address>{};
  r.Alt = Address{};
  auto st = json::decode(
      R"({"name":null,"count":null,"at":null,"limit":null,"note":null,"opt_id":null,"nums":null,"lines":null,"alt":null,"ship":null})",
      r, FieldSet::Current);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // For plain fields, null leaves the prior value, so Name, Count and At keep what was set before
  // the decode.
  EXPECT_EQ(r.Name, "keep");
  EXPECT_EQ(r.Count, 4);
  EXPECT_EQ(r.At.rfc3339(), "2020-01-01T00:00:00Z");
  // For optionals, null resets to empty; a null vector is cleared.
  EXPECT_FALSE(r.Limit.has_value());
  EXPECT_FALSE(r.Note.has_value());
  EXPECT_FALSE(r.OptID.has_value());
  EXPECT_TRUE(r.Nums.empty());
  EXPECT_FALSE(r.Lines.has_value());
  EXPECT_FALSE(r.Alt.has_value());

  // Top-level null changes nothing.
  Req untouched;
  untouched.Name = "same";
  EXPECT_TRUE(json::decode("null", untouched, FieldSet::Current).ok());
  EXPECT_EQ(untouched.Name, "same");
}

TEST(JsonRead, KeysMatchWithoutRegardToCaseExactPreferred) {
  Req r;
  // Keys match fields regardless of letter case, nested keys included.
  ASSERT_TRUE(json::decode(R"({"NAME":"a","Ship":{"CITY":"b"}})", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Name, "a");
  EXPECT_EQ(r.Ship.City, "b");
  // Duplicates: the later one wins, whatever its case.
  ASSERT_TRUE(json::decode(R"({"name":"a","Name":"b"})", r, FieldSet::Current).ok());
  // Among duplicate keys, the later one wins even when its case differs.
  EXPECT_EQ(r.Name, "b");
  ASSERT_TRUE(json::decode(R"({"count":1,"count":2})", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Count, 2);
}

TEST(JsonRead, OnlyTheFirstValueIsRead) {
  Req r;
  // Decoding stops after the first complete value and never looks at what follows, even when it is
  // malformed.
  ASSERT_TRUE(json::decode(R"({"name":"first"}{"name":"second"})", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Name, "first");
  ASSERT_TRUE(json::decode(R"({"name":"again"} trailing garbage [)", r, FieldSet::Current).ok());
  EXPECT_EQ(r.Name, "again");
}

TEST(JsonRead, UnknownKeysCanBeAllowed) {
  Req r;
  // With the flag set, unknown keys are skipped along with all of their nested content.
  auto st = json::decode(R"({"event":{"deep":[1,2]},"name":"n"})", r, FieldSet::Current, true);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(r.Name, "n");
  // Type errors are still refused.
  EXPECT_FALSE(json::decode(R"({"other":1,"name":2})", r, FieldSet::Current, true).ok());
}

TEST(JsonRead, AllUuidFormsAccepted) {
  const std::string forms[] = {
      kId,
      "0190A6B2-7C3D-7E4F-8A1B-2C3D4E5F6A7B",
      "0190a6b27c3d7e4f8a1b2c3d4e5f6a7b",
      "{0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b}",
      "{0190a6b27c3d7e4f8a1b2c3d4e5f6a7b}",
      "urn:uuid:0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b",
      "urn:uuid:0190a6b27c3d7e4f8a1b2c3d4e5f6a7b",
  };
  for (const auto& f : forms) {
    Req r;
    auto st = json::decode(R"({"id":")" + f + R"("})", r, FieldSet::Current);
    ASSERT_TRUE(st.ok()) << f << ": " << st.error().message;
    // Braced, urn-prefixed, upper-case and unhyphenated forms all parse, and for each form here
    // str() prints the lower-case hyphenated kId.
    EXPECT_EQ(r.ID.str(), kId) << f;
  }
}

TEST(JsonRead, NumbersAreExact) {
  // Decimal input must round to the nearest double.
  const char* texts[] = {"0.1", "-23.5505", "2.2250738585072014e-308", "1.7976931348623157e308", "4.35", "1e-400"};
  for (const char* t : texts) {
    Req r;
    ASSERT_TRUE(json::decode(std::string(R"({"ratio":)") + t + "}", r, FieldSet::Current).ok()) << t;
    // Results must equal strtod's, so each text rounds to the nearest double. That includes the
    // smallest normal and the largest finite value, and 1e-400 underflows where 1e400 is refused.
    EXPECT_EQ(r.Ratio, std::strtod(t, nullptr)) << t;
  }
  Req r;
  ASSERT_TRUE(json::decode(R"({"ratio":18446744073709551615,"count":-0})", r, FieldSet::Current).ok());
  // An integer literal beyond int64 still reads into a double field, and -0 reads as 0 into an
  // int.
  EXPECT_EQ(r.Ratio, 18446744073709551615.0);
  EXPECT_EQ(r.Count, 0);
}

TEST(JsonRead, InvalidUtf8InTextBecomesReplacementCharacter) {
  Req r;
  ASSERT_TRUE(json::decode("{\"name\":\"a\xff" "b\"}", r, FieldSet::Current).ok());
  // A byte that is not valid UTF-8 becomes U+FFFD, three bytes, instead of failing the decode.
  EXPECT_EQ(r.Name, "a\xef\xbf\xbd" "b");
}

TEST(JsonRead, EmbeddedFieldsAreMatchedAtTheTopLevel) {
  Wrapped w;
  // "Name" matches the embedded Base field at the top level despite the different case.
  ASSERT_TRUE(json::decode(R"({"Name":"n","extra":2})", w, FieldSet::Current).ok());
  EXPECT_EQ(w.Inner.Name, "n");
  EXPECT_EQ(w.Extra, 2);
}

TEST(JsonRead, DecodesIntoPlainValues) {
  std::vector<int> v;
  ASSERT_TRUE(json::decode("[1,2,3]", v, FieldSet::Current).ok());
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  auto st = json::decode(R"({"a":1})", v, FieldSet::Current);
  ASSERT_FALSE(st.ok());
  // A plain container's messages name its kind, array, where a described struct would give its
  // registered name.
  EXPECT_EQ(st.error().message, "json: cannot unmarshal object into value of type array");
  boost::json::value free;
  // A boost::json::value target takes any document as it stands.
  ASSERT_TRUE(json::decode(R"({"k":[true]})", free, FieldSet::Current).ok());
  EXPECT_TRUE(free.at("k").at(0).as_bool());
}

}  // namespace
}  // namespace kestrova
