#include <string>

#include "http/middleware/auth.h"
#include "http/middleware/compress.h"
#include "http/middleware/logging.h"
#include "server/server.h"

namespace kestrova::server {

using http::Request;
using http::Response;
using http::handler::Handler;
namespace mw = http::middleware;

void registerRoutes(http::Router& mux, std::shared_ptr<const Handler> h, const std::string& jwtSecret) {
  const http::Middleware required = mw::RequireAuth(jwtSecret);
  const http::Middleware admin = mw::RequireAuth(jwtSecret, {"Admin"});
  const http::Middleware optional = mw::OptionalAuth(jwtSecret);
  const http::Middleware logger = [](http::Handler next) { return mw::Logger(std::move(next)); };
  const http::Middleware gzip = [](http::Handler next) { return mw::Gzip(std::move(next)); };

  using Method = void (Handler::*)(Request&, Response&) const;
  auto bind = [h](Method m) -> http::Handler { return [h, m](Request& r, Response& w) { ((*h).*m)(r, w); }; };
  auto open = [&](std::string_view pattern, Method m) { mux.handle(pattern, mw::chain(bind(m), {logger, gzip})); };
  auto guarded = [&](std::string_view pattern, Method m, const http::Middleware& auth) {
    mux.handle(pattern, mw::chain(bind(m), {logger, gzip, auth}));
  };

  mux.handle("GET /", rootHandler);
  mux.handle("GET /health", healthHandler);

  open("POST /api/v1/companies", &Handler::CreateCompany);
  open("GET /api/v1/companies", &Handler::ListCompanies);
  open("GET /api/v1/companies/{id}", &Handler::GetCompany);
  // Changing or deleting a company needs a login; the account service checks membership.
  guarded("PATCH /api/v1/companies/{id}", &Handler::UpdateCompany, required);
  guarded("DELETE /api/v1/companies/{id}", &Handler::DeleteCompany, required);
  guarded("PATCH /api/v1/companies/{id}/verify", &Handler::VerifyCompany, admin);
  guarded("GET /api/v1/companies/me", &Handler::GetMyCompany, required);
  open("GET /api/v1/companies/{id}/rating", &Handler::GetCompanyRating);

  // Product changes need a login; the catalogue service checks the seller company.
  guarded("POST /api/v1/products", &Handler::CreateProduct, required);
  open("GET /api/v1/products", &Handler::ListProducts);
  guarded("GET /api/v1/products/search", &Handler::SearchProducts, optional);
  open("GET /api/v1/products/{id}", &Handler::GetProduct);
  open("GET /api/v1/marketplace/records", &Handler::ListMarketplaceRecords);
  guarded("PATCH /api/v1/products/{id}", &Handler::UpdateProduct, required);
  guarded("DELETE /api/v1/products/{id}", &Handler::DeleteProduct, required);
  guarded("GET /api/v1/inventory", &Handler::ListInventory, required);
  guarded("POST /api/v1/inventory/adjust", &Handler::AdjustInventory, required);

  guarded("POST /api/v1/orders", &Handler::CreateOrder, required);
  guarded("GET /api/v1/orders", &Handler::ListOrders, required);
  guarded("GET /api/v1/orders/{id}", &Handler::GetOrder, required);
  guarded("PATCH /api/v1/orders/{id}/status", &Handler::UpdateOrderStatus, required);
  guarded("DELETE /api/v1/orders/{id}", &Handler::DeleteOrder, required);
  guarded("POST /api/v1/orders/{id}/payment", &Handler::CreatePaymentPreference, required);
  guarded("POST /api/v1/shipments", &Handler::CreateShipment, required);
  guarded("GET /api/v1/shipments", &Handler::ListShipments, required);
  guarded("GET /api/v1/shipments/", &Handler::GetShipmentByOrderID, required);
  open("POST /api/v1/payments/webhook", &Handler::HandlePaymentWebhook);
  open("POST /api/v1/payments/webhook/stripe", &Handler::HandleStripeWebhook);
  open("POST /api/v1/payments/webhook/asaas", &Handler::HandleAsaasWebhook);
  guarded("POST /api/v1/reviews", &Handler::CreateReview, required);
  guarded("GET /api/v1/reviews", &Handler::ListReviews, required);
  guarded("GET /api/v1/dashboard", &Handler::GetDashboard, required);

  open("POST /api/v1/auth/register", &Handler::Register);
  open("POST /api/v1/auth/register/customer", &Handler::RegisterCustomer);
  open("POST /api/v1/auth/register/tenant", &Handler::RegisterTenant);
  open("POST /api/v1/auth/login", &Handler::Login);
  open("POST /api/v1/auth/logout", &Handler::Logout);
  // An administrator's token turns the neutral answer into the reset token.
  guarded("POST /api/v1/auth/password/forgot", &Handler::ForgotPassword, optional);
  open("POST /api/v1/auth/password/reset", &Handler::ResetPassword);
  open("POST /api/v1/auth/refresh-token", &Handler::RefreshToken);
  open("POST /api/v1/auth/verify-email", &Handler::VerifyEmail);

  guarded("POST /api/v1/users", &Handler::CreateUser, required);
  guarded("GET /api/v1/users", &Handler::ListUsers, required);
  guarded("GET /api/v1/users/", &Handler::GetUser, required);
  guarded("PUT /api/v1/users/", &Handler::UpdateUser, required);
  guarded("DELETE /api/v1/users/", &Handler::DeleteUser, required);
  guarded("POST /api/v1/cart", &Handler::AddToCart, required);
  guarded("GET /api/v1/cart", &Handler::GetCart, required);
  guarded("DELETE /api/v1/cart/", &Handler::DeleteCartItem, required);
  guarded("GET /api/v1/shipping/settings/{vendor_id}", &Handler::GetShippingSettings, required);
  guarded("PUT /api/v1/shipping/settings/{vendor_id}", &Handler::UpsertShippingSettings, required);
  open("POST /api/v1/shipping/calculate", &Handler::CalculateShipping);

  mux.handle("GET /docs/", docsHandler());
}

void rootHandler(Request& r, Response& w) {
  if (r.path != "/") {
    http::writePlainError(w, "404 page not found", 404);
    return;
  }
  w.headers.set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write("{\"message\":\"\xF0\x9F\x92\x8A Kestrova API is running!\",\"docs\":\"/docs\",\"health\":\"/health\",\"version\":\"1.0.0\"}");
}

void healthHandler(Request&, Response& w) {
  w.writeHeader(200);
  w.write("ok");
}

}  // namespace kestrova::server
