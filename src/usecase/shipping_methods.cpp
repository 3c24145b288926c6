// Per-method shipping settings and the options computed from them.
#include "usecase/shipping_methods.h"

#include <string>
#include <utility>

namespace kestrova::usecase {

namespace {

// The address falls back to a generic location text when blank, and the hours are appended in
// parentheses only when set: address "Dock 4" and hours "9-17" give "Pickup at Dock 4 (9-17)".
std::string pickupDescription(const domain::ShippingMethod& m) {
  std::string out = m.PickupAddress.empty() ? "Pickup at seller location" : "Pickup at " + m.PickupAddress;
  if (!m.PickupHours.empty()) out += " (" + m.PickupHours + ")";
  return out;
}

}  // namespace

Result<ShippingOptions> shippingMethodOptions(double vendorLat, double vendorLng,
                                              const std::vector<domain::ShippingMethod>& methods, double buyerLat,
                                              double buyerLng, std::int64_t cartTotalCents) {
  // The distance is computed once, before any method is looked at, so out-of-range coordinates
  // fail the whole call even when every method is pickup or inactive.
  auto found = shippingDistance(vendorLat, vendorLng, buyerLat, buyerLng);
  if (!found) return found.error();
  const double distance = *found;

  // Starts as nullopt and is engaged only when the first option is pushed, so methods that give no
  // option return nullopt rather than an empty list.
  ShippingOptions options;
  for (const auto& m : methods) {
    if (!m.Active) continue;
    domain::ShippingOption option;
    option.DistanceKm = distance;
    if (m.Type == domain::kShippingPickup) {
      option.Type = domain::kOptionPickup;
      option.ValueCents = 0;
      option.EstimatedMinutes = m.PreparationMinutes;
      option.Description = pickupDescription(m);
    } else if (m.Type == domain::kShippingOwnDelivery || m.Type == domain::kShippingThirdPartyDelivery) {
      // A radius of 0 or less means no limit; with MaxRadiusKm 10 a buyer at exactly 10 km still
      // gets the option, one at 12 km does not.
      if (m.MaxRadiusKm > 0 && distance > m.MaxRadiusKm) continue;
      std::int64_t price = deliveryPriceCents(m.PricePerKmCents, m.MinFeeCents, distance);
      // The threshold is applied after the minimum fee, so a qualifying cart pays nothing:
      // threshold 5000 and cart 5000 give price 0.
      if (m.FreeShippingThresholdCents && cartTotalCents >= *m.FreeShippingThresholdCents) price = 0;
      option.Type = domain::kOptionDelivery;
      option.ValueCents = price;
      option.EstimatedMinutes = deliveryMinutes(distance, m.PreparationMinutes);
      option.Description = m.Type == domain::kShippingThirdPartyDelivery ? "Delivery via third-party courier"
                                                                        : "Delivery via own fleet";
    } else {
      // Methods of any other type give no option and no error.
      continue;
    }
    if (!options) options.emplace();
    options->push_back(std::move(option));
  }
  return options;
}

Status ShippingMethodService::MayViewShippingMethods(const Caller& caller, const Uuid& vendorId) const {
  if (caller.mayActFor(vendorId)) return {};
  return Error("not allowed to view shipping settings", ErrorKind::Forbidden);
}

Status ShippingMethodService::MayUpdateShippingMethods(const Caller& caller, const Uuid& vendorId) const {
  if (caller.mayActFor(vendorId)) return {};
  return Error("not allowed to update shipping settings", ErrorKind::Forbidden);
}

Result<ShippingMethods> ShippingMethodService::GetShippingMethods(const Context& ctx, const Uuid& vendorId) const {
  return store_->GetShippingMethodsByVendor(ctx, vendorId);
}

Result<ShippingMethods> ShippingMethodService::UpsertShippingMethods(const Context& ctx,
                                                                     std::vector<domain::ShippingMethod> methods,
                                                                     const Uuid& vendorId) const {
  if (methods.empty()) return Error("shipping methods are required", ErrorKind::Invalid);
  for (auto& m : methods) {
    if (m.Type.empty()) return Error("shipping method type is required", ErrorKind::Invalid);
    // Only nil ids get a new one; the store matches rows by vendor and type, so an overwritten row
    // keeps its stored id.
    if (m.ID.isNil()) m.ID = Uuid::v7();
    // Every method is bound to the vendorId argument, whatever vendor it carried.
    m.VendorID = vendorId;
  }
  if (Status st = store_->UpsertShippingMethods(ctx, methods); !st.ok()) return st.error();
  // Re-reading returns the rows as stored, in type-text order, with the kept ids and created_at of
  // overwritten rows.
  return store_->GetShippingMethodsByVendor(ctx, vendorId);
}

Result<ShippingOptions> ShippingMethodService::CalculateShippingOptions(const Context& ctx, const Uuid& vendorId,
                                                                        double buyerLat, double buyerLng,
                                                                        std::int64_t cartTotalCents) const {
  auto vendor = shippingVendor(ctx, *accounts_, vendorId);
  if (!vendor) return vendor.error();
  auto methods = store_->GetShippingMethodsByVendor(ctx, vendorId);
  if (!methods) return methods.error();
  // ShippingOptions{} is nullopt, so a vendor with no stored methods gets the same answer as one
  // whose methods reach nobody.
  if (!*methods) return ShippingOptions{};
  return shippingMethodOptions(vendor->Latitude, vendor->Longitude, **methods, buyerLat, buyerLng, cartTotalCents);
}

}  // namespace kestrova::usecase
