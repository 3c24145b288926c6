// Bearer-token authentication of protected routes, seen from a client of the
// real program: accepted header forms, refused tokens, role checks, and the
// optional identity on the password-forgotten route.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <functional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/jwt.h"
#include "platform/time.h"
#include "support/support.h"

namespace kestrova::testing {
namespace {

// The company and user ids that SetUpTestSuite seeds; minted tokens carry them as company_id and
// sub, and a successful answer from the companies/me route is recognised by kCompany appearing in
// its body.
constexpr const char* kCompany = "0190a5e0-0000-7000-8000-0000000000c1";
constexpr const char* kUser = "0190a5e0-0000-7000-8000-000000000001";

// Made with `openssl dgst -sha256|-sha384 -hmac test-secret` over the
// base64url header and claims {"sub":kUser,"role":"Seller",
// "company_id":kCompany,"exp":4102444800}.
constexpr const char* kForeignHS256 =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJzdWIiOiIwMTkwYTVlMC0wMDAwLTcwMDAtODAwMC0wMDAwMDAwMDAwMDEiLCJyb2xlIjoiU2VsbGVyIiwiY29tcGFueV9pZCI6IjAxOTBhNWUwLTAw"
    "MDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSIsImV4cCI6NDEwMjQ0NDgwMH0.cIRwFdsmjy1HAZfC3q-n6qC0zriGu7CCjy2fiFb2g-E";
// Signed under the suite secret with HS384: the protected-route middleware accepts it, while the
// refresh route refuses it, as the last test but one checks.
constexpr const char* kForeignHS384 =
    "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIwMTkwYTVlMC0wMDAwLTcwMDAtODAwMC0wMDAwMDAwMDAwMDEiLCJyb2xlIjoiU2VsbGVyIiwiY29tcGFueV9pZCI6IjAxOTBhNWUwLTAw"
    "MDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSIsImV4cCI6NDEwMjQ0NDgwMH0.fA_GMrVnSHPRnd_4_HUJfrLt1jPKPWEagtaQA5_hK6xgjV22pDp9dT00"
    "BNVuMcbs";

// One token claim. mint writes every value as a JSON string, except "exp", which it pulls out and
// writes as a number.
struct Claim {
  const char* key;
  const char* value;
};

// A token signed with the suite's secret. Without an "exp" entry it expires
// in an hour; exp "-" means already expired.
std::string mint(std::vector<Claim> claims, const char* secret = ApiFixture::kJwtSecret) {
  boost::json::object o;
  // Default expiry is one hour past the current UTC second, long enough for any request in these
  // tests.
  std::int64_t exp = Timestamp::nowUTC().unixSeconds + 3600;
  for (const auto& c : claims) {
    if (std::string_view(c.key) == "exp") {
      // "-" puts the expiry two seconds in the past, so the token is already expired when it is
      // sent. Any other value goes through std::stoll, so non-numeric text throws inside the test.
      exp = std::string_view(c.value) == "-" ? Timestamp::nowUTC().unixSeconds - 2 : std::stoll(c.value);
    } else {
      o[c.key] = c.value;
    }
  }
  // "exp" is set after the loop, so every minted token carries one, whether it came from the
  // defaults or from the claims.
  o["exp"] = exp;
  // Passing a secret other than the suite's gives a correctly formed token that the server must
  // refuse, as in the "other secret" case.
  return *jwt::signHS256(o, secret);
}

// A fresh Seller token for the seeded user and company, minted anew on each call so its expiry is
// always in the future.
std::string seller() { return mint({{"sub", kUser}, {"role", "Seller"}, {"company_id", kCompany}}); }

class AuthMiddlewareApi : public ApiFixture {
 public:
  // Runs once for the suite: the api process and the two seeded rows are shared by every test
  // below.
  static void SetUpTestSuite() {
    startApi();
    seed().company({.id = kCompany, .cnpj = "11222333000181", .name = "Drogaria Auth", .license = "L-1"});
    seed().user({.id = kUser, .company = kCompany, .name = "Ana", .username = "ana", .email = "ana@example.com"});
  }
};

// A table row for the header test. The header is built lazily so each case mints its token when
// the case runs.
struct HeaderCase {
  const char* name;
  std::function<std::string()> authorization;  // "" = no header
  long status;
};

TEST_F(AuthMiddlewareApi, ProtectedRouteAcceptsAndRefusesAuthorizationHeaders) {
  // Scheme matching ignores letter case and surrounding spaces. A sub that is not stored still
  // passes, because the answer comes from the token's company_id. The 401 rows cover a missing or
  // empty token, a wrong scheme, expiry, the wrong secret, a reset scope, a bad or missing sub,
  // and an unsigned token.
  const std::vector<HeaderCase> cases = {
      {"Bearer", [] { return "Bearer " + seller(); }, 200},
      {"BEARER", [] { return "BEARER " + seller(); }, 200},
      {"bearer with extra spaces", [] { return "bearer    " + seller() + "  "; }, 200},
      {"HS256 made elsewhere", [] { return std::string("Bearer ") + kForeignHS256; }, 200},
      {"HS384 under the secret", [] { return std::string("Bearer ") + kForeignHS384; }, 200},
      {"user that is not stored", [] { return "Bearer " + mint({{"sub", "0190a5e0-0000-7000-8000-0000000000ff"}, {"company_id", kCompany}}); }, 200},
      {"no header", [] { return std::string(); }, 401},
      {"Token scheme", [] { return "Token " + seller(); }, 401},
      {"Bearer and one space", [] { return std::string("Bearer "); }, 401},
      {"Bearer alone", [] { return std::string("Bearer"); }, 401},
      {"no space after Bearer", [] { return "Bearer" + seller(); }, 401},
      {"expired", [] { return "Bearer " + mint({{"sub", kUser}, {"company_id", kCompany}, {"exp", "-"}}); }, 401},
      {"other secret", [] { return "Bearer " + mint({{"sub", kUser}, {"company_id", kCompany}}, "other"); }, 401},
      {"password-reset token", [] { return "Bearer " + mint({{"sub", kUser}, {"scope", "password_reset"}, {"company_id", kCompany}}); }, 401},
      {"sub not a UUID", [] { return "Bearer " + mint({{"sub", "ana"}, {"company_id", kCompany}}); }, 401},
      {"no sub", [] { return "Bearer " + mint({{"company_id", kCompany}}); }, 401},
      {"alg none",
       [] {
         // An unsigned token: header and claims are base64url-encoded, and nothing follows the
         // final dot where the signature would be.
         return "Bearer " + crypto::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                crypto::base64UrlEncode(std::string(R"({"sub":")") + kUser + R"(","company_id":")" + kCompany + "\"}") +
                ".";
       },
       401},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Headers h;
    const std::string auth = tc.authorization();
    // An empty string from the case means the request goes out with no Authorization header at
    // all.
    if (!auth.empty()) h.emplace_back("Authorization", auth);
    HttpResponse r = http.get("/api/v1/companies/me", h);
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.status == 200) {
      EXPECT_NE(r.body.find(kCompany), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(r.body, "");  // the middleware answers without a body
    }
  }
}

TEST_F(AuthMiddlewareApi, UnparseableCompanyIdPassesWithoutACompany) {
  // A company_id that is not a UUID does not fail authentication; the request reaches the handler,
  // which then has no company to answer for.
  HttpResponse r = http.get("/api/v1/companies/me",
                            {{"Authorization", "Bearer " + mint({{"sub", kUser}, {"company_id", "abc"}})}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"missing company context\"}\n");
}

TEST_F(AuthMiddlewareApi, AdministratorRouteChecksTheRoleInAnyLetterCase) {
  struct RoleCase {
    const char* role;  // nullptr: no role claim
    long status;
  };
  // "admin" in any letter case passes. Other roles, an empty role and a missing role are all
  // refused with 403 and an empty body.
  const std::vector<RoleCase> cases = {{"admin", 200}, {"ADMIN", 200}, {"Admin", 200},
                                       {"Seller", 403}, {"", 403},    {nullptr, 403}};
  const std::string path = std::string("/api/v1/companies/") + kCompany + "/verify";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.role ? tc.role : "(none)");
    std::vector<Claim> claims = {{"sub", kUser}};
    if (tc.role) claims.push_back({"role", tc.role});
    HttpResponse r = http.request("PATCH", path, "", {{"Authorization", "Bearer " + mint(claims)}});
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.status == 403) {
      EXPECT_EQ(r.body, "");
    }
  }
  // Without a token at all, the answer is 401, not 403.
  EXPECT_EQ(http.request("PATCH", path).status, 401);
}

TEST_F(AuthMiddlewareApi, RefreshAcceptsOnlyHS256WhileTheMiddlewareAcceptsHS384) {
  // Both tokens carry the same claims and secret, so the signing algorithm is the only difference
  // between the accepted and the refused request.
  HttpResponse ok = http.request("POST", "/api/v1/auth/refresh-token", "",
                                 {{"Authorization", std::string("Bearer ") + kForeignHS256}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  HttpResponse refused = http.request("POST", "/api/v1/auth/refresh-token", "",
                                      {{"Authorization", std::string("Bearer ") + kForeignHS384}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "{\"error\":\"invalid token\"}\n");
}

TEST_F(AuthMiddlewareApi, OptionalRouteIgnoresARefusedToken) {
  // A reset token and an expired token of an administrator give no identity:
  // the answer is the neutral one, as for an anonymous caller.
  for (const std::string& token :
       {mint({{"sub", kUser}, {"role", "Admin"}, {"scope", "password_reset"}}),
        mint({{"sub", kUser}, {"role", "Admin"}, {"exp", "-"}})}) {
    HttpResponse r = http.postJson("/api/v1/auth/password/forgot", R"({"email":"ana@example.com"})",
                                   {{"Authorization", "Bearer " + token}});
    // 202 is the same status an anonymous caller gets. The absence of reset_token in the body is
    // what this test takes as the neutral answer.
    EXPECT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.body.find("reset_token"), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace kestrova::testing
