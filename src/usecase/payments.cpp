// Payment links, payment notifications and shipments.
#include "usecase/payments.h"

#include <utility>

#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "usecase/commission.h"
#include "usecase/paging.h"

namespace kestrova::usecase {

namespace {

constexpr const char* kOrderForbidden = "the order belongs to other companies";
constexpr const char* kShipmentForbidden = "only the seller company or an administrator may create its shipment";
constexpr const char* kNoCompany = "user has no company associated";

Error refused(std::string_view reason) {
  return Error("webhook verification failed: " + std::string(reason), ErrorKind::Unauthorized);
}

bool settlesPayment(std::string_view status) {
  return text::equalFoldAscii(status, "approved") || text::equalFoldAscii(status, "paid");
}

}  // namespace

PaymentService::PaymentService(std::shared_ptr<OrderStore> orders, std::shared_ptr<PaymentGateway> gateway,
                               std::shared_ptr<WebhookVerifier> verifier, std::shared_ptr<WebhookReplayStore> replay,
                               double marketplaceCommission)
    : orders_(std::move(orders)),
      gateway_(std::move(gateway)),
      verifier_(std::move(verifier)),
      replay_(std::move(replay)),
      marketplaceCommission_(marketplaceCommission) {}

Result<domain::Order> PaymentService::readableOrder(const Context& ctx, const Caller& caller,
                                                    const Uuid& orderId) const {
  auto order = orders_->GetOrder(ctx, orderId);
  if (!order) return order.error();
  if (!caller.partyTo(*order)) return Error(kOrderForbidden, ErrorKind::Forbidden);
  return order;
}

Result<domain::PaymentPreference> PaymentService::CreatePaymentPreference(const Context& ctx, const Caller& caller,
                                                                          const Uuid& orderId) const {
  auto order = readableOrder(ctx, caller, orderId);
  if (!order) return order.error();
  return gateway_->CreatePreference(ctx, *order);
}

Result<domain::PaymentSplitResult> PaymentService::HandlePaymentWebhook(
    const Context& ctx, const domain::PaymentWebhookEvent& event) const {
  auto order = orders_->GetOrder(ctx, event.OrderID);
  if (!order) return order.error();

  const std::int64_t expectedFee = percentOfCents(order->TotalCents, marketplaceCommission_);
  const std::int64_t fee = event.MarketplaceFee != 0 ? event.MarketplaceFee : expectedFee;
  const std::int64_t sellerReceivable =
      event.SellerAmount > 0 ? event.SellerAmount : remainderCents(order->TotalCents, fee);

  // Payment is the one way into "Pago" from any status, outside the
  // transition rules of the order endpoints; no announcement is made.
  if (settlesPayment(event.Status)) {
    Status st = orders_->UpdateOrderStatus(ctx, order->ID, domain::OrderStatus(domain::kStatusPaid));
    if (!st.ok()) return std::move(st).error();
  }

  domain::PaymentSplitResult out;
  out.OrderID = order->ID;
  out.PaymentID = event.PaymentID;
  out.Status = event.Status;
  out.MarketplaceFee = fee;
  out.SellerReceivable = sellerReceivable;
  out.TotalPaidAmount = event.TotalPaidAmount;
  return out;
}

Result<VerifiedMercadoPagoNotice> PaymentService::VerifyMercadoPago(const MercadoPagoNotice& notice) const {
  return verifier_->VerifyMercadoPago(notice);
}

Status PaymentService::VerifyStripe(std::string_view header, std::string_view body) const {
  return verifier_->VerifyStripe(header, body);
}

Status PaymentService::VerifyAsaas(std::string_view token) const { return verifier_->VerifyAsaas(token); }

Result<domain::PaymentSplitResult> PaymentService::HandleMercadoPagoWebhook(
    const Context& ctx, const MercadoPagoNotice& notice, const domain::PaymentWebhookEvent& event) const {
  auto verified = verifier_->VerifyMercadoPago(notice);
  if (!verified) return verified.error();
  // The signature covers data.id, not the body: the body must name the same payment.
  if (!verifier_->MercadoPagoPaymentMatches(*verified, event.PaymentID)) {
    return refused("data.id does not match payment_id");
  }

  auto claimed = replay_->ClaimRequestID(ctx, verified->RequestID, Timestamp::fromUnix(verified->ExpiresAt, 0),
                                         Timestamp::nowUTC());
  if (!claimed) return claimed.error();
  if (!*claimed) return refused("request id already used");

  auto settled = HandlePaymentWebhook(ctx, event);
  // A failed release only delays the retry until the claim expires.
  if (!settled) (void)replay_->ReleaseRequestID(ctx, verified->RequestID);
  return settled;
}

Status PaymentService::CreateShipment(const Context& ctx, const Caller& caller, domain::Shipment& shipment) const {
  auto order = orders_->GetOrder(ctx, shipment.OrderID);
  if (!order) return order.error();
  if (!caller.mayActFor(order->SellerID)) return Error(kShipmentForbidden, ErrorKind::Forbidden);
  shipment.ID = Uuid::v7();
  shipment.Status = std::string(domain::kShipmentLabelCreated);
  return orders_->CreateShipment(ctx, shipment);
}

Result<domain::Shipment> PaymentService::GetShipmentByOrderID(const Context& ctx, const Caller& caller,
                                                              const Uuid& orderId) const {
  auto order = readableOrder(ctx, caller, orderId);
  if (!order) return order.error();
  return orders_->GetShipmentByOrderID(ctx, orderId);
}

Result<domain::ShipmentPage> PaymentService::ListShipments(const Context& ctx, const Caller& caller,
                                                           domain::ShipmentFilter filter, std::int64_t page,
                                                           std::int64_t pageSize) const {
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error(kNoCompany, ErrorKind::Forbidden);
    filter.SellerID = caller.CompanyID;
  }
  return listPage<domain::ShipmentPage>(std::move(filter), page, pageSize, [&](const domain::ShipmentFilter& f) {
    return orders_->ListShipments(ctx, f);
  });
}

}  // namespace kestrova::usecase
