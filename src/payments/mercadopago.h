#pragma once
#include <string>

#include "usecase/interfaces.h"

namespace kestrova::payments {

// Builds the Mercado Pago checkout link of an order with the platform's
// commission split off. Makes no network call.
class MercadoPagoGateway final : public usecase::PaymentGateway {
 public:
  MercadoPagoGateway(std::string baseURL, double commission)
      : MarketplaceCommission(commission), BaseURL(std::move(baseURL)) {}

  Result<domain::PaymentPreference> CreatePreference(const Context& ctx, const domain::Order& order) override;

  double MarketplaceCommission;
  std::string BaseURL;
};

}  // namespace kestrova::payments
