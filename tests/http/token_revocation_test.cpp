// Revoked access tokens, seen from clients of the real program: the tokens
// of a deleted, demoted or moved user are refused on every kind of route,
// a new login works at once, a change made on one instance reaches another,
// and the view survives the loss of its listening connection.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/uuid.h"
#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

std::string bearerOf(const std::string& token) { return "Bearer " + token; }

// A stored company and user, whose password is "pw".
struct Account {
  std::string company;
  std::string user;
  std::string email;
};

class RevocationApi : public ApiFixture {
 protected:
  static std::string insertCompany() { return seed().company({.license = "L"}); }

  static Account insertAccount(const std::string& role, std::string company = "") {
    if (company.empty()) company = insertCompany();
    const std::string id = seed().user({.company = company, .role = role, .passwordHash = cheapPasswordHash()});
    return {company, id, id + "@example.com"};
  }

  // The access token of a password login, or "" with the failure recorded.
  static std::string login(HttpClient& client, const std::string& email) {
    HttpResponse r = client.postJson("/api/v1/auth/login", R"({"email":")" + email + R"(","password":"pw"})");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    return std::string(parse(r).as_object().at("token").as_string());
  }

  // An administrator that exists only in its token (no recorded change).
  static Headers admin() { return auth("Admin", insertCompany()); }
};

// Routes of every kind that a revoked token must not pass: login-only routes
// (users, the caller's company, orders), the administrator route, the
// routes that read the token themselves (refresh, e-mail verification), and
// the password-forgotten route that treats a refused token as none.
struct RouteCase {
  const char* name;
  std::function<HttpResponse(HttpClient&, const Account&, const std::string& token)> call;
  std::function<void(const HttpResponse&)> refused;
};

void is401(const HttpResponse& r) { EXPECT_EQ(r.status, 401) << r.body; }

std::vector<RouteCase> routeTable() {
  auto h = [](const std::string& token) { return Headers{{"Authorization", bearerOf(token)}}; };
  return {
      {"GET companies/me",
       [=](HttpClient& c, const Account&, const std::string& t) { return c.get("/api/v1/companies/me", h(t)); },
       is401},
      {"POST users (a new account in its company)",
       [=](HttpClient& c, const Account& a, const std::string& t) {
         const std::string id = newId();
         return c.postJson("/api/v1/users",
                           R"({"company_id":")" + a.company + R"(","role":"Seller","name":"X","username":")" + id +
                               R"(","email":")" + id + R"(@example.com","password":"pw"})",
                           h(t));
       },
       is401},
      {"GET users",
       [=](HttpClient& c, const Account&, const std::string& t) { return c.get("/api/v1/users", h(t)); }, is401},
      {"GET orders",
       [=](HttpClient& c, const Account&, const std::string& t) { return c.get("/api/v1/orders", h(t)); }, is401},
      {"PATCH companies/{id}/verify (administrators)",
       [=](HttpClient& c, const Account& a, const std::string& t) {
         return c.request("PATCH", "/api/v1/companies/" + a.company + "/verify", "", h(t));
       },
       is401},
      {"POST auth/refresh-token",
       [=](HttpClient& c, const Account&, const std::string& t) {
         return c.request("POST", "/api/v1/auth/refresh-token", "", h(t));
       },
       is401},
      {"POST auth/verify-email",
       [](HttpClient& c, const Account&, const std::string& t) {
         return c.postJson("/api/v1/auth/verify-email", R"({"token":")" + t + R"("})");
       },
       is401},
      {"POST auth/password/forgot (no reset token)",
       [=](HttpClient& c, const Account& a, const std::string& t) {
         return c.postJson("/api/v1/auth/password/forgot", R"({"email":")" + a.email + R"("})", h(t));
       },
       [](const HttpResponse& r) {
         EXPECT_EQ(r.status, 202) << r.body;
         EXPECT_EQ(r.body.find("reset_token"), std::string::npos) << r.body;
       }},
  };
}

TEST_F(RevocationApi, DeletedDemotedAndMovedUsersTokensAreRefusedEverywhereAndANewLoginWorks) {
  struct Change {
    const char* name;
    const char* role;  // of the user before the change
    // Makes the change through the api; the new role or "" when deleted.
    std::function<void(HttpClient&, const Account&)> apply;
    std::string roleAfter;
  };
  const std::string otherCompany = insertCompany();
  const std::vector<Change> changes = {
      {"deleted", "Admin",
       [](HttpClient& c, const Account& a) {
         EXPECT_EQ(c.del("/api/v1/users/" + a.user, admin()).status, 204);
       },
       ""},
      {"demoted", "Admin",
       [](HttpClient& c, const Account& a) {
         EXPECT_EQ(c.putJson("/api/v1/users/" + a.user, R"({"role":"Seller"})", admin()).status, 200);
       },
       "Seller"},
      {"moved", "Admin",
       [&](HttpClient& c, const Account& a) {
         EXPECT_EQ(c.putJson("/api/v1/users/" + a.user, R"({"company_id":")" + otherCompany + R"("})", admin()).status,
                   200);
       },
       "Admin"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const Account account = insertAccount(change.role);
    const std::string before = login(http, account.email);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(before)}}).status, 200);

    change.apply(http, account);
    for (const RouteCase& route : routeTable()) {
      SCOPED_TRACE(route.name);
      route.refused(route.call(http, account, before));
    }
    // Nothing was created by the refused POST: only the user itself, if still there.
    EXPECT_EQ(query("SELECT count(*) FROM users WHERE company_id = '" + account.company + "'")[0][0],
              change.roleAfter.empty() || std::string_view(change.name) == "moved" ? "0" : "1");

    if (change.roleAfter.empty()) {
      EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"email":")" + account.email + R"(","password":"pw"})").status,
                401);
      continue;
    }
    const std::string after = login(http, account.email);
    ASSERT_FALSE(after.empty());
    HttpResponse me = http.get("/api/v1/companies/me", {{"Authorization", bearerOf(after)}});
    EXPECT_EQ(me.status, 200) << me.body;
    HttpResponse refreshed =
        http.request("POST", "/api/v1/auth/refresh-token", "", {{"Authorization", bearerOf(after)}});
    EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  }
}

// "exp" has whole seconds; the change instant has microseconds. A token
// signed just before the change is refused, one signed just after it (very
// likely in the same second) works.
TEST_F(RevocationApi, TokensRightBeforeAndRightAfterAChangeInTheSameSecond) {
  const Account account = insertAccount("Seller");
  for (const char* role : {"Customer", "Seller", "Customer"}) {
    SCOPED_TRACE(role);
    const std::string before = login(http, account.email);
    ASSERT_EQ(http.putJson("/api/v1/users/" + account.user, std::string(R"({"role":")") + role + R"("})", admin()).status,
              200);
    const std::string after = login(http, account.email);
    EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(before)}}).status, 401);
    EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(after)}}).status, 200);
  }
}

TEST_F(RevocationApi, ChangesThatKeepRoleAndCompanyRevokeNothing) {
  const Account account = insertAccount("Seller");
  const std::string token = login(http, account.email);
  ASSERT_EQ(http.putJson("/api/v1/users/" + account.user, R"({"name":"Other","password":"pw2","role":"Seller"})", admin())
                .status,
            200);
  EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(token)}}).status, 200);
  EXPECT_EQ(query("SELECT count(*) FROM token_revocations WHERE user_id = '" + account.user + "'")[0][0], "0");
}

// Two api processes on one database: a change on either is refused by the other.
TEST_F(RevocationApi, AChangeOnOneInstanceReachesAnother) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", databaseUrl()}, {"JWT_SECRET", kJwtSecret}};
  auto second = ApiProcess::startReady(options);
  HttpClient other(second->baseUrl());
  for (bool deleteHere : {true, false}) {
    SCOPED_TRACE(deleteHere ? "changed here, refused there" : "changed there, refused here");
    const Account account = insertAccount("Seller");
    const std::string token = login(http, account.email);
    HttpClient& changer = deleteHere ? http : other;
    HttpClient& checker = deleteHere ? other : http;
    ASSERT_EQ(checker.get("/api/v1/companies/me", {{"Authorization", bearerOf(token)}}).status, 200);
    ASSERT_EQ(changer.del("/api/v1/users/" + account.user, admin()).status, 204);
    long status = 0;
    for (int i = 0; i < 100 && status != 401; ++i) {
      status = checker.get("/api/v1/companies/me", {{"Authorization", bearerOf(token)}}).status;
      if (status != 401) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 401);
  }
  second->stop();
}

// A lost listening connection is replaced and the table read again: a
// revocation whose notification was missed is still found.
TEST_F(RevocationApi, TheViewIsReadAgainAfterItsConnectionIsLost) {
  const Account account = insertAccount("Seller");
  const std::string token = login(http, account.email);
  const size_t from = api().logSize();
  // Recorded without notification (committed first, so that the listener
  // cannot have read the table before it), then the listener is cut off: it
  // learns of the change only by reading the table again.
  sql("INSERT INTO token_revocations (user_id, changed_at) VALUES ('" + account.user + "', now())");
  sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'kestrova token revocations' "
      "AND datname = current_database()");
  ASSERT_TRUE(api().waitForLog("token revocations: listening again", std::chrono::seconds(20), from)) << api().log();
  EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(token)}}).status, 401);
  // A new login works again.
  const std::string after = login(http, account.email);
  EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearerOf(after)}}).status, 200);
}

}  // namespace
}  // namespace kestrova::testing
