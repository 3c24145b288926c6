#pragma once
// The money and the logistics of an order once it exists: the payment link
// with the marketplace commission split off, the settlement of verified
// payment notifications, and the order's shipment record.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "usecase/caller.h"
#include "usecase/interfaces.h"
#include "usecase/order_store.h"
#include "usecase/outcomes.h"
#include "usecase/webhook_replay_store.h"

namespace kestrova::usecase {

// "mercadopago", "stripe", "asaas": the name in log lines and in the record of events.
std::string_view providerName(PaymentProvider);

// A Stripe or Asaas event that settles a payment, as read from its body.
struct ProviderPaymentEvent {
  std::string EventID;  // the provider's event id
  domain::PaymentWebhookEvent Payment;
  // The amount the provider reports as paid, in cents; absent when its
  // figure is no amount of cents that fits (not a number, out of range).
  std::optional<std::int64_t> PaidCents;
};

// Refusals are Errors of kind Forbidden (caller not allowed), Unauthorized
// (a notification that fails verification), Invalid (a provider event
// without id) or Conflict (an order whose status kept changing under a
// settlement); everything else comes unchanged from the store or the gateway.
class PaymentService {
 public:
  PaymentService(std::shared_ptr<OrderStore> orders, std::shared_ptr<PaymentGateway> gateway,
                 std::shared_ptr<WebhookVerifier> verifier, std::shared_ptr<WebhookReplayStore> replay,
                 double marketplaceCommission, std::shared_ptr<Outcomes> outcomes = nullptr);

  // The payment link of an order, for its buyer or seller company or an
  // administrator. The order's status is neither checked nor changed.
  Result<domain::PaymentPreference> CreatePaymentPreference(const Context&, const Caller&,
                                                            const Uuid& orderId) const;

  // Settles a payment notification that has been verified: "approved" or
  // "paid" in any letter case makes the order "Pago" when the status machine
  // allows "Pago" from the order's status and paidCents is at least the
  // order's total. Otherwise nothing changes and one line names the order,
  // the provider and the reason; that is no failure (the provider must not
  // retry it). The status is written only over the status checked. The
  // split is reported, never stored.
  Result<domain::PaymentSplitResult> HandlePaymentWebhook(const Context&, PaymentProvider,
                                                          const domain::PaymentWebhookEvent&,
                                                          std::optional<std::int64_t> paidCents) const;

  // Provider verification on the raw request, before its body is read.
  Result<VerifiedMercadoPagoNotice> VerifyMercadoPago(const MercadoPagoNotice&) const;
  Status VerifyStripe(std::string_view header, std::string_view body) const;
  Status VerifyAsaas(std::string_view token) const;
  // A Mercado Pago notification: verified, bound to the body's payment
  // (data.id equals "payment_id"), accepted once per request id, then
  // settled with "total_paid_amount" as the amount paid. The signature does
  // not cover the body, so a request id is bound to the digest of the body
  // it first came with. A notification that could not be settled releases
  // its request id, so the provider's retry with the same body is accepted;
  // any other body stays refused (Unauthorized).
  Result<domain::PaymentSplitResult> HandleMercadoPagoWebhook(const Context&, const MercadoPagoNotice&,
                                                              std::string_view body,
                                                              const domain::PaymentWebhookEvent&) const;
  // A verified Stripe or Asaas event that settles a payment, settled once
  // per event id: a delivery of an event already settled (or being settled)
  // succeeds without acting; a settlement that fails releases the event id,
  // so the provider's retry is accepted. Invalid "missing event id" without one.
  Status HandleProviderEvent(const Context&, PaymentProvider, const ProviderPaymentEvent&) const;

  // A new shipment ("Label gerada", a new id) for an order, by its seller
  // company or an administrator.
  Status CreateShipment(const Context&, const Caller&, domain::Shipment&) const;
  // The shipment of an order, for its buyer or seller company or an administrator.
  Result<domain::Shipment> GetShipmentByOrderID(const Context&, const Caller&, const Uuid& orderId) const;
  // All shipments for an administrator; else those of the orders that the
  // caller's company sells ("user has no company associated" without one).
  Result<domain::ShipmentPage> ListShipments(const Context&, const Caller&, domain::ShipmentFilter,
                                             std::int64_t page, std::int64_t pageSize) const;

 private:
  // The order, when the caller is its buyer or seller company or an administrator.
  Result<domain::Order> readableOrder(const Context&, const Caller&, const Uuid& orderId) const;
  // Reports what became of a notification (when there is anyone to tell).
  void count(PaymentProvider, PaymentOutcome) const;

  std::shared_ptr<OrderStore> orders_;
  std::shared_ptr<PaymentGateway> gateway_;
  std::shared_ptr<WebhookVerifier> verifier_;
  std::shared_ptr<WebhookReplayStore> replay_;
  double marketplaceCommission_;
  std::shared_ptr<Outcomes> outcomes_;
};

}  // namespace kestrova::usecase
