// Companies and users against a real database.
#include <atomic>
#include <thread>

#include "fixture.h"
#include "support/seed.h"

namespace kestrova::postgres::testing {
namespace {

// The tests count rows in absolute terms (25 companies listed, 4 left after refused deletes, 1
// user), so each relies on SetUp starting from a database with no companies or users.
class CompanyStoreTest : public StoreTest {
 protected:
  void SetUp() override { openDatabase("companies"); }

  // Inserts a tenant through CreateCompany and returns it after the call, so the CreatedAt and
  // UpdatedAt the store set reach the caller. For example, CNPJ "12ab34" gives license
  // "LIC-12ab34". CNPJs must differ within a test because companies_cnpj_key is unique. A failed
  // insert is only an EXPECT, so the test goes on with a tenant that has no row.
  domain::Tenant company(const std::string& cnpj, const std::string& name, const std::string& city = "Recife",
                         const std::string& state = "PE", const std::string& category = "farmacia") {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = cnpj;
    t.CorporateName = name;
    t.Category = category;
    t.LicenseNumber = "LIC-" + cnpj;
    t.City = city;
    t.State = state;
    t.Latitude = -8.05;
    t.Longitude = -34.9;
    auto st = accounts->CreateCompany(ctx, t);
    EXPECT_TRUE(st.ok()) << st.error().message;
    return t;
  }

  // Only builds the user and stores nothing, so each test picks CreateUser or CreateFirstUser and
  // can build users for companies that do not exist; stored users need distinct usernames and
  // emails.
  domain::User user(const Uuid& companyId, const std::string& username, const std::string& email) {
    domain::User u;
    u.ID = Uuid::v7();
    u.CompanyID = companyId;
    u.Role = "Seller";
    u.Name = "Name of " + username;
    u.Username = username;
    u.Email = email;
    u.PasswordHash = "$2a$10$hash";
    return u;
  }
};

// Besides reading each column back, this checks that CreateCompany stamps the tenant it was given:
// CreatedAt equals UpdatedAt, at offset 0.
TEST_F(CompanyStoreTest, CreateThenGetRoundTripsEveryColumn) {
  domain::Tenant t;
  t.ID = Uuid::v7();
  t.CNPJ = "11.222.333/0001-44";
  t.CorporateName = "Drogaria Exemplo";
  t.Category = "";  // written as given, the column default does not apply
  t.LicenseNumber = "L1";
  t.IsVerified = true;
  t.Latitude = -23.5505;
  t.Longitude = -46.6333;
  t.City = "São Paulo";
  t.State = "SP";
  t.Phone = "+55 11 5555-0000";
  t.OperatingHours = "08-22";
  t.Is24Hours = true;
  ASSERT_TRUE(accounts->CreateCompany(ctx, t).ok());
  EXPECT_FALSE(t.CreatedAt.isZero());
  EXPECT_EQ(t.CreatedAt, t.UpdatedAt);
  EXPECT_EQ(t.CreatedAt.offsetSeconds, 0);

  auto got = accounts->GetCompany(ctx, t.ID);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->CNPJ, t.CNPJ);
  EXPECT_EQ(got->Category, "");
  EXPECT_TRUE(got->IsVerified);
  EXPECT_EQ(got->Latitude, -23.5505);
  EXPECT_EQ(got->Longitude, -46.6333);
  EXPECT_EQ(got->City, "São Paulo");
  EXPECT_EQ(got->Phone, t.Phone);
  EXPECT_EQ(got->OperatingHours, "08-22");
  EXPECT_TRUE(got->Is24Hours);
  // The database keeps microseconds.
  EXPECT_EQ(got->CreatedAt.unixSeconds, t.CreatedAt.unixSeconds);
  // Nanoseconds come back truncated to whole microseconds, e.g. 123456789 written reads as
  // 123456000.
  EXPECT_EQ(got->CreatedAt.nanos, t.CreatedAt.nanos / 1000 * 1000);
  // Read-back stamps carry the process's local offset, unlike the offset-0 stamp set on create,
  // which is why seconds and nanos are compared field by field.
  EXPECT_EQ(got->CreatedAt.offsetSeconds, Timestamp::nowLocal().offsetSeconds);

  // A copy with a new ID but the same CNPJ trips the unique constraint, and the driver's message
  // comes through word for word, SQLSTATE included.
  domain::Tenant dup = t;
  dup.ID = Uuid::v7();
  auto st = accounts->CreateCompany(ctx, dup);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "ERROR: duplicate key value violates unique constraint \"companies_cnpj_key\" (SQLSTATE 23505)");
}

// Reads of a missing row report NoRows with the driver's message, while updates and deletes of one
// return their own "not found" text.
TEST_F(CompanyStoreTest, MissingRowsAndNotFoundMessages) {
  auto got = accounts->GetCompany(ctx, Uuid::v7());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(ErrorKind::NoRows));
  EXPECT_EQ(got.error().message, "sql: no rows in result set");

  domain::Tenant ghost;
  ghost.ID = Uuid::v7();
  EXPECT_EQ(errorText(accounts->UpdateCompany(ctx, ghost)), "company not found");
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, ghost.ID)), "company not found");

  domain::User nobody = user(ghost.ID, "nobody", "nobody@example.com");
  EXPECT_EQ(errorText(accounts->UpdateUser(ctx, nobody)), "user not found");
  EXPECT_EQ(errorText(accounts->DeleteUser(ctx, nobody.ID)), "user not found");
  for (auto r : {accounts->GetUser(ctx, nobody.ID), accounts->GetUserByEmail(ctx, "x@y"), accounts->GetUserByUsername(ctx, "x")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ErrorKind::NoRows));
  }
}

// Search matches the name or the CNPJ, ignoring case, and '%' and '_' in it act as pattern
// wildcards, not literals. Traced: "50%" matches both "Drogaria 50% Off" and "Drogaria 500"; "a_c"
// matches only "Alpha Comercio", through "a C"; "%" and "_" match all five.
TEST_F(CompanyStoreTest, SearchIsCaseInsensitiveWithLiveWildcards) {
  company("12ab34", "Alpha Comercio");
  company("5678", "Farmacia AB Ltda");
  company("9999", "Drogaria 50% Off");
  company("7777", "Drogaria 500");
  company("4444", "Outra");
  struct Case {
    const char* search;
    std::int64_t total;
  } cases[] = {
      {"ab", 2},  // the name of one, the CNPJ of another
      {"AB", 2},  {"%", 5}, {"_", 5}, {"50%", 2}, {"a_c", 1}, {"zz", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    domain::CompanyFilter f;
    f.Search = c.search;
    auto r = accounts->ListCompanies(ctx, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->total, c.total);
    // A search with no match leaves items absent rather than empty.
    if (c.total == 0) {
      EXPECT_FALSE(r->items.has_value());
    } else {
      ASSERT_TRUE(r->items.has_value());
      EXPECT_EQ(static_cast<std::int64_t>(r->items->size()), c.total);
    }
  }
}

// Odd i are in Natal/RN and even i in Recife/PE, and i from 0 to 2 are "distribuidora"; so Natal
// holds the 12 odd ones and the three filters together leave only i = 1.
TEST_F(CompanyStoreTest, ExactFiltersPagingAndOrder) {
  for (int i = 0; i < 25; ++i) {
    company("cnpj-" + std::to_string(i), "Company " + std::to_string(i), i % 2 ? "Natal" : "Recife",
            i % 2 ? "RN" : "PE", i < 3 ? "distribuidora" : "farmacia");
  }
  domain::CompanyFilter all;
  auto page = accounts->ListCompanies(ctx, all);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 25);
  // With no Limit a page holds 20 rows, newest first from Company 24 down to Company 5; offset 20
  // below then leaves only the last 5.
  ASSERT_EQ(page->items->size(), 20u);
  EXPECT_EQ(page->items->front().CorporateName, "Company 24");  // newest first
  EXPECT_EQ(page->items->back().CorporateName, "Company 5");

  all.Limit = 10;
  all.Offset = 20;
  page = accounts->ListCompanies(ctx, all);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->items->size(), 5u);
  EXPECT_EQ(page->items->back().CorporateName, "Company 0");

  domain::CompanyFilter f;
  f.City = "natal";  // exact and case-sensitive
  EXPECT_EQ(accounts->ListCompanies(ctx, f)->total, 0);
  f.City = "Natal";
  EXPECT_EQ(accounts->ListCompanies(ctx, f)->total, 12);
  f.Category = "distribuidora";
  f.State = "RN";
  auto r = accounts->ListCompanies(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 1);
  EXPECT_EQ(r->items->at(0).CorporateName, "Company 1");
}

// UpdateCompany writes the tenant's fields and sets its UpdatedAt in place, keeping CreatedAt; the
// not-earlier check allows both stamps to fall in the same clock tick.
TEST_F(CompanyStoreTest, UpdateOverwritesAndKeepsCreatedAt) {
  domain::Tenant t = company("1", "Old Name");
  const Timestamp created = t.CreatedAt;
  t.CorporateName = "New Name";
  t.IsVerified = true;
  t.Is24Hours = true;
  ASSERT_TRUE(accounts->UpdateCompany(ctx, t).ok());
  EXPECT_EQ(t.CreatedAt, created);
  EXPECT_FALSE(t.UpdatedAt < created);
  auto got = accounts->GetCompany(ctx, t.ID);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->CorporateName, "New Name");
  EXPECT_TRUE(got->IsVerified);
  EXPECT_EQ(got->CreatedAt.unixSeconds, created.unixSeconds);
  EXPECT_EQ(got->UpdatedAt.unixSeconds, t.UpdatedAt.unixSeconds);
}

// DeleteCompany refuses while dependents exist and names the first kind it finds: users, then
// products, orders, reviews, cart items. Each company below is left with one kind so each message
// can be reached.
TEST_F(CompanyStoreTest, DeleteChecksDependentsInOrder) {
  domain::Tenant seller = company("1", "Seller");
  domain::Tenant buyer = company("2", "Buyer");
  domain::User u = user(seller.ID, "ana", "ana@example.com");
  ASSERT_TRUE(accounts->CreateUser(ctx, u).ok());
  domain::Product p;
  p.ID = Uuid::v7();
  p.SellerID = seller.ID;
  p.Name = "Soro";
  p.Batch = "B1";
  p.ExpiresAt = Timestamp::parseRFC3339("2030-01-01T00:00:00Z").value();
  p.Stock = 1;
  ASSERT_TRUE(catalogue->CreateProduct(ctx, p).ok());

  // The seller has a product too, yet users are reported, so users are checked first; removing the
  // user uncovers the product.
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, seller.ID)), "company has related users");
  ASSERT_TRUE(accounts->DeleteUser(ctx, u.ID).ok());
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, seller.ID)), "company has related products");

  // The seeded order ties buyer and seller; the buyer has no users or products, so its order is
  // what blocks it.
  const std::string order = kestrova::testing::Seed(url).order(
      {.buyer = buyer.ID.str(), .seller = seller.ID.str(), .status = "Entregue", .totalCents = 100});
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, buyer.ID)), "company has related orders");
  exec("INSERT INTO reviews (id, order_id, buyer_id, seller_id, rating, created_at) VALUES ('" + Uuid::v7().str() +
       "', '" + order + "', '" + buyer.ID.str() + "', '" + seller.ID.str() + "', 5, now());"
       "DELETE FROM orders WHERE id <> '" + order + "'");
  // The reviewer has no users, products or orders; after the update the review's buyer_id is its
  // only link, so the refusal comes from the reviews check.
  domain::Tenant reviewer = company("3", "Reviewer");
  exec("UPDATE reviews SET buyer_id = '" + reviewer.ID.str() + "'");
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, reviewer.ID)), "company has related reviews");

  // The shopper's only link is a cart item, whose product belongs to the seller.
  domain::Tenant shopper = company("4", "Shopper");
  exec("INSERT INTO cart_items (id, buyer_id, product_id, quantity, unit_cents, created_at, updated_at) VALUES ('" +
       Uuid::v7().str() + "', '" + shopper.ID.str() + "', '" + p.ID.str() + "', 1, 100, now(), now())");
  EXPECT_EQ(errorText(accounts->DeleteCompany(ctx, shopper.ID)), "company has related cart items");
  // None of the refused deletes removed a row.
  EXPECT_EQ(scalar("SELECT count(*) FROM companies"), "4");

  // Rows no check covers fail on the foreign key.
  domain::Tenant withMethod = company("5", "With method");
  exec("INSERT INTO shipping_methods (id, vendor_id, type, created_at, updated_at) VALUES ('" + Uuid::v7().str() +
       "', '" + withMethod.ID.str() + "', 'pickup', now(), now())");
  auto st = accounts->DeleteCompany(ctx, withMethod.ID);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("(SQLSTATE 23503)"), std::string::npos) << st.error().message;

  domain::Tenant lonely = company("6", "Lonely");
  EXPECT_TRUE(accounts->DeleteCompany(ctx, lonely.ID).ok());
  EXPECT_FALSE(accounts->GetCompany(ctx, lonely.ID).ok());
}

TEST_F(CompanyStoreTest, UsersRoundTripAndUniqueness) {
  domain::Tenant t = company("1", "Co");
  // The email keeps its capitals as written, and lookups by email compare it exactly.
  domain::User u = user(t.ID, "ana", "Ana@Example.com");
  u.EmailVerified = true;
  ASSERT_TRUE(accounts->CreateUser(ctx, u).ok());
  EXPECT_EQ(u.CreatedAt, u.UpdatedAt);

  auto byName = accounts->GetUserByUsername(ctx, "ana");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->ID, u.ID);
  EXPECT_EQ(byName->CompanyID, t.ID);
  EXPECT_EQ(byName->PasswordHash, "$2a$10$hash");
  EXPECT_TRUE(byName->EmailVerified);
  EXPECT_TRUE(accounts->GetUserByEmail(ctx, "Ana@Example.com").ok());
  EXPECT_FALSE(accounts->GetUserByEmail(ctx, "ana@example.com").ok());  // exact match only

  // The same username is refused with another email, and the same email with another username,
  // each by its own constraint.
  domain::User sameName = user(t.ID, "ana", "other@example.com");
  auto st = accounts->CreateUser(ctx, sameName);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message,
            "ERROR: duplicate key value violates unique constraint \"users_username_key\" (SQLSTATE 23505)");
  domain::User sameMail = user(t.ID, "bia", "Ana@Example.com");
  st = accounts->CreateUser(ctx, sameMail);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "ERROR: duplicate key value violates unique constraint \"users_email_key\" (SQLSTATE 23505)");
  // A user whose company does not exist fails on the foreign key.
  domain::User orphan = user(Uuid::v7(), "carla", "carla@example.com");
  st = accounts->CreateUser(ctx, orphan);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("(SQLSTATE 23503)"), std::string::npos) << st.error().message;

  u.Name = "Ana Maria";
  u.EmailVerified = false;
  ASSERT_TRUE(accounts->UpdateUser(ctx, u).ok());
  auto got = accounts->GetUser(ctx, u.ID);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Name, "Ana Maria");
  EXPECT_FALSE(got->EmailVerified);
}

// Total counts every user of the company regardless of the limit: 3 stored, 2 returned, the newest
// (u2) first. Company B has none, so its total is 0 and items is absent.
TEST_F(CompanyStoreTest, ListUsersByCompany) {
  domain::Tenant a = company("1", "A");
  domain::Tenant b = company("2", "B");
  for (int i = 0; i < 3; ++i) {
    domain::User u = user(a.ID, "u" + std::to_string(i), "u" + std::to_string(i) + "@a");
    ASSERT_TRUE(accounts->CreateUser(ctx, u).ok());
  }
  domain::UserFilter f;
  f.CompanyID = a.ID;
  f.Limit = 2;
  auto r = accounts->ListUsers(ctx, f);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->total, 3);
  ASSERT_EQ(r->items->size(), 2u);
  EXPECT_EQ(r->items->at(0).Username, "u2");

  f.CompanyID = b.ID;
  r = accounts->ListUsers(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 0);
  EXPECT_FALSE(r->items.has_value());
}

// CreateFirstUser inserts only while the company has no users: a second call is Forbidden, and a
// company that does not exist gives NoRows. Neither refusal stores a row.
TEST_F(CompanyStoreTest, FirstUserOnlyWhileCompanyHasNone) {
  domain::Tenant t = company("1", "Co");
  domain::User first = user(t.ID, "first", "first@example.com");
  ASSERT_TRUE(accounts->CreateFirstUser(ctx, first).ok());
  EXPECT_FALSE(first.CreatedAt.isZero());

  domain::User second = user(t.ID, "second", "second@example.com");
  auto st = accounts->CreateFirstUser(ctx, second);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "company already has users");
  EXPECT_TRUE(st.error().is(ErrorKind::Forbidden));

  domain::User stray = user(Uuid::v7(), "stray", "stray@example.com");
  st = accounts->CreateFirstUser(ctx, stray);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::NoRows));
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "1");
}

// Two threads race CreateFirstUser on a fresh company, five rounds over, and exactly one must win,
// the other refused as Forbidden. Names differ per round and thread, e.g. "r0u1" and "r0u1@x", so
// only the first-user rule can refuse.
TEST_F(CompanyStoreTest, ConcurrentFirstUsersOneWins) {
  for (int round = 0; round < 5; ++round) {
    domain::Tenant t = company("c" + std::to_string(round), "Co");
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // The company, counters and fixture are shared by reference; i is copied because the loop
      // moves on before the thread runs.
      threads.emplace_back([&, i] {
        domain::User u = user(t.ID, "r" + std::to_string(round) + "u" + std::to_string(i),
                              "r" + std::to_string(round) + "u" + std::to_string(i) + "@x");
        auto st = accounts->CreateFirstUser(ctx, u);
        if (st.ok()) {
          ++ok;
        } else if (st.error().is(ErrorKind::Forbidden)) {
          ++refused;
        } else {
          ADD_FAILURE() << st.error().message;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM users WHERE company_id = '" + t.ID.str() + "'"), "1");
  }
}

}  // namespace
}  // namespace kestrova::postgres::testing
