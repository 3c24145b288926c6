#pragma once
// The store of vendors' per-method shipping settings (the earlier build's
// model: one row per vendor and method type) as the business service sees it.
#include <optional>
#include <vector>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

using ShippingMethods = std::optional<std::vector<domain::ShippingMethod>>;

class ShippingMethodStore {
 public:
  virtual ~ShippingMethodStore() = default;

  // The vendor's methods in the order of their type text; nullopt when none.
  virtual Result<ShippingMethods> GetShippingMethodsByVendor(const Context&, const Uuid& vendorId) = 0;
  // Inserts or overwrites each method (by vendor and type) in one
  // transaction; an existing row keeps its id and created_at. Every method
  // gets the time of the call in CreatedAt and UpdatedAt. An empty list does
  // nothing.
  virtual Status UpsertShippingMethods(const Context&, std::vector<domain::ShippingMethod>& methods) = 0;
};

}  // namespace kestrova::usecase
