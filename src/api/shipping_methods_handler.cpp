// The earlier build's shipping settings endpoints: a vendor's per-method
// settings, read and written by the vendor's members and administrators.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/records.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "platform/text.h"
#include "usecase/shipping_methods.h"

namespace kestrova::api {

namespace {

// The stored form of one method of the body, or why it cannot be stored.
Result<domain::ShippingMethod> methodFrom(shippingMethodRequest& req) {
  // The body's fields become the stored record first, so the checks below read that record and req
  // is left moved-from.
  domain::ShippingMethod m = std::move(req);
  // Type is trimmed and lowercased in ASCII before the comparison, so " Pickup " and "pickup" name
  // the same method. The normalised text replaces m.Type only after every check has passed.
  std::string type(text::trimSpace(m.Type));
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != domain::kShippingPickup && type != domain::kShippingOwnDelivery &&
      type != domain::kShippingThirdPartyDelivery)
    return Error("invalid shipping method type");
  if (m.PreparationMinutes < 0) return Error("preparation_minutes must be >= 0");
  const bool pickup = type == domain::kShippingPickup;
  // The radius, pricing and threshold rules apply to the two delivery types only, so a pickup
  // method may leave them at zero. A threshold that is present must be positive, and an absent one
  // means none.
  if (!pickup) {
    if (m.MaxRadiusKm <= 0) return Error("max_radius_km must be > 0 for delivery methods");
    if (m.MinFeeCents < 0 || m.PricePerKmCents < 0) return Error("delivery pricing must be >= 0");
    if (m.FreeShippingThresholdCents && *m.FreeShippingThresholdCents <= 0)
      return Error("free_shipping_threshold_cents must be > 0");
  }
  m.Type = std::move(type);
  m.PickupAddress = std::string(text::trimSpace(m.PickupAddress));
  m.PickupHours = std::string(text::trimSpace(m.PickupHours));
  // Address and hours are trimmed for every type but are required only for an active pickup. The
  // check comes after the trim, so a value made only of spaces counts as missing.
  if (pickup && m.Active && (m.PickupAddress.empty() || m.PickupHours.empty()))
    return Error("pickup_address and pickup_hours are required for active pickup");
  return m;
}

}  // namespace

Result<usecase::ShippingMethods> ShippingHandler::GetShippingMethods(Request& r, const Caller& caller) const {
  auto vendorId = pathId(r);
  if (!vendorId) return vendorId.error();
  // Permission is checked before the vendor's stored methods are read.
  if (Status st = shippingMethods_->MayViewShippingMethods(caller, *vendorId); !st.ok()) return st.error();
  return shippingMethods_->GetShippingMethods(r.ctx, *vendorId);
}

Result<usecase::ShippingMethods> ShippingHandler::UpsertShippingMethods(Request& r, const Caller& caller) const {
  auto vendorId = pathId(r);
  if (!vendorId) return vendorId.error();
  if (Status st = shippingMethods_->MayUpdateShippingMethods(caller, *vendorId); !st.ok()) return st.error();

  shippingMethodsRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  if (req.Methods.empty()) return malformed("methods are required");
  std::vector<domain::ShippingMethod> methods;
  // Every method is validated before any is stored. The first invalid one rejects the whole
  // request as malformed, carrying methodFrom's message.
  for (auto& m : req.Methods) {
    auto method = methodFrom(m);
    if (!method) return malformed(method.error());
    methods.push_back(std::move(method).value());
  }
  return shippingMethods_->UpsertShippingMethods(r.ctx, std::move(methods), *vendorId);
}

}  // namespace kestrova::api
