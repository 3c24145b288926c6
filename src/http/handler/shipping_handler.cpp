// Shipping endpoints: a vendor's delivery and pickup settings (read by any
// logged-in caller, written by the vendor's members and administrators) and
// the open calculation of a vendor's options for a buyer's position.
#include <optional>
#include <string_view>
#include <utility>

#include "domain/records.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "usecase/shipping.h"
#include "usecase/shipping_methods.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

void Handler::GetShippingSettings(Request& r, Response& w) const {
  auto vendorId = parseUUIDFromPath(r.path);
  if (!vendorId) return writeError(w, 400, vendorId.error());
  auto stored = shipping_->GetShippingSettings(r.ctx, *vendorId);
  if (!stored) return writeError(w, 500, stored.error());
  if (*stored) return writeJSON(w, 200, **stored);
  // A vendor that never stored settings: the defaults, not stored.
  domain::ShippingSettings defaults;
  defaults.VendorID = *vendorId;
  writeJSON(w, 200, defaults);
}

void Handler::UpsertShippingSettings(Request& r, Response& w) const {
  auto vendorId = parseUUIDFromPath(r.path);
  if (!vendorId) return writeError(w, 400, vendorId.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // Permission before the body: a forbidden caller learns nothing about it.
  if (Status st = shipping_->MayUpdateShippingSettings(*caller, *vendorId); !st.ok()) return writeError(w, 403, st.error());

  shippingSettingsRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());

  domain::ShippingSettings s = std::move(req);
  s.VendorID = *vendorId;
  if (Status st = shipping_->UpsertShippingSettings(r.ctx, *caller, s); !st.ok())
    return writeError(w, statusFor(st.error(), {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}}, 500),
                      st.error());
  writeJSON(w, 200, s);
}

void Handler::CalculateShipping(Request& r, Response& w) const {
  shippingCalculateRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  if (req.VendorID.isNil()) return writeError(w, 400, "vendor_id is required"sv);

  if (req.BuyerLatitude && req.BuyerLongitude) {
    auto options =
        shippingMethods_ ? shippingMethods_->CalculateShippingOptions(r.ctx, req.VendorID, *req.BuyerLatitude,
                                                                      *req.BuyerLongitude, req.CartTotalCents)
                         : shipping_->CalculateShippingOptions(r.ctx, req.VendorID, *req.BuyerLatitude,
                                                               *req.BuyerLongitude, req.CartTotalCents);
    if (!options) {
      // Coordinates that give no distance are the client's to correct.
      if (options.error().is(ErrorKind::Invalid)) return writeError(w, 400, options.error());
      return writeError(w, 500, options.error());
    }
    // null when the vendor offers this buyer nothing, [] when it has no settings.
    return writeJSON(w, 200, *options);
  }
  if (req.AddressID || !req.PostalCode.empty())
    return writeError(
        w, 400, "address_id or postal_code geocoding is not supported; provide buyer_latitude and buyer_longitude"sv);
  writeError(w, 400, "buyer_latitude and buyer_longitude are required"sv);
}

}  // namespace kestrova::http::handler
