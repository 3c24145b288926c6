// Shipping settings and the options computed from them.
#include "usecase/shipping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "domain/distance.h"
#include "domain/money.h"
#include "platform/text.h"

namespace kestrova::usecase {

namespace {

// Delivery time is 30 minutes plus 5 per km. Pickup is always quoted at 60 minutes.
constexpr std::string_view kDeliveryDescription = "Entrega Própria";
constexpr int kDeliveryBaseMinutes = 30;
constexpr double kDeliveryMinutesPerKm = 5;
constexpr int kPickupMinutes = 60;

// An address "Rua A" with hours "9-18" gives "Retirada em: Rua A (9-18)". With no address it is
// "Retirada na loja", and hours are appended only when present.
std::string pickupDescription(const domain::ShippingSettings& s) {
  std::string out = s.PickupAddress.empty() ? "Retirada na loja" : "Retirada em: " + s.PickupAddress;
  if (!s.PickupHours.empty()) out += " (" + s.PickupHours + ")";
  return out;
}

}  // namespace

Result<double> shippingDistance(double vendorLat, double vendorLng, double buyerLat, double buyerLng) {
  // Its result is compared with MaxRadiusKm and priced per km, so it is taken as kilometres.
  const double distance = domain::HaversineDistance(vendorLat, vendorLng, buyerLat, buyerLng);
  // Coordinates near the double range overflow on the way to radians.
  if (!std::isfinite(distance))
    return Error("the distance to the vendor cannot be computed from these coordinates", ErrorKind::Invalid);
  return distance;
}

std::int64_t deliveryPriceCents(std::int64_t pricePerKmCents, std::int64_t minFeeCents, double distanceKm) {
  // Rounded to the nearest cent, then raised to the minimum fee. At 150 cents per km, 12.3 km
  // gives 1845, while 2 km gives 300, which a 1000 minimum fee lifts to 1000.
  return std::max(minFeeCents, money::truncateCents(std::round(static_cast<double>(pricePerKmCents) * distanceKm)));
}

int deliveryMinutes(double distanceKm, int baseMinutes) {
  // At most about 20 000 km on Earth, so the minutes fit an int.
  return static_cast<int>(std::round(kDeliveryMinutesPerKm * distanceKm)) + baseMinutes;
}

Result<domain::Tenant> shippingVendor(Result<domain::Tenant> read) {
  // Only a missing vendor is renamed, keeping kind NoRows. Other read errors pass unchanged.
  if (!read && read.error().is(ErrorKind::NoRows)) return Error("vendor not found", ErrorKind::NoRows);
  return read;
}

Result<domain::Tenant> shippingVendor(const Context& ctx, AccountStore& accounts, const Uuid& vendorId) {
  return shippingVendor(accounts.GetCompany(ctx, vendorId));
}

Result<ShippingOptions> shippingOptions(double vendorLat, double vendorLng, const domain::ShippingSettings& s,
                                        double buyerLat, double buyerLng, std::int64_t cartTotalCents) {
  auto found = shippingDistance(vendorLat, vendorLng, buyerLat, buyerLng);
  if (!found) return found.error();
  const double distance = *found;

  ShippingOptions options;
  // Delivery needs an active setting, a positive radius and a distance within it, inclusive. A
  // radius of 0 turns delivery off even when it is active.
  if (s.Active && s.MaxRadiusKm > 0 && distance <= s.MaxRadiusKm) {
    std::int64_t price = deliveryPriceCents(s.PricePerKmCents, s.MinFeeCents, distance);
    // A threshold of 0 or none never makes delivery free. Otherwise a cart exactly at the
    // threshold ships free.
    if (s.FreeShippingThresholdCents && *s.FreeShippingThresholdCents > 0 &&
        cartTotalCents >= *s.FreeShippingThresholdCents)
      price = 0;
    domain::ShippingOption delivery;
    delivery.Type = domain::kOptionDelivery;
    delivery.ValueCents = price;
    delivery.EstimatedMinutes = deliveryMinutes(distance, kDeliveryBaseMinutes);
    delivery.Description = kDeliveryDescription;
    delivery.DistanceKm = distance;
    // The first option creates the list. When neither delivery nor pickup applies, the result
    // stays absent rather than an empty list.
    options.emplace().push_back(std::move(delivery));
  }
  if (s.PickupActive) {
    domain::ShippingOption pickup;
    pickup.Type = domain::kOptionPickup;
    pickup.ValueCents = 0;
    pickup.EstimatedMinutes = kPickupMinutes;
    pickup.Description = pickupDescription(s);
    pickup.DistanceKm = distance;
    // Creates the list only when delivery did not already.
    if (!options) options.emplace();
    options->push_back(std::move(pickup));
  }
  return options;
}

Result<ShippingOptions> ShippingService::CalculateShippingOptions(const Context& ctx, const Uuid& vendorId,
                                                                  double buyerLat, double buyerLng,
                                                                  std::int64_t cartTotalCents) const {
  auto read = store_->GetVendorShipping(ctx, vendorId);
  // The vendor's error is checked before the settings, so an unknown vendor is NoRows even when
  // its settings failed to read.
  auto vendor = shippingVendor(std::move(read.vendor));
  if (!vendor) return vendor.error();
  // Settings that cannot be read count as none: the vendor offers no option.
  if (!read.settings || !read.settings.value()) return ShippingOptions{std::vector<domain::ShippingOption>{}};
  // Unlike the unreadable-settings case above, settings that offer nothing reach shippingOptions
  // and come back absent.
  return shippingOptions(vendor->Latitude, vendor->Longitude, **read.settings, buyerLat, buyerLng, cartTotalCents);
}

Result<std::optional<domain::ShippingSettings>> ShippingService::GetShippingSettings(const Context& ctx,
                                                                                     const Uuid& vendorId) const {
  return store_->GetShippingSettings(ctx, vendorId);
}

Status ShippingService::MayUpdateShippingSettings(const Caller& caller, const Uuid& vendorId) const {
  if (caller.mayActFor(vendorId)) return {};
  return Error("not allowed to update shipping settings", ErrorKind::Forbidden);
}

Status ShippingService::UpsertShippingSettings(const Context& ctx, const Caller& caller,
                                               domain::ShippingSettings& s) const {
  // Permission is checked before any validation, so a stranger learns nothing about which fields
  // are wrong.
  if (Status st = MayUpdateShippingSettings(caller, s.VendorID); !st.ok()) return st;
  // Radius and prices are validated only for active delivery, so inactive settings may be stored
  // with negative values.
  if (s.Active) {
    if (s.MaxRadiusKm < 0) return Error("max_radius_km must be >= 0", ErrorKind::Invalid);
    if (s.PricePerKmCents < 0 || s.MinFeeCents < 0) return Error("pricing fields must be >= 0", ErrorKind::Invalid);
  }
  // Address and hours are trimmed before the test, so text of spaces alone counts as missing.
  if (s.PickupActive && (text::trimSpace(s.PickupAddress).empty() || text::trimSpace(s.PickupHours).empty()))
    return Error("pickup_address and pickup_hours are required for active pickup", ErrorKind::Invalid);
  return store_->UpsertShippingSettings(ctx, s);
}

}  // namespace kestrova::usecase
