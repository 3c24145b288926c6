/*
 * Turns decoded Stripe and Asaas notification payloads into the domain payment event that the
 * webhook handlers pass on. Only settlement event types produce an event, and any other type
 * yields nullopt, which the handlers acknowledge without acting. Every event built is marked
 * approved, and an order reference that does not parse becomes the nil Uuid instead of an error.
 */
#include "http/handler/payment_requests.h"

#include <string_view>

#include "usecase/commission.h"

namespace kestrova::http::handler {

namespace {

constexpr std::string_view kStripeSucceeded = "payment_intent.succeeded";
constexpr std::string_view kAsaasReceived = "PAYMENT_RECEIVED";
constexpr std::string_view kAsaasConfirmed = "PAYMENT_CONFIRMED";
constexpr std::string_view kApproved = "approved";

// An empty or malformed reference yields Uuid{} rather than failing the notification here.
Uuid orderIdOf(std::string_view text) { return Uuid::parse(text).value_or(Uuid{}); }

}  // namespace

std::optional<domain::PaymentWebhookEvent> stripeSettlement(const stripeWebhookPayload& payload) {
  if (payload.Type != kStripeSucceeded) return std::nullopt;
  const stripePaymentIntent& intent = payload.Data.Object;
  domain::PaymentWebhookEvent event;
  event.PaymentID = intent.ID;
  event.OrderID = orderIdOf(intent.Metadata.OrderID);
  event.Status = std::string(kApproved);
  // Stripe's figures are copied as reported, with the fee and the seller's transfer included.
  event.MarketplaceFee = intent.ApplicationFee;
  event.SellerAmount = intent.TransferData.Amount;
  event.TotalPaidAmount = intent.AmountReceived;
  return event;
}

std::optional<domain::PaymentWebhookEvent> asaasSettlement(const asaasWebhookPayload& payload) {
  // Either event name counts as a settlement, and both map to the same approved status.
  if (payload.Event != kAsaasReceived && payload.Event != kAsaasConfirmed) return std::nullopt;
  domain::PaymentWebhookEvent event;
  event.PaymentID = payload.Payment.ID;
  event.OrderID = orderIdOf(payload.Payment.ExternalRef);
  event.Status = std::string(kApproved);
  // Currency units to cents, truncated toward zero; the fee and the seller's
  // share are left to the service's own split.
  event.TotalPaidAmount = usecase::truncateCents(payload.Payment.Value * 100);
  return event;
}

}  // namespace kestrova::http::handler
