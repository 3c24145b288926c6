// The limit on failed logins per account identifier and client address,
// against the real program: shared by two instances on one database, 429
// with Retry-After whatever the password, cleared by a success, ended by
// the window (stored failures moved back in time).
#include <gtest/gtest.h>

#include <string>

#include "platform/bcrypt.h"
#include "platform/uuid.h"
#include "support/support.h"

namespace kestrova::testing {
namespace {

constexpr const char* kRefused = "{\"error\":\"too many failed logins, try again later\"}\n";
constexpr const char* kInvalid = "{\"error\":\"invalid credentials\"}\n";

std::string loginBody(const std::string& email, const std::string& password) {
  return R"({"email":")" + email + R"(","password":")" + password + R"("})";
}

class LoginThrottleApi : public ApiFixture {
 public:
  static void SetUpTestSuite() {
    startApi();
    const std::string company = seed().company({.cnpj = "throttle-cnpj", .name = "Farmácia", .license = "L"});
    // Cheap hashes of "pw": the program verifies whatever cost a hash names.
    const std::string hash = *bcrypt::hash("pw", 4);
    for (const std::string name : {"shared", "window", "reset", "other"}) {
      seed().user({.company = company, .username = name, .email = name + "@example.com", .passwordHash = hash});
    }
  }

 protected:
  HttpResponse login(HttpClient& client, const std::string& email, const std::string& password) {
    return client.postJson("/api/v1/auth/login", loginBody(email, password));
  }

  // `n` wrong passwords, each answered 401 "invalid credentials".
  void fail(HttpClient& client, const std::string& email, int n) {
    for (int i = 0; i < n; ++i) {
      HttpResponse r = login(client, email, "wrong-" + std::to_string(i));
      ASSERT_EQ(r.status, 401) << "attempt " << i + 1 << ": " << r.body;
      ASSERT_EQ(r.body, kInvalid);
    }
  }

  // The stored failures of an identifier (kept as the SHA-256 of its lower case).
  static std::string whereIdentifier(const std::string& email) {
    return " WHERE account_key = encode(sha256(convert_to(lower('" + email + "'), 'UTF8')), 'hex')";
  }
  static long storedFailures(const std::string& email) {
    return std::stol(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM login_failures" + whereIdentifier(email)));
  }
  // Ages the failures of the identifier and of the account it reaches.
  static void ageFailures(const std::string& email, const std::string& age) {
    sql("UPDATE login_failures SET failed_at = now() - interval '" + age + "'" + whereIdentifier(email) +
        " OR account_key = (SELECT 'user:' || id FROM users WHERE email = '" + email + "')");
  }
};

TEST_F(LoginThrottleApi, TenFailuresOnTwoInstancesRefuseFurtherLoginsWhateverThePassword) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", databaseUrl()}, {"JWT_SECRET", kJwtSecret}};
  auto second = ApiProcess::startReady(std::move(options));
  HttpClient other(second->baseUrl());

  // The count is per identifier in any letter case, on either instance.
  fail(http, "shared@example.com", 5);
  fail(other, "SHARED@example.com", 5);
  EXPECT_EQ(storedFailures("shared@example.com"), 10);

  for (HttpClient* client : {&http, &other}) {
    for (const char* password : {"pw", "wrong"}) {
      HttpResponse r = login(*client, "shared@example.com", password);
      EXPECT_EQ(r.status, 429) << password;
      EXPECT_EQ(r.body, kRefused);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      const long retryAfter = std::stol(r.header("Retry-After"));
      EXPECT_GT(retryAfter, 840);
      EXPECT_LE(retryAfter, 900);
    }
  }
  // Refused attempts are not counted; other identifiers are not limited.
  EXPECT_EQ(storedFailures("shared@example.com"), 10);
  EXPECT_EQ(login(other, "other@example.com", "pw").status, 200);
}

TEST_F(LoginThrottleApi, RefusalEndsWhenTheFailuresLeaveTheWindowAndOldRowsArePruned) {
  fail(http, "window@example.com", 10);
  EXPECT_EQ(login(http, "window@example.com", "pw").status, 429);

  // 14 minutes and a half ago: half a minute is left.
  ageFailures("window@example.com", "14 minutes 30 seconds");
  HttpResponse refused = login(http, "window@example.com", "pw");
  EXPECT_EQ(refused.status, 429);
  const long retryAfter = std::stol(refused.header("Retry-After"));
  EXPECT_GT(retryAfter, 20);
  EXPECT_LE(retryAfter, 30);

  ageFailures("window@example.com", "15 minutes 1 second");
  EXPECT_EQ(login(http, "window@example.com", "pw").status, 200);
  EXPECT_EQ(std::stol(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM login_failures WHERE failed_at < "
                                                        "now() - interval '15 minutes'")),
            0);
}

TEST_F(LoginThrottleApi, SuccessClearsTheCount) {
  fail(http, "reset@example.com", 9);
  ASSERT_EQ(login(http, "reset@example.com", "pw").status, 200);
  EXPECT_EQ(storedFailures("reset@example.com"), 0);

  // A fresh count: ten more failures are answered 401, the next one 429.
  fail(http, "reset@example.com", 10);
  EXPECT_EQ(login(http, "reset@example.com", "pw").status, 429);
}

}  // namespace
}  // namespace kestrova::testing
