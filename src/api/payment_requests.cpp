#include "api/payment_requests.h"

#include <cmath>
#include <string_view>

#include "domain/money.h"
#include "usecase/commission.h"

namespace kestrova::api {

namespace {

constexpr std::string_view kStripeSucceeded = "payment_intent.succeeded";
constexpr std::string_view kAsaasReceived = "PAYMENT_RECEIVED";
constexpr std::string_view kAsaasConfirmed = "PAYMENT_CONFIRMED";
constexpr std::string_view kApproved = "approved";

Uuid orderIdOf(std::string_view text) { return Uuid::parse(text).value_or(Uuid{}); }

}  // namespace

std::optional<usecase::ProviderPaymentEvent> stripeSettlement(const stripeWebhookPayload& payload) {
  if (payload.Type != kStripeSucceeded) return std::nullopt;
  const stripePaymentIntent& intent = payload.Data.Object;
  usecase::ProviderPaymentEvent out;
  out.EventID = payload.ID;
  domain::PaymentWebhookEvent& event = out.Payment;
  event.PaymentID = intent.ID;
  event.OrderID = orderIdOf(intent.Metadata.OrderID);
  event.Status = std::string(kApproved);
  event.MarketplaceFee = intent.ApplicationFee;
  event.SellerAmount = intent.TransferData.Amount;
  event.TotalPaidAmount = intent.AmountReceived;
  out.PaidCents = intent.AmountReceived;
  return out;
}

std::optional<usecase::ProviderPaymentEvent> asaasSettlement(const asaasWebhookPayload& payload) {
  if (payload.Event != kAsaasReceived && payload.Event != kAsaasConfirmed) return std::nullopt;
  usecase::ProviderPaymentEvent out;
  out.EventID = payload.ID;
  domain::PaymentWebhookEvent& event = out.Payment;
  event.PaymentID = payload.Payment.ID;
  event.OrderID = orderIdOf(payload.Payment.ExternalRef);
  event.Status = std::string(kApproved);
  // Currency units to cents, truncated toward zero; the fee and the seller's
  // share are left to the service's own split.
  event.TotalPaidAmount = usecase::truncateCents(payload.Payment.Value * 100);
  // Whether the order is paid is judged on the value rounded to the cent, so
  // that 100.10 (10009.999... cents in binary) pays 10010 cents.
  out.PaidCents = money::roundedCentsOfUnits(payload.Payment.Value);
  return out;
}

}  // namespace kestrova::api
