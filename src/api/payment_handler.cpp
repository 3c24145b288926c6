// Payment endpoints: the payment link of an order (for its buyer or seller
// company or an administrator) and the three provider notifications, each
// verified by its provider's scheme before its body is read.
#include <string>

#include "domain/records.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/payment_requests.h"
#include "usecase/payments.h"

namespace kestrova::api {

Result<domain::PaymentPreference> PaymentHandler::CreatePaymentPreference(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return payments_->CreatePaymentPreference(r.ctx, caller, *id);
}

// A notice that fails its provider's verification is unauthenticated,
// whatever the reason.
Result<domain::PaymentSplitResult> PaymentHandler::HandlePaymentWebhook(Request& r) const {
  usecase::MercadoPagoNotice notice;
  notice.Signature = std::string(r.headers.get("x-signature"));
  notice.RequestID = std::string(r.headers.get("x-request-id"));
  notice.DataID = r.query("data.id");
  if (auto verified = payments_->VerifyMercadoPago(notice); !verified)
    return rekind(verified.error(), ErrorKind::Unauthorized);

  domain::PaymentWebhookEvent event;
  if (Status st = readBody(r, event, fields_); !st.ok()) return st.error();
  return payments_->HandleMercadoPagoWebhook(r.ctx, notice, r.body, event);
}

Result<webhookReceivedResponse> PaymentHandler::HandleStripeWebhook(Request& r) const {
  if (Status st = payments_->VerifyStripe(r.headers.get("Stripe-Signature"), r.body); !st.ok())
    return rekind(st.error(), ErrorKind::Unauthorized);

  stripeWebhookPayload payload;
  if (Status st = readBody(r, payload, fields_, /*allowUnknownKeys=*/true); !st.ok()) return st.error();

  // Only the order's status remains of a settlement; its split is not reported.
  if (auto event = stripeSettlement(payload)) {
    if (Status st = payments_->HandleProviderEvent(r.ctx, usecase::PaymentProvider::Stripe, *event); !st.ok())
      return st.error();
  }
  return webhookReceivedResponse{};
}

Result<webhookReceivedResponse> PaymentHandler::HandleAsaasWebhook(Request& r) const {
  if (Status st = payments_->VerifyAsaas(r.headers.get("asaas-access-token")); !st.ok())
    return rekind(st.error(), ErrorKind::Unauthorized);

  asaasWebhookPayload payload;
  if (Status st = readBody(r, payload, fields_, /*allowUnknownKeys=*/true); !st.ok()) return st.error();

  if (auto event = asaasSettlement(payload)) {
    if (Status st = payments_->HandleProviderEvent(r.ctx, usecase::PaymentProvider::Asaas, *event); !st.ok())
      return st.error();
  }
  return webhookReceivedResponse{};
}

}  // namespace kestrova::api
