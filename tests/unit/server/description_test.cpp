// The API description built from the route table, compared with the document
// the program has always served.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "domain/records.h"
#include "server/routes.h"

namespace kestrova::server {
namespace {

// The saved document is kept pretty-printed so that a change to the
// description reads as a diff of the lines it touches: one member or element
// per line, indented by two spaces, ": " after each key, empty objects and
// arrays as "{}" and "[]", and a final newline. The program serves the compact
// form; `compact` gives it back byte for byte by dropping the whitespace
// outside strings, and `pretty` of a compact document round-trips through it.

// `json` without the whitespace outside its strings.
std::string compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// The pretty form (see above) of a compact document.
std::string pretty(std::string_view json) {
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  auto newline = [&] { out += '\n'; out.append(2 * static_cast<std::size_t>(depth), ' '); };
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out += json[++i];  // empty
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  out += '\n';
  return out;
}

std::string savedFile() {
  std::ifstream in(KESTROVA_SERVER_TESTDATA "/doc.json", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The saved document in the form the program serves it.
std::string served() { return compact(savedFile()); }

void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(ApiDescription, IsTheServedDocumentByteForByte) {
  config::Config cfg;
  cfg.AppName = "kestrova-performance-core";
  cfg.SwaggerSchemes = {"http"};
  const std::string actual = apiDescription(swaggerInfo(cfg), routeTable(), FieldSet::Current);
  // What is written below must give the served bytes back exactly.
  ASSERT_EQ(compact(actual), actual) << "the served document has whitespace outside its strings";
  ASSERT_EQ(compact(pretty(actual)), actual);
  // KESTROVA_UPDATE_GOLDEN=1 rewrites the saved document, pretty-printed,
  // from the route table (then review the change with git diff).
  if (const char* update = std::getenv("KESTROVA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(KESTROVA_SERVER_TESTDATA "/doc.json", std::ios::binary | std::ios::trunc) << pretty(actual);
  }
  const std::string saved = savedFile();
  ASSERT_FALSE(saved.empty());
  // Byte for byte on the served form.
  EXPECT_EQ(actual, compact(saved));
  // And the file stays readable.
  EXPECT_EQ(saved, pretty(compact(saved))) << "doc.json is not pretty-printed; regenerate it with KESTROVA_UPDATE_GOLDEN=1";
}

TEST(ApiDescription, PrettyFormRoundTripsExactly) {
  const std::string cases[] = {
      R"({})",
      R"([])",
      R"({"a":{},"b":[],"c":[1,2.5e3,true,null]})",
      R"({"s":"a, b: {c} [d]","t":"quote \" and \\","u":"\\"})",
      R"({"text":"  spaces\tkept\n ","pill":"\ud83d\udc8a"})",
      "{\"pill\":\"\xF0\x9F\x92\x8A\",\"a b\":\" \"}",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(compact(pretty(json)), json);
  }
  EXPECT_EQ(pretty(R"({"a":[1,{}],"b":"x: y"})"), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x: y\"\n}\n");
}

TEST(ApiDescription, CarriesTheConfiguredValuesOnly) {
  config::Config cfg;
  cfg.AppName = "Kestrova Test";
  cfg.BackendHost = "api.example:8443";
  cfg.SwaggerSchemes = {"https", "http"};
  std::string expected = served();
  replaceOnce(expected, R"("schemes":["http"])", R"("schemes":["https","http"])");
  replaceOnce(expected, R"("title":"kestrova-performance-core")", R"("title":"Kestrova Test")");
  replaceOnce(expected, R"("host":"")", R"("host":"api.example:8443")");
  EXPECT_EQ(apiDescription(swaggerInfo(cfg), routeTable(), FieldSet::Current), expected);
}

// Every "$ref" below `v`, collected as the definition names it points to.
void collectRefs(const boost::json::value& v, std::vector<std::string>& names) {
  if (const auto* o = v.if_object()) {
    for (const auto& [key, member] : *o) {
      if (key == "$ref" && member.is_string()) {
        const std::string ref(member.as_string());
        const std::string prefix = "#/definitions/";
        names.push_back(ref.starts_with(prefix) ? ref.substr(prefix.size()) : "<not a definition: " + ref + ">");
      } else {
        collectRefs(member, names);
      }
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& element : *a) collectRefs(element, names);
  }
}

TEST(ApiDescription, EveryReferenceNamesADefinition) {
  config::Config cfg;
  cfg.SwaggerSchemes = {"http"};
  const boost::json::value doc = boost::json::parse(apiDescription(swaggerInfo(cfg), routeTable(), FieldSet::Current));
  const boost::json::object& definitions = doc.at("definitions").as_object();
  std::vector<std::string> names;
  collectRefs(doc, names);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_TRUE(definitions.contains(name)) << name;
}

TEST(RouteTable, EachPatternOnceEachEndpointOnce) {
  std::set<std::string_view> patterns;
  std::vector<api::Endpoint> endpoints;  // compared only for equality
  for (const Route& r : routeTable()) {
    EXPECT_TRUE(patterns.insert(r.pattern).second) << r.pattern;
    EXPECT_EQ(std::find(endpoints.begin(), endpoints.end(), r.endpoint), endpoints.end()) << r.pattern;
    endpoints.push_back(r.endpoint);
  }
  // As many routes as operations in the saved description, which is reviewed
  // line by line when a route comes or goes.
  const boost::json::value doc = boost::json::parse(served());
  std::size_t operations = 0;
  for (const auto& path : doc.at("paths").as_object()) operations += path.value().as_object().size();
  EXPECT_EQ(patterns.size(), operations);
}

// An endpoint that takes the caller as given is served only behind a
// required login; one that takes it when present only where no login is
// required; in both programs.
TEST(RouteTable, EndpointsTakeTheCallerTheirRouteProvides) {
  using api::CallerUse;
  for (auto edition : {config::Edition::Current, config::Edition::Earlier}) {
    for (const Route& r : routeTable(edition)) {
      const bool login = r.access == Access::Required || r.access == Access::Admin;
      if (r.endpoint.caller == CallerUse::Required) {
        EXPECT_TRUE(login) << r.pattern;
      }
      if (r.endpoint.caller == CallerUse::Optional) {
        EXPECT_FALSE(login) << r.pattern;
      }
    }
  }
}

// The documented errors are the answers' own statuses plus those the route's
// declared access and body imply.
TEST(RouteTable, DocumentedErrorsComeFromTheAnswers) {
  using api::Answers;
  const Doc plain{.tag = "t", .summary = "s"};
  Doc withBody = plain;
  withBody.body = record<domain::Tenant>;
  Doc withPath = plain;
  withPath.params = {{"id", "path", "string", true, "id"}};
  struct Case {
    Access access;
    Answers answers;
    Doc doc;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {Access::Open, {.otherwise = 0}, plain, {}},
      {Access::Open, {}, plain, {500}},
      {Access::Open, {.kinds = {{ErrorKind::Throttled, 429}}, .otherwise = 401}, withBody, {400, 401, 413, 429}},
      {Access::Required, {.kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 404}, withPath, {400, 401, 403, 404}},
      {Access::Admin, {}, plain, {401, 403, 500}},
      {Access::Optional, {.kinds = {{ErrorKind::Malformed, 400}}}, plain, {400, 500}},
  };
  for (const Case& c : cases) {
    const Route route{"GET /x", {}, c.access, c.answers, c.doc};
    EXPECT_EQ(documentedErrors(route), c.expected);
  }
  // A route that accepts an Idempotency-Key adds the key's refusals.
  const Route keyed{"POST /x", {}, Access::Required, {.otherwise = 0}, plain, Builds::Both, IdempotencyKey::Accepted};
  EXPECT_EQ(documentedErrors(keyed), (std::vector<int>{400, 401, 409, 422}));
}

// Exactly the four ordering routes accept an Idempotency-Key, in both programs.
TEST(RouteTable, TheOrderingRoutesAcceptAnIdempotencyKey) {
  for (auto edition : {config::Edition::Current, config::Edition::Earlier}) {
    std::vector<std::string_view> keyed;
    for (const Route& r : routeTable(edition))
      if (r.idempotencyKey == IdempotencyKey::Accepted) keyed.push_back(r.pattern);
    EXPECT_EQ(keyed, (std::vector<std::string_view>{"POST /api/v1/orders", "POST /api/v1/orders/{id}/payment",
                                                    "POST /api/v1/shipments", "POST /api/v1/cart"}));
  }
}

// A route on the loop must never block its thread: only reads that send
// pooled statements are there, none of them keyed; the rest (writes,
// bcrypt, the payment provider) run on the workers.
TEST(RouteTable, OnlyPooledReadsRunOnTheLoop) {
  std::set<std::string_view> onLoop;
  for (auto edition : {config::Edition::Current, config::Edition::Earlier}) {
    for (const Route& r : routeTable(edition)) {
      if (r.runs != http::Runs::Loop) continue;
      onLoop.insert(r.pattern);
      EXPECT_EQ(r.idempotencyKey, IdempotencyKey::Ignored) << r.pattern;
    }
  }
  EXPECT_EQ(onLoop, (std::set<std::string_view>{
                        "GET /api/v1/companies", "GET /api/v1/companies/{id}", "GET /api/v1/companies/{id}/rating",
                        "GET /api/v1/products", "GET /api/v1/products/{id}", "GET /api/v1/products/search",
                        "GET /api/v1/marketplace/records", "POST /api/v1/shipping/calculate", "GET /api/v1/orders",
                        "GET /api/v1/orders/{id}", "GET /api/v1/dashboard", "GET /api/v1/dashboard/seller"}));
}

}  // namespace
}  // namespace kestrova::server
