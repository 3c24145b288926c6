// Order endpoints: placing, listing, reading, moving along the status
// machine and deleting orders. Who may do what is decided by the order
// service; these endpoints choose the status codes.
#include <string>

#include "domain/filters.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "platform/log.h"
#include "usecase/orders.h"

namespace kestrova::http::handler {

namespace {

// The answer for any status that AcceptsStatus rejects, before the order service is asked.
constexpr std::string_view kInvalidStatus = "invalid status";

// A refusal keeps its own status; every other error answers `otherwise`.
int statusFor(const Error& err, int otherwise) {
  // The explicit qualification calls the three-argument mapper of the handler namespace instead of
  // this overload; for example, statusFor(err, 500) gives 403 for Forbidden, 400 for Invalid and
  // 500 for anything else.
  return handler::statusFor(err, {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}}, otherwise);
}

// Prints "<nil>" for an absent id, so the log lines always show both filter sides.
std::string idText(const std::optional<Uuid>& id) { return id ? id->str() : "<nil>"; }

// {BuyerID:<nil> SellerID:<id> Status:Pago Limit:0 Offset:0}
std::string describeFilter(const domain::OrderFilter& f) {
  // Status and the numbers are printed as they are; only request text is escaped elsewhere before
  // logging.
  return "{BuyerID:" + idText(f.BuyerID) + " SellerID:" + idText(f.SellerID) + " Status:" + f.Status +
         " Limit:" + std::to_string(f.Limit) + " Offset:" + std::to_string(f.Offset) + "}";
}

// The earlier build's listing: every order the caller may see, newest
// first, without the role parameter and without log lines.
void listAllOrders(const usecase::OrderService& orders, Request& r, Response& w) {
  // Pagination is parsed before the caller check, the same order as in the role-aware listing.
  const auto [page, pageSize] = parsePagination(r);
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // The empty filter leaves which orders the caller may see to the service.
  auto res = orders.ListOrders(r.ctx, *caller, {}, page, pageSize);
  if (!res) return writeError(w, statusFor(res.error(), 500), res.error());
  writeJSON(w, 200, *res);
}

}  // namespace

void Handler::CreateOrder(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  createOrderRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());

  // The decoded request is moved into the order; what CreateOrder fills in on it is what the 201
  // answers.
  domain::Order order = std::move(req);
  // The local mapper keeps Forbidden at 403 and Invalid at 400; every other failure is 500.
  if (Status st = orders_->CreateOrder(r.ctx, *caller, order); !st.ok()) return writeError(w, statusFor(st.error(), 500), st.error());
  writeJSON(w, 201, order);
}

void Handler::ListOrders(Request& r, Response& w) const {
  // When the roleListing rule is off, the route falls back to the plain listing, which has no role
  // parameter and no log lines.
  if (!orders_->Rules().roleListing) return listAllOrders(*orders_, r, w);
  log::println("📦 [ListOrders] ========== INÍCIO ==========");
  // Target and method come from the client, so they are escaped before they reach the log.
  log::println("📦 [ListOrders] URL: " + log::escape(r.target));
  log::println("📦 [ListOrders] Method: " + log::escape(r.method));
  const auto [page, pageSize] = parsePagination(r);
  log::println("📦 [ListOrders] Paginação: page=" + std::to_string(page) + ", pageSize=" + std::to_string(pageSize));

  log::println("🔐 [ListOrders] Obtendo requester do contexto...");
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  log::println("✅ [ListOrders] Requester obtido: Role=" + log::escape(caller->Role) + ", CompanyID=" + idText(caller->CompanyID));

  // An absent role parameter reads as empty, which leaves the filter unset.
  const std::string role = r.query("role");
  log::println("🎭 [ListOrders] Role query param: '" + log::escape(role) + "'");

  domain::OrderFilter filter;
  // A role applies only when the caller has a company; a role other than "buyer" or "seller" logs
  // the company but sets no filter, and skips the warning below.
  if (!role.empty() && caller->CompanyID) {
    const std::string company = caller->CompanyID->str();
    log::println("🏢 [ListOrders] CompanyID do requester: " + company);
    if (role == "buyer") {
      filter.BuyerID = caller->CompanyID;
      log::println("🛒 [ListOrders] Filtro aplicado: BuyerID=" + company);
    } else if (role == "seller") {
      filter.SellerID = caller->CompanyID;
      log::println("💰 [ListOrders] Filtro aplicado: SellerID=" + company);
    }
  } else {
    // Reached when the role is empty or the caller has no company, for example role="buyer" from a
    // caller without CompanyID.
    log::println("⚠️ [ListOrders] Sem filtro de role aplicado. role='" + log::escape(role) + "', CompanyID=" +
                 idText(caller->CompanyID));
  }

  log::println("🔍 [ListOrders] Chamando svc.ListOrders com filter=" + describeFilter(filter));
  // The filter narrows the listing; what the caller may see is still decided by the service.
  auto res = orders_->ListOrders(r.ctx, *caller, std::move(filter), page, pageSize);
  if (!res) {
    // The service's message is escaped before logging, like every other text that can come from
    // outside.
    log::println("❌ [ListOrders] ERRO no service ListOrders: " + log::escape(res.error().message));
    return writeError(w, statusFor(res.error(), 500), res.error());
  }
  // Total comes from the service's result, not from counting the page's orders.
  log::println("✅ [ListOrders] Sucesso! Total de pedidos: " + std::to_string(res->Total));
  log::println("📦 [ListOrders] ========== FIM ==========");
  writeJSON(w, 200, *res);
}

void Handler::GetOrder(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto order = orders_->GetOrder(r.ctx, *caller, *id);
  // Only a refusal answers 403; every other error, a missing order included, is 404.
  if (!order) return writeError(w, order.error().is(ErrorKind::Forbidden) ? 403 : 404, order.error());
  writeJSON(w, 200, *order);
}

void Handler::UpdateOrderStatus(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  updateStatusRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // The status is checked before the service call, so an unknown status never reaches the order.
  if (!orders_->AcceptsStatus(req.Status)) return writeError(w, 400, kInvalidStatus);
  if (Status st = orders_->UpdateOrderStatus(r.ctx, *caller, *id, req.Status); !st.ok())
    return writeError(w, st.error().is(ErrorKind::Forbidden) ? 403 : 500, st.error());
  w.writeHeader(204);
}

void Handler::DeleteOrder(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  if (Status st = orders_->DeleteOrder(r.ctx, *caller, *id); !st.ok())
    return writeError(w, st.error().is(ErrorKind::Forbidden) ? 403 : 400, st.error());
  w.writeHeader(204);
}

}  // namespace kestrova::http::handler
