// Administrator seeding at start-up: what each start logs and stores.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/support.h"

namespace kestrova::testing {
namespace {

constexpr const char* kEmail = "root@kestrova.test";
constexpr const char* kPassword = "Seed-Pass-1";

class AdminSeeding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { url() = PgCluster::instance().createDatabase("AdminSeeding", true); }
  static std::string& url() {
    static std::string u;
    return u;
  }

  // Starts the api on the suite database, returns its log once it listens,
  // and keeps it running in `running` for follow-up requests.
  std::string start(Env env) {
    ApiOptions options;
    options.env = {{"DATABASE_URL", url()}, {"JWT_SECRET", "seed-secret"}};
    for (auto& kv : env) options.env.push_back(std::move(kv));
    running = ApiProcess::startReady(std::move(options));
    return running->log();
  }
  void stop() {
    if (running) running->stop();
    running.reset();
  }
  void TearDown() override { stop(); }

  long scalarLong(const std::string& sql) { return std::stol(*PgCluster::scalar(url(), sql)); }
  long login(const std::string& body) {
    HttpClient http(running->baseUrl());
    return http.postJson("/api/v1/auth/login", body).status;
  }

  std::unique_ptr<ApiProcess> running;
};

TEST_F(AdminSeeding, SeedsOnceAndLogsEachStart) {
  // Without a password nothing is logged or stored.
  std::string log = start({{"ADMIN_EMAIL", kEmail}});
  EXPECT_EQ(log.find("dmin user"), std::string::npos) << log;
  EXPECT_EQ(log.find("Seeding"), std::string::npos) << log;
  EXPECT_EQ(scalarLong("SELECT count(*) FROM companies"), 0);
  stop();

  // First start with a password: one verified company, one administrator.
  log = start({{"ADMIN_EMAIL", kEmail}, {"ADMIN_PASSWORD", kPassword}, {"ADMIN_USERNAME", "root"},
               {"ADMIN_NAME", "Root"}});
  const std::regex seeded(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Seeding admin user: root@kestrova\.test\n)"
                          R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Admin user created successfully\n)");
  EXPECT_TRUE(std::regex_search(log, seeded)) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  Rows company = PgCluster::query(url(),
                                  "SELECT corporate_name, category, license_number, is_verified, id FROM companies "
                                  "WHERE cnpj = '00000000000000'");
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0][0], "Kestrova Admin");
  EXPECT_EQ(company[0][1], "admin");
  EXPECT_EQ(company[0][2], "ADMIN");
  EXPECT_EQ(company[0][3], "t");
  Rows user = PgCluster::query(url(), "SELECT role, name, username, company_id, email_verified FROM users "
                                      "WHERE email = 'root@kestrova.test'");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0][0], "Admin");
  EXPECT_EQ(user[0][1], "Root");
  EXPECT_EQ(user[0][2], "root");
  EXPECT_EQ(user[0][3], company[0][4]);
  EXPECT_EQ(user[0][4], "f");
  EXPECT_EQ(login(R"({"email":"root@kestrova.test","password":"Seed-Pass-1"})"), 200);
  stop();

  // Second start: only "already exists"; a changed password is not applied.
  log = start({{"ADMIN_EMAIL", kEmail}, {"ADMIN_PASSWORD", "Other-Pass"}});
  EXPECT_NE(log.find("Admin user root@kestrova.test already exists\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Seeding"), std::string::npos) << log;
  EXPECT_EQ(login(R"({"username":"root","password":"Seed-Pass-1"})"), 200);
  EXPECT_EQ(login(R"({"username":"root","password":"Other-Pass"})"), 401);
  stop();

  // A new e-mail collides with the stored administrator company; the server
  // still comes up.
  log = start({{"ADMIN_EMAIL", "new-root@kestrova.test"}, {"ADMIN_PASSWORD", kPassword}});
  EXPECT_NE(log.find("Seeding admin user: new-root@kestrova.test\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to seed admin: "), std::string::npos) << log;
  EXPECT_TRUE(running->running());
  EXPECT_EQ(scalarLong("SELECT count(*) FROM users"), 1);
  EXPECT_EQ(scalarLong("SELECT count(*) FROM companies"), 1);
}

}  // namespace
}  // namespace kestrova::testing
