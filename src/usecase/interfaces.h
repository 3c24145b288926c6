#pragma once
// What the business service reaches outward through.
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kestrova::usecase {

class PaymentGateway {
 public:
  virtual ~PaymentGateway() = default;
  virtual Result<domain::PaymentPreference> CreatePreference(const Context& ctx, const domain::Order& order) = 0;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  virtual Status NotifyOrderCreated(const Context& ctx, const domain::Order& order, const domain::User& buyer,
                                    const domain::User& seller) = 0;
  virtual Status NotifyOrderStatusChanged(const Context& ctx, const domain::Order& order,
                                          const domain::User& buyer) = 0;
};

// What a Mercado Pago notification carries besides its body: the headers
// "x-signature" and "x-request-id" and the query parameter "data.id"; each is
// empty when the request has none.
struct MercadoPagoNotice {
  std::string Signature;
  std::string RequestID;
  std::string DataID;
};

// A Mercado Pago notice whose signature holds.
struct VerifiedMercadoPagoNotice {
  std::string RequestID;
  std::string DataID;          // as signed: lower-cased when alphanumeric
  std::int64_t ExpiresAt = 0;  // unix seconds after which its timestamp is no longer accepted
};

// Checks that a payment notification comes from its provider, by that
// provider's published scheme, before anything of its body is read. Every
// refusal is an Error of kind Unauthorized; so is every request for a
// provider whose secret is not configured.
class WebhookVerifier {
 public:
  virtual ~WebhookVerifier() = default;
  virtual Result<VerifiedMercadoPagoNotice> VerifyMercadoPago(const MercadoPagoNotice& notice) const = 0;
  // Whether a body's "payment_id" names the payment the notice was signed for.
  virtual bool MercadoPagoPaymentMatches(const VerifiedMercadoPagoNotice& notice,
                                         std::string_view paymentId) const = 0;
  // header: the "Stripe-Signature" header (empty when absent); body: the raw request body.
  virtual Status VerifyStripe(std::string_view header, std::string_view body) const = 0;
  // token: the "asaas-access-token" header (empty when absent).
  virtual Status VerifyAsaas(std::string_view token) const = 0;
};

}  // namespace kestrova::usecase
