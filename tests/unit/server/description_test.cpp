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
#include <vector>

#include "domain/records.h"
#include "server/routes.h"

namespace kestrova::server {
namespace {

std::string served() {
  std::ifstream in(KESTROVA_SERVER_TESTDATA "/doc.json", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(ApiDescription, IsTheServedDocumentByteForByte) {
  config::Config cfg;
  cfg.AppName = "kestrova-performance-core";
  cfg.SwaggerSchemes = {"http"};
  const std::string actual = apiDescription(swaggerInfo(cfg), routeTable());
  // KESTROVA_UPDATE_GOLDEN=1 rewrites the saved document from the route
  // table (then review the change with git diff).
  if (const char* update = std::getenv("KESTROVA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(KESTROVA_SERVER_TESTDATA "/doc.json", std::ios::binary | std::ios::trunc) << actual;
  }
  const std::string expected = served();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual, expected);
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
  EXPECT_EQ(apiDescription(swaggerInfo(cfg), routeTable()), expected);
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
  const boost::json::value doc = boost::json::parse(apiDescription(swaggerInfo(cfg), routeTable()));
  const boost::json::object& definitions = doc.at("definitions").as_object();
  std::vector<std::string> names;
  collectRefs(doc, names);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_TRUE(definitions.contains(name)) << name;
}

TEST(RouteTable, EachPatternOnceEachEndpointOnce) {
  std::set<std::string_view> patterns;
  std::vector<http::handler::Endpoint> endpoints;  // compared only for equality
  for (const Route& r : routeTable()) {
    EXPECT_TRUE(patterns.insert(r.pattern).second) << r.pattern;
    EXPECT_EQ(std::find(endpoints.begin(), endpoints.end(), r.endpoint), endpoints.end()) << r.pattern;
    endpoints.push_back(r.endpoint);
  }
  EXPECT_EQ(patterns.size(), 52u);
}

// An endpoint that takes the caller as given is served only behind a
// required login; one that takes it when present only where no login is
// required; in both programs.
TEST(RouteTable, EndpointsTakeTheCallerTheirRouteProvides) {
  using http::handler::CallerUse;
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
  using http::handler::Answers;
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
}

}  // namespace
}  // namespace kestrova::server
