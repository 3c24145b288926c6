/*
 * Unit tests for the api request helpers: resource ids taken from paths, path splitting,
 * pagination and query decoding, bearer header parsing, error and JSON responses, the requester
 * taken from claims, and JSON decoding of request bodies under FieldSet::Current and
 * FieldSet::Earlier. Most tests run a table of cases under SCOPED_TRACE so a failure names its
 * input. Sample, given names through a Describe specialisation, is the type that decodeJSON and
 * writeJSON are tried on.
 */
#include <gtest/gtest.h>

#include "api/dto.h"
#include "api/requests.h"

namespace kestrova::api {
namespace {

// Only rawQuery is set, so parsePagination and query() see exactly the given string.
Request withQuery(std::string q) {
  Request r;
  r.method = "GET";
  r.path = "/api/v1/products";
  r.rawQuery = std::move(q);
  return r;
}

TEST(Toolkit, ParseUUIDFromPath) {
  const std::string id = "0190f1a4-7a3c-7c2e-9d5e-1a2b3c4d5e6f";
  // Uppercase, unhyphenated, braced and urn:uuid: forms all come back lowercase and hyphenated;
  // when a path holds two ids the later one is returned, and a path with no valid id fails with
  // "missing resource id".
  const struct {
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"/api/v1/companies/" + id, id},
      {"/api/v1/companies/" + id + "/verify", id},
      {"/api/v1/users/0190F1A4-7A3C-7C2E-9D5E-1A2B3C4D5E6F", id},
      {"/api/v1/users/0190f1a47a3c7c2e9d5e1a2b3c4d5e6f", id},
      {"/api/v1/users/{" + id + "}", id},
      {"/api/v1/users/urn:uuid:" + id, id},
      {"//api//v1/orders/" + id + "//", id},
      {"/a/" + id + "/b/ffffffff-ffff-ffff-ffff-ffffffffffff/c", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {"/api/v1/users/", std::nullopt},
      {"/api/v1/users/not-a-uuid/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // ASSERT stops the whole test at the first case whose success or failure is wrong, before the
    // value is compared.
    auto got = parseUUIDFromPath(c.path);
    if (c.want) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->str(), *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, "missing resource id");
    }
  }
}

TEST(Toolkit, SplitPathDropsEmptySegments) {
  // Doubled and trailing slashes make no empty segments, so a path of only slashes gives none.
  EXPECT_EQ(splitPath("//a/b//c/"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(splitPath("///").empty());
}

TEST(Toolkit, ParsePagination) {
  // Defaults are page 1 and size 20; values below 1, non-integer text and values past the int64
  // range fall back to them, while large sizes such as 3000000000 are kept. Decoding comes before
  // parsing, so "%2B4" reads as "+4" and gives 4, while a literal '+' turns into a blank and
  // fails; the first pair that decodes wins.
  const struct {
    const char* query;
    std::int64_t page, size;
  } cases[] = {
      {"", 1, 20},
      {"page=3&page_size=50", 3, 50},
      {"page=0&page_size=-1", 1, 20},
      {"page=2x", 1, 20},
      {"page_size=1000", 1, 1000},
      {"page=%2B4", 4, 20},
      {"page=+4", 1, 20},  // '+' decodes to a blank
      {"page= 4", 1, 20},
      {"page=4.0", 1, 20},
      {"page=&page_size=", 1, 20},
      {"page=2147483647", 2147483647, 20},
      {"page=2147483648&page_size=3000000000", 2147483648, 3000000000},
      {"page=9223372036854775807", 9223372036854775807, 20},
      {"page=9223372036854775808", 1, 20},
      {"page=-9223372036854775808", 1, 20},
      {"page=99999999999999999999", 1, 20},
      {"page=5&page=7", 5, 20},
      {"page=%32", 2, 20},
      {"page=%zz&page=6", 6, 20},  // an undecodable pair is skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto [page, size] = parsePagination(withQuery(c.query));
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(size, c.size);
  }
}

TEST(Toolkit, QueryDecoding) {
  // '+' and %20 both decode to a blank; ';' does not split pairs, so "a;b=1" is one key and "a" is
  // absent; an empty value and a bare key both count as present, and a repeated key gives its
  // first value.
  Request r = withQuery("q=dipirona+500%20mg&a;b=1&empty=&flag&x=1&x=2");
  EXPECT_EQ(r.query("q"), "dipirona 500 mg");
  EXPECT_EQ(r.query("x"), "1");
  EXPECT_EQ(r.query("a"), "");
  EXPECT_TRUE(r.hasQuery("empty"));
  EXPECT_TRUE(r.hasQuery("flag"));
  EXPECT_FALSE(r.hasQuery("a"));
  EXPECT_FALSE(r.hasQuery("missing"));
}

TEST(Toolkit, ParseBearerToken) {
  // The scheme matches in any case and must be followed by a space, not a tab; blanks around the
  // token are trimmed, and a token that is only blanks fails with "token is required".
  const struct {
    const char* header;  // nullptr: no header
    const char* token;
    const char* error;
  } cases[] = {
      {nullptr, nullptr, "missing Authorization header"},
      {"", nullptr, "missing Authorization header"},
      {"Bearer abc.def", "abc.def", nullptr},
      {"bEaReR abc", "abc", nullptr},
      {"Bearer  abc ", "abc", nullptr},
      {"Bearer", nullptr, "invalid Authorization header"},
      {"Basic dXNlcjpwdw==", nullptr, "invalid Authorization header"},
      {"Bearer    ", nullptr, "token is required"},
      {"Bearer \t", nullptr, "token is required"},
      {"Bearer\tabc", nullptr, "invalid Authorization header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    Request r;
    if (c.header) r.headers.add("Authorization", c.header);
    auto got = parseBearerToken(r);
    if (c.token) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, c.token);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(Toolkit, WriteErrorBytes) {
  Response w;
  // The preset Content-Type is replaced rather than added to, which the single-value check shows.
  w.headers.set("Content-Type", "text/plain");
  writeError(w, 404, Error("user <x> & \"y\" not found"));
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(w.headers.values("Content-Type").size(), 1u);
  EXPECT_EQ(w.body, "{\"error\":\"user \\u003cx\\u003e \\u0026 \\\"y\\\" not found\"}\n");

  Response plain;
  writeError(plain, 400, "missing resource id");
  EXPECT_EQ(plain.body, "{\"error\":\"missing resource id\"}\n");
}

TEST(Toolkit, Requester) {
  Request r;
  // A request without authClaims gives an error.
  EXPECT_FALSE(getRequester(r).ok());
  Claims claims;
  claims.Role = "Seller";
  claims.CompanyID = Uuid::parse("0190f1a4-7a3c-7c2e-9d5e-1a2b3c4d5e6f");
  r.authClaims = claims;
  auto who = getRequester(r);
  ASSERT_TRUE(who.ok());
  EXPECT_EQ(who->Role, "Seller");
  EXPECT_EQ(who->CompanyID, claims.CompanyID);
}

// The Describe specialisation below gives Sample its JSON keys "name" and "count", in the order
// writeJSON writes them.
struct Sample {
  std::string Name;
  int Count = 0;
};

}  // namespace
}  // namespace kestrova::api

namespace kestrova {
template <>
struct Describe<api::Sample> {
  static constexpr std::string_view name = "handler.sample";
  static constexpr auto fields =
      std::make_tuple(field("name", &api::Sample::Name), field("count", &api::Sample::Count));
};
}  // namespace kestrova

namespace kestrova::api {
namespace {

TEST(Toolkit, DecodeJSONReportsCancellation) {
  Request r;
  // Text after the first JSON value is ignored rather than refused.
  r.body = R"({"name":"a","count":2} trailing)";
  Sample s;
  EXPECT_TRUE(decodeJSON(r, s, FieldSet::Current).ok());
  EXPECT_EQ(s.Name, "a");

  Request unknown;
  unknown.body = R"({"name":"a","extra":1})";
  // An unknown key is refused unless the fourth argument is true.
  EXPECT_FALSE(decodeJSON(unknown, s, FieldSet::Current).ok());
  EXPECT_TRUE(decodeJSON(unknown, s, FieldSet::Current, true).ok());

  Request cancelled;
  cancelled.body = R"({"name":"b"})";
  // A cancelled context makes decodeJSON fail even though the body is valid.
  cancelled.ctx.cancel();
  auto st = decodeJSON(cancelled, s, FieldSet::Current);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "context canceled");

  // A start 11 seconds in the past already counts as past the deadline.
  auto late = detail::decodeContextState(Context{}, std::chrono::steady_clock::now() - std::chrono::seconds(11));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "context deadline exceeded");
}

TEST(Toolkit, WriteJSONAppendsNewline) {
  Response w;
  writeJSON(w, 201, Sample{"x", 3}, FieldSet::Current);
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, "{\"name\":\"x\",\"count\":3}\n");
}

}  // namespace
}  // namespace kestrova::api

namespace kestrova::api {
namespace {

// A body made of a domain record's fields accepts only its endpoint's keys,
// in their documented order, under its own name.
TEST(RequestBodies, SubsetsOfDomainRecordsAcceptOnlyTheirKeys) {
  registerProductRequest req;
  // Keys match in any case, so "STOCK" fills Stock.
  ASSERT_TRUE(json::decode(R"({"name":"Dipirona","STOCK":4,"expires_at":"2026-05-01T00:00:00Z"})", req, FieldSet::Current).ok());
  EXPECT_EQ(req.Name, "Dipirona");
  EXPECT_EQ(req.Stock, 4);
  // Refused: Product fields the endpoint does not take, a body that is not an object (the message
  // names the request type), and a fractional number for an int64 field.
  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"ean_code":"789"})", "json: unknown field \"ean_code\""},  // a Product field the endpoint does not take
      {R"({"id":"0190a5e0-0000-7000-8000-000000000001"})", "json: unknown field \"id\""},
      {R"("x")", "json: cannot unmarshal string into value of type handler.registerProductRequest"},
      {R"({"price_cents":1.5})", "json: cannot unmarshal number into field \"price_cents\" of type int64"},
  };
  for (const auto& c : refused) {
    registerProductRequest r;
    Status st = json::decode(c.body, r, FieldSet::Current);
    ASSERT_FALSE(st.ok()) << c.body;
    EXPECT_EQ(st.error().message, c.error);
  }
  std::vector<std::string_view> keys;
  // forEachFieldIn visits the fields of the given field set in declared order, which must match
  // the documented key order.
  forEachFieldIn<registerCompanyRequest>(FieldSet::Current, [&](const auto& f) { keys.push_back(f.json); });
  EXPECT_EQ(keys, (std::vector<std::string_view>{"category", "cnpj", "corporate_name", "license_number", "latitude",
                                                 "longitude", "city", "state"}));
}

}  // namespace
}  // namespace kestrova::api

namespace kestrova::api {
namespace {

// A patch tells a key given a value (even an empty one) from a key left out
// or given as null, which also resets the value. The password joined to the
// user's fields is read the same way but is not one of the user's changes.
TEST(RequestBodies, PatchesTellPresentKeysFromAbsentAndNull) {
  // "{}" and "null" change nothing; null resets a value and is not a change, while an empty string
  // is; keys match in any case and a later spelling overrides an earlier one, so "Name":null
  // undoes "name":"Ana". The password is never among the changes, and has("password") holds only
  // while it has a value.
  const struct {
    const char* body;
    std::vector<std::string_view> changed;
    const char* name;
    const char* password;
  } cases[] = {
      {"{}", {}, "", ""},
      {"null", {}, "", ""},
      {R"({"name":"Ana","email":null,"company_id":null})", {"name"}, "Ana", ""},
      {R"({"Name":"","USERNAME":"ana","password":"pw"})", {"name", "username"}, "", "pw"},
      {R"({"role":"Seller","name":"Ana","Name":null,"password":"pw","Password":null})", {"role"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    updateUserRequest req;
    ASSERT_TRUE(json::decode(c.body, req, FieldSet::Current).ok());
    // Only the user's own fields are gathered, never the joined password.
    const Changes<domain::User> changes = req.changes<domain::User>();
    EXPECT_EQ(changes.keys, c.changed);
    EXPECT_EQ(changes.values.Name, c.name);
    EXPECT_EQ(req.Password, c.password);
    EXPECT_EQ(req.has("password"), *c.password != '\0');
  }
}

// Bodies that join fields to a domain record's: the record's own flags still
// hold (no "username" in the earlier field set), and the registration's
// "company_id" is its own field, which may be null, not the user's.
TEST(RequestBodies, JoinedFieldsKeepTheirRecordsRules) {
  registerAuthRequest reg;
  // On registration "company_id" may be null and leaves ExistingCompanyID empty, while
  // createUserRequest below refuses null for its uuid field.
  ASSERT_TRUE(json::decode(R"({"company_id":null,"company":{"cnpj":"1"},"name":"Ana","password":"pw"})", reg, FieldSet::Current).ok());
  EXPECT_FALSE(reg.ExistingCompanyID.has_value());
  ASSERT_TRUE(reg.Company.has_value());
  EXPECT_EQ(reg.Company->CNPJ, "1");
  EXPECT_EQ(reg.Name, "Ana");
  EXPECT_EQ(reg.Password, "pw");

  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"company_id":null})", "json: cannot unmarshal null into field \"company_id\" of type uuid"},
      {"[]", "json: cannot unmarshal array into value of type handler.createUserRequest"},
  };
  for (const auto& c : refused) {
    createUserRequest r;
    Status st = json::decode(c.body, r, FieldSet::Current);
    ASSERT_FALSE(st.ok()) << c.body;
    EXPECT_EQ(st.error().message, c.error);
  }

  updateUserRequest patch;
  registerAuthRequest earlier;
  // Under FieldSet::Earlier "username" is unknown to both request types.
  Status patchStatus = json::decode(R"({"username":"ana"})", patch, FieldSet::Earlier);
  Status registerStatus = json::decode(R"({"username":"ana"})", earlier, FieldSet::Earlier);
  for (const Status* st : {&patchStatus, &registerStatus}) {
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->error().message, "json: unknown field \"username\"");
  }
}

}  // namespace
}  // namespace kestrova::api
