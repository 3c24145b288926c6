#pragma once
// The store of vendors' delivery and pickup settings as the business service
// sees it.
#include <optional>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

class ShippingStore {
 public:
  virtual ~ShippingStore() = default;

  // The vendor's settings; nullopt (not an error) when it never stored any.
  virtual Result<std::optional<domain::ShippingSettings>> GetShippingSettings(const Context&,
                                                                              const Uuid& vendorId) = 0;
  // The vendor's company (where distances are measured from) and its
  // settings, read together: a store may answer both with one round trip.
  // Each part fails or not on its own; an unknown company is the no-rows
  // error.
  struct VendorShipping {
    Result<domain::Tenant> vendor;
    Result<std::optional<domain::ShippingSettings>> settings;
  };
  virtual VendorShipping GetVendorShipping(const Context&, const Uuid& vendorId) = 0;
  // Inserts or overwrites the vendor's one settings row. Sets UpdatedAt to
  // now, and CreatedAt too when it is the zero time; an existing row keeps
  // its stored created_at. An absent threshold is stored as NULL.
  virtual Status UpsertShippingSettings(const Context&, domain::ShippingSettings&) = 0;
};

}  // namespace kestrova::usecase
