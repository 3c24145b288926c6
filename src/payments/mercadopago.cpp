/*
 * Builds a payment preference from an order. It checks the context, splits the total into
 * commission and seller share with the usecase helpers, and forms the checkout URL from BaseURL
 * and the order id.
 */
#include "payments/mercadopago.h"

#include <chrono>
#include <thread>

#include "usecase/commission.h"

namespace kestrova::payments {

Result<domain::PaymentPreference> MercadoPagoGateway::CreatePreference(const Context& ctx,
                                                                        const domain::Order& order) {
  // Cancellation is checked before the deadline, so a context that is both cancelled and expired
  // reports Canceled. Neither is checked again after the sleep.
  if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
  if (ctx.expired()) return Error("context deadline exceeded", ErrorKind::Timeout);

  const std::int64_t fee = usecase::percentOfCents(order.TotalCents, MarketplaceCommission);
  domain::PaymentPreference p;
  p.OrderID = order.ID;
  p.Gateway = std::string(domain::kGatewayMercadoPago);
  p.CommissionPct = MarketplaceCommission;
  p.MarketplaceFee = fee;
  p.SellerReceivable = usecase::remainderCents(order.TotalCents, fee);
  p.PaymentURL = BaseURL + "/checkout/v1/redirect?order_id=" + order.ID.str();
  // Stands in for the provider's round trip.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return p;
}

}  // namespace kestrova::payments
