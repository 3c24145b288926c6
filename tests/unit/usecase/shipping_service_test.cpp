// The shipping share of the business rules: the options computed from a
// vendor's settings and the buyer's position, how the service reads the
// vendor and its settings, and who may change settings with which values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/account_store_stub.h"
#include "usecase/shipping.h"

namespace kestrova::usecase {
namespace {

// One kilometre of longitude on the equator, in degrees (Earth radius 6371 km).
constexpr double kDegreesPerKm = 180 / (3.141592653589793 * 6371);
// shippingOptions builds the choices from one vendor's settings, delivery first and then pickup,
// using the distance between two positions and the cart value. The tests put the vendor at the
// origin and the buyer `km` east on the equator. ShippingService reads the vendor company and its
// settings through a single object that implements both store interfaces over maps keyed by the
// id's string form; failures can be switched on, and every upsert is recorded. The update tests
// show that permission is checked before any field, and delivery fields before pickup fields. kMax
// drives the saturation cases.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Flattened form of an option, so whole lists can be compared with EXPECT_EQ and printed when they
// differ.
struct Opt {
  std::string type;
  std::int64_t cents;
  int minutes;
  std::string description;
  double km;
};

std::vector<Opt> flatten(const std::vector<domain::ShippingOption>& opts) {
  std::vector<Opt> out;
  for (const auto& o : opts) out.push_back({o.Type, o.ValueCents, o.EstimatedMinutes, o.Description, o.DistanceKm});
  return out;
}

bool operator==(const Opt& a, const Opt& b) {
  // Kilometres are compared exactly: the expected distances are whole numbers, and the cases show
  // rounding to whole km (0.49 gives 0).
  return a.type == b.type && a.cents == b.cents && a.minutes == b.minutes && a.description == b.description &&
         a.km == b.km;
}
// Lets gtest print an Opt in failure messages.
std::ostream& operator<<(std::ostream& os, const Opt& o) {
  return os << "{" << o.type << ", " << o.cents << ", " << o.minutes << ", \"" << o.description << "\", " << o.km
            << "}";
}

// Delivery within 20 km at 150 cents per km, at least 500 cents.
domain::ShippingSettings delivery20(std::optional<std::int64_t> threshold = std::nullopt) {
  domain::ShippingSettings s;
  s.Active = true;
  s.MaxRadiusKm = 20;
  s.PricePerKmCents = 150;
  s.MinFeeCents = 500;
  s.FreeShippingThresholdCents = threshold;
  return s;
}

// Only pickup is switched on, and the cases show these settings offer nothing but pickup.
domain::ShippingSettings pickupOnly(std::string address, std::string hours) {
  domain::ShippingSettings s;
  s.PickupActive = true;
  s.PickupAddress = std::move(address);
  s.PickupHours = std::move(hours);
  return s;
}

// Copies the settings and applies one edit, so a case can vary a field inline. Captureless lambdas
// convert to the function pointer.
domain::ShippingSettings with(domain::ShippingSettings s, void (*change)(domain::ShippingSettings&)) {
  change(s);
  return s;
}

struct OptionsCase {
  const char* name;
  domain::ShippingSettings settings;
  double buyerKm;  // the buyer's distance east of the vendor, before rounding
  std::int64_t cart;
  std::optional<std::vector<Opt>> want;  // nullopt: nothing offered
};

// 12 km × 150 = 1800 cents. At 3 km, 450 is raised to the 500 minimum. At exactly 20 km the price
// is 3000, so the radius is inclusive. Times fit 30 + 5 per km: 90, 45, 130 and 30. Pickup is
// always 60 minutes and shows the unrounded distance. A cart equal to the threshold ships free,
// and threshold 0 never does. kMax × 12 saturates at kMax; int64 min × 12 saturates low and the
// minimum fee lifts it to 500.
TEST(ShippingOptions, ComputedFromSettingsDistanceAndCart) {
  const std::string shop = "Entrega Própria";
  const OptionsCase cases[] = {
      {"12 km: per-km price", delivery20(), 12, 0, {{{"delivery", 1800, 90, shop, 12}}}},
      {"3 km: the minimum fee", delivery20(), 3, 0, {{{"delivery", 500, 45, shop, 3}}}},
      {"25 km: outside the radius", delivery20(), 25, 0, std::nullopt},
      {"exactly at the radius", delivery20(), 20, 0, {{{"delivery", 3000, 130, shop, 20}}}},
      {"within half a km: distance 0", delivery20(), 0.49, 0, {{{"delivery", 500, 30, shop, 0}}}},
      {"cart reaches the threshold", delivery20(10000), 12, 10000, {{{"delivery", 0, 90, shop, 12}}}},
      {"cart below the threshold", delivery20(10000), 12, 9999, {{{"delivery", 1800, 90, shop, 12}}}},
      {"threshold 0 is never free", delivery20(0), 12, 1'000'000, {{{"delivery", 1800, 90, shop, 12}}}},
      {"radius 0 never delivers", with(delivery20(), [](auto& s) { s.MaxRadiusKm = 0; }), 0, 0, std::nullopt},
      {"inactive delivery", with(delivery20(), [](auto& s) { s.Active = false; }), 3, 0, std::nullopt},
      {"pickup with address and hours", pickupOnly("Rua A, 100", "8h-18h"), 25, 0,
       {{{"pickup", 0, 60, "Retirada em: Rua A, 100 (8h-18h)", 25}}}},
      {"pickup with hours only", pickupOnly("", "8h-18h"), 1, 0, {{{"pickup", 0, 60, "Retirada na loja (8h-18h)", 1}}}},
      {"pickup with neither", pickupOnly("", ""), 1, 0, {{{"pickup", 0, 60, "Retirada na loja", 1}}}},
      {"delivery, then pickup", with(delivery20(), [](auto& s) { s.PickupActive = true; }), 12, 0,
       {{{"delivery", 1800, 90, shop, 12}, {"pickup", 0, 60, "Retirada na loja", 12}}}},
      // Prices beyond the int64 range saturate instead of overflowing.
      {"per-km price beyond int64", with(delivery20(), [](auto& s) { s.PricePerKmCents = kMax; }), 12, 0,
       {{{"delivery", kMax, 90, shop, 12}}}},
      {"negative per-km price beyond int64",
       with(delivery20(), [](auto& s) { s.PricePerKmCents = std::numeric_limits<std::int64_t>::min(); }), 12, 0,
       {{{"delivery", 500, 90, shop, 12}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vendor is at (0,0) and the buyer at latitude 0, longitude km × kDegreesPerKm.
    auto got = shippingOptions(0, 0, c.settings, 0, c.buyerKm * kDegreesPerKm, c.cart);
    ASSERT_TRUE(got.ok()) << got.error().message;
    // The outer result is ok in every case. The inner optional is present exactly when something
    // is offered.
    ASSERT_EQ(got->has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(flatten(**got), *c.want);
    }
  }
}

// Latitudes this large give no usable distance. Even pickup-only settings are refused as Invalid,
// so the distance is checked before any option is chosen.
TEST(ShippingOptions, CoordinatesThatGiveNoDistanceAreRefused) {
  for (double lat : {1e308, -1.7e308}) {
    auto got = shippingOptions(0, 0, pickupOnly("", ""), lat, 0, 0);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(ErrorKind::Invalid)) << got.error().message;
  }
}

// Companies by id, settings by vendor; everything else unused.
class FakeStores : public testing::AccountStoreStub, public ShippingStore {
 public:
  // Both maps are keyed by id.str().
  std::map<std::string, domain::Tenant> companies;
  std::map<std::string, domain::ShippingSettings> settings;
  std::optional<Error> companyFailure;
  std::optional<Error> settingsFailure;
  std::vector<domain::ShippingSettings> upserts;

  Result<domain::Tenant> GetCompany(const Context&, const Uuid& id) override {
    if (companyFailure) return *companyFailure;
    auto it = companies.find(id.str());
    if (it == companies.end()) return Error("sql: no rows in result set", ErrorKind::NoRows);
    return it->second;
  }
  // Absent settings are a success holding an empty optional, not an error.
  Result<std::optional<domain::ShippingSettings>> GetShippingSettings(const Context&, const Uuid& id) override {
    if (settingsFailure) return *settingsFailure;
    auto it = settings.find(id.str());
    if (it == settings.end()) return std::optional<domain::ShippingSettings>{};
    return std::optional<domain::ShippingSettings>{it->second};
  }
  // Returns both lookups together. Each keeps its own result, so a settings failure does not hide
  // the company.
  VendorShipping GetVendorShipping(const Context& ctx, const Uuid& id) override {
    return {GetCompany(ctx, id), GetShippingSettings(ctx, id)};
  }
  // Records a copy of what the service would store, and never fails.
  Status UpsertShippingSettings(const Context&, domain::ShippingSettings& s) override {
    upserts.push_back(s);
    return {};
  }
};

class ShippingServiceTest : public ::testing::Test {
 protected:
  // All members, including vendor, are initialized before the constructor body runs, so
  // vendor.str() is valid here.
  ShippingServiceTest() {
    domain::Tenant v;
    v.ID = vendor;
    v.Latitude = -8.05;
    v.Longitude = -34.9;
    stores->companies[vendor.str()] = v;
  }

  std::shared_ptr<FakeStores> stores = std::make_shared<FakeStores>();
  // One shared object serves as both the account store and the shipping store.
  ShippingService svc{stores};
  Context ctx;
  Uuid vendor = Uuid::v7();
};

TEST_F(ShippingServiceTest, UnknownVendorFailsAndOtherCompanyErrorsPassUnchanged) {
  // An unknown vendor's no-rows error becomes "vendor not found", while any other company error
  // passes through unchanged.
  auto got = svc.CalculateShippingOptions(ctx, Uuid::v7(), 0, 0, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "vendor not found");

  stores->companyFailure = Error("ERROR: connection lost");
  got = svc.CalculateShippingOptions(ctx, vendor, 0, 0, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "ERROR: connection lost");
}

TEST_F(ShippingServiceTest, NoSettingsOrUnreadableSettingsGiveAnEmptyList) {
  // With no settings the result is a present but empty list.
  auto got = svc.CalculateShippingOptions(ctx, vendor, -8.05, -34.9, 0);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE((*got)->empty());

  stores->settings[vendor.str()] = pickupOnly("", "");
  // A settings read failure is swallowed into the same empty list, even though settings exist.
  stores->settingsFailure = Error("ERROR: timeout");
  got = svc.CalculateShippingOptions(ctx, vendor, -8.05, -34.9, 0);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE((*got)->empty());
}

TEST_F(ShippingServiceTest, DistanceIsMeasuredFromTheCompanyNotFromTheSettings) {
  domain::ShippingSettings s = pickupOnly("", "");
  s.Latitude = 50;  // ignored
  s.Longitude = 50;
  stores->settings[vendor.str()] = s;
  // Only the company's coordinates count; the 50,50 stored in the settings would give a far larger
  // distance.
  auto got = svc.CalculateShippingOptions(ctx, vendor, -8.05, -34.9 + 12 * kDegreesPerKm, 0);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  ASSERT_EQ((*got)->size(), 1u);
  EXPECT_EQ((*got)->front().DistanceKm, 12);
}

struct UpsertCase {
  const char* name;
  Caller caller;
  void (*change)(domain::ShippingSettings&);
  // Generic stands for success, meaning the settings were stored.
  ErrorKind wantKind;  // Generic: stored
  const char* wantMessage;
};

// Permission comes first, so another company's invalid settings are Forbidden. Radius comes before
// pricing, and delivery before pickup. An inactive delivery or pickup skips its own checks.
// Whitespace-only pickup text counts as missing, while " Rua A " passes and is stored as given.
TEST_F(ShippingServiceTest, UpdatesCheckThePermissionThenDeliveryThenPickup) {
  const Uuid other = Uuid::v7();
  const Caller member{Uuid::v7(), "Seller", vendor};
  const Caller stranger{Uuid::v7(), "Seller", other};
  // The admin role is recognized in any letter case and needs no company.
  const Caller admin{Uuid::v7(), "aDmIn", std::nullopt};
  const Caller noCompany{Uuid::v7(), "Customer", std::nullopt};
  auto none = [](domain::ShippingSettings&) {};
  const char* forbidden = "not allowed to update shipping settings";
  const char* radius = "max_radius_km must be >= 0";
  const char* pricing = "pricing fields must be >= 0";
  const char* pickup = "pickup_address and pickup_hours are required for active pickup";
  const UpsertCase cases[] = {
      {"member", member, none, ErrorKind::Generic, ""},
      {"admin in any letter case", admin, none, ErrorKind::Generic, ""},
      {"other company", stranger, none, ErrorKind::Forbidden, forbidden},
      {"no company", noCompany, none, ErrorKind::Forbidden, forbidden},
      {"forbidden before invalid", stranger, [](auto& s) { s.MaxRadiusKm = -5; }, ErrorKind::Forbidden, forbidden},
      {"negative radius", member, [](auto& s) { s.MaxRadiusKm = -5; }, ErrorKind::Invalid, radius},
      {"radius before pricing", member, [](auto& s) { s.MaxRadiusKm = -1, s.MinFeeCents = -1; },
       ErrorKind::Invalid, radius},
      {"negative price per km", member, [](auto& s) { s.PricePerKmCents = -1; }, ErrorKind::Invalid, pricing},
      {"negative minimum fee", member, [](auto& s) { s.MinFeeCents = -1; }, ErrorKind::Invalid, pricing},
      {"inactive delivery is not checked", member, [](auto& s) { s.Active = false, s.MaxRadiusKm = -5; },
       ErrorKind::Generic, ""},
      {"delivery before pickup", member, [](auto& s) { s.MinFeeCents = -1, s.PickupHours = ""; }, ErrorKind::Invalid,
       pricing},
      {"blank pickup hours", member, [](auto& s) { s.PickupHours = " \t "; }, ErrorKind::Invalid, pickup},
      {"no pickup address", member, [](auto& s) { s.PickupAddress = ""; }, ErrorKind::Invalid, pickup},
      {"inactive pickup needs no texts", member, [](auto& s) { s.PickupActive = false, s.PickupAddress = ""; },
       ErrorKind::Generic, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from valid settings: delivery20 plus an active pickup with a padded address
    // and hours, before its one edit.
    domain::ShippingSettings s = delivery20();
    s.VendorID = vendor;
    s.PickupActive = true;
    s.PickupAddress = " Rua A ";
    s.PickupHours = "8h-18h";
    c.change(s);
    stores->upserts.clear();

    // The permission check alone fails exactly in the Forbidden cases and never in the Invalid
    // ones, so it looks only at the caller.
    Status pre = svc.MayUpdateShippingSettings(c.caller, vendor);
    EXPECT_EQ(!pre.ok(), c.wantKind == ErrorKind::Forbidden);
    Status st = svc.UpsertShippingSettings(ctx, c.caller, s);
    if (c.wantKind == ErrorKind::Generic) {
      EXPECT_TRUE(st.ok()) << st.error().message;
      ASSERT_EQ(stores->upserts.size(), 1u);
      EXPECT_EQ(stores->upserts[0].PickupAddress, s.PickupAddress);  // stored untrimmed
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(st.error().is(c.wantKind)) << st.error().message;
      EXPECT_EQ(st.error().message, c.wantMessage);
      // A refused update never reaches the store.
      EXPECT_TRUE(stores->upserts.empty());
    }
  }
}

}  // namespace
}  // namespace kestrova::usecase
