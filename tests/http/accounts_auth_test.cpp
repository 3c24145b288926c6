// The account routes under /api/v1/auth against the real program and
// database: registration (new company, joining, refusals), login, logout,
// token refresh, the password-reset flow and e-mail verification.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/crypto.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

constexpr const char* kPepper = "pep";
constexpr const char* kNeutral =
    "{\"message\":\"Se existir uma conta, enviaremos instru\u00e7\u00f5es de redefini\u00e7\u00e3o.\"}\n";
// bcrypt of "Farmacia#2024pep" made by `htpasswd -bnBC 10` ($2y$ rewritten
// to $2a$: the same algorithm for ASCII passwords).
constexpr const char* kForeignBcrypt = "$2a$10$NJC2VxXwynAlnFfDZJ1HbOCr38c/.4XHWgdHsHAVHgsu8nYzBqv02";

// Builds the value of an Authorization header; the refresh and forgot tests below bypass it where
// they need a different scheme or spacing.
std::string bearer(const std::string& token) { return "Bearer " + token; }

// Puts only sub, role and company_id into the claims, with no scope, so the resulting token is
// treated as an access token rather than a password-reset token.
std::string accessToken(const Uuid& user, const std::string& role, const Uuid& company) {
  return mintToken({{"sub", user.str()}, {"role", role}, {"company_id", company.str()}});
}

// Yields an empty object when the body is not JSON or is not a JSON object, so a later size()
// check of 1 or 2 also fails for plain-text or empty bodies.
boost::json::object bodyOf(const HttpResponse& r) {
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object()) return {};
  return v.as_object();
}

// Reads the claims without checking the signature: for a token "h.p.s" it base64url-decodes only
// the middle segment "p" and parses it as JSON, and an undecodable segment gives an empty object.
boost::json::object claimsOf(const std::string& token) {
  const auto a = token.find('.');
  const auto b = token.find('.', a + 1);
  auto raw = crypto::base64UrlDecode(std::string_view(token).substr(a + 1, b - a - 1));
  return raw ? boost::json::parse(*raw).as_object() : boost::json::object{};
}

// Gives "" for anything that is not a JSON string, including the null that object::operator[]
// inserts for a missing key, so a missing "token" or "expires_at" makes the later parse or claim
// checks fail instead of throwing.
std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : std::string(); }

class AccountsAuthApi : public ApiFixture {
 public:
  // Runs once for the whole suite: the program is started a single time and all tests share it and
  // its database, which is why every test uses its own usernames, e-mails and CNPJs.
  static void SetUpTestSuite() {
    // The pepper passed here is the one the program appends before hashing or verifying, e.g. a
    // login with "pw" is checked against a stored hash of "pwpep".
    startApi({{"PASSWORD_PEPPER", kPepper}});
    // Stored users get a cheap hash of "pw" + pepper; the program verifies
    // whatever cost the hash names.
    cheapHash() = *bcrypt::hash(std::string("pw") + kPepper, 4);
  }

 protected:
  // Function-local static shared by all tests in the suite; it is filled in SetUpTestSuite, so it
  // is only meaningful after that has run.
  static std::string& cheapHash() {
    static std::string h;
    return h;
  }

  // Dereferences the parsed id without a check, so a seed helper that returned a non-UUID would
  // end the test with undefined behaviour rather than a clean failure.
  static Uuid insertCompany(const std::string& name) {
    return *Uuid::parse(seed().company({.name = name, .license = "L"}));
  }

  static Uuid insertUser(const Uuid& company, const std::string& username, const std::string& email,
                         const std::string& role = "Seller", std::string hash = "") {
    // An empty hash means the default, so users inserted without an explicit hash log in with the
    // password "pw".
    if (hash.empty()) hash = cheapHash();
    return *Uuid::parse(seed().user(
        {.company = company.str(), .role = role, .username = username, .email = email, .passwordHash = hash}));
  }

  static long count(const std::string& where) {
    // The argument is pasted after FROM, so callers pass the table name followed by its WHERE
    // clause, e.g. "users WHERE email = '...'".
    return std::stol(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM " + where));
  }
};

// ---- registration --------------------------------------------------------------

TEST_F(AccountsAuthApi, RegisterCreatesAnUnverifiedCompanyAndLogsIn) {
  // Registers a new company inline; no company_id is given, so the company is created from the
  // nested "company" object.
  HttpResponse r = http.postJson("/api/v1/auth/register", R"({
      "role": "Seller", "name": "Ana", "username": "reg-ana", "email": "reg-ana@example.com", "password": "pw-ana",
      "company": {"cnpj": "reg-ana-cnpj", "corporate_name": "Farmácia Ana", "city": "Recife", "latitude": -8.05}})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  auto body = bodyOf(r);
  // Exactly two keys are expected, the token and its expiry, so any extra field in the answer
  // fails here.
  ASSERT_EQ(body.size(), 2u) << r.body;
  auto expires = Timestamp::parseRFC3339(str(body["expires_at"]));
  ASSERT_TRUE(expires.ok()) << r.body;
  // The token must expire 24 hours after now, with 10 seconds allowed for the request and clock
  // skew.
  EXPECT_NEAR(static_cast<double>(expires->unixSeconds - Timestamp::nowUTC().unixSeconds), 24 * 3600.0, 10.0);

  // The company id is not in the answer body, so it is taken from the token's company_id claim and
  // used to look up the new row.
  auto claims = claimsOf(str(body["token"]));
  EXPECT_EQ(str(claims["role"]), "Seller");
  Rows company = query("SELECT is_verified, category, city FROM companies WHERE id = '" +
                       str(claims["company_id"]) + "'");
  ASSERT_EQ(company.size(), 1u);
  // Postgres returns booleans as text, so "f" means the company was stored unverified.
  EXPECT_EQ(company[0][0], "f");
  EXPECT_EQ(company[0][1], "");  // no default category
  EXPECT_EQ(company[0][2], "Recife");

  // Login by username and by e-mail; the e-mail wins when both are given.
  EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"username":"reg-ana","password":"pw-ana"})").status, 200);
  // The username "nobody" does not exist, so the 200 shows the e-mail was used for the lookup.
  EXPECT_EQ(http.postJson("/api/v1/auth/login",
                          R"({"email":"reg-ana@example.com","username":"nobody","password":"pw-ana"})")
                .status,
            200);
  // Both a wrong password and an upper-cased e-mail get the same 401 and message, so e-mail
  // matching is case-sensitive and the answer does not reveal which part was wrong.
  for (const char* bad : {R"({"username":"reg-ana","password":"wrong"})",
                          R"({"email":"REG-ANA@example.com","password":"pw-ana"})"}) {
    HttpResponse refused = http.postJson("/api/v1/auth/login", bad);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "{\"error\":\"invalid credentials\"}\n");
  }
}

TEST_F(AccountsAuthApi, AdministratorRoleIsRefusedOnlyOnTheGenericRegistration) {
  // The mixed-case role "aDmIn" is still refused, so the administrator check on this route ignores
  // letter case.
  const std::string body = R"({"role":"aDmIn","name":"Eve","username":"eve","email":"eve@example.com",
      "password":"pw","company":{"cnpj":"eve-cnpj","corporate_name":"Eve"}})";
  HttpResponse refused = http.postJson("/api/v1/auth/register", body);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(bodyOf(refused).size(), 1u) << refused.body;
  // Neither the user nor the inline company may exist after the refusal, so the check must happen
  // before anything is written.
  EXPECT_EQ(count("users WHERE email = 'eve@example.com'"), 0);
  EXPECT_EQ(count("companies WHERE cnpj = 'eve-cnpj'"), 0);

  // The same body, including its administrator role, is accepted on the customer route, which
  // stores the role Customer regardless of what the body says.
  HttpResponse customer = http.postJson("/api/v1/auth/register/customer", body);
  ASSERT_EQ(customer.status, 201) << customer.body;
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT role FROM users WHERE email = 'eve@example.com'"), "Customer");
}

TEST_F(AccountsAuthApi, RegistrationBodyErrors) {
  const Uuid unknown = Uuid::v7();
  struct Case {
    const char* route;
    std::string body;
    long status;
    // Cases with an empty error are the empty body and the unknown company on the customer route,
    // whose messages are not fixed by this test.
    std::string error;  // exact message, or "" to check only the status
  };
  // Covers a missing company, an explicit null company_id (treated as missing), an unknown JSON
  // key, an empty body, and company ids that match no row, which give 500 rather than 404.
  const std::vector<Case> cases = {
      {"/register/customer", R"({"name":"x","email":"x1@example.com","password":"pw"})", 400,
       "company_id or company payload is required"},
      {"/register", R"({"role":"Seller","email":"x2@example.com","password":"pw","company_id":null})", 400,
       "company_id or company payload is required"},
      {"/register/tenant", R"({"email":"x3@example.com","password":"pw","phone":"1"})", 400,
       "json: unknown field \"phone\""},
      {"/register/tenant", "", 400, ""},
      {"/register/tenant", R"({"email":"x4@example.com","password":"pw","company":{"id":")" + unknown.str() + R"("}})",
       500, "sql: no rows in result set"},
      {"/register/customer", R"({"email":"x5@example.com","password":"pw","company_id":")" + unknown.str() + R"("})",
       500, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.route) + " " + tc.body);
    HttpResponse r = http.postJson(std::string("/api/v1/auth") + tc.route, tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    auto b = bodyOf(r);
    // Every refusal, including the 500s, must be a JSON object with exactly one key.
    EXPECT_EQ(b.size(), 1u) << r.body;
    if (!tc.error.empty()) {
      EXPECT_EQ(str(b["error"]), tc.error);
    }
  }
  EXPECT_EQ(count("users WHERE email LIKE 'x_@example.com'"), 0);
  // The unknown company id must not be created as a side effect of the failed joins.
  EXPECT_EQ(count("companies WHERE id = '" + unknown.str() + "'"), 0);
}

TEST_F(AccountsAuthApi, JoiningACompanyIsOnlyForTheFirstUser) {
  const Uuid taken = insertCompany("Drogaria Ocupada");
  insertUser(taken, "owner", "owner@example.com");
  // A company with no users, which the first registrant may join.
  const Uuid empty = insertCompany("Drogaria Vazia");

  // By "company_id" and by "company"."id": refused while the company has users.
  for (const auto& [route, body] : std::vector<std::pair<std::string, std::string>>{
           {"/register/customer", R"({"email":"intruder1@example.com","password":"pw","company_id":")" +
                                      taken.str() + R"("})"},
           {"/register/tenant", R"({"email":"intruder2@example.com","password":"pw","company":{"id":")" +
                                    taken.str() + R"("}})"},
           {"/register", R"({"role":"Seller","username":"intruder3","email":"intruder3@example.com",
                "password":"pw","company":{"id":")" + taken.str() + R"(","corporate_name":"Hijacked"}})"}}) {
    SCOPED_TRACE(route);
    HttpResponse r = http.postJson("/api/v1/auth" + route, body);
    // All three routes refuse with 403 whether the id comes as company_id or as company.id,
    // because the company already has a user.
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(bodyOf(r).size(), 1u) << r.body;
  }
  EXPECT_EQ(count("users WHERE email LIKE 'intruder%'"), 0);
  // The original owner is still the company's only user.
  EXPECT_EQ(count("users WHERE company_id = '" + taken.str() + "'"), 1);
  // The "Hijacked" name from the refused body must not have been written.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT corporate_name FROM companies WHERE id = '" + taken.str() + "'"),
            "Drogaria Ocupada");

  // "company" decides over "company_id": the empty company is joined.
  HttpResponse joined = http.postJson("/api/v1/auth/register/tenant",
                                      R"({"email":"first@example.com","username":"first","password":"pw",
                                          "company_id":")" + taken.str() + R"(","company":{"id":")" + empty.str() +
                                          R"(","corporate_name":"ignored"}})");
  // company_id names the taken company, but company.id wins, so this registration succeeds and
  // joins the empty one.
  ASSERT_EQ(joined.status, 201) << joined.body;
  auto claims = claimsOf(str(bodyOf(joined)["token"]));
  // The claim shows which company was joined: the one in "company", not the one in company_id.
  EXPECT_EQ(str(claims["company_id"]), empty.str());
  // The tenant route gives the new user the role Seller; the body names no role.
  EXPECT_EQ(str(claims["role"]), "Seller");
  // Joining an existing company ignores the submitted corporate_name and keeps the stored name.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT corporate_name FROM companies WHERE id = '" + empty.str() + "'"),
            "Drogaria Vazia");
}

// ---- login with a hash made elsewhere, logout -------------------------------------

TEST_F(AccountsAuthApi, LoginVerifiesABcryptHashMadeElsewhere) {
  const Uuid company = insertCompany("Legacy");
  // Stores the externally made hash instead of the default cheap one.
  insertUser(company, "legacy", "legacy@example.com", "Seller", kForeignBcrypt);
  // The plain password is sent without the pepper; the program appends "pep" before comparing,
  // which the stored hash already contains.
  HttpResponse r = http.postJson("/api/v1/auth/login", R"({"username":"legacy","password":"Farmacia#2024"})");
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(AccountsAuthApi, LogoutAnswers204AndLeavesTheTokenValid) {
  const Uuid company = insertCompany("Logout");
  const Uuid user = insertUser(company, "logout", "logout@example.com");
  const std::string token = accessToken(user, "Seller", company);
  // The request body is not JSON, showing the logout route does not read it.
  HttpResponse out = http.request("POST", "/api/v1/auth/logout", "garbage", {{"Authorization", bearer(token)}});
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  // The same token is still accepted by an authenticated route after logout, so logout does not
  // revoke tokens.
  EXPECT_EQ(http.get("/api/v1/companies/me", {{"Authorization", bearer(token)}}).status, 200);
}

// ---- refresh ---------------------------------------------------------------------

TEST_F(AccountsAuthApi, RefreshTokenAnswers) {
  const Uuid company = insertCompany("Refresh");
  const Uuid user = insertUser(company, "refresh", "refresh@example.com", "Customer");
  struct Case {
    const char* name;
    std::string authorization;  // "" = no header
    long status;
    std::string error;
  };
  // Cases run in order from no header through scheme and token-format checks up to a valid token;
  // only the last reaches the user store successfully.
  const std::vector<Case> cases = {
      {"no header", "", 401, "missing Authorization header"},
      {"basic", "Basic YTpi", 401, "invalid Authorization header"},
      {"bearer alone", "Bearer", 401, "invalid Authorization header"},
      {"garbage", "Bearer abc.def.ghi", 401, "invalid token"},
      {"reset token", bearer(mintToken({{"sub", user.str()}, {"scope", "password_reset"}})), 401, "invalid token scope"},
      {"sub not a UUID", bearer(mintToken({{"sub", "refresh"}})), 401, "invalid token subject"},
      {"user gone", bearer(mintToken({{"sub", Uuid::v7().str()}})), 401, "sql: no rows in result set"},
      // The old token's role is not carried over: it comes from the store.
      {"valid", "bearer  " + accessToken(user, "Admin", company), 200, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Headers h;
    // An empty authorization field means the request is sent without the header at all, not with
    // an empty value.
    if (!tc.authorization.empty()) h.emplace_back("Authorization", tc.authorization);
    HttpResponse r = http.request("POST", "/api/v1/auth/refresh-token", "", h);
    EXPECT_EQ(r.status, tc.status) << r.body;
    auto b = bodyOf(r);
    if (tc.status == 200) {
      // The old token claimed Admin, but the new token says Customer, the role stored for the
      // user.
      EXPECT_EQ(str(claimsOf(str(b["token"]))["role"]), "Customer");
    } else {
      EXPECT_EQ(str(b["error"]), tc.error);
    }
  }
}

// ---- password reset ------------------------------------------------------------

TEST_F(AccountsAuthApi, ForgotPasswordIsNeutralUnlessAnAdministratorAsks) {
  const Uuid company = insertCompany("Forgot");
  const Uuid user = insertUser(company, "forgot", "forgot@example.com");
  // The subject is a fresh UUID that is not a stored user, and the role is lower-case "admin"; the
  // grant below shows neither stops it being treated as an administrator.
  const std::string admin = accessToken(Uuid::v7(), "admin", company);
  const std::string seller = accessToken(user, "Seller", company);
  // Marks how much of the program's log already exists, so the final check searches only what this
  // test caused.
  const std::size_t logMark = api().logSize();

  struct Case {
    const char* name;
    std::string email;
    std::string token;
  };
  // Anonymous callers, the user's own token and an administrator asking about an unknown address
  // all get the same 202 and the same body, so the answer does not reveal whether the address
  // exists.
  for (const Case& tc : std::vector<Case>{{"unknown, anonymous", "nobody@example.com", ""},
                                          {"known, anonymous", "forgot@example.com", ""},
                                          {"known, the user itself", "forgot@example.com", seller},
                                          {"unknown, administrator", "nobody@example.com", admin}}) {
    SCOPED_TRACE(tc.name);
    Headers h;
    if (!tc.token.empty()) h.emplace_back("Authorization", bearer(tc.token));
    HttpResponse r = http.postJson("/api/v1/auth/password/forgot", R"({"email":")" + tc.email + R"("})", h);
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, kNeutral);
  }

  // Only an administrator asking about an existing address gets a different answer, one that
  // contains the reset token itself.
  HttpResponse granted = http.postJson("/api/v1/auth/password/forgot", R"({"email":"forgot@example.com"})",
                                       {{"Authorization", bearer(admin)}});
  ASSERT_EQ(granted.status, 202) << granted.body;
  auto b = bodyOf(granted);
  EXPECT_EQ(str(b["message"]), "Token de redefini\u00e7\u00e3o gerado.");
  const std::string reset = str(b["reset_token"]);
  ASSERT_FALSE(reset.empty()) << granted.body;
  auto expires = Timestamp::parseRFC3339(str(b["expires_at"]));
  ASSERT_TRUE(expires.ok());
  // The reset token expires 30 minutes (1800 seconds) after now, within 10 seconds.
  EXPECT_NEAR(static_cast<double>(expires->unixSeconds - Timestamp::nowUTC().unixSeconds), 1800.0, 10.0);

  // The token can be used twice within its lifetime; the new password works.
  for (const char* pw : {"new-pass-1", "new-pass-2"}) {
    HttpResponse r = http.postJson("/api/v1/auth/password/reset",
                                   R"({"token":")" + reset + R"(","password":")" + pw + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"message\":\"Senha atualizada com sucesso.\"}\n");
  }
  // The second password is the one in effect, so each reset overwrote the stored hash.
  EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"username":"forgot","password":"new-pass-2"})").status, 200);

  // No token reaches the log.
  const std::string log = api().log().substr(logMark);
  EXPECT_EQ(log.find(reset), std::string::npos);
  EXPECT_EQ(log.find(admin), std::string::npos);
}

TEST_F(AccountsAuthApi, ForgotAndResetRefusals) {
  const Uuid company = insertCompany("Refusals");
  const Uuid user = insertUser(company, "refusals", "refusals@example.com");
  struct Case {
    const char* route;
    std::string body;
    long status;
    std::string error;
  };
  // Missing or empty fields and unknown keys give 400, and token problems give 401 with distinct
  // messages for a malformed token, an access token used for a reset, and a reset-scoped token
  // minted with the extra -5 argument, which is refused as an invalid token rather than by its
  // scope.
  const std::vector<Case> cases = {
      {"forgot", R"({"email":""})", 400, "email is required"},
      {"forgot", R"({})", 400, "email is required"},
      {"forgot", R"({"mail":"a"})", 400, "json: unknown field \"mail\""},
      {"reset", R"({"token":"x"})", 400, "token and password are required"},
      {"reset", R"({"password":"x"})", 400, "token and password are required"},
      {"reset", R"({"token":"abc","password":"x"})", 401, "invalid token"},
      {"reset", R"({"token":")" + accessToken(user, "Seller", company) + R"(","password":"x"})", 401,
       "invalid token scope"},
      {"reset", R"({"token":")" + mintToken({{"sub", user.str()}, {"scope", "password_reset"}}, -5) + R"(","password":"x"})",
       401, "invalid token"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.route) + " " + tc.body);
    HttpResponse r = http.postJson(std::string("/api/v1/auth/password/") + tc.route, tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    auto b = bodyOf(r);
    EXPECT_EQ(b.size(), 1u) << r.body;
    // Unlike the registration table, every case here has an exact message.
    EXPECT_EQ(str(b["error"]), tc.error);
  }
}

// ---- e-mail verification ---------------------------------------------------------

TEST_F(AccountsAuthApi, VerifyEmailAcceptsAnAccessTokenButNotAResetToken) {
  const Uuid company = insertCompany("Verify");
  const Uuid user = insertUser(company, "verify", "verify@example.com");
  auto verify = [&](const std::string& body) { return http.postJson("/api/v1/auth/verify-email", body); };

  // A reset-scoped token is refused here for its scope, the reverse of the reset route, which
  // refuses access tokens.
  HttpResponse reset = verify(R"({"token":")" + mintToken({{"sub", user.str()}, {"scope", "password_reset"}}) + R"("})");
  EXPECT_EQ(reset.status, 401);
  EXPECT_EQ(reset.body, "{\"error\":\"invalid token scope\"}\n");
  HttpResponse empty = verify(R"({"token":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "{\"error\":\"token is required\"}\n");
  // After both refusals the flag must still be false.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT email_verified FROM users WHERE id = '" + user.str() + "'"), "f");

  // An ordinary access token for the user is accepted as the verification token.
  HttpResponse ok = verify(R"({"token":")" + accessToken(user, "Seller", company) + R"("})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "{\"message\":\"E-mail verificado com sucesso.\"}\n");
  // The same column now reads "t", so verification set the flag.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT email_verified FROM users WHERE id = '" + user.str() + "'"), "t");
}

}  // namespace
}  // namespace kestrova::testing
