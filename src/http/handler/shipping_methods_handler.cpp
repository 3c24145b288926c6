// The earlier build's shipping settings endpoints: a vendor's per-method
// settings, read and written by the vendor's members and administrators.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/records.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "platform/text.h"
#include "usecase/shipping_methods.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

namespace {

// The stored form of one method of the body, or the message of a 400.
Result<domain::ShippingMethod> methodFrom(shippingMethodRequest& req) {
  domain::ShippingMethod m = std::move(req);
  // The type is trimmed and ASCII lower-cased before it is compared, so it is accepted only when
  // that form equals one of the three constants.
  std::string type(text::trimSpace(m.Type));
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != domain::kShippingPickup && type != domain::kShippingOwnDelivery &&
      type != domain::kShippingThirdPartyDelivery)
    return Error("invalid shipping method type");
  if (m.PreparationMinutes < 0) return Error("preparation_minutes must be >= 0");
  const bool pickup = type == domain::kShippingPickup;
  // Pickup methods skip the radius and pricing rules. A delivery method needs a radius above zero
  // and fees of zero or more, and a free-shipping threshold, when one is given, must be above
  // zero.
  if (!pickup) {
    if (m.MaxRadiusKm <= 0) return Error("max_radius_km must be > 0 for delivery methods");
    if (m.MinFeeCents < 0 || m.PricePerKmCents < 0) return Error("delivery pricing must be >= 0");
    if (m.FreeShippingThresholdCents && *m.FreeShippingThresholdCents <= 0)
      return Error("free_shipping_threshold_cents must be > 0");
  }
  // The type is written back only after every check has passed, so the stored method carries the
  // normalized form.
  m.Type = std::move(type);
  m.PickupAddress = std::string(text::trimSpace(m.PickupAddress));
  m.PickupHours = std::string(text::trimSpace(m.PickupHours));
  // This check runs after the trimming, so a whitespace-only address or hours value counts as
  // missing. An inactive pickup may leave both empty.
  if (pickup && m.Active && (m.PickupAddress.empty() || m.PickupHours.empty()))
    return Error("pickup_address and pickup_hours are required for active pickup");
  return m;
}

}  // namespace

void Handler::GetShippingMethods(Request& r, Response& w) const {
  auto vendorId = parseUUIDFromPath(r.path);
  if (!vendorId) return writeError(w, 400, vendorId.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // Permission is checked before the body is read, so a forbidden caller gets 403 whatever it
  // sends.
  if (Status st = shippingMethods_->MayViewShippingMethods(*caller, *vendorId); !st.ok())
    return writeError(w, 403, st.error());
  auto methods = shippingMethods_->GetShippingMethods(r.ctx, *vendorId);
  if (!methods) return writeError(w, 500, methods.error());
  writeJSON(w, 200, *methods);
}

void Handler::UpsertShippingMethods(Request& r, Response& w) const {
  auto vendorId = parseUUIDFromPath(r.path);
  if (!vendorId) return writeError(w, 400, vendorId.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  if (Status st = shippingMethods_->MayUpdateShippingMethods(*caller, *vendorId); !st.ok())
    return writeError(w, 403, st.error());

  shippingMethodsRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // A body with an empty method list is refused rather than passed on to the store.
  if (req.Methods.empty()) return writeError(w, 400, "methods are required"sv);
  std::vector<domain::ShippingMethod> methods;
  // The first invalid method ends the request with its own message. In that case
  // UpsertShippingMethods is not called, so none of the methods reach the store.
  for (auto& m : req.Methods) {
    auto method = methodFrom(m);
    if (!method) return writeError(w, 400, method.error());
    methods.push_back(std::move(method).value());
  }
  // The response carries the store's result, not the request's methods.
  auto stored = shippingMethods_->UpsertShippingMethods(r.ctx, std::move(methods), *vendorId);
  if (!stored) return writeError(w, 500, stored.error());
  writeJSON(w, 200, *stored);
}

}  // namespace kestrova::http::handler
