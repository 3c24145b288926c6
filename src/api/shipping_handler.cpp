// Shipping endpoints: a vendor's delivery and pickup settings (read by any
// logged-in caller, written by the vendor's members and administrators) and
// the open calculation of a vendor's options for a buyer's position.
#include <optional>
#include <string_view>
#include <utility>

#include "domain/records.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "usecase/shipping.h"
#include "usecase/shipping_methods.h"

namespace kestrova::api {

Result<domain::ShippingSettings> ShippingHandler::GetShippingSettings(Request& r, const Caller&) const {
  auto vendorId = pathId(r);
  if (!vendorId) return vendorId.error();
  auto stored = shipping_->GetShippingSettings(r.ctx, *vendorId);
  if (!stored) return stored.error();
  if (*stored) return **stored;
  // A vendor that never stored settings: the defaults, not stored.
  domain::ShippingSettings defaults;
  defaults.VendorID = *vendorId;
  return defaults;
}

Result<domain::ShippingSettings> ShippingHandler::UpsertShippingSettings(Request& r, const Caller& caller) const {
  auto vendorId = pathId(r);
  if (!vendorId) return vendorId.error();
  // Permission before the body: a forbidden caller learns nothing about it.
  if (Status st = shipping_->MayUpdateShippingSettings(caller, *vendorId); !st.ok()) return st.error();

  shippingSettingsRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();

  domain::ShippingSettings s = std::move(req);
  s.VendorID = *vendorId;
  if (Status st = shipping_->UpsertShippingSettings(r.ctx, caller, s); !st.ok()) return st.error();
  return s;
}

// Coordinates that give no distance are the client's to correct (Invalid).
Result<usecase::ShippingOptions> ShippingHandler::CalculateShipping(Request& r) const {
  shippingCalculateRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  if (req.VendorID.isNil()) return malformed("vendor_id is required");

  if (req.BuyerLatitude && req.BuyerLongitude) {
    // null when the vendor offers this buyer nothing, [] when it has no settings.
    return calculation_->CalculateShippingOptions(r.ctx, req.VendorID, *req.BuyerLatitude, *req.BuyerLongitude,
                                                  req.CartTotalCents);
  }
  if (req.AddressID || !req.PostalCode.empty())
    return malformed("address_id or postal_code geocoding is not supported; provide buyer_latitude and buyer_longitude");
  return malformed("buyer_latitude and buyer_longitude are required");
}

}  // namespace kestrova::api
