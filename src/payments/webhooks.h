#pragma once
// The payment providers' published webhook verification schemes, checked on
// the raw request before anything of the body is read:
//
//   Mercado Pago  "x-signature: ts=<unix>,v1=<hex>" with "x-request-id"; v1 is
//                 the hex HMAC-SHA256 of "id:<data.id>;request-id:<x-request-id>;ts:<ts>;"
//                 (parts whose value is absent left out) under the secret.
//   Stripe        "Stripe-Signature: t=<unix>,v1=<hex>[,v1=<hex>...]"; v1 is the hex
//                 HMAC-SHA256 of "<t>.<raw body>" under the endpoint secret.
//   Asaas         "asaas-access-token" equal to the configured token.
//
// Timestamps must lie within kWebhookToleranceSeconds of now, in either
// direction. Digests and tokens are compared in constant time. A provider
// without a configured secret refuses every request.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "usecase/interfaces.h"

namespace kestrova::payments {

inline constexpr std::int64_t kWebhookToleranceSeconds = 300;

struct WebhookSecrets {
  std::string MercadoPago;  // MERCADOPAGO_WEBHOOK_SECRET
  std::string Stripe;       // STRIPE_WEBHOOK_SECRET
  std::string Asaas;        // ASAAS_WEBHOOK_TOKEN
};

// A Mercado Pago payment id as its notifications sign it: lower-cased when
// it consists of ASCII letters and digits only, else unchanged.
std::string mercadoPagoDataID(std::string_view id);
// The signed manifest; empty values leave their part out.
std::string mercadoPagoManifest(std::string_view dataId, std::string_view requestId, std::string_view ts);

// The checks themselves, at the instant nowUnix (seconds).
Result<usecase::VerifiedMercadoPagoNotice> checkMercadoPagoSignature(std::string_view secret,
                                                                     const usecase::MercadoPagoNotice& notice,
                                                                     std::int64_t nowUnix);
Status checkStripeSignature(std::string_view secret, std::string_view header, std::string_view body,
                            std::int64_t nowUnix);
Status checkAsaasToken(std::string_view configuredToken, std::string_view token);

// The verifier the payment service holds: the configured secrets and a clock.
class ProviderWebhookVerifier final : public usecase::WebhookVerifier {
 public:
  using Clock = std::function<std::int64_t()>;  // unix seconds
  explicit ProviderWebhookVerifier(WebhookSecrets secrets, Clock now = {});

  Result<usecase::VerifiedMercadoPagoNotice> VerifyMercadoPago(const usecase::MercadoPagoNotice& notice) const override;
  bool MercadoPagoPaymentMatches(const usecase::VerifiedMercadoPagoNotice& notice,
                                 std::string_view paymentId) const override;
  Status VerifyStripe(std::string_view header, std::string_view body) const override;
  Status VerifyAsaas(std::string_view token) const override;

 private:
  WebhookSecrets secrets_;
  Clock now_;
};

}  // namespace kestrova::payments
