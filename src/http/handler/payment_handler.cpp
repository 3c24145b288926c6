// Payment endpoints: the payment link of an order (for its buyer or seller
// company or an administrator) and the three provider notifications, each
// verified by its provider's scheme before its body is read.
#include <string>

#include "domain/records.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/payment_requests.h"
#include "usecase/payments.h"

namespace kestrova::http::handler {

// The id is parsed before the caller is resolved, so a malformed path answers 400 even without
// credentials.
void Handler::CreatePaymentPreference(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  auto pref = payments_->CreatePaymentPreference(r.ctx, *caller, *id);
  // Only a Forbidden error from the service maps to 403, and any other failure maps to 500.
  if (!pref) return writeError(w, pref.error().is(ErrorKind::Forbidden) ? 403 : 500, pref.error());
  writeJSON(w, 201, *pref);
}

void Handler::HandlePaymentWebhook(Request& r, Response& w) const {
  usecase::MercadoPagoNotice notice;
  notice.Signature = std::string(r.headers.get("x-signature"));
  notice.RequestID = std::string(r.headers.get("x-request-id"));
  notice.DataID = r.query("data.id");
  // The signature is checked against the headers and the query's data.id before the body is
  // decoded, so an unverified request never reaches the JSON reader.
  if (auto verified = payments_->VerifyMercadoPago(notice); !verified) return writeError(w, 401, verified.error());

  domain::PaymentWebhookEvent event;
  // This decode uses the strict reader, unlike the Stripe and Asaas bodies, so any unknown key
  // answers 400.
  if (Status st = decodeJSON(r, event); !st.ok()) return writeError(w, 400, st.error());

  // The raw body goes along with the decoded event, and an Unauthorized result from the service
  // still answers 401.
  auto res = payments_->HandleMercadoPagoWebhook(r.ctx, notice, r.body, event);
  if (!res) return writeError(w, res.error().is(ErrorKind::Unauthorized) ? 401 : 500, res.error());
  writeJSON(w, 200, *res);
}

void Handler::HandleStripeWebhook(Request& r, Response& w) const {
  // The check needs the raw body as received, so it runs before decoding and answers 401 on
  // failure.
  if (Status st = payments_->VerifyStripe(r.headers.get("Stripe-Signature"), r.body); !st.ok()) {
    return writeError(w, 401, st.error());
  }

  stripeWebhookPayload payload;
  // Unknown keys are accepted, so extra fields in the provider's payload do not fail the decode.
  if (Status st = decodeJSON(r, payload, /*allowUnknownKeys=*/true); !st.ok()) return writeError(w, 400, st.error());

  // Only the order's status remains of a settlement; its split is not reported.
  if (auto event = stripeSettlement(payload)) {
    if (Status st = payments_->HandleProviderEvent(r.ctx, usecase::PaymentProvider::Stripe, *event); !st.ok()) {
      return writeError(w, st.error().is(ErrorKind::Invalid) ? 400 : 500, st.error());
    }
  }
  // Event types that are not settlements still get 200 without a service call.
  writeJSON(w, 200, webhookReceivedResponse{});
}

void Handler::HandleAsaasWebhook(Request& r, Response& w) const {
  // Only the access-token header is checked here, and no part of the body is used.
  if (Status st = payments_->VerifyAsaas(r.headers.get("asaas-access-token")); !st.ok()) {
    return writeError(w, 401, st.error());
  }

  asaasWebhookPayload payload;
  if (Status st = decodeJSON(r, payload, /*allowUnknownKeys=*/true); !st.ok()) return writeError(w, 400, st.error());

  if (auto event = asaasSettlement(payload)) {
    if (Status st = payments_->HandleProviderEvent(r.ctx, usecase::PaymentProvider::Asaas, *event); !st.ok()) {
      // Invalid maps to 400 and every other failure to 500, as in the Stripe path.
      return writeError(w, st.error().is(ErrorKind::Invalid) ? 400 : 500, st.error());
    }
  }
  writeJSON(w, 200, webhookReceivedResponse{});
}

}  // namespace kestrova::http::handler
