// Payment links, payment notifications and shipments.
#include "usecase/payments.h"

#include <cstdio>
#include <utility>

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "usecase/commission.h"
#include "usecase/orders.h"
#include "usecase/paging.h"

namespace kestrova::usecase {

namespace {

// Returned as Forbidden by readableOrder when the caller is party to neither side of the order and
// is no administrator.
constexpr const char* kOrderForbidden = "the order belongs to other companies";
constexpr const char* kShipmentForbidden = "only the seller company or an administrator may create its shipment";
constexpr const char* kNoCompany = "user has no company associated";
constexpr const char* kMissingEventID = "missing event id";
// The Conflict message once every settlement attempt has lost its conditional write to another
// status change.
constexpr const char* kStatusChurn = "order status keeps changing, try again";
// Settlement attempts when the order's status changes between the check and the write.
constexpr int kSettleAttempts = 8;

// Each refusal of a Mercado Pago notification goes through here, so all of them share one prefix
// and the kind Unauthorized. For example, "request id already used" becomes "webhook verification
// failed: request id already used".
Error refused(std::string_view reason) {
  return Error("webhook verification failed: " + std::string(reason), ErrorKind::Unauthorized);
}

// Compares in ASCII letter case only, so "APPROVED" and "Paid" settle. Any other status settles
// nothing.
bool settlesPayment(std::string_view status) {
  return text::equalFoldAscii(status, "approved") || text::equalFoldAscii(status, "paid");
}

// Stored text for a log line: control bytes and backslashes as escapes, so
// that no value can end the line or forge another.
std::string escapeForLog(std::string_view s) {
  // The backslash is doubled before control bytes are escaped. Stored text that already reads
  // "\x0a" comes out as "\\x0a", so it cannot pass for an escaped newline. Bytes from 0x80 up pass
  // unchanged, which keeps UTF-8 text readable.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7f) {
      // Four characters ("\x" and two hex digits) plus the terminator. A value below 0x80 always
      // prints as exactly two digits.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Only the reason comes from stored data, already escaped by refusal. The order id and the
// provider name are produced by the code itself.
void logNotSettled(const Uuid& orderId, PaymentProvider provider, const std::string& reason) {
  log::println("payment notification not settled: order " + orderId.str() + ", provider " +
               std::string(providerName(provider)) + ": " + reason);
}

// Why a verified payment does not settle the order as read, or nothing when it does.
std::optional<std::string> refusal(const domain::Order& order, std::optional<std::int64_t> paidCents) {
  // Checked first against the status as read. An order already "Pago" is refused here when the
  // status machine does not allow "Pago" from "Pago", so a redelivery never writes twice.
  if (!checkTransition(order.Status, domain::kStatusPaid).ok()) {
    return "status " + escapeForLog(order.Status) + " does not allow " + std::string(domain::kStatusPaid);
  }
  // An approved status with no usable amount is refused rather than taken as full payment.
  if (!paidCents) return std::string("paid amount is no amount of cents");
  // Paying more than the total settles. A total of 10000 with 9999 paid gives "paid 9999 of 10000
  // cents".
  if (*paidCents < order.TotalCents) {
    return "paid " + std::to_string(*paidCents) + " of " + std::to_string(order.TotalCents) + " cents";
  }
  return std::nullopt;
}

}  // namespace

// outcomes may be null (the header defaults it), and count checks it on every call.
PaymentService::PaymentService(std::shared_ptr<OrderStore> orders, std::shared_ptr<PaymentGateway> gateway,
                               std::shared_ptr<WebhookVerifier> verifier, std::shared_ptr<WebhookReplayStore> replay,
                               double marketplaceCommission, std::shared_ptr<Outcomes> outcomes)
    : orders_(std::move(orders)),
      gateway_(std::move(gateway)),
      verifier_(std::move(verifier)),
      replay_(std::move(replay)),
      marketplaceCommission_(marketplaceCommission),
      outcomes_(std::move(outcomes)) {}

void PaymentService::count(PaymentProvider provider, PaymentOutcome outcome) const {
  if (outcomes_) outcomes_->PaymentNotification(provider, outcome);
}

// A store failure, including an unknown id, is returned unchanged before any access check.
Result<domain::Order> PaymentService::readableOrder(const Context& ctx, const Caller& caller,
                                                    const Uuid& orderId) const {
  auto order = orders_->GetOrder(ctx, orderId);
  if (!order) return order.error();
  if (!caller.partyTo(*order)) return Error(kOrderForbidden, ErrorKind::Forbidden);
  return order;
}

// The gateway receives the order exactly as read, whatever its status.
Result<domain::PaymentPreference> PaymentService::CreatePaymentPreference(const Context& ctx, const Caller& caller,
                                                                          const Uuid& orderId) const {
  auto order = readableOrder(ctx, caller, orderId);
  if (!order) return order.error();
  return gateway_->CreatePreference(ctx, *order);
}

// The trailing return is reached only by a value outside the three enumerators.
std::string_view providerName(PaymentProvider p) {
  switch (p) {
    case PaymentProvider::MercadoPago:
      return "mercadopago";
    case PaymentProvider::Stripe:
      return "stripe";
    case PaymentProvider::Asaas:
      return "asaas";
  }
  return "unknown";
}

Result<domain::PaymentSplitResult> PaymentService::HandlePaymentWebhook(const Context& ctx, PaymentProvider provider,
                                                                        const domain::PaymentWebhookEvent& event,
                                                                        std::optional<std::int64_t> paidCents) const {
  // Each notification that gets here is counted once, here.
  for (int attempt = 0;; ++attempt) {
    // Re-read on every attempt, so the fee, the split and the refusal checks all use the status
    // that won the previous race.
    auto order = orders_->GetOrder(ctx, event.OrderID);
    if (!order) {
      count(provider, PaymentOutcome::Failed);
      return order.error();
    }

    // An event fee of 0 counts as unreported, and the commission of the order's total is used
    // instead.
    const std::int64_t expectedFee = percentOfCents(order->TotalCents, marketplaceCommission_);
    const std::int64_t fee = event.MarketplaceFee != 0 ? event.MarketplaceFee : expectedFee;
    // The seller's share is the event's figure when positive. Otherwise it is what remains of the
    // total after the fee.
    const std::int64_t sellerReceivable =
        event.SellerAmount > 0 ? event.SellerAmount : remainderCents(order->TotalCents, fee);
    // Built before any status check, so refusals still return the split to the caller.
    domain::PaymentSplitResult out;
    out.OrderID = order->ID;
    out.PaymentID = event.PaymentID;
    out.Status = event.Status;
    out.MarketplaceFee = fee;
    out.SellerReceivable = sellerReceivable;
    out.TotalPaidAmount = event.TotalPaidAmount;

    // A status that pays nothing returns success with no log line, so the provider has nothing to
    // retry.
    if (!settlesPayment(event.Status)) {
      count(provider, PaymentOutcome::Refused);
      return out;
    }
    // A payment moves the order to "Pago" only where the status machine
    // allows it and only when it covers the order; no announcement is made.
    if (auto why = refusal(*order, paidCents)) {
      logNotSettled(order->ID, provider, *why);
      count(provider, PaymentOutcome::Refused);
      return out;
    }
    // The write happens only when the stored status still equals the one read. It yields false,
    // not an error, when another change got there first.
    auto applied = orders_->UpdateOrderStatusFrom(ctx, order->ID, order->Status,
                                                  domain::OrderStatus(domain::kStatusPaid));
    if (!applied) {
      count(provider, PaymentOutcome::Failed);
      return applied.error();
    }
    if (*applied) {
      count(provider, PaymentOutcome::Settled);
      return out;
    }
    // Another change came first: checked again against the status that won.
    if (attempt + 1 == kSettleAttempts) {
      count(provider, PaymentOutcome::Failed);
      return Error(kStatusChurn, ErrorKind::Conflict);
    }
  }
}

// Only a failed verification is counted here. A notification that passes is counted once later, by
// HandlePaymentWebhook.
Result<VerifiedMercadoPagoNotice> PaymentService::VerifyMercadoPago(const MercadoPagoNotice& notice) const {
  auto verified = verifier_->VerifyMercadoPago(notice);
  if (!verified) count(PaymentProvider::MercadoPago, PaymentOutcome::Refused);
  return verified;
}

Status PaymentService::VerifyStripe(std::string_view header, std::string_view body) const {
  Status verified = verifier_->VerifyStripe(header, body);
  if (!verified.ok()) count(PaymentProvider::Stripe, PaymentOutcome::Refused);
  return verified;
}

Status PaymentService::VerifyAsaas(std::string_view token) const {
  Status verified = verifier_->VerifyAsaas(token);
  if (!verified.ok()) count(PaymentProvider::Asaas, PaymentOutcome::Refused);
  return verified;
}

Result<domain::PaymentSplitResult> PaymentService::HandleMercadoPagoWebhook(
    const Context& ctx, const MercadoPagoNotice& notice, std::string_view body,
    const domain::PaymentWebhookEvent& event) const {
  constexpr PaymentProvider kProvider = PaymentProvider::MercadoPago;
  auto verified = VerifyMercadoPago(notice);
  if (!verified) return verified.error();
  // The signature covers data.id, not the body: the body must name the same payment.
  if (!verifier_->MercadoPagoPaymentMatches(*verified, event.PaymentID)) {
    count(kProvider, PaymentOutcome::Refused);
    return refused("data.id does not match payment_id");
  }

  // Nor does it cover the rest of the body: the request id is bound to the
  // body it first came with.
  auto claimed = replay_->ClaimRequestID(ctx, verified->RequestID, crypto::hex(crypto::sha256(body)),
                                         Timestamp::fromUnix(verified->ExpiresAt, 0), Timestamp::nowUTC());
  if (!claimed) {
    count(kProvider, PaymentOutcome::Failed);
    return claimed.error();
  }
  switch (*claimed) {
    case RequestClaim::Claimed:
      break;
    // The same request id was claimed before with this same body. This is counted as a Duplicate
    // but still answered as an Unauthorized refusal.
    case RequestClaim::InUse:
      count(kProvider, PaymentOutcome::Duplicate);
      return refused("request id already used");
    case RequestClaim::OtherBody:
      count(kProvider, PaymentOutcome::Refused);
      return refused("request id already used with another body");
  }

  // TotalPaidAmount from the body is the amount tested against the order's total.
  auto settled = HandlePaymentWebhook(ctx, kProvider, event, event.TotalPaidAmount);
  // A failed release only delays the retry until the claim expires.
  if (!settled) (void)replay_->ReleaseRequestID(ctx, verified->RequestID);
  return settled;
}

Status PaymentService::HandleProviderEvent(const Context& ctx, PaymentProvider provider,
                                           const ProviderPaymentEvent& event) const {
  // Rejected before anything is claimed, since the replay record is keyed by provider name and
  // event id.
  if (event.EventID.empty()) {
    count(provider, PaymentOutcome::Failed);
    return Error(kMissingEventID, ErrorKind::Invalid);
  }
  const std::string name(providerName(provider));
  // Yields true only for the delivery that took the claim.
  auto claimed = replay_->ClaimEvent(ctx, name, event.EventID, Timestamp::nowUTC());
  if (!claimed) {
    count(provider, PaymentOutcome::Failed);
    return claimed.error();
  }
  // Settled already, or being settled by another delivery: a duplicate is no failure.
  if (!*claimed) {
    count(provider, PaymentOutcome::Duplicate);
    return {};
  }

  // An absent PaidCents leads refusal to refuse the settlement.
  auto settled = HandlePaymentWebhook(ctx, provider, event.Payment, event.PaidCents);
  if (!settled) {
    // A failed release leaves the claim until its lease runs out.
    (void)replay_->ReleaseEvent(ctx, name, event.EventID);
    return std::move(settled).error();
  }
  // Should this fail, the claim runs out after its lease and a later delivery
  // finds the order already "Pago", which the status machine does not repeat.
  (void)replay_->SettleEvent(ctx, name, event.EventID);
  return {};
}

// Only the order's seller company (or an administrator, through mayActFor) passes. The buyer does
// not.
Status PaymentService::CreateShipment(const Context& ctx, const Caller& caller, domain::Shipment& shipment) const {
  auto order = orders_->GetOrder(ctx, shipment.OrderID);
  if (!order) return order.error();
  if (!caller.mayActFor(order->SellerID)) return Error(kShipmentForbidden, ErrorKind::Forbidden);
  // Overwrites any id or status the caller sent. The shipment is passed by reference, so the
  // caller sees both values.
  shipment.ID = Uuid::v7();
  shipment.Status = std::string(domain::kShipmentLabelCreated);
  return orders_->CreateShipment(ctx, shipment);
}

Result<domain::Shipment> PaymentService::GetShipmentByOrderID(const Context& ctx, const Caller& caller,
                                                              const Uuid& orderId) const {
  // The order is read first for the access check alone. The shipment's own read error comes back
  // unchanged.
  auto order = readableOrder(ctx, caller, orderId);
  if (!order) return order.error();
  return orders_->GetShipmentByOrderID(ctx, orderId);
}

Result<domain::ShipmentPage> PaymentService::ListShipments(const Context& ctx, const Caller& caller,
                                                           domain::ShipmentFilter filter, std::int64_t page,
                                                           std::int64_t pageSize) const {
  // For a non-administrator, any SellerID in the given filter is replaced by the caller's company.
  // An administrator's filter is used as given.
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error(kNoCompany, ErrorKind::Forbidden);
    filter.SellerID = caller.CompanyID;
  }
  // ctx is captured by reference, which is fine because listPage calls the lambda before
  // returning.
  return listPage<domain::ShipmentPage>(std::move(filter), page, pageSize, [&](const domain::ShipmentFilter& f) {
    return orders_->ListShipments(ctx, f);
  });
}

}  // namespace kestrova::usecase
