// The earlier build's per-method shipping options: one option per active
// method that reaches the buyer, in stored order.
#include <gtest/gtest.h>

#include "usecase/shipping_methods.h"

namespace kestrova::usecase {
namespace {

// One kilometre of latitude, in degrees.
constexpr double kDegreesPerKm = 180 / (3.141592653589793 * 6371);

// shippingMethodOptions turns stored methods plus vendor and buyer coordinates into options; it
// skips inactive methods, unknown types and deliveries beyond the radius, and gives an empty
// optional when nothing is left. `delivery` builds an active method from a type, radius, per-km
// price, minimum fee and preparation minutes. `optionsAt` puts the vendor at the origin and the
// buyer `km` north, and it unwraps the result. The expected times fit preparation plus 5 minutes
// per km: 20 + 7×5 = 55, and 0 + 500×5 = 2500.
domain::ShippingMethod delivery(std::string type, double radius, std::int64_t perKm, std::int64_t minFee,
                                int minutes) {
  domain::ShippingMethod m;
  m.Type = std::move(type);
  m.Active = true;
  m.MaxRadiusKm = radius;
  m.PricePerKmCents = perKm;
  m.MinFeeCents = minFee;
  m.PreparationMinutes = minutes;
  return m;
}

ShippingOptions optionsAt(double km, const std::vector<domain::ShippingMethod>& methods, std::int64_t cart = 0) {
  // A failing call is reported by EXPECT_TRUE and then shows up as "nothing offered".
  auto r = shippingMethodOptions(0, 0, methods, km * kDegreesPerKm, 0, cart);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : ShippingOptions{};
}

TEST(ShippingMethodOptions, DeliveryPricedByDistanceWithinItsRadius) {
  const std::vector<domain::ShippingMethod> own{delivery("own_delivery", 10, 100, 300, 20)};
  auto at7 = optionsAt(7, own);
  ASSERT_TRUE(at7 && at7->size() == 1);
  EXPECT_EQ((*at7)[0].Type, "delivery");
  EXPECT_EQ((*at7)[0].ValueCents, 700);
  EXPECT_EQ((*at7)[0].EstimatedMinutes, 55);
  EXPECT_EQ((*at7)[0].Description, "Delivery via own fleet");
  EXPECT_EQ((*at7)[0].DistanceKm, 7);
  // 12 km is past the 10 km radius, so nothing is offered.
  EXPECT_FALSE(optionsAt(12, own).has_value());

  auto near = optionsAt(2, own);  // the minimum fee applies
  ASSERT_TRUE(near);
  // 2 km × 100 = 200 cents, which is below the 300 minimum.
  EXPECT_EQ((*near)[0].ValueCents, 300);

  auto courier = delivery("third_party_delivery", 0, 100, 0, 0);  // radius 0: no limit
  courier.FreeShippingThresholdCents = 5000;
  auto far = optionsAt(500, {courier}, 5000);
  ASSERT_TRUE(far);
  // Here radius 0 imposes no limit, and a cart of 5000 equals the threshold, so delivery is free.
  EXPECT_EQ((*far)[0].ValueCents, 0);
  EXPECT_EQ((*far)[0].Description, "Delivery via third-party courier");
  EXPECT_EQ((*far)[0].EstimatedMinutes, 2500);
}

TEST(ShippingMethodOptions, PickupInactiveAndUnknownMethods) {
  domain::ShippingMethod pickup;
  pickup.Type = "pickup";
  pickup.Active = true;
  pickup.PreparationMinutes = 15;
  auto inactive = delivery("own_delivery", 10, 1, 1, 1);
  inactive.Active = false;
  auto unknown = delivery("drone", 10, 1, 1, 1);

  // The inactive method and the unknown "drone" type are both dropped; the free pickup keeps only
  // its preparation minutes.
  auto options = optionsAt(3, {inactive, pickup, unknown});
  ASSERT_TRUE(options && options->size() == 1);
  EXPECT_EQ((*options)[0].Type, "pickup");
  EXPECT_EQ((*options)[0].ValueCents, 0);
  EXPECT_EQ((*options)[0].EstimatedMinutes, 15);
  EXPECT_EQ((*options)[0].Description, "Pickup at seller location");

  pickup.PickupAddress = "Rua A";
  pickup.PickupHours = "8h-18h";
  options = optionsAt(3, {pickup});
  ASSERT_TRUE(options);
  EXPECT_EQ((*options)[0].Description, "Pickup at Rua A (8h-18h)");

  // An empty method list gives no options at all, not an empty list.
  EXPECT_FALSE(optionsAt(3, {}).has_value());
  // Coordinates this extreme make the call fail instead of producing options.
  EXPECT_FALSE(shippingMethodOptions(0, 0, {pickup}, 1e308, 1e308, 0).ok());
}

}  // namespace
}  // namespace kestrova::usecase
