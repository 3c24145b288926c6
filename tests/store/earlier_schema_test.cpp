// The earlier build's store on its own three-migration schema: the
// described statements without the later columns, and the per-method
// shipping settings.
#include "fixture.h"
#include "postgres/shipping_methods.h"

namespace kestrova::postgres::testing {
namespace {

// Runs the stores against the schema at kEarlierSchemaVersion. Migrations are applied only up to
// that version, and all three stores use FieldSet::Earlier, replacing the accounts and catalogue
// stores StoreTest left.
class EarlierSchemaTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("earlier", false);
    auto all = loadMigrations();
    ASSERT_TRUE(all.ok());
    Status st = ApplyMigrations(*db, ctx, migrationsUpTo(*all, kEarlierSchemaVersion));
    ASSERT_TRUE(st.ok()) << errorText(st);
    accounts = std::make_unique<PgAccountStore>(db, FieldSet::Earlier);
    catalogue = std::make_unique<PgCatalogueStore>(db, FieldSet::Earlier);
    methods = std::make_unique<PgShippingMethodStore>(db, FieldSet::Earlier);
  }

  // The CNPJ is taken from the fresh ID so each call gets a unique one; Phone is set although the
  // earlier schema has no column for it.
  domain::Tenant company() {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = t.ID.str();
    t.CorporateName = "Farmacia";
    t.LicenseNumber = "LIC";
    t.Phone = "not stored";
    Status st = accounts->CreateCompany(ctx, t);
    EXPECT_TRUE(st.ok()) << errorText(st);
    return t;
  }

  // Only builds the method; UpsertShippingMethods stores it.
  domain::ShippingMethod method(const Uuid& vendor, const std::string& type, int minutes) {
    domain::ShippingMethod m;
    m.ID = Uuid::v7();
    m.VendorID = vendor;
    m.Type = type;
    m.Active = true;
    m.PreparationMinutes = minutes;
    return m;
  }

  std::unique_ptr<PgShippingMethodStore> methods;
};

// Fields without a column in the earlier schema (Phone, Username, EANCode) are dropped on write
// and read back empty, while the other fields round-trip.
TEST_F(EarlierSchemaTest, ThreeMigrationsAndTheirColumnsOnly) {
  EXPECT_EQ(scalar("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations"), "1,2,3");
  // The users table lacks username and email_verified here, so any statement naming them would
  // fail on this schema.
  EXPECT_EQ(scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'users' AND "
                   "column_name IN ('username', 'email_verified')"),
            "0");

  domain::Tenant t = company();
  t.City = "Natal";
  ASSERT_TRUE(accounts->UpdateCompany(ctx, t).ok());
  auto read = accounts->GetCompany(ctx, t.ID);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->City, "Natal");
  EXPECT_EQ(read->Phone, "");

  domain::User u;
  u.ID = Uuid::v7();
  u.CompanyID = t.ID;
  u.Role = "Seller";
  u.Name = "Ana";
  u.Username = "not stored";
  u.Email = "ana@example.com";
  u.PasswordHash = "h";
  ASSERT_TRUE(accounts->CreateUser(ctx, u).ok());
  u.Name = "Ana Maria";
  ASSERT_TRUE(accounts->UpdateUser(ctx, u).ok());
  auto byEmail = accounts->GetUserByEmail(ctx, "ana@example.com");
  ASSERT_TRUE(byEmail.ok()) << byEmail.error().message;
  EXPECT_EQ(byEmail->Name, "Ana Maria");
  EXPECT_EQ(byEmail->Username, "");
  auto users = accounts->ListUsers(ctx, domain::UserFilter{t.ID, 10, 0});
  ASSERT_TRUE(users.ok()) << users.error().message;
  EXPECT_EQ(users->total, 1);

  domain::Product p;
  p.ID = Uuid::v7();
  p.SellerID = t.ID;
  p.Name = "Dipirona";
  p.Batch = "L1";
  p.ExpiresAt = Timestamp::fromUnix(1767225600, 0);
  p.PriceCents = 1000;
  p.Stock = 3;
  p.EANCode = "not stored";
  ASSERT_TRUE(catalogue->CreateProduct(ctx, p).ok());
  auto products = catalogue->ListProducts(ctx, domain::ProductFilter{});
  ASSERT_TRUE(products.ok()) << products.error().message;
  ASSERT_TRUE(products->items && products->items->size() == 1);
  EXPECT_EQ((*products->items)[0].Name, "Dipirona");
}

// Methods are keyed by vendor and type and listed in type order, so "own_delivery" comes before
// "pickup". A vendor with none yields success with an empty optional, not an error.
TEST_F(EarlierSchemaTest, MethodsAreUpsertedByVendorAndTypeAndReadInTypeOrder) {
  const domain::Tenant vendor = company();
  auto none = methods->GetShippingMethodsByVendor(ctx, vendor.ID);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  std::vector<domain::ShippingMethod> first{method(vendor.ID, "pickup", 10), method(vendor.ID, "own_delivery", 20)};
  first[1].FreeShippingThresholdCents = 5000;
  ASSERT_TRUE(methods->UpsertShippingMethods(ctx, first).ok());
  std::vector<domain::ShippingMethod> second{method(vendor.ID, "pickup", 15)};
  // The second call names only pickup: it updates that row's minutes and leaves own_delivery, with
  // its threshold of 5000, untouched.
  ASSERT_TRUE(methods->UpsertShippingMethods(ctx, second).ok());

  auto stored = methods->GetShippingMethodsByVendor(ctx, vendor.ID);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const auto& list = **stored;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Type, "own_delivery");
  EXPECT_EQ(list[0].FreeShippingThresholdCents, 5000);
  EXPECT_EQ(list[1].Type, "pickup");
  EXPECT_EQ(list[1].PreparationMinutes, 15);
  // The existing row kept its id and created_at.
  EXPECT_EQ(list[1].ID, first[0].ID);
  EXPECT_EQ(list[1].CreatedAt.unixSeconds, first[0].CreatedAt.unixSeconds);
  EXPECT_EQ(list[1].CreatedAt.nanos, first[0].CreatedAt.nanos);

  // A failing method rolls back the whole call.
  std::vector<domain::ShippingMethod> failing{method(vendor.ID, "third_party_delivery", 1),
                                              method(Uuid::v7(), "pickup", 1)};
  // The second method's vendor is a random ID with no company, so it fails; the
  // third_party_delivery row written before it is undone too, leaving the count at 2.
  EXPECT_FALSE(methods->UpsertShippingMethods(ctx, failing).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM shipping_methods"), "2");
}

}  // namespace
}  // namespace kestrova::postgres::testing
