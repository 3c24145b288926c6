// Shipment endpoints: creating an order's shipment (its seller company or an
// administrator), reading it (its buyer or seller company or an
// administrator) and the shipment list (a company's sales, or all for an
// administrator).
#include "domain/filters.h"
#include "domain/records.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/payment_requests.h"
#include "usecase/payments.h"

namespace kestrova::http::handler {

void Handler::CreateShipment(Request& r, Response& w) const {
  createShipmentRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  domain::Shipment s = std::move(req);
  if (Status st = payments_->CreateShipment(r.ctx, *caller, s); !st.ok()) {
    return writeError(w, st.error().is(ErrorKind::Forbidden) ? 403 : 500, st.error());
  }
  writeJSON(w, 201, s);
}

void Handler::ListShipments(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  auto res = payments_->ListShipments(r.ctx, *caller, domain::ShipmentFilter{}, page, pageSize);
  if (!res) return writeError(w, res.error().is(ErrorKind::Forbidden) ? 403 : 500, res.error());
  writeJSON(w, 200, *res);
}

void Handler::GetShipmentByOrderID(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  auto shipment = payments_->GetShipmentByOrderID(r.ctx, *caller, *id);
  if (!shipment) return writeError(w, shipment.error().is(ErrorKind::Forbidden) ? 403 : 404, shipment.error());
  writeJSON(w, 200, *shipment);
}

}  // namespace kestrova::http::handler
