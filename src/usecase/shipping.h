#pragma once
// Shipping: vendors' delivery and pickup settings, and the options a buyer
// at a given position gets from one vendor.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "usecase/account_store.h"
#include "usecase/caller.h"
#include "usecase/shipping_store.h"

namespace kestrova::usecase {

// Absent (nullopt) when the vendor offers this buyer nothing; an empty list
// when the vendor has no settings at all.
using ShippingOptions = std::optional<std::vector<domain::ShippingOption>>;

// The options of a vendor at (vendorLat, vendorLng) with `settings` for a
// buyer at (buyerLat, buyerLng) whose cart is worth cartTotalCents: delivery
// (within the radius) first, then pickup. Delivery prices beyond the int64
// range saturate at its limits. Coordinates too large to give a distance are
// refused (Invalid).
Result<ShippingOptions> shippingOptions(double vendorLat, double vendorLng, const domain::ShippingSettings& settings,
                                        double buyerLat, double buyerLng, std::int64_t cartTotalCents);

// The pieces both shipping models compute their options from.
//
// The distance in whole kilometres from the vendor to the buyer; coordinates
// too large to give one are refused (Invalid).
Result<double> shippingDistance(double vendorLat, double vendorLng, double buyerLat, double buyerLng);
// pricePerKmCents over distanceKm (a whole number), rounded halves away from
// zero and saturating at the int64 limits, but at least minFeeCents.
std::int64_t deliveryPriceCents(std::int64_t pricePerKmCents, std::int64_t minFeeCents, double distanceKm);
// Five minutes a kilometre, rounded, after baseMinutes.
int deliveryMinutes(double distanceKm, int baseMinutes);
// The vendor's company: "vendor not found" (NoRows) when there is none.
Result<domain::Tenant> shippingVendor(const Context&, AccountStore&, const Uuid& vendorId);
// The same from a company read elsewhere.
Result<domain::Tenant> shippingVendor(Result<domain::Tenant> read);

// How a vendor's shipping options for a buyer are worked out. Each program
// has one: from the vendor's settings (ShippingService) or, in the earlier
// build, from its per-method settings (ShippingMethodService).
class ShippingCalculation {
 public:
  virtual ~ShippingCalculation() = default;
  // The vendor's options for a buyer at (buyerLat, buyerLng) whose cart is
  // worth cartTotalCents. An unknown vendor fails with "vendor not found"
  // (NotFound).
  virtual Result<ShippingOptions> CalculateShippingOptions(const Context&, const Uuid& vendorId, double buyerLat,
                                                           double buyerLng, std::int64_t cartTotalCents) const = 0;
};

class ShippingService final : public ShippingCalculation {
 public:
  explicit ShippingService(std::shared_ptr<ShippingStore> store) : store_(std::move(store)) {}

  // The vendor's options for a buyer. An unknown vendor fails with "vendor
  // not found" (NotFound); a vendor whose settings cannot be read or who has
  // none gets an empty list.
  Result<ShippingOptions> CalculateShippingOptions(const Context&, const Uuid& vendorId, double buyerLat,
                                                   double buyerLng, std::int64_t cartTotalCents) const override;

  // The vendor's stored settings, nullopt when none. Any logged-in caller may read them.
  Result<std::optional<domain::ShippingSettings>> GetShippingSettings(const Context&, const Uuid& vendorId) const;

  // Only an administrator or a member of the vendor company may change a
  // vendor's settings: "not allowed to update shipping settings" (Forbidden).
  Status MayUpdateShippingSettings(const Caller&, const Uuid& vendorId) const;

  // Stores settings.VendorID's settings after the permission check above and
  // the checks of the values (Invalid, with the message to show): an active
  // delivery needs a radius and prices of at least 0, an active pickup an
  // address and hours that are not blank. On success the record carries the
  // time of the call in CreatedAt and UpdatedAt.
  Status UpsertShippingSettings(const Context&, const Caller&, domain::ShippingSettings& settings) const;

 private:
  std::shared_ptr<ShippingStore> store_;
};

}  // namespace kestrova::usecase
