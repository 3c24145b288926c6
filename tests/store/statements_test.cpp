// The statements made from the records' projections, checked by what they do:
// every column of a record survives a write and a read through the store,
// the named omissions are the only ones, parameters follow the columns, and
// a row that lacks a projected column is refused.
#include "fixture.h"

#include "domain/records.h"
#include "postgres/common.h"
#include "postgres/statements.h"

namespace kestrova::postgres::testing {
namespace {

// Every column but the timestamps, which the store sets and which come back
// in the server's zone: compared as instants apart.
const auto kTenantValues = Projection<domain::Tenant>::allBut({"created_at", "updated_at"});
const auto kUserValues = Projection<domain::User>::allBut({"created_at", "updated_at"});
const auto kProductValues = Projection<domain::Product>::allBut({"created_at", "updated_at"});

// An instant as the column keeps it.
std::int64_t micros(const Timestamp& t) { return t.unixNanos() / 1000; }

class StatementsTest : public StoreTest {
 protected:
  void SetUp() override { openDatabase("statements"); }

  domain::Tenant company() {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = "11.222.333/0001-44";
    t.CorporateName = "Drogaria Exemplo";
    t.Category = "distribuidora";
    t.LicenseNumber = "L1";
    t.IsVerified = true;
    t.Latitude = -8.05;
    t.Longitude = -34.9;
    t.City = "Recife";
    t.State = "PE";
    t.Phone = "+55 81 5555-0000";
    t.OperatingHours = "08-22";
    t.Is24Hours = true;
    return t;
  }
};

TEST_F(StatementsTest, EveryCompanyAndUserColumnRoundTrips) {
  domain::Tenant t = company();
  ASSERT_EQ(errorText(accounts->CreateCompany(ctx, t)), "<ok>");
  auto got = accounts->GetCompany(ctx, t.ID);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(columnParams(*got, kTenantValues, FieldSet::Current), columnParams(t, kTenantValues, FieldSet::Current));
  EXPECT_EQ(micros(got->CreatedAt), micros(t.CreatedAt));

  // A change writes every changeable column and keeps the creation time.
  t.CNPJ = "99.888.777/0001-66";
  t.CorporateName = "Outra";
  t.Category = "farmacia";
  t.LicenseNumber = "L2";
  t.IsVerified = false;
  t.Latitude = 1.5;
  t.Longitude = 2.5;
  t.City = "Natal";
  t.State = "RN";
  t.Phone = "1";
  t.OperatingHours = "24h";
  t.Is24Hours = false;
  const Timestamp created = t.CreatedAt;
  t.CreatedAt = Timestamp::parseRFC3339("2001-01-01T00:00:00Z").value();
  ASSERT_EQ(errorText(accounts->UpdateCompany(ctx, t)), "<ok>");
  got = accounts->GetCompany(ctx, t.ID);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(columnParams(*got, kTenantValues, FieldSet::Current), columnParams(t, kTenantValues, FieldSet::Current));
  EXPECT_EQ(micros(got->CreatedAt), micros(created));

  domain::User u;
  u.ID = Uuid::v7();
  u.CompanyID = t.ID;
  u.Role = "Seller";
  u.Name = "Ana";
  u.Username = "ana";
  u.Email = "ana@example.com";
  u.EmailVerified = true;
  u.PasswordHash = "$2a$10$hash";  // a column although never part of JSON
  ASSERT_EQ(errorText(accounts->CreateUser(ctx, u)), "<ok>");
  auto user = accounts->GetUserByEmail(ctx, u.Email);
  ASSERT_TRUE(user.ok()) << user.error().message;
  EXPECT_EQ(columnParams(*user, kUserValues, FieldSet::Current), columnParams(u, kUserValues, FieldSet::Current));

  u.Role = "Buyer";
  u.Name = "Ana B";
  u.Username = "anab";
  u.Email = "anab@example.com";
  u.EmailVerified = false;
  u.PasswordHash = "$2a$10$other";
  auto changed = accounts->UpdateUser(ctx, u);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  user = accounts->GetUser(ctx, u.ID);
  ASSERT_TRUE(user.ok()) << user.error().message;
  EXPECT_EQ(columnParams(*user, kUserValues, FieldSet::Current), columnParams(u, kUserValues, FieldSet::Current));
}

TEST_F(StatementsTest, ProductColumnsRoundTripSaveTheNamedOmissions) {
  domain::Tenant seller = company();
  ASSERT_EQ(errorText(accounts->CreateCompany(ctx, seller)), "<ok>");
  domain::Product p;
  p.ID = Uuid::v7();
  p.SellerID = seller.ID;
  p.EANCode = "7891234567890";
  p.Name = "Dipirona";
  p.Description = "500 mg";
  p.Manufacturer = "Lab";
  p.Category = "analgesico";
  p.Subcategory = "oral";
  p.Batch = "B1";
  p.ExpiresAt = Timestamp::parseRFC3339("2030-05-01T00:00:00Z").value();
  p.PriceCents = 1250;
  p.Stock = 7;
  p.Observations = "obs";
  ASSERT_EQ(errorText(catalogue->CreateProduct(ctx, p)), "<ok>");
  EXPECT_FALSE(p.CreatedAt.isZero());  // read back from the insert

  // The list reads every column.
  auto listed = catalogue->ListProducts(ctx, {});
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_TRUE(listed->items && listed->items->size() == 1u);
  EXPECT_EQ(columnParams(listed->items->front(), kProductValues, FieldSet::Current), columnParams(p, kProductValues, FieldSet::Current));
  EXPECT_EQ(listed->items->front().UpdatedAt, p.UpdatedAt);

  // One product is read without its catalogue texts, and only without them.
  auto one = catalogue->GetProduct(ctx, p.ID);
  ASSERT_TRUE(one.ok()) << one.error().message;
  domain::Product want = p;
  want.EANCode = want.Manufacturer = want.Category = want.Subcategory = want.Observations = "";
  EXPECT_EQ(columnParams(*one, kProductValues, FieldSet::Current), columnParams(want, kProductValues, FieldSet::Current));

  // A change sets its columns and leaves the catalogue texts as they are.
  domain::Product change = *one;
  change.Name = "Dipirona Sodica";
  change.Description = "1 g";
  change.Batch = "B2";
  change.ExpiresAt = Timestamp::parseRFC3339("2031-01-02T00:00:00Z").value();
  change.PriceCents = 990;
  change.Stock = 3;
  ASSERT_EQ(errorText(catalogue->UpdateProduct(ctx, change)), "<ok>");
  listed = catalogue->ListProducts(ctx, {});
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  want = change;
  want.EANCode = p.EANCode;
  want.Manufacturer = p.Manufacturer;
  want.Category = p.Category;
  want.Subcategory = p.Subcategory;
  want.Observations = p.Observations;
  EXPECT_EQ(columnParams(listed->items->front(), kProductValues, FieldSet::Current), columnParams(want, kProductValues, FieldSet::Current));
  EXPECT_EQ(listed->items->front().UpdatedAt, change.UpdatedAt);

  // A stock adjustment writes its own row with every column.
  auto item = catalogue->AdjustInventory(ctx, p.ID, -2, "loss");
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ(item->Quantity, 1);
  EXPECT_EQ(scalar("SELECT product_id::text || ' ' || delta || ' ' || reason || ' ' || (created_at IS NOT NULL) "
                   "FROM inventory_adjustments"),
            p.ID.str() + " -2 loss true");
}

TEST_F(StatementsTest, ARowWithoutAProjectedColumnIsRefusedByName) {
  const std::string id = "0190a5e0-0000-7000-8000-000000000001";
  const std::string partial = "SELECT '" + id + "'::uuid AS id, 'Dipirona' AS name";

  auto missing = scanOne(db->exec(ctx, partial, {}), kProduct, FieldSet::Current);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing column seller_id");

  // A projection of just those columns reads them and leaves the rest.
  const auto idAndName = Projection<domain::Product>::only({"name", "id"});
  EXPECT_EQ(idAndName.list(FieldSet::Current), "id, name");
  auto read = scanOne(db->exec(ctx, partial, {}), idAndName, FieldSet::Current);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->ID.str(), id);
  EXPECT_EQ(read->Name, "Dipirona");
  EXPECT_EQ(read->SellerID, Uuid{});

  // The columns of a nested record count as the record's own.
  // (One row of nulls: no order joins.)
  const std::string nullOrder = " FROM (SELECT 1 AS one) AS x LEFT JOIN orders ON false";
  auto order = scanOne(db->exec(ctx, "SELECT " + kOrder.list(FieldSet::Current) + nullOrder, {}), kOrder, FieldSet::Current);
  ASSERT_TRUE(order.ok()) << order.error().message;
  EXPECT_EQ(order->Shipping.City, "");
  auto noCity = scanOne(db->exec(ctx, "SELECT id, shipping_street" + nullOrder, {}),
                        Projection<domain::Order>::only({"id", "shipping_city"}), FieldSet::Current);
  ASSERT_FALSE(noCity.ok());
  EXPECT_EQ(noCity.error().message, "missing column shipping_city");
}

// Values are read from libpq's result by row and column: each row its own,
// NULL as the empty value, and an unreadable value refused with its column's name.
TEST_F(StatementsTest, RowsAreReadValueByValueAndRefusalsNameTheColumn) {
  const std::string a = "0190a5e0-0000-7000-8000-00000000000a", b = "0190a5e0-0000-7000-8000-00000000000b";
  auto rows = scanAll(db->exec(ctx, "SELECT * FROM (VALUES ('" + a + "'::uuid, 'Drogaria', true, -23.5), "
                                    "('" + b + "'::uuid, NULL, NULL, NULL)) "
                                    "AS v(id, corporate_name, is_verified, latitude) ORDER BY id", {}).value(),
                      Projection<domain::Tenant>::only({"id", "corporate_name", "is_verified", "latitude"}),
                      FieldSet::Current);
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].ID.str(), a);
  EXPECT_EQ((*rows)[0].CorporateName, "Drogaria");
  EXPECT_TRUE((*rows)[0].IsVerified);
  EXPECT_EQ((*rows)[0].Latitude, -23.5);
  EXPECT_EQ((*rows)[1].ID.str(), b);
  EXPECT_EQ((*rows)[1].CorporateName, "");
  EXPECT_FALSE((*rows)[1].IsVerified);
  EXPECT_EQ((*rows)[1].Latitude, 0);

  // Columns in another order than the record's are found by name all the same.
  auto reversed = scanOne(db->exec(ctx, "SELECT -23.5 AS latitude, true AS is_verified, 'Drogaria' AS corporate_name, '" +
                                            a + "'::uuid AS id", {}),
                          Projection<domain::Tenant>::only({"id", "corporate_name", "is_verified", "latitude"}),
                          FieldSet::Current);
  ASSERT_TRUE(reversed.ok()) << reversed.error().message;
  EXPECT_EQ(reversed->ID.str(), a);
  EXPECT_EQ(reversed->CorporateName, "Drogaria");
  EXPECT_TRUE(reversed->IsVerified);
  EXPECT_EQ(reversed->Latitude, -23.5);

  const struct {
    const char* select;
    const char* column;
    const char* message;
  } refused[] = {
      {"'x'::text AS id", "id", "cannot scan column id: invalid UUID \"x\""},
      {"'yes'::text AS is_verified", "is_verified", "cannot scan column is_verified: invalid boolean \"yes\""},
      {"'north'::text AS latitude", "latitude", "cannot scan column latitude: invalid number \"north\""},
  };
  for (const auto& c : refused) {
    auto r = scanOne(db->exec(ctx, std::string("SELECT 1 AS one, ") + c.select, {}),
                     Projection<domain::Tenant>::only({c.column}), FieldSet::Current);
    ASSERT_FALSE(r.ok()) << c.select;
    EXPECT_EQ(r.error().message, c.message);
  }
  auto stock = scanOne(db->exec(ctx, "SELECT 1 AS one, '7.5'::text AS stock", {}),
                       Projection<domain::Product>::only({"stock"}), FieldSet::Current);
  ASSERT_FALSE(stock.ok());
  EXPECT_EQ(stock.error().message, "cannot scan column stock: invalid integer \"7.5\"");
}

TEST(Statements, ParametersFollowTheColumnsWithDatesAsCalendarDays) {
  domain::Product p;
  p.ID = *Uuid::parse("0190a5e0-0000-7000-8000-000000000001");
  p.SellerID = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c1");
  p.Name = "Dipirona";
  p.ExpiresAt = *Timestamp::parseRFC3339("2026-05-01T23:30:00-03:00");
  p.PriceCents = 1250;
  p.Stock = -3;
  const Params params = columnParams(p, kProductChange, FieldSet::Current);
  const Params want = {p.SellerID.str(), "Dipirona", "", "", "2026-05-01", "1250", "-3"};
  EXPECT_EQ(params, want);
  ASSERT_EQ(columnParams(p, kProductInsert, FieldSet::Current).size(), 13u);
  EXPECT_EQ(columnParams(p, kProductInsert, FieldSet::Current)[0], p.ID.str());

  // The lines of orders and carts keep their expiry as a date too.
  domain::OrderItem line;
  line.ExpiresAt = p.ExpiresAt;
  EXPECT_EQ(columnParams(line, kOrderItem, FieldSet::Current).back(), "2026-05-01");

  // An order binds its shipping address in its place.
  domain::Order o;
  o.PaymentMethod = "pix";
  o.Shipping.RecipientName = "Ana";
  o.Shipping.Country = "BR";
  const Params order = columnParams(o, kOrder, FieldSet::Current);
  ASSERT_EQ(order.size(), kOrder.columns(FieldSet::Current).size());
  EXPECT_EQ(order[5], "pix");
  EXPECT_EQ(order[6], "Ana");
  EXPECT_EQ(order[14], "BR");
}

}  // namespace
}  // namespace kestrova::postgres::testing
