/*
 * Builds the handlers of one program from its services. Each handler is created once as a shared
 * const object and holds only the services it needs. Every handler reads bodies with the same
 * `fields`. Only the shipping handler takes three services.
 */
#include "api/handler.h"

namespace kestrova::api {

Handlers makeHandlers(const Services& s, FieldSet fields) {
  // Elements are placed by position in the Handlers tuple, and each position takes only its own
  // handler type.
  return {std::make_shared<const AuthHandler>(s.accounts, fields),
          std::make_shared<const CompanyHandler>(s.accounts, fields),
          std::make_shared<const UserHandler>(s.accounts, fields),
          std::make_shared<const CatalogueHandler>(s.catalogue, fields),
          std::make_shared<const CartHandler>(s.orders, fields),
          std::make_shared<const OrderHandler>(s.orders, fields),
          std::make_shared<const PaymentHandler>(s.payments, fields),
          std::make_shared<const ShippingHandler>(s.shippingCalculation, s.shipping, s.shippingMethods, fields),
          std::make_shared<const ReviewHandler>(s.reviews, fields)};
}

}  // namespace kestrova::api
