// Company and user routes against the real program and database: who may
// change what, every answer's status and message, paging and filters.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

// An access token; no company claim when `company` is absent.
std::string token(const std::string& role, std::optional<Uuid> company) {
  // The subject is a fresh random UUID each call, so the token never names a stored user and the
  // routes below can act only on its role and company claims.
  boost::json::object c{{"sub", Uuid::v7().str()}, {"role", role}};
  if (company) c["company_id"] = company->str();
  return mintToken(c);
}

Headers auth(const std::string& tok) { return {{"Authorization", "Bearer " + tok}}; }

// Returns a null value when the body does not parse, so callers must check the type before calling
// as_object.
boost::json::value bodyOf(const HttpResponse& r) {
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  return ec ? boost::json::value() : v;
}

std::string errorOf(const HttpResponse& r) {
  auto v = bodyOf(r);
  // Only an object with exactly one key named "error" counts; anything else returns the sentinel
  // text, which tests compare against with EXPECT_NE to require a proper error body.
  if (!v.is_object() || v.as_object().size() != 1 || !v.as_object().contains("error")) return "<not an error body>";
  return std::string(v.as_object().at("error").as_string());
}

// A request, the status it must get and its error message ("": any).
struct Answer {
  const char* name;
  // The request is held as a callable so that it runs inside its case's SCOPED_TRACE and any
  // failure is reported with the case name.
  std::function<HttpResponse()> call;
  long status;
  std::string error;
};

void expectAnswers(const std::vector<Answer>& cases) {
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpResponse r = tc.call();
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (!tc.error.empty()) {
      // An empty expected message skips this check, so only the status is compared.
      EXPECT_EQ(errorOf(r), tc.error);
    }
  }
}

class AccountsResourcesApi : public ApiFixture {
 protected:
  static Uuid insertCompany(const std::string& name, const std::string& category = "farmacia",
                            const std::string& cnpj = "") {
    // Digits only, so that no generated number matches a text search by chance.
    static long long counter = 0;
    // The counter is static and shared by every test in the binary, so each generated number is
    // unique, e.g. the first call gives "10000000000001" and the second "10000000000002".
    const std::string number = cnpj.empty() ? std::to_string(10'000'000'000'000LL + ++counter) : cnpj;
    return *Uuid::parse(seed().company({.cnpj = number, .name = name, .license = "L", .category = category}));
  }

  static Uuid insertUser(const Uuid& company, const std::string& username, const std::string& role = "Seller") {
    // The e-mail is the username plus "@example.com", so a username must be unique across all
    // tests for the insert to succeed.
    return *Uuid::parse(seed().user({.company = company.str(),
                                     .role = role,
                                     .username = username,
                                     .email = username + "@example.com",
                                     .passwordHash = cheapPasswordHash()}));
  }

  static std::string column(const std::string& table, const Uuid& id, const std::string& col) {
    auto v = PgCluster::scalar(databaseUrl(), "SELECT " + col + " FROM " + table + " WHERE id = '" + id.str() + "'");
    // A null optional from the query becomes the text "<null>", so comparisons against ""
    // distinguish an empty field from a missing value.
    return v ? *v : "<null>";
  }
  static bool exists(const std::string& table, const Uuid& id) {
    // Compares the count as text, so the result is true only when exactly one row has the id.
    return *PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM " + table + " WHERE id = '" + id.str() + "'") ==
           "1";
  }
};

// ---- who may change a company ---------------------------------------------------

TEST_F(AccountsResourcesApi, CompanyChangesAreForMembersAndAdministrators) {
  enum class Caller { Anonymous, Member, OtherMember, Administrator, LowerCaseAdmin };
  enum class Action { Patch, PatchVerified, Delete };
  struct Case {
    Caller caller;
    Action action;
    long status;
  };
  // Anonymous callers always get 401; a member of another company always gets 403; a member may
  // patch and delete but not set is_verified; an administrator may do all three, with or without a
  // company claim and in any letter case.
  const std::vector<Case> cases = {
      {Caller::Anonymous, Action::Patch, 401},          {Caller::Anonymous, Action::PatchVerified, 401},
      {Caller::Anonymous, Action::Delete, 401},         {Caller::Member, Action::Patch, 200},
      {Caller::Member, Action::PatchVerified, 403},     {Caller::Member, Action::Delete, 204},
      {Caller::OtherMember, Action::Patch, 403},        {Caller::OtherMember, Action::PatchVerified, 403},
      {Caller::OtherMember, Action::Delete, 403},       {Caller::Administrator, Action::Patch, 200},
      {Caller::Administrator, Action::PatchVerified, 200}, {Caller::Administrator, Action::Delete, 204},
      {Caller::LowerCaseAdmin, Action::PatchVerified, 200},
  };
  // One shared company for the callers whose token points somewhere other than the target.
  const Uuid elsewhere = insertCompany("Elsewhere");
  for (const auto& tc : cases) {
    // Each case gets a fresh target company, so a delete or patch in one case cannot affect the
    // next.
    const Uuid company = insertCompany("Target");
    SCOPED_TRACE(::testing::Message() << "caller " << static_cast<int>(tc.caller) << " action "
                                      << static_cast<int>(tc.action));
    Headers h;
    switch (tc.caller) {
      case Caller::Anonymous: break;
      case Caller::Member: h = auth(token("Seller", company)); break;
      case Caller::OtherMember: h = auth(token("Seller", elsewhere)); break;
      case Caller::Administrator: h = auth(token("Admin", elsewhere)); break;
      case Caller::LowerCaseAdmin: h = auth(token("admin", std::nullopt)); break;
    }
    const std::string path = "/api/v1/companies/" + company.str();
    // Patch changes only the city; PatchVerified also sets is_verified, which is what separates a
    // member's 200 from their 403.
    HttpResponse r = tc.action == Action::Delete ? http.del(path, h)
                     : tc.action == Action::Patch
                         ? http.patchJson(path, R"({"city":"Olinda"})", h)
                         : http.patchJson(path, R"({"city":"Olinda","is_verified":true})", h);
    EXPECT_EQ(r.status, tc.status) << r.body;

    if (tc.status == 401) {

      // 401 answers carry an empty body, unlike the JSON error bodies of 403.
      EXPECT_EQ(r.body, "");

    }
    if (tc.status == 403) {
      EXPECT_NE(errorOf(r), "<not an error body>") << r.body;
    }
    // For any refusal the row must still exist with its seeded values: empty city and is_verified
    // false, even though a member's PatchVerified also asked to change the city.
    if (tc.status >= 400) {  // nothing changed
      EXPECT_TRUE(exists("companies", company));
      EXPECT_EQ(column("companies", company, "city"), "");
      EXPECT_EQ(column("companies", company, "is_verified"), "f");
    } else if (tc.action == Action::Delete) {
      EXPECT_FALSE(exists("companies", company));
    } else {
      EXPECT_EQ(column("companies", company, "city"), "Olinda");
      EXPECT_EQ(column("companies", company, "is_verified"), tc.action == Action::PatchVerified ? "t" : "f");
    }
  }
}

// ---- company routes --------------------------------------------------------------

TEST_F(AccountsResourcesApi, CreateCompanyStoresItUnverified) {
  HttpResponse r = http.postJson("/api/v1/companies",
                                 R"({"cnpj":"create-1","corporate_name":"Nova","category":"distribuidora","city":"Natal"})");
  ASSERT_EQ(r.status, 201) << r.body;
  auto c = bodyOf(r).as_object();
  EXPECT_EQ(c.at("is_verified").as_bool(), false);
  EXPECT_EQ(c.at("category").as_string(), "distribuidora");
  auto id = Uuid::parse(std::string(c.at("id").as_string()));
  ASSERT_TRUE(id.has_value());
  // The high nibble of byte 6 of a UUID is its version, so this requires the new id to be a
  // version-7 UUID.
  EXPECT_EQ(id->bytes[6] >> 4, 7);
  // On creation both timestamps must be the same value.
  EXPECT_EQ(c.at("created_at"), c.at("updated_at"));
  EXPECT_TRUE(exists("companies", *id));

  HttpResponse dup = http.postJson("/api/v1/companies", R"({"cnpj":"create-1","corporate_name":"Outra"})");
  // A duplicate CNPJ gets 500, and the error text must contain the name of the database's unique
  // constraint.
  EXPECT_EQ(dup.status, 500);
  EXPECT_NE(errorOf(dup).find("companies_cnpj_key"), std::string::npos) << dup.body;

  HttpResponse phone = http.postJson("/api/v1/companies", R"({"cnpj":"create-2","phone":"81"})");
  EXPECT_EQ(phone.status, 400);
  EXPECT_EQ(errorOf(phone), "json: unknown field \"phone\"");
}

TEST_F(AccountsResourcesApi, ListCompaniesPagesAndFilters) {
  // 22 companies, two more than the default page of 20, so a second page with 2 entries exists.
  for (int i = 0; i < 22; ++i) insertCompany("Lista " + std::to_string(i), "list-cat");
  // The name contains "AB" in upper case, so the search "ab" must match without regard to case.
  const Uuid byName = insertCompany("Drogaria ABacaxi", "list-search");
  // This company matches "ab" only through its CNPJ; "Nada" below matches neither field, giving a
  // total of 2.
  const Uuid byCnpj = insertCompany("Outra", "list-search", "xx-ab-99");
  insertCompany("Nada", "list-search");

  // page_size=0 falls back to the default of 20, which the answer reports.
  HttpResponse r = http.get("/api/v1/companies?category=list-cat&page_size=0");
  ASSERT_EQ(r.status, 200) << r.body;
  auto page = bodyOf(r).as_object();
  EXPECT_EQ(page.at("tenants").as_array().size(), 20u);
  EXPECT_EQ(page.at("total").as_int64(), 22);
  EXPECT_EQ(page.at("page").as_int64(), 1);
  EXPECT_EQ(page.at("page_size").as_int64(), 20);
  // Newest first.
  EXPECT_EQ(page.at("tenants").as_array()[0].as_object().at("corporate_name").as_string(), "Lista 21");

  // Page 2 holds what is left after the first 20: 22 - 20 = 2 entries.
  auto second = bodyOf(http.get("/api/v1/companies?category=list-cat&page=2")).as_object();
  EXPECT_EQ(second.at("tenants").as_array().size(), 2u);

  auto found = bodyOf(http.get("/api/v1/companies?category=list-search&search=ab")).as_object();
  ASSERT_EQ(found.at("total").as_int64(), 2) << boost::json::serialize(found);
  std::vector<std::string> ids;
  for (const auto& t : found.at("tenants").as_array()) ids.emplace_back(t.as_object().at("id").as_string());
  // byCnpj was inserted after byName, so newest first puts it ahead.
  EXPECT_EQ(ids, (std::vector<std::string>{byCnpj.str(), byName.str()}));

  HttpResponse none = http.get("/api/v1/companies?category=no-such-category");
  // With no matches the list is serialized as null, not as an empty array.
  EXPECT_EQ(none.body, "{\"tenants\":null,\"total\":0,\"page\":1,\"page_size\":20}\n");

  // Page numbers and sizes are 64-bit: beyond 2^31-1 they stand as given.
  auto wide = bodyOf(http.get("/api/v1/companies?category=list-cat&page_size=3000000000")).as_object();
  EXPECT_EQ(wide.at("page_size").as_int64(), 3000000000);
  // A page size above 2^31-1 still returns all 22 rows in one page.
  EXPECT_EQ(wide.at("tenants").as_array().size(), 22u);
  HttpResponse far = http.get("/api/v1/companies?category=list-cat&page=3000000000&page_size=2");
  // Page 3000000000 of size 2 is far past the 22 rows, so the list is null while the total still
  // counts all matches.
  EXPECT_EQ(far.body, "{\"tenants\":null,\"total\":22,\"page\":3000000000,\"page_size\":2}\n");
}

TEST_F(AccountsResourcesApi, ReadChangeVerifyAndDeleteCompanies) {
  const Uuid company = insertCompany("Central");
  // Sets an old updated_at so that a later patch can be seen to move it.
  sql("UPDATE companies SET city = 'Recife', updated_at = '2024-01-01T00:00:00Z' WHERE id = '" + company.str() + "'");
  // The user makes the company undeletable, which the "delete with a user" case relies on.
  insertUser(company, "central-user");
  const Uuid unknown = Uuid::v7();
  const Headers admin = auth(token("Admin", std::nullopt));
  const std::string path = "/api/v1/companies/" + company.str();

  // An id that is not a UUID gives "missing resource id"; an unknown id gives 404 on get and
  // patch, but 400 "company not found" on delete and 500 on verify; a token without a company
  // claim cannot use /companies/me.
  expectAnswers({
      {"get abc", [&] { return http.get("/api/v1/companies/abc"); }, 400, "missing resource id"},
      {"get unknown", [&] { return http.get("/api/v1/companies/" + unknown.str()); }, 404, "sql: no rows in result set"},
      {"patch unknown", [&] { return http.patchJson("/api/v1/companies/" + unknown.str(), "{}", admin); }, 404,
       "sql: no rows in result set"},
      {"patch bad body", [&] { return http.patchJson(path, R"({"city":1})", admin); }, 400, ""},
      {"delete with a user", [&] { return http.del(path, admin); }, 400, "company has related users"},
      {"delete unknown", [&] { return http.del("/api/v1/companies/" + unknown.str(), admin); }, 400,
       "company not found"},
      {"verify unknown", [&] { return http.request("PATCH", "/api/v1/companies/" + unknown.str() + "/verify", "", admin); },
       500, "sql: no rows in result set"},
      {"my company without a company", [&] { return http.get("/api/v1/companies/me", admin); }, 400,
       "missing company context"},
      {"my company without a token", [&] { return http.get("/api/v1/companies/me"); }, 401, ""},
  });

  // An empty object moves only updated_at; an empty text empties the field.
  HttpResponse same = http.patchJson(path, "{}", admin);
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(bodyOf(same).as_object().at("city").as_string(), "Recife");
  EXPECT_NE(bodyOf(same).as_object().at("updated_at").as_string(), "2024-01-01T00:00:00Z");
  // The upper-case key CORPORATE_NAME is still matched to corporate_name, and an explicit empty
  // string clears city instead of being skipped.
  HttpResponse emptied = http.patchJson(path, R"({"city":"","CORPORATE_NAME":"Central II"})", admin);
  ASSERT_EQ(emptied.status, 200) << emptied.body;
  EXPECT_EQ(column("companies", company, "city"), "");
  EXPECT_EQ(column("companies", company, "corporate_name"), "Central II");

  HttpResponse verified = http.request("PATCH", path + "/verify", "", admin);
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_TRUE(bodyOf(verified).as_object().at("is_verified").as_bool());

  // A Customer token with a company claim can read its own company through /me.
  HttpResponse mine = http.get("/api/v1/companies/me", auth(token("Customer", company)));
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(bodyOf(mine).as_object().at("id").as_string(), company.str());
  // Reading a company by id needs no token.
  EXPECT_EQ(http.get(path).status, 200);
}

// ---- users -----------------------------------------------------------------------

TEST_F(AccountsResourcesApi, CreateUserRules) {
  const Uuid mine = insertCompany("Users Mine");
  const Uuid other = insertCompany("Users Other");
  const Headers seller = auth(token("Seller", mine));
  // Builds a complete creation body so each case differs only in company, role or username.
  auto body = [](const Uuid& company, const std::string& role, const std::string& name) {
    return R"({"company_id":")" + company.str() + R"(","role":")" + role + R"(","name":"N","username":")" + name +
           R"(","email":")" + name + R"(@example.com","password":"pw"})";
  };
  struct Case {
    const char* name;
    Headers who;
    std::string body;
    long status;
    std::string error;
  };
  // Covers a seller naming another company, a seller granting the admin role, a seller token
  // without a company, an unknown JSON key and a missing token.
  const std::vector<Case> cases = {
      {"other company", seller, body(other, "Seller", "cu-1"), 403, "seller can only manage their own company users"},
      {"admin role", seller, body(mine, "admin", "cu-2"), 403, ""},
      {"member without company", auth(token("Seller", std::nullopt)), body(mine, "Seller", "cu-3"), 400,
       "seller must include X-Company-ID header"},
      {"unknown key", seller, R"({"company_id":")" + mine.str() + R"(","nick":"x"})", 400,
       "json: unknown field \"nick\""},
      {"no token", {}, body(mine, "Seller", "cu-4"), 401, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpResponse r = http.postJson("/api/v1/users", tc.body, tc.who);
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.status == 403) {
      EXPECT_NE(errorOf(r), "<not an error body>");
    }
    if (!tc.error.empty()) {
      EXPECT_EQ(errorOf(r), tc.error);
    }
  }
  // None of the refused requests may have created a user, whatever their status.
  EXPECT_EQ(*PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM users WHERE username LIKE 'cu-%'"), "0");

  HttpResponse ok = http.postJson("/api/v1/users", body(mine, "Seller", "cu-ok"), seller);
  ASSERT_EQ(ok.status, 201) << ok.body;
  // No field named or containing "password" may appear in the answer.
  EXPECT_EQ(ok.body.find("password"), std::string::npos) << ok.body;
  auto u = bodyOf(ok).as_object();
  EXPECT_EQ(u.at("company_id").as_string(), mine.str());
  EXPECT_EQ(u.at("email_verified").as_bool(), false);
  // The password was hashed with bcrypt cost 10.
  EXPECT_EQ(column("users", *Uuid::parse(std::string(u.at("id").as_string())), "substr(password_hash, 1, 7)"),
            "$2a$10$");

  HttpResponse taken = http.postJson("/api/v1/users", body(mine, "Seller", "cu-ok"), seller);
  // Reusing a username gives 500, not a 4xx.
  EXPECT_EQ(taken.status, 500);
}

TEST_F(AccountsResourcesApi, ListUsersKeepsMembersToTheirCompany) {
  const Uuid a = insertCompany("List A");
  const Uuid b = insertCompany("List B");
  const Uuid a1 = insertUser(a, "la-1");
  const Uuid a2 = insertUser(a, "la-2");
  insertUser(b, "lb-1");

  auto ids = [](const HttpResponse& r) {
    std::vector<std::string> out;
    auto v = bodyOf(r);
    if (!v.is_object() || !v.as_object().at("users").is_array()) return out;
    for (const auto& u : v.as_object().at("users").as_array()) out.emplace_back(u.as_object().at("id").as_string());
    return out;
  };
  // A member's query parameter is ignored; newest first.
  HttpResponse member = http.get("/api/v1/users?company_id=" + b.str(), auth(token("Customer", a)));
  ASSERT_EQ(member.status, 200) << member.body;
  EXPECT_EQ(ids(member), (std::vector<std::string>{a2.str(), a1.str()}));

  // An administrator's company_id parameter is honoured, even with the role in upper case, giving
  // b's single user.
  HttpResponse admin = http.get("/api/v1/users?company_id=" + b.str(), auth(token("ADMIN", std::nullopt)));
  EXPECT_EQ(ids(admin).size(), 1u);
  HttpResponse all = http.get("/api/v1/users?page_size=1000", auth(token("Admin", std::nullopt)));
  // At least three because the database is shared, so users inserted by other tests are listed
  // too.
  EXPECT_GE(ids(all).size(), 3u);

  HttpResponse emptyCompany =
      http.get("/api/v1/users", auth(token("Seller", insertCompany("List Empty"))));
  // A company with no users gives a null list with total 0 and the default paging.
  EXPECT_EQ(emptyCompany.body, "{\"users\":null,\"total\":0,\"page\":1,\"page_size\":20}\n");

  // A malformed company_id is refused for a seller too, so the parameter is parsed even though a
  // member's value is otherwise ignored.
  for (const auto& who : {token("Admin", std::nullopt), token("Seller", a)}) {
    HttpResponse bad = http.get("/api/v1/users?company_id=xyz", auth(who));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(errorOf(bad), "invalid company_id");
  }
  // A member token without a company claim cannot list users at all.
  HttpResponse noCompany = http.get("/api/v1/users", auth(token("Seller", std::nullopt)));
  EXPECT_EQ(noCompany.status, 400);
  EXPECT_EQ(errorOf(noCompany), "user must have a company associated");
}

TEST_F(AccountsResourcesApi, ReadUpdateAndDeleteUsers) {
  const Uuid a = insertCompany("RUD A");
  const Uuid b = insertCompany("RUD B");
  const Uuid user = insertUser(a, "rud-user");
  const Uuid unknown = Uuid::v7();
  const Headers member = auth(token("Seller", a));
  const Headers stranger = auth(token("Seller", b));
  const Headers admin = auth(token("Admin", std::nullopt));
  const std::string path = "/api/v1/users/" + user.str();

  // Refusals for a stranger differ per route in their messages; a member moving the user to
  // another company or granting Admin is refused with 403.
  expectAnswers({
      {"get without id", [&] { return http.get("/api/v1/users/", admin); }, 400, "missing resource id"},
      {"get unknown", [&] { return http.get("/api/v1/users/" + unknown.str(), admin); }, 404,
       "sql: no rows in result set"},
      {"get by stranger", [&] { return http.get(path, stranger); }, 403, "seller can only view users from their company"},
      {"update by stranger", [&] { return http.putJson(path, R"({"name":"X"})", stranger); }, 403,
       "seller can only update their company users"},
      {"member moves user away", [&] { return http.putJson(path, R"({"company_id":")" + b.str() + R"("})", member); },
       403, ""},
      {"member grants Admin", [&] { return http.putJson(path, R"({"role":"Admin"})", member); }, 403, ""},
      {"update unknown", [&] { return http.putJson("/api/v1/users/" + unknown.str(), "{}", admin); }, 404,
       "sql: no rows in result set"},
      {"delete by stranger", [&] { return http.del(path, stranger); }, 403, "seller can only delete their company users"},
      {"no token", [&] { return http.get(path); }, 401, ""},
  });
  // After the refused updates the user still belongs to company a with role Seller.
  EXPECT_EQ(column("users", user, "company_id"), a.str());
  EXPECT_EQ(column("users", user, "role"), "Seller");

  HttpResponse read = http.get(path, member);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body.find("password"), std::string::npos);
  // The id is parsed and printed again, so this request uses the canonical text form of the same
  // UUID.
  EXPECT_EQ(http.get("/api/v1/users/" + Uuid::parse(user.str())->str(), admin).status, 200);

  // Empty password and null e-mail change nothing but updated_at.
  const std::string hashBefore = column("users", user, "password_hash");
  // An old updated_at lets the next update be detected by its year.
  sql("UPDATE users SET updated_at = '2024-01-01T00:00:00Z' WHERE id = '" + user.str() + "'");
  // An empty password and a null e-mail are both treated as absent, so the hash and the e-mail
  // stay as they were.
  HttpResponse kept = http.putJson(path, R"({"password":"","email":null})", member);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(column("users", user, "password_hash"), hashBefore);
  EXPECT_EQ(column("users", user, "email"), "rud-user@example.com");
  // Only updated_at moved, so its year is no longer 2024.
  EXPECT_NE(column("users", user, "extract(year from updated_at)"), "2024");

  // A new password replaces the old one.
  ASSERT_EQ(http.putJson(path, R"({"password":"fresh-pw","name":"Rui"})", member).status, 200);
  EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"username":"rud-user","password":"fresh-pw"})").status, 200);
  // The old password "pw" no longer works after the change.
  EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"username":"rud-user","password":"pw"})").status, 401);

  EXPECT_EQ(http.del(path, member).status, 204);
  HttpResponse again = http.del(path, member);
  // Deleting an already deleted user gives 404 with the database's no-rows message.
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(errorOf(again), "sql: no rows in result set");
}

}  // namespace
}  // namespace kestrova::testing
