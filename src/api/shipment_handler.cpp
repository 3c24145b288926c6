// Shipment endpoints: creating an order's shipment (its seller company or an
// administrator), reading it (its buyer or seller company or an
// administrator) and the shipment list (a company's sales, or all for an
// administrator).
#include "domain/filters.h"
#include "domain/records.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/payment_requests.h"
#include "usecase/payments.h"

namespace kestrova::api {

Result<domain::Shipment> PaymentHandler::CreateShipment(Request& r, const Caller& caller) const {
  createShipmentRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  domain::Shipment s = std::move(req);
  if (Status st = payments_->CreateShipment(r.ctx, caller, s); !st.ok()) return st.error();
  return s;
}

Result<domain::ShipmentPage> PaymentHandler::ListShipments(Request& r, const Caller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  return payments_->ListShipments(r.ctx, caller, domain::ShipmentFilter{}, page, pageSize);
}

Result<domain::Shipment> PaymentHandler::GetShipmentByOrderID(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return payments_->GetShipmentByOrderID(r.ctx, caller, *id);
}

}  // namespace kestrova::api
