// Vendors' shipping settings against a real database: the absent row, the
// upsert that keeps the stored creation time, and the nullable threshold.
#include "fixture.h"
#include "postgres/shipping.h"
#include "support/seed.h"

namespace kestrova::postgres::testing {
namespace {

// Fixture for the shipping tests: each test opens the database named "shipping" and builds a
// PgShippingStore on it, so every test starts from its own data.
class ShippingStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("shipping");
    store = std::make_unique<PgShippingStore>(db);
  }

  // Builds a record for whatever vendor holds when it is called, so reassigning vendor changes
  // later records. Only the free-shipping threshold comes from the argument; every other field is
  // a fixed value that the tests compare after reading back.
  domain::ShippingSettings settings(std::optional<std::int64_t> threshold) {
    domain::ShippingSettings s;
    s.VendorID = vendor;
    s.Active = true;
    s.MaxRadiusKm = 12.5;
    s.PricePerKmCents = 150;
    s.MinFeeCents = 500;
    s.FreeShippingThresholdCents = threshold;
    s.PickupActive = true;
    s.PickupAddress = "Rua A, 100";
    s.PickupHours = "8h-18h";
    s.Latitude = -8.05;
    s.Longitude = -34.9;
    return s;
  }

  std::unique_ptr<PgShippingStore> store;
  // Google Test builds a new fixture for each test, so this id is fresh every time and has no
  // settings row until an upsert writes one.
  Uuid vendor = Uuid::v7();
};

TEST_F(ShippingStoreTest, AVendorWithoutSettingsReadsAbsent) {
  // A vendor without a row is a successful read that holds an empty optional, not an error.
  auto got = store->GetShippingSettings(ctx, vendor);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_FALSE(got->has_value());
}

TEST_F(ShippingStoreTest, UpsertStoresEveryFieldAndKeepsTheFirstCreationTime) {
  domain::ShippingSettings first = settings(std::nullopt);
  const Timestamp before = Timestamp::nowUTC();
  ASSERT_TRUE(store->UpsertShippingSettings(ctx, first).ok());
  // The upsert fills CreatedAt and UpdatedAt on the caller's record. The lower bound allows 1000
  // ns below the instant taken before the call.
  EXPECT_FALSE(first.CreatedAt < before.addNanos(-1000));
  // On a first insert both times are the same instant.
  EXPECT_EQ(first.CreatedAt, first.UpdatedAt);

  auto got = store->GetShippingSettings(ctx, vendor);
  ASSERT_TRUE(got.ok() && got->has_value());
  const domain::ShippingSettings& row = **got;
  EXPECT_EQ(row.VendorID, vendor);
  EXPECT_TRUE(row.Active);
  EXPECT_EQ(row.MaxRadiusKm, 12.5);
  EXPECT_EQ(row.PricePerKmCents, 150);
  EXPECT_EQ(row.MinFeeCents, 500);
  EXPECT_FALSE(row.FreeShippingThresholdCents.has_value());
  EXPECT_TRUE(row.PickupActive);
  EXPECT_EQ(row.PickupAddress, "Rua A, 100");
  EXPECT_EQ(row.PickupHours, "8h-18h");
  EXPECT_EQ(row.Latitude, -8.05);
  EXPECT_EQ(row.Longitude, -34.9);
  EXPECT_EQ(row.CreatedAt, first.CreatedAt);  // the record carries what was stored
  EXPECT_EQ(row.UpdatedAt, first.UpdatedAt);

  // An hour later the row is overwritten; its creation time stays.
  exec("UPDATE shipping_settings SET created_at = created_at - interval '1 hour', "
       "updated_at = updated_at - interval '1 hour'");
  // The creation time the row should keep is first.CreatedAt moved back one hour. That is
  // 3,600,000,000,000 ns, matching the interval the UPDATE above subtracted.
  const Timestamp storedCreation = first.CreatedAt.addNanos(-3'600'000'000'000);
  domain::ShippingSettings second = settings(9000);
  second.Active = false;
  second.PickupActive = false;
  second.PickupAddress = "";
  second.PickupHours = "";
  ASSERT_TRUE(store->UpsertShippingSettings(ctx, second).ok());
  EXPECT_EQ(second.CreatedAt, second.UpdatedAt);  // the caller's record: this call's time
  EXPECT_FALSE(second.UpdatedAt < first.UpdatedAt);

  got = store->GetShippingSettings(ctx, vendor);
  ASSERT_TRUE(got.ok() && got->has_value());
  // The stored creation time survives the overwrite, even though the caller's record reports this
  // call's time. The row's update time is the new one.
  EXPECT_EQ((*got)->CreatedAt, storedCreation);
  EXPECT_EQ((*got)->UpdatedAt, second.UpdatedAt);
  EXPECT_FALSE((*got)->Active);
  EXPECT_EQ((*got)->FreeShippingThresholdCents, std::optional<std::int64_t>(9000));
  // Empty texts are stored as empty texts, not NULL.
  EXPECT_EQ(scalar("SELECT count(*) FROM shipping_settings WHERE pickup_address = '' AND pickup_hours = ''"), "1");

  // Without a threshold the column goes back to NULL.
  domain::ShippingSettings third = settings(std::nullopt);
  ASSERT_TRUE(store->UpsertShippingSettings(ctx, third).ok());
  // scalar returns the single value as text, and PostgreSQL renders boolean true as "t".
  EXPECT_EQ(scalar("SELECT free_shipping_threshold_cents IS NULL FROM shipping_settings"), "t");
  EXPECT_FALSE((*store->GetShippingSettings(ctx, vendor))->FreeShippingThresholdCents.has_value());
  // Three upserts for the same vendor leave exactly one row.
  EXPECT_EQ(scalar("SELECT count(*) FROM shipping_settings"), "1");
}

TEST_F(ShippingStoreTest, AGivenCreationTimeIsWrittenForANewRow) {
  domain::ShippingSettings s = settings(std::nullopt);
  // A creation time set before the first upsert is written as given rather than replaced, and it
  // stays on the caller's record.
  s.CreatedAt = Timestamp::parseRFC3339("2024-03-01T12:00:00Z").value();
  ASSERT_TRUE(store->UpsertShippingSettings(ctx, s).ok());
  EXPECT_EQ(s.CreatedAt.rfc3339(), "2024-03-01T12:00:00Z");
  EXPECT_EQ((*store->GetShippingSettings(ctx, vendor))->CreatedAt, s.CreatedAt);
}

// The shipping calculation reads the vendor's company and its settings in
// one batch; each part answers as its own read would.
TEST_F(ShippingStoreTest, TheVendorAndItsSettingsAreReadTogether) {
  // For an id that matches no company, the vendor part fails with NoRows while the settings part
  // is an ordinary absent result.
  auto unknown = store->GetVendorShipping(ctx, vendor);
  ASSERT_FALSE(unknown.vendor.ok());
  EXPECT_TRUE(unknown.vendor.error().is(ErrorKind::NoRows)) << unknown.vendor.error().message;
  ASSERT_TRUE(unknown.settings.ok()) << unknown.settings.error().message;
  EXPECT_FALSE(unknown.settings->has_value());

  // Seeds a company with these coordinates through the seeder on the same database url, then
  // parses the id it returns.
  const Uuid company = Uuid::parse(kestrova::testing::Seed(url).company({.latitude = -23.55, .longitude = -46.63})).value();
  auto bare = store->GetVendorShipping(ctx, company);
  ASSERT_TRUE(bare.vendor.ok()) << bare.vendor.error().message;
  EXPECT_EQ(bare.vendor->ID, company);
  EXPECT_EQ(bare.vendor->Latitude, -23.55);
  EXPECT_EQ(bare.vendor->Longitude, -46.63);
  ASSERT_TRUE(bare.settings.ok());
  EXPECT_FALSE(bare.settings->has_value());

  // Reassigning vendor makes settings() below build a record for the seeded company.
  vendor = company;
  domain::ShippingSettings stored = settings(700);
  ASSERT_TRUE(store->UpsertShippingSettings(ctx, stored).ok());
  auto both = store->GetVendorShipping(ctx, company);
  ASSERT_TRUE(both.vendor.ok() && both.settings.ok());
  ASSERT_TRUE(both.settings->has_value());
  EXPECT_EQ((*both.settings)->FreeShippingThresholdCents, std::optional<std::int64_t>(700));
  EXPECT_EQ((*both.settings)->UpdatedAt, stored.UpdatedAt);

  // A failure reaches both parts (here: the context ended before the batch).
  Context ended;
  // The context is cancelled before the call, so the whole batch fails and both parts carry an
  // error.
  ended.cancel();
  auto failed = store->GetVendorShipping(ended, company);
  ASSERT_FALSE(failed.vendor.ok());
  ASSERT_FALSE(failed.settings.ok());
  EXPECT_EQ(failed.settings.error().message, "context canceled");
}

}  // namespace
}  // namespace kestrova::postgres::testing
