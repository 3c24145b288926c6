// Order endpoints: placing, listing, reading, moving along the status
// machine and deleting orders. Who may do what is decided by the order
// service.
#include <string>

#include "domain/filters.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "platform/log.h"
#include "usecase/orders.h"

namespace kestrova::api {

namespace {

// The refusal when the order service does not accept the requested status.
constexpr std::string_view kInvalidStatus = "invalid status";

// An absent id prints as "<nil>", so log lines show absence rather than an empty gap.
std::string idText(const std::optional<Uuid>& id) { return id ? id->str() : "<nil>"; }

// {BuyerID:<nil> SellerID:<id> Status:Pago Limit:0 Offset:0}
std::string describeFilter(const domain::OrderFilter& f) {
  // Only ListOrders uses this one-line form, in its log line before the service call.
  return "{BuyerID:" + idText(f.BuyerID) + " SellerID:" + idText(f.SellerID) + " Status:" + f.Status +
         " Limit:" + std::to_string(f.Limit) + " Offset:" + std::to_string(f.Offset) + "}";
}

}  // namespace

// The body is read into the create record and converted to a domain order. The order is then
// handed to the service and returned as it stands after that call.
Result<domain::Order> OrderHandler::CreateOrder(Request& r, const Caller& caller) const {
  createOrderRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  domain::Order order = std::move(req);
  if (Status st = orders_->CreateOrder(r.ctx, caller, order); !st.ok()) return st.error();
  return order;
}

// The earlier build's listing: every order the caller may see, newest
// first, without the role parameter and without log lines.
Result<domain::OrderPage> OrderHandler::ListVisibleOrders(Request& r, const Caller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  // The empty filter leaves the choice of visible orders wholly to the order service.
  return orders_->ListOrders(r.ctx, caller, {}, page, pageSize);
}

Result<domain::OrderPage> OrderHandler::ListOrders(Request& r, const Caller& caller) const {
  // Each step is logged, with request and caller text escaped before printing.
  log::println("📦 [ListOrders] ========== INÍCIO ==========");
  log::println("📦 [ListOrders] URL: " + log::escape(r.target));
  log::println("📦 [ListOrders] Method: " + log::escape(r.method));
  const auto [page, pageSize] = parsePagination(r);
  log::println("📦 [ListOrders] Paginação: page=" + std::to_string(page) + ", pageSize=" + std::to_string(pageSize));

  log::println("🔐 [ListOrders] Obtendo requester do contexto...");
  log::println("✅ [ListOrders] Requester obtido: Role=" + log::escape(caller.Role) + ", CompanyID=" + idText(caller.CompanyID));

  const std::string role = r.query("role");
  log::println("🎭 [ListOrders] Role query param: '" + log::escape(role) + "'");

  domain::OrderFilter filter;
  // A filter is set only when "role" is non-empty and the caller has a company. A role other than
  // "buyer" or "seller" still enters this branch and leaves the filter empty, without the warning
  // line. For example, role=admin with a company lists unfiltered.
  if (!role.empty() && caller.CompanyID) {
    const std::string company = caller.CompanyID->str();
    log::println("🏢 [ListOrders] CompanyID do requester: " + company);
    if (role == "buyer") {
      filter.BuyerID = caller.CompanyID;
      log::println("🛒 [ListOrders] Filtro aplicado: BuyerID=" + company);
    } else if (role == "seller") {
      filter.SellerID = caller.CompanyID;
      log::println("💰 [ListOrders] Filtro aplicado: SellerID=" + company);
    }
  } else {
    log::println("⚠️ [ListOrders] Sem filtro de role aplicado. role='" + log::escape(role) + "', CompanyID=" +
                 idText(caller.CompanyID));
  }

  log::println("🔍 [ListOrders] Chamando svc.ListOrders com filter=" + describeFilter(filter));
  // The service still applies the caller's own visibility; the filter only narrows it.
  auto res = orders_->ListOrders(r.ctx, caller, std::move(filter), page, pageSize);
  if (!res) {
    log::println("❌ [ListOrders] ERRO no service ListOrders: " + log::escape(res.error().message));
    // The service's error is logged and then returned unchanged.
    return res.error();
  }
  log::println("✅ [ListOrders] Sucesso! Total de pedidos: " + std::to_string(res->Total));
  log::println("📦 [ListOrders] ========== FIM ==========");
  return res;
}

Result<domain::Order> OrderHandler::GetOrder(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  // A bad path id is answered before the service is called.
  return orders_->GetOrder(r.ctx, caller, *id);
}

Result<NoContent> OrderHandler::UpdateOrderStatus(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  updateStatusRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  // The status is checked against the service's accepted set before the update, so an unaccepted
  // value is answered as malformed.
  if (!orders_->AcceptsStatus(req.Status)) return malformed(std::string(kInvalidStatus));
  if (Status st = orders_->UpdateOrderStatus(r.ctx, caller, *id, req.Status); !st.ok()) return st.error();
  // The route declares the success status; there is no body.
  return NoContent{};
}

Result<NoContent> OrderHandler::DeleteOrder(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  // Whether the caller may delete the order is left to the service.
  if (Status st = orders_->DeleteOrder(r.ctx, caller, *id); !st.ok()) return st.error();
  return NoContent{};
}

}  // namespace kestrova::api
