#pragma once
// Base fixture for end-to-end suites: one migrated database and one api
// process per suite, shared by the suite's tests.
//
//   class OrdersApi : public kestrova::testing::ApiFixture {};   // default environment
//   class CorsApi : public kestrova::testing::ApiFixture {
//    public:
//     static void SetUpTestSuite() { startApi({{"CORS_ORIGINS", "https://a.example"}}); }
//   };
//   TEST_F(OrdersApi, ...) { auto r = http.get("/health"); EXPECT_EQ(r.status, 200); }
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/api_process.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/seed.h"

namespace kestrova::testing {

class ApiFixture : public ::testing::Test {
 public:
  static constexpr const char* kJwtSecret = "test-secret";

  static void SetUpTestSuite() { startApi(); }
  static void TearDownTestSuite() { stopApi(); }

 protected:
  // Creates the suite's database (named after the suite unless `databasePrefix`
  // is given) and starts the api with DATABASE_URL, JWT_SECRET=kJwtSecret and a
  // free BACKEND_PORT, then `extraEnv` on top. Fails the suite when the api
  // does not come up. A `fileLimit` other than 0 is the api's open file
  // limit (see ApiOptions::fileLimit).
  static void startApi(Env extraEnv = {}, std::string databasePrefix = "", unsigned long fileLimit = 0);
  // The same with the earlier build, api-legacy, on a database that it
  // migrated itself (a copy of its own template).
  static void startLegacy(Env extraEnv = {}, std::string databasePrefix = "");
  // Stops the api (SIGTERM) and prints its output when a test of the suite failed.
  static void stopApi();

  static ApiProcess& api();
  static const std::string& databaseUrl();
  static std::string baseUrl() { return api().baseUrl(); }

  // SQL on the suite's database.
  static void sql(const std::string& statements) { PgCluster::exec(databaseUrl(), statements); }
  static Rows query(const std::string& select) { return PgCluster::query(databaseUrl(), select); }
  // Rows put straight into the suite's database (see support/seed.h).
  static Seed seed() { return Seed(databaseUrl()); }

  void SetUp() override;

  // A keep-alive client for this test; relative URLs ("/health") go to the api.
  HttpClient http;

 private:
  static void start(bool legacy, Env extraEnv, std::string databasePrefix, unsigned long fileLimit = 0);
  static std::unique_ptr<ApiProcess>& process();
  static std::string& database();
};

}  // namespace kestrova::testing
