// The API description built from the route table, compared with the document
// the program has always served.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  const std::string expected = served();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(apiDescription(swaggerInfo(cfg), routeTable()), expected);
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

TEST(RouteTable, EachPatternOnceEachEndpointOnce) {
  std::set<std::string_view> patterns;
  std::vector<Endpoint> endpoints;  // member pointers compare only for equality
  for (const Route& r : routeTable()) {
    EXPECT_TRUE(patterns.insert(r.pattern).second) << r.pattern;
    EXPECT_EQ(std::find(endpoints.begin(), endpoints.end(), r.endpoint), endpoints.end()) << r.pattern;
    endpoints.push_back(r.endpoint);
  }
  EXPECT_EQ(patterns.size(), 52u);
}

}  // namespace
}  // namespace kestrova::server
