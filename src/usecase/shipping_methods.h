#pragma once
// The earlier build's shipping: each vendor keeps one setting per method
// type ("pickup", "own_delivery", "third_party_delivery"), and a buyer gets
// one option per active method that reaches it.
#include <cstdint>
#include <memory>
#include <vector>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "usecase/account_store.h"
#include "usecase/caller.h"
#include "usecase/shipping.h"
#include "usecase/shipping_method_store.h"

namespace kestrova::usecase {

// The options of a vendor at (vendorLat, vendorLng) with `methods` (in
// stored order) for a buyer at (buyerLat, buyerLng) whose cart is worth
// cartTotalCents; nullopt when no method gives one. Coordinates too large to
// give a distance are refused (Invalid).
Result<ShippingOptions> shippingMethodOptions(double vendorLat, double vendorLng,
                                              const std::vector<domain::ShippingMethod>& methods, double buyerLat,
                                              double buyerLng, std::int64_t cartTotalCents);

class ShippingMethodService final : public ShippingCalculation {
 public:
  ShippingMethodService(std::shared_ptr<ShippingMethodStore> store, std::shared_ptr<AccountStore> accounts)
      : store_(std::move(store)), accounts_(std::move(accounts)) {}

  // Reading and changing a vendor's methods is for administrators and
  // members of the vendor company: "not allowed to view shipping settings"
  // and "not allowed to update shipping settings" (Forbidden).
  Status MayViewShippingMethods(const Caller&, const Uuid& vendorId) const;
  Status MayUpdateShippingMethods(const Caller&, const Uuid& vendorId) const;

  Result<ShippingMethods> GetShippingMethods(const Context&, const Uuid& vendorId) const;
  // Stores the methods for the vendor (each gets the vendor id, and a new id
  // when it has none) and returns the vendor's stored methods. Invalid: an
  // empty list, a method without type.
  Result<ShippingMethods> UpsertShippingMethods(const Context&, std::vector<domain::ShippingMethod> methods,
                                                const Uuid& vendorId) const;

  // The vendor's options for a buyer. An unknown vendor fails with "vendor
  // not found" (NotFound); store failures pass unchanged.
  Result<ShippingOptions> CalculateShippingOptions(const Context&, const Uuid& vendorId, double buyerLat,
                                                   double buyerLng, std::int64_t cartTotalCents) const override;

 private:
  std::shared_ptr<ShippingMethodStore> store_;
  std::shared_ptr<AccountStore> accounts_;
};

}  // namespace kestrova::usecase
