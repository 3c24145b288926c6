// Hostile input against the real program: texts with NUL or bytes that are
// not UTF-8, roles that only look like the administrator's, user names that
// collide with other accounts' e-mails, login-limit spellings, and log lines
// that a client tries to forge.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/uuid.h"
#include "support/json_body.h"
#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::string_literals;

constexpr const char* kNulRefused = "json: text must not contain the NUL character (\\u0000)";

// Builds a single-entry header list, so callers that need more headers must copy it and append.
Headers bearerOf(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Takes the segment between the first and second dots and base64url-decodes it; for "h.p.s", a is
// 1 and b is 3, so substr(2, 1) yields "p". If decoding fails, the result is an empty object, and
// the later at("role") throws.
boost::json::object claimsOf(const std::string& token) {
  const auto a = token.find('.');
  const auto b = token.find('.', a + 1);
  auto raw = crypto::base64UrlDecode(std::string_view(token).substr(a + 1, b - a - 1));
  return raw ? boost::json::parse(*raw).as_object() : boost::json::object{};
}

// boost::json throws if the body is not an object or has no string "token", so only call this on a
// successful login or registration.
std::string tokenOf(const HttpResponse& r) {
  auto v = boost::json::parse(r.body);
  return std::string(v.as_object().at("token").as_string());
}

std::string quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// A PostgreSQL string literal for any text without NUL (E'' with \x escapes).
std::string literal(const std::string& s) {
  // Every byte becomes \xHH, so quotes and backslashes in s can never end the literal; "a'"
  // becomes E'\x61\x27'.
  std::string out = "E'";
  for (unsigned char c : s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  }
  return out + "'";
}

// Tests run against the shared running API through `http` and read the suite database directly to
// check what was or was not stored.
class HostileInputApi : public ApiFixture {
 protected:
  // Seeds the row directly, bypassing the API, and turns the returned id into a Uuid for building
  // paths.
  static Uuid insertCompany(const std::string& name) {
    return *Uuid::parse(seed().company({.name = name, .license = "L"}));
  }

  // Users default to the "Seller" role, which the self-change test later expects to find
  // untouched.
  static Uuid insertUser(const Uuid& company, const std::string& username, const std::string& email,
                         const std::string& role = "Seller") {
    return *Uuid::parse(seed().user(
        {.company = company.str(), .role = role, .username = username, .email = email, .passwordHash = cheapPasswordHash()}));
  }

  // The token of a login with `email` and the seeded password; a test
  // failure (and an empty token) when it is refused.
  std::string logIn(const std::string& email) {
    // The e-mail is pasted into the JSON unescaped, so only plain addresses may be passed here.
    HttpResponse r = http.postJson("/api/v1/auth/login", R"({"email":")" + email + R"(","password":"pw"})");
    EXPECT_EQ(r.status, 200) << email << " " << r.body;
    // Returning an empty string lets callers stop with ASSERT_FALSE(login.empty()) instead of
    // sending requests with a bad token.
    return r.status == 200 ? tokenOf(r) : std::string();
  }

  // A registration with a new company, both named by `tag`.
  static std::string registration(const std::string& tag, const std::string& role) {
    // The role goes through quoted() because it may carry NUL or control characters. The tag is
    // inserted unescaped as the username, the e-mail local part and the cnpj, so count() can find
    // the rows again by the tag.
    return R"({"role":)" + quoted(role) + R"(,"name":"N","username":")" + tag + R"(","email":")" + tag +
           R"(@example.com","password":"pw","company":{"cnpj":")" + tag + R"(","corporate_name":"X"}})";
  }

  // The argument is appended after FROM as raw SQL. The scalar is dereferenced, since count(*)
  // always yields one value.
  static long count(const std::string& fromWhere) {
    return std::stol(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM " + fromWhere));
  }

  static std::string storedRole(const Uuid& user) {
    auto rows = query("SELECT encode(convert_to(role, 'UTF8'), 'hex') FROM users WHERE id = '" + user.str() + "'");
    return rows.empty() ? "<none>" : rows[0][0].value_or("NULL");
  }
  // Produces lowercase hex in the same form as PostgreSQL's encode(..., 'hex'); "Se" becomes
  // "5365".
  static std::string hex(const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    return out;
  }

  // Every route that only an administrator may use, tried with `token`:
  // each must refuse it or treat it as an ordinary member's.
  void expectNoAdministratorPowers(const std::string& token, const std::string& label) {
    // Every failure inside this helper is labelled with the role being tried.
    SCOPED_TRACE(label);
    // Each call makes a new company and user, with the company id in the names, so repeated calls
    // never collide on username or e-mail.
    const Uuid stranger = insertCompany("Alheia");
    const Uuid strangerUser = insertUser(stranger, "st-" + stranger.str(), "st-" + stranger.str() + "@example.com");

    // The verify route gets an empty body; it must be refused, and the flag in the database must
    // stay false.
    HttpResponse verify = http.patchJson("/api/v1/companies/" + stranger.str() + "/verify", "", bearerOf(token));
    EXPECT_EQ(verify.status, 403) << verify.body;
    // "f" is PostgreSQL's text form of boolean false.
    EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT is_verified FROM companies WHERE id = '" + stranger.str() + "'"),
              "f");

    // The user listing stays within the caller's own company.
    HttpResponse users = http.get("/api/v1/users?company_id=" + stranger.str() + "&page_size=1000", bearerOf(token));
    // Even when company_id names the stranger's company and the page size is large, the stranger's
    // user id must not appear.
    ASSERT_EQ(users.status, 200) << users.body;
    EXPECT_EQ(users.body.find(strangerUser.str()), std::string::npos) << users.body;

    // The dashboard is the seller's, not the administrators' figures.
    HttpResponse dashboard = http.get("/api/v1/dashboard", bearerOf(token));
    // Only the absence of the administrators' "new_companies" figure is checked, not the shape of
    // the seller dashboard.
    EXPECT_EQ(dashboard.body.find("new_companies"), std::string::npos) << dashboard.body;

    // The reset token of another account is not handed out.
    HttpResponse forgot = http.postJson("/api/v1/auth/password/forgot",
                                        R"({"email":"st-)" + stranger.str() + R"(@example.com"})", bearerOf(token));
    // The request is accepted with 202 either way, but the body must carry no "token" key for the
    // other account.
    EXPECT_EQ(forgot.status, 202);
    EXPECT_EQ(forgot.body.find("\"token\""), std::string::npos) << forgot.body;
  }
};

// Look-alikes of "Admin": NUL (refused, nothing stored), then texts that
// differ from it in ways a sloppy comparison could miss.
const std::vector<std::string> kNulRoles = {"admin\0"s, "Admin\0x"s, "\0Admin"s};
// These roles are accepted and stored byte for byte. The tests pass only if none of them then acts
// as the administrator role.
const std::vector<std::string> kLookAlikeRoles = {
    " Admin", "Admin ", "Admin\t", "\tadmin", "adm\xC4\xB0n" /* İ */, "ADM\xC4\xB0N",
    "\xEF\xBC\xA1\xEF\xBD\x84\xEF\xBD\x8D\xEF\xBD\x89\xEF\xBD\x8E" /* full-width */, "Ad\xE2\x80\x8Bmin" /* ZWSP */,
    "adm\xC4\xB1n" /* dotless i */, "Admin\n"};

// n keeps counting across both loops, so tags stay unique: nulrole0 to nulrole2, then lookalike3
// onward.
TEST_F(HostileInputApi, RegistrationWithALookAlikeAdministratorRoleNeverGivesAdministratorPowers) {
  int n = 0;
  for (const std::string& role : kNulRoles) {
    const std::string tag = "nulrole" + std::to_string(n++);
    HttpResponse r = http.postJson("/api/v1/auth/register", registration(tag, role));
    EXPECT_EQ(r.status, 400) << r.body;
    // The refusal must carry the NUL message specifically, not some other validation error.
    EXPECT_EQ(errorOf(r), kNulRefused);
    // Neither the user nor its new company may exist, so the refusal comes before either insert.
    EXPECT_EQ(count("users WHERE username = '" + tag + "'"), 0);
    EXPECT_EQ(count("companies WHERE cnpj = '" + tag + "'"), 0);
  }
  for (const std::string& role : kLookAlikeRoles) {
    const std::string tag = "lookalike" + std::to_string(n++);
    HttpResponse r = http.postJson("/api/v1/auth/register", registration(tag, role));
    // ASSERT stops at the first unexpected status, because the steps below need the stored row and
    // a token.
    ASSERT_EQ(r.status, 201) << quoted(role) << r.body;
    auto rows = query("SELECT id FROM users WHERE username = '" + tag + "'");
    ASSERT_EQ(rows.size(), 1u);
    const Uuid id = *Uuid::parse(*rows[0][0]);
    // Stored and put in the token exactly as sent.
    EXPECT_EQ(storedRole(id), hex(role)) << quoted(role);
    const std::string token = tokenOf(r);
    // The role claim in the token equals the sent bytes, so the check below tests how routes judge
    // that exact text.
    EXPECT_EQ(std::string(claimsOf(token).at("role").as_string()), role);
    expectNoAdministratorPowers(token, quoted(role));
  }
}

// Each role gets a fresh user, so one change cannot affect the next attempt.
TEST_F(HostileInputApi, AMemberChangingItsOwnRoleToALookAlikeGetsNoAdministratorPowers) {
  const Uuid company = insertCompany("Propria");
  int n = 0;
  for (const std::string& role : kNulRoles) {
    const std::string name = "nulself" + std::to_string(n++);
    const Uuid self = insertUser(company, name, name + "@example.com");
    const std::string login = logIn(name + "@example.com");
    ASSERT_FALSE(login.empty());
    // The member changes its own role using its own token.
    HttpResponse r = http.putJson("/api/v1/users/" + self.str(), R"({"role":)" + quoted(role) + "}",
                                  bearerOf(login));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), kNulRefused);
    // A refused change leaves the seeded role exactly as it was.
    EXPECT_EQ(storedRole(self), hex("Seller"));
  }
  for (const std::string& role : kLookAlikeRoles) {
    const std::string name = "self" + std::to_string(n++);
    const Uuid self = insertUser(company, name, name + "@example.com");
    const std::string login = logIn(name + "@example.com");
    ASSERT_FALSE(login.empty());
    HttpResponse r = http.putJson("/api/v1/users/" + self.str(), R"({"role":)" + quoted(role) + "}",
                                  bearerOf(login));
    ASSERT_EQ(r.status, 200) << quoted(role) << r.body;
    EXPECT_EQ(storedRole(self), hex(role)) << quoted(role);

    // A second login gives a token issued after the change, and its role claim is what gets
    // tested.
    const std::string again = logIn(name + "@example.com");
    ASSERT_FALSE(again.empty());
    const std::string& token = again;
    EXPECT_EQ(std::string(claimsOf(token).at("role").as_string()), role);
    expectNoAdministratorPowers(token, quoted(role));
  }
}

// A NUL anywhere in a body (any field family, nested, in a key, in a list)
// is refused before anything is stored; an escaped backslash before "u0000"
// is ordinary text.
TEST_F(HostileInputApi, EveryBodyWithANulTextIsRefusedAndNothingIsStored) {
  const Uuid company = insertCompany("Nul");
  const Uuid member = insertUser(company, "nulmember", "nulmember@example.com");
  const std::string login = logIn("nulmember@example.com");
  ASSERT_FALSE(login.empty());
  const Headers auth = bearerOf(login);
  const std::string c = company.str();

  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string unchanged;  // a count that must stay 0
  } cases[] = {
      {"POST", "/api/v1/auth/register",
       R"({"role":"Seller","name":"Farm\u0000acia","username":"nb1","email":"nb1@example.com","password":"pw",
           "company":{"cnpj":"nb1","corporate_name":"X"}})",
       "users WHERE username = 'nb1'"},
      {"POST", "/api/v1/auth/register",
       R"({"role":"Seller","name":"N","username":"nb2","email":"nb2@example.com","password":"pw",
           "company":{"cnpj":"nb2","corporate_name":"Farm\u0000acia"}})",
       "companies WHERE cnpj = 'nb2'"},
      {"POST", "/api/v1/companies", R"({"cnpj":"nb3","corporate_name":"Farm\u0000acia"})",
       "companies WHERE cnpj = 'nb3'"},
      {"POST", "/api/v1/companies", R"({"cnpj":"nb4\u0000","corporate_name":"Farmacia"})",
       "companies WHERE cnpj LIKE 'nb4%'"},
      {"PATCH", "/api/v1/companies/" + c, R"({"corporate_name":"Farm\u0000acia"})",
       "companies WHERE id = '" + c + "' AND corporate_name <> 'Nul'"},
      {"POST", "/api/v1/users",
       R"({"company_id":")" + c + R"(","role":"Seller","name":"N","username":"nb5","email":"nb5@example.com\u0000x",
           "password":"pw"})",
       "users WHERE username = 'nb5'"},
      {"PUT", "/api/v1/users/" + member.str(), R"({"name":"N\u0000x"})",
       "users WHERE id = '" + member.str() + "' AND name <> 'N'"},
      {"POST", "/api/v1/products",
       R"({"name":"Dipirona\u0000","price_cents":100,"stock":1})", "products WHERE name LIKE 'Dipirona%'"},
      {"POST", "/api/v1/auth/login", R"({"email":"nulmember@example.com\u0000x","password":"pw"})",
       "login_failures"},
      {"POST", "/api/v1/auth/login", R"({"email":"nulmember@example.com","password":"pw","x\u0000":1})",
       "login_failures"},
      {"POST", "/api/v1/auth/password/forgot", R"({"email":"nulmember@example.com\u0000"})", "login_failures"},
      {"POST", "/api/v1/companies", R"({"cnpj":"nb7","corporate_name":"X","operating_hours":["08\u0000"]})",
       "companies WHERE cnpj = 'nb7'"},
  };
  // The cases include the NUL in a nested object, an object key and an array element, not only
  // top-level fields.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.body);
    // request() is given the member's token plus an explicit JSON Content-Type, built inline by
    // the lambda.
    HttpResponse r = http.request(k.method, k.path, k.body, [&] {
      Headers h = auth;
      h.push_back({"Content-Type", "application/json"});
      return h;
    }());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), kNulRefused);
    // The login and forgot cases check the whole login_failures table, so no case in this test may
    // record any failed attempt at all.
    EXPECT_EQ(count(k.unchanged), 0);
  }

  // "\\u0000" is a backslash followed by "u0000": stored as sent.
  HttpResponse ok = http.postJson("/api/v1/companies", R"({"cnpj":"nb8","corporate_name":"Farm\\u0000acia"})");
  ASSERT_EQ(ok.status, 201) << ok.body;
  // The stored name keeps the backslash and the letters exactly as sent.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT corporate_name FROM companies WHERE cnpj = 'nb8'"),
            "Farm\\u0000acia");
}

// Query texts that reach the database must be text PostgreSQL can hold.
TEST_F(HostileInputApi, QueryTextsWithNulOrBytesThatAreNotUtf8AreRefused) {
  // path carries a percent-encoded value, and key is the parameter the error message must name.
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {
      {"/api/v1/companies?search=%ED%A0%80", "search"},
      {"/api/v1/companies?search=a%00b", "search"},
      {"/api/v1/companies?category=%FF", "category"},
      {"/api/v1/companies?city=%C3", "city"},
      {"/api/v1/companies?state=%00", "state"},
      {"/api/v1/products?search=%ED%A0%80", "search"},
      {"/api/v1/products?search=%00", "search"},
      {"/api/v1/products/search?lat=1&lng=1&search=%ED%A0%80", "search"},
      {"/api/v1/products/search?lat=1&lng=1&search=%C0%AF", "search"},
      {"/api/v1/marketplace/records?query=%ED%A0%80", "query"},
      {"/api/v1/marketplace/records?query=x%00", "query"},
  };
  // Each case must fail with 400, and the message must name the offending parameter.
  for (const Case& k : cases) {
    HttpResponse r = http.get(k.path);
    EXPECT_EQ(r.status, 400) << k.path << " " << r.body;
    EXPECT_EQ(errorOf(r), "invalid query parameter "s + k.key + ": text must be UTF-8 without NUL characters")
        << k.path;
  }
  // Well-formed text of any script is served as before.
  for (const char* path : {"/api/v1/companies?search=Farm%C3%A1cia", "/api/v1/products?search=%F0%9F%92%8A",
                           "/api/v1/marketplace/records?query=%E2%82%AC"}) {
    // Valid multi-byte UTF-8 in the same parameters still gets 200, so the check rejects only bad
    // text and not non-ASCII text.
    EXPECT_EQ(http.get(path).status, 200) << path;
  }
}

// ---- user names and e-mails of different accounts --------------------------

TEST_F(HostileInputApi, AUserNameCannotBeAnotherAccountsEmailNorTheReverse) {
  // The victim can log in with either identifier in the "email" field, as the checks below
  // confirm.
  const Uuid company = insertCompany("Vitima");
  insertUser(company, "victim", "victim@example.com");
  auto loginWorks = [&](const std::string& identifier) {
    return http.postJson("/api/v1/auth/login", R"({"email":")" + identifier + R"(","password":"pw"})").status == 200;
  };

  // Registration, both ways, any letter case.
  struct Reg {
    std::string username, email;
    const char* error;
  } regs[] = {
      {"VICTIM@example.com", "squatter1@example.com", "username is another account's e-mail"},
      {"victim@example.com", "squatter2@example.com", "username is another account's e-mail"},
      {"squatter3", "Victim", "e-mail is another account's username"},
  };
  int n = 0;
  for (const Reg& g : regs) {
    const std::string cnpj = "squat" + std::to_string(n++);
    // This registration route takes no role, so it tests only the username and e-mail clashes.
    HttpResponse r = http.postJson("/api/v1/auth/register/tenant",
                                   R"({"name":"S","username":)" + quoted(g.username) + R"(,"email":)" + quoted(g.email) +
                                       R"(,"password":"pw","company":{"cnpj":")" + cnpj + R"(","corporate_name":"S"}})");
    // The cases differ from the victim's identifiers only in letter case, so the clash test must
    // ignore case.
    EXPECT_EQ(r.status, 409) << g.username << " " << r.body;
    EXPECT_EQ(errorOf(r), g.error);
    // literal() is needed because these texts hold '@' and mixed case; the counts match the exact
    // text sent.
    EXPECT_EQ(count("users WHERE username = " + literal(g.username)), 0);
    EXPECT_EQ(count("users WHERE email = " + literal(g.email)), 0);
  }
  // The victim's logins still work, so the refused registrations changed nothing for it.
  EXPECT_TRUE(loginWorks("victim@example.com"));
  EXPECT_TRUE(loginWorks("victim"));

  // Creating and changing users, by a member of another company.
  const Uuid other = insertCompany("Outra");
  const Uuid member = insertUser(other, "member", "member@example.com");
  const std::string login = logIn("member@example.com");
  ASSERT_FALSE(login.empty());
  const Headers auth = bearerOf(login);
  // The member creates a user in its own company whose username is the victim's e-mail in another
  // case; this is refused and no row is left.
  HttpResponse created = http.postJson("/api/v1/users",
                                       R"({"company_id":")" + other.str() + R"(","role":"Seller","name":"S",
                                           "username":"Victim@Example.com","email":"s4@example.com","password":"pw"})",
                                       auth);
  EXPECT_EQ(created.status, 409) << created.body;
  EXPECT_EQ(count("users WHERE email = 's4@example.com'"), 0);

  // Changing the member's own username or e-mail to the victim's identifiers is refused in both
  // directions.
  for (const char* body : {R"({"username":"victim@EXAMPLE.com"})", R"({"email":"VICTIM"})"}) {
    HttpResponse changed = http.putJson("/api/v1/users/" + member.str(), body, auth);
    EXPECT_EQ(changed.status, 409) << body << " " << changed.body;
  }
  // Both columns are checked in one scalar, so either change would make the text differ.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT username || ' ' || email FROM users WHERE id = '" + member.str() + "'"),
            "member member@example.com");
  EXPECT_TRUE(loginWorks("victim@example.com"));
  EXPECT_TRUE(loginWorks("victim"));

  // One's own user name may be one's own e-mail.
  HttpResponse own = http.putJson("/api/v1/users/" + member.str(), R"({"username":"Member@example.com"})", auth);
  EXPECT_EQ(own.status, 200) << own.body;
  HttpResponse self = http.postJson("/api/v1/auth/register/tenant",
                                    R"({"name":"S","username":"same@example.com","email":"same@example.com",
                                        "password":"pw","company":{"cnpj":"same","corporate_name":"S"}})");
  EXPECT_EQ(self.status, 201) << self.body;
}

// Concurrent registrations of a user name and of the same text as another
// account's e-mail: never both stored.
TEST_F(HostileInputApi, ConcurrentCrossedRegistrationsStoreAtMostOne) {
  // Several rounds give the race more than one chance to show; each round uses its own shared text
  // and cnpjs.
  for (int round = 0; round < 6; ++round) {
    const std::string shared = "race" + std::to_string(round) + "@example.com";
    // Body A uses the shared text as its username, and body B uses it as its e-mail.
    std::vector<std::string> bodies = {
        R"({"name":"A","username":")" + shared + R"(","email":"a)" + std::to_string(round) +
            R"(@example.com","password":"pw","company":{"cnpj":"racea)" + std::to_string(round) +
            R"(","corporate_name":"A"}})",
        R"({"name":"B","username":"b)" + std::to_string(round) + R"(","email":")" + shared +
            R"(","password":"pw","company":{"cnpj":"raceb)" + std::to_string(round) + R"(","corporate_name":"B"}})"};
    std::vector<int> statuses(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // Each thread has its own client and writes only its own index of statuses; join() comes
      // before any read.
      threads.emplace_back([&, i] {
        HttpClient client(baseUrl());
        statuses[i] = static_cast<int>(client.postJson("/api/v1/auth/register/tenant", bodies[i]).status);
      });
    }
    for (auto& t : threads) t.join();
    // shared is already lowercase, so lower() on both columns counts every case variant, and
    // exactly one row must hold the text.
    EXPECT_EQ(count("users WHERE lower(username) = '" + shared + "' OR lower(email) = '" + shared + "'"), 1)
        << statuses[0] << " " << statuses[1];
    // Adding the two bools counts the 201 answers; exactly one registration may succeed.
    EXPECT_EQ((statuses[0] == 201) + (statuses[1] == 201), 1) << statuses[0] << " " << statuses[1];
  }
}

// ---- the failed-login limit --------------------------------------------------

TEST_F(HostileInputApi, NoSpellingOfAnIdentifierEscapesTheFailedLoginLimit) {
  const Uuid company = insertCompany("Limite");
  insertUser(company, "spelt", "spelt@example.com");
  auto login = [&](const std::string& identifier, const std::string& password) {
    return http.postJson("/api/v1/auth/login",
                         R"({"email":)" + quoted(identifier) + R"(,"password":")" + password + R"("})");
  };
  // Ten failures spread over the account's user name and its e-mail: one
  // count, whichever identifier reached it.
  for (int i = 0; i < 10; ++i) {
    // Even i uses the e-mail and odd i the username, giving five failures each, all 401 before the
    // limit applies.
    HttpResponse r = login(i % 2 ? "spelt" : "spelt@example.com", "wrong");
    ASSERT_EQ(r.status, 401) << i << " " << r.body;
  }
  // After the ten failures, the right password gets 429 through either identifier, so both feed
  // one counter.
  for (const std::string& s : {"spelt"s, "spelt@example.com"s}) {
    EXPECT_EQ(login(s, "pw").status, 429) << s;
  }
  // Spellings that reach no account open nothing, whatever the password.
  for (const std::string& s : {"SPELT@example.com"s, "Spelt"s, "spelt@example.com "s}) {
    // These spellings get 401 and not 429, even with the right password, so they neither match the
    // account nor share its lock.
    EXPECT_EQ(login(s, "pw").status, 401) << s;
  }
  // A NUL-carrying variant never reaches the lookup.
  HttpResponse nul = login("spelt@example.com\0"s + "1", "pw");
  EXPECT_EQ(nul.status, 400) << nul.body;
}

// ---- log lines ---------------------------------------------------------------

TEST_F(HostileInputApi, AClientCannotStartALogLine) {
  const Uuid company = insertCompany("Log");
  insertUser(company, "logger", "logger@example.com");
  const std::string login = logIn("logger@example.com");
  ASSERT_FALSE(login.empty());
  // The forged text looks like the start of a log line; the test checks that it never appears
  // right after a real newline.
  const std::string forged = "2026/01/01 00:00:00 \xF0\x9F\x93\xA7 [EMAIL] To: Seller <x>";
  // Only log output written after this offset is examined.
  const size_t from = api().logSize();
  // The role value carries encoded newline, CR, NUL and DEL bytes; the listing itself still
  // succeeds.
  HttpResponse r = http.get(
      "/api/v1/orders?role=x%0A2026/01/01%2000:00:00%20%F0%9F%93%A7%20%5BEMAIL%5D%20To:%20Seller%20%3Cx%3E%0D%00%7F",
      bearerOf(login));
  EXPECT_EQ(r.status, 200) << r.body;
  // No token is sent, so the answer is 401, but the request line is still logged with the encoded
  // newline and NUL in the path.
  HttpResponse path = http.get("/api/v1/users/x%0A2026/01/01%2000:00:00%20GET%20/x%00");
  EXPECT_EQ(path.status, 401);
  // Waits up to five seconds, starting at the offset, for the second request's log line, so both
  // requests have been written.
  ASSERT_TRUE(api().waitForLog("GET /api/v1/users/x", std::chrono::seconds(5), from));
  const std::string log = api().log().substr(from);
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  // The control bytes must be logged as \n, \r, \x00 and \x7f escapes, while the multi-byte UTF-8
  // is kept as sent.
  EXPECT_NE(log.find("Role query param: 'x\\n2026/01/01 00:00:00 \xF0\x9F\x93\xA7 [EMAIL] To: Seller <x>\\r\\x00\\x7f'"),
            std::string::npos)
      << log;
  // The path is logged with the same escapes, and the space after \x00 is the rest of the line.
  EXPECT_NE(log.find("GET /api/v1/users/x\\n2026/01/01 00:00:00 GET /x\\x00 "), std::string::npos) << log;
  // Text without control characters is written as it stands.
  EXPECT_NE(log.find("[ListOrders] URL: /api/v1/orders?role=x%0A2026"), std::string::npos) << log;
}

// The same kind of checks against the program started by startLegacy(), which runs once before
// this suite's tests.
class LegacyHostileInputApi : public ApiFixture {
 public:
  static void SetUpTestSuite() { startLegacy(); }
};

// This body has no username, and the NUL role must still be refused with the same message.
TEST_F(LegacyHostileInputApi, RegistrationWithANulRoleIsRefusedAndNothingIsStored) {
  HttpResponse r = http.postJson("/api/v1/auth/register",
                                 R"({"role":"admin\u0000","name":"N","email":"legacy-nul@example.com","password":"pw",
                                     "company":{"cnpj":"legacy-nul","corporate_name":"X"}})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(errorOf(r), kNulRefused);
  // scalar returns text, so the count is compared as "0".
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM companies WHERE cnpj = 'legacy-nul'"), "0");
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM users WHERE email LIKE 'legacy-nul%'"), "0");

  // Undecodable query text is refused here too, with 400.
  HttpResponse q = http.get("/api/v1/companies?search=%ED%A0%80");
  EXPECT_EQ(q.status, 400) << q.body;
}

}  // namespace
}  // namespace kestrova::testing
