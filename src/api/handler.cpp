#include "api/handler.h"

namespace kestrova::http::handler {

Handlers makeHandlers(const Services& s) {
  return {std::make_shared<const AuthHandler>(s.accounts),
          std::make_shared<const CompanyHandler>(s.accounts),
          std::make_shared<const UserHandler>(s.accounts),
          std::make_shared<const CatalogueHandler>(s.catalogue),
          std::make_shared<const CartHandler>(s.orders),
          std::make_shared<const OrderHandler>(s.orders),
          std::make_shared<const PaymentHandler>(s.payments),
          std::make_shared<const ShippingHandler>(s.shipping, s.shippingMethods),
          std::make_shared<const ReviewHandler>(s.reviews)};
}

}  // namespace kestrova::http::handler
