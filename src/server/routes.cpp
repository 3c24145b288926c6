#include <string>

#include "domain/records.h"
#include "http/handler/payment_requests.h"
#include "http/handler/requests.h"
#include "http/middleware/auth.h"
#include "http/middleware/compress.h"
#include "http/middleware/logging.h"
#include "server/routes.h"
#include "server/server.h"

namespace kestrova::server {

using http::Request;
using http::Response;
using http::handler::Handler;
namespace mw = http::middleware;

namespace {

constexpr std::string_view kAuth = "Autenticação";
constexpr std::string_view kCompanies = "Empresas";
constexpr std::string_view kUsers = "Usuários";
constexpr std::string_view kProducts = "Produtos";
constexpr std::string_view kMarketplace = "Marketplace";
constexpr std::string_view kInventory = "Estoque";
constexpr std::string_view kOrders = "Pedidos";
constexpr std::string_view kPayments = "Pagamentos";
constexpr std::string_view kShipments = "Envios";
constexpr std::string_view kCart = "Carrinho";
constexpr std::string_view kShipping = "Frete";
constexpr std::string_view kReviews = "Avaliações";
constexpr std::string_view kDashboard = "Dashboard";

const Param kId{"id", "path", "string", true, "Resource id (UUID)"};
const Param kVendor{"vendor_id", "path", "string", true, "Vendor company id (UUID)"};
const Param kOrderId{"id", "path", "string", true, "Order id (UUID)"};
const Param kCartLine{"id", "path", "string", true, "Cart line id (UUID)"};

// "page" and "page_size", then the list's own query parameters.
std::vector<Param> paged(std::initializer_list<Param> more = {}) {
  std::vector<Param> params{{"page", "query", "integer", false, "Page number (default 1)"},
                            {"page_size", "query", "integer", false, "Page size (default 20)"}};
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

}  // namespace

std::vector<Route> routeTable(config::Edition edition) {
  namespace d = domain;
  namespace rq = http::handler;
  constexpr Builds kCurrent = Builds::Current;  // not in the earlier build
  constexpr Builds kEarlier = Builds::Earlier;  // only in the earlier build
  const Access searchAccess = edition == config::Edition::Earlier ? Access::Open : Access::Optional;
  std::vector<Route> table = {
      {"POST /api/v1/auth/register", &Handler::Register, Access::Open,
       {.tag = kAuth, .summary = "Registrar conta", .body = record<rq::registerAuthRequest>, .status = 201,
        .response = record<rq::authResponse>, .errors = {400, 403, 409, 500}}},
      {"POST /api/v1/auth/register/customer", &Handler::RegisterCustomer, Access::Open,
       {.tag = kAuth, .summary = "Registrar cliente", .body = record<rq::registerAuthRequest>, .status = 201,
        .response = record<rq::authResponse>, .errors = {400, 403, 409, 500}}, kCurrent},
      {"POST /api/v1/auth/register/tenant", &Handler::RegisterTenant, Access::Open,
       {.tag = kAuth, .summary = "Registrar empresa vendedora", .body = record<rq::registerAuthRequest>, .status = 201,
        .response = record<rq::authResponse>, .errors = {400, 403, 409, 500}}, kCurrent},
      {"POST /api/v1/auth/login", &Handler::Login, Access::Open,
       {.tag = kAuth, .summary = "Login", .body = record<rq::loginRequest>, .response = record<rq::authResponse>,
        .errors = {400, 401, 429},
        .headers = {{429, "Retry-After", "integer", "Segundos até a próxima tentativa"}}}},
      {"POST /api/v1/auth/logout", &Handler::Logout, Access::Open,
       {.tag = kAuth, .summary = "Logout", .status = 204}, kCurrent},
      // The endpoint reads the token to renew itself.
      {"POST /api/v1/auth/refresh-token", &Handler::RefreshToken, Access::Open,
       {.tag = kAuth, .summary = "Renovar token", .response = record<rq::authResponse>, .errors = {401},
        .bearer = true}, kCurrent},
      // An administrator's token turns the neutral answer into the reset token.
      {"POST /api/v1/auth/password/forgot", &Handler::ForgotPassword, Access::Optional,
       {.tag = kAuth, .summary = "Solicitar redefinição de senha", .body = record<rq::forgotPasswordRequest>,
        .status = 202, .response = record<rq::resetTokenResponse>, .errors = {400, 500}}, kCurrent},
      {"POST /api/v1/auth/password/reset", &Handler::ResetPassword, Access::Open,
       {.tag = kAuth, .summary = "Redefinir senha", .body = record<rq::resetPasswordRequest>,
        .response = record<rq::messageResponse>, .errors = {400, 401}}, kCurrent},
      {"POST /api/v1/auth/verify-email", &Handler::VerifyEmail, Access::Open,
       {.tag = kAuth, .summary = "Verificar e-mail", .body = record<rq::verifyEmailRequest>,
        .response = record<rq::messageResponse>, .errors = {400, 401}}, kCurrent},

      {"POST /api/v1/companies", &Handler::CreateCompany, Access::Open,
       {.tag = kCompanies, .summary = "Cadastrar empresa", .body = record<rq::registerCompanyRequest>, .status = 201,
        .response = record<d::Tenant>, .errors = {400, 500}}},
      {"GET /api/v1/companies", &Handler::ListCompanies, Access::Open,
       {.tag = kCompanies, .summary = "Listar empresas",
        .params = paged({{"category", "query", "string", false, "Categoria"},
                         {"search", "query", "string", false, "Razão social ou CNPJ"},
                         {"city", "query", "string", false, "Cidade"},
                         {"state", "query", "string", false, "Estado"}}),
        .response = record<d::CompanyPage>, .errors = {400, 500}}},
      {"GET /api/v1/companies/me", &Handler::GetMyCompany, Access::Required,
       {.tag = kCompanies, .summary = "Minha empresa", .response = record<d::Tenant>, .errors = {400, 401, 404}}},
      {"GET /api/v1/companies/{id}", &Handler::GetCompany, Access::Open,
       {.tag = kCompanies, .summary = "Buscar empresa", .params = {kId}, .response = record<d::Tenant>,
        .errors = {400, 404}}},
      // Changing or deleting a company needs a login; the account service checks membership.
      {"PATCH /api/v1/companies/{id}", &Handler::UpdateCompany, Access::Required,
       {.tag = kCompanies, .summary = "Atualizar empresa", .params = {kId}, .body = record<rq::updateCompanyRequest>,
        .response = record<d::Tenant>, .errors = {400, 401, 403, 404, 500}}},
      {"DELETE /api/v1/companies/{id}", &Handler::DeleteCompany, Access::Required,
       {.tag = kCompanies, .summary = "Remover empresa", .params = {kId}, .status = 204, .errors = {400, 401, 403}}},
      {"PATCH /api/v1/companies/{id}/verify", &Handler::VerifyCompany, Access::Admin,
       {.tag = kCompanies, .summary = "Verificar empresa", .params = {kId}, .response = record<d::Tenant>,
        .errors = {400, 401, 403, 500}}},
      {"GET /api/v1/companies/{id}/rating", &Handler::GetCompanyRating, Access::Open,
       {.tag = kReviews, .summary = "Nota da empresa", .params = {kId}, .response = record<d::CompanyRating>,
        .errors = {400, 500}}},

      {"POST /api/v1/users", &Handler::CreateUser, Access::Required,
       {.tag = kUsers, .summary = "Criar usuário", .body = record<rq::createUserRequest>, .status = 201,
        .response = record<d::User>, .errors = {400, 401, 403, 409, 500}}},
      {"GET /api/v1/users", &Handler::ListUsers, Access::Required,
       {.tag = kUsers, .summary = "Listar usuários", .params = paged({{"company_id", "query", "string", false, "Empresa"}}),
        .response = record<d::UserPage>, .errors = {400, 401, 500}}},
      {"GET /api/v1/users/", &Handler::GetUser, Access::Required,
       {.tag = kUsers, .summary = "Buscar usuário", .params = {kId}, .response = record<d::User>,
        .errors = {400, 401, 403, 404}}},
      {"PUT /api/v1/users/", &Handler::UpdateUser, Access::Required,
       {.tag = kUsers, .summary = "Atualizar usuário", .params = {kId}, .body = record<rq::updateUserRequest>,
        .response = record<d::User>, .errors = {400, 401, 403, 404, 409, 500}}},
      {"DELETE /api/v1/users/", &Handler::DeleteUser, Access::Required,
       {.tag = kUsers, .summary = "Remover usuário", .params = {kId}, .status = 204, .errors = {400, 401, 403, 404, 500}}},

      // Product changes need a login; the catalogue service checks the seller company.
      {"POST /api/v1/products", &Handler::CreateProduct, Access::Required,
       {.tag = kProducts, .summary = "Cadastrar produto", .body = record<rq::registerProductRequest>, .status = 201,
        .response = record<d::Product>, .errors = {400, 401, 403, 500}}},
      {"GET /api/v1/products", &Handler::ListProducts, Access::Open,
       {.tag = kProducts, .summary = "Listar produtos", .params = paged({{"search", "query", "string", false, "Nome"}}),
        .response = record<d::ProductPage>, .errors = {400, 500}}},
      // The earlier build reads no token here, so it excludes no caller's own products.
      {"GET /api/v1/products/search", &Handler::SearchProducts, searchAccess,
       {.tag = kProducts, .summary = "Buscar produtos por distância",
        .params = paged({{"lat", "query", "number", true, "Latitude do comprador"},
                         {"lng", "query", "number", true, "Longitude do comprador"},
                         {"search", "query", "string", false, "Nome"},
                         {"min_price", "query", "integer", false, "Preço mínimo (centavos)"},
                         {"max_price", "query", "integer", false, "Preço máximo (centavos)"},
                         {"max_distance", "query", "number", false, "Distância máxima (km)"},
                         {"expires_before", "query", "integer", false, "Vence em até N dias"}}),
        .response = record<d::ProductSearchPage>, .errors = {400, 500}}},
      {"GET /api/v1/products/{id}", &Handler::GetProduct, Access::Open,
       {.tag = kProducts, .summary = "Buscar produto", .params = {kId}, .response = record<d::Product>,
        .errors = {400, 404}}},
      {"PATCH /api/v1/products/{id}", &Handler::UpdateProduct, Access::Required,
       {.tag = kProducts, .summary = "Atualizar produto", .params = {kId}, .body = record<rq::updateProductRequest>,
        .response = record<d::Product>, .errors = {400, 401, 403, 404, 500}}},
      {"DELETE /api/v1/products/{id}", &Handler::DeleteProduct, Access::Required,
       {.tag = kProducts, .summary = "Remover produto", .params = {kId}, .status = 204, .errors = {400, 401, 403}}},
      {"GET /api/v1/marketplace/records", &Handler::ListMarketplaceRecords, Access::Open,
       {.tag = kMarketplace, .summary = "Pesquisar registros",
        .params = paged({{"query", "query", "string", false, "Texto"},
                         {"sort_by", "query", "string", false, "created_at ou updated_at"},
                         {"sort_order", "query", "string", false, "asc ou desc"},
                         {"created_after", "query", "string", false, "RFC 3339"},
                         {"created_before", "query", "string", false, "RFC 3339"}}),
        .response = record<d::PaginationResponse>, .errors = {400, 500}}},
      {"GET /api/v1/inventory", &Handler::ListInventory, Access::Required,
       {.tag = kInventory, .summary = "Listar estoque",
        .params = paged({{"expires_in_days", "query", "integer", false, "Vence em até N dias"}}),
        .response = record<d::InventoryPage>, .errors = {400, 401, 500}}},
      {"POST /api/v1/inventory/adjust", &Handler::AdjustInventory, Access::Required,
       {.tag = kInventory, .summary = "Ajustar estoque", .body = record<rq::inventoryAdjustRequest>,
        .response = record<d::InventoryItem>, .errors = {400, 401, 403}}},

      {"POST /api/v1/orders", &Handler::CreateOrder, Access::Required,
       {.tag = kOrders, .summary = "Criar pedido", .body = record<rq::createOrderRequest>, .status = 201,
        .response = record<d::Order>, .errors = {400, 401, 403, 500}}},
      {"GET /api/v1/orders", &Handler::ListOrders, Access::Required,
       {.tag = kOrders, .summary = "Listar pedidos",
        .params = paged({{"role", "query", "string", false, "buyer ou seller: pedidos da minha empresa como compradora ou vendedora"}}),
        .response = record<d::OrderPage>, .errors = {401, 403, 500}}},
      {"GET /api/v1/orders/{id}", &Handler::GetOrder, Access::Required,
       {.tag = kOrders, .summary = "Buscar pedido", .params = {kId}, .response = record<d::Order>,
        .errors = {400, 401, 403, 404}}},
      {"PATCH /api/v1/orders/{id}/status", &Handler::UpdateOrderStatus, Access::Required,
       {.tag = kOrders, .summary = "Atualizar status do pedido", .params = {kId}, .body = record<rq::updateStatusRequest>,
        .status = 204, .errors = {400, 401, 403, 500}}},
      {"DELETE /api/v1/orders/{id}", &Handler::DeleteOrder, Access::Required,
       {.tag = kOrders, .summary = "Remover pedido", .params = {kId}, .status = 204, .errors = {400, 401, 403}}},
      {"POST /api/v1/orders/{id}/payment", &Handler::CreatePaymentPreference, Access::Required,
       {.tag = kPayments, .summary = "Criar preferência de pagamento", .params = {kId}, .status = 201,
        .response = record<d::PaymentPreference>, .errors = {400, 401, 403, 500}}},
      // The notifications carry no token: each is verified by its provider's scheme (401 when that fails).
      {"POST /api/v1/payments/webhook", &Handler::HandlePaymentWebhook, Access::Open,
       {.tag = kPayments, .summary = "Webhook Mercado Pago",
        .params = {{"x-signature", "header", "string", true, "ts=<unix>,v1=<HMAC-SHA256 hex>"},
                   {"x-request-id", "header", "string", true, "Id da notificação (uso único)"},
                   {"data.id", "query", "string", true, "Id do pagamento (igual a payment_id)"}},
        .body = record<d::PaymentWebhookEvent>, .response = record<d::PaymentSplitResult>, .errors = {400, 401, 500}}},
      {"POST /api/v1/payments/webhook/stripe", &Handler::HandleStripeWebhook, Access::Open,
       {.tag = kPayments, .summary = "Webhook Stripe",
        .params = {{"Stripe-Signature", "header", "string", true, "t=<unix>,v1=<HMAC-SHA256 hex>"}},
        .body = record<rq::stripeWebhookPayload>, .response = record<rq::webhookReceivedResponse>,
        .errors = {400, 401, 500}}, kCurrent},
      {"POST /api/v1/payments/webhook/asaas", &Handler::HandleAsaasWebhook, Access::Open,
       {.tag = kPayments, .summary = "Webhook Asaas",
        .params = {{"asaas-access-token", "header", "string", true, "Token configurado no Asaas"}},
        .body = record<rq::asaasWebhookPayload>, .response = record<rq::webhookReceivedResponse>,
        .errors = {400, 401, 500}}, kCurrent},
      {"POST /api/v1/shipments", &Handler::CreateShipment, Access::Required,
       {.tag = kShipments, .summary = "Criar envio", .body = record<rq::createShipmentRequest>, .status = 201,
        .response = record<d::Shipment>, .errors = {400, 401, 403, 500}}},
      // The shipments of the caller's company's sales; all of them for an administrator.
      {"GET /api/v1/shipments", &Handler::ListShipments, Access::Required,
       {.tag = kShipments, .summary = "Listar envios", .params = paged(), .response = record<d::ShipmentPage>,
        .errors = {401, 403, 500}}, kCurrent},
      {"GET /api/v1/shipments/", &Handler::GetShipmentByOrderID, Access::Required,
       {.tag = kShipments, .summary = "Rastrear envio do pedido", .params = {kOrderId}, .response = record<d::Shipment>,
        .errors = {400, 401, 403, 404}}},
      {"POST /api/v1/cart", &Handler::AddToCart, Access::Required,
       {.tag = kCart, .summary = "Adicionar ao carrinho", .body = record<rq::addCartItemRequest>, .status = 201,
        .response = record<d::CartSummary>, .errors = {400, 401}}},
      {"GET /api/v1/cart", &Handler::GetCart, Access::Required,
       {.tag = kCart, .summary = "Ver carrinho", .response = record<d::CartSummary>, .errors = {400, 401, 500}}},
      {"DELETE /api/v1/cart/", &Handler::DeleteCartItem, Access::Required,
       {.tag = kCart, .summary = "Remover item do carrinho", .params = {kCartLine}, .response = record<d::CartSummary>,
        .errors = {400, 401}}},
      {"GET /api/v1/shipping/settings/{vendor_id}", &Handler::GetShippingSettings, Access::Required,
       {.tag = kShipping, .summary = "Configurações de frete", .params = {kVendor},
        .response = record<d::ShippingSettings>, .errors = {400, 401, 500}}, kCurrent},
      {"PUT /api/v1/shipping/settings/{vendor_id}", &Handler::UpsertShippingSettings, Access::Required,
       {.tag = kShipping, .summary = "Salvar configurações de frete", .params = {kVendor},
        .body = record<rq::shippingSettingsRequest>, .response = record<d::ShippingSettings>,
        .errors = {400, 401, 403, 500}}, kCurrent},
      {"GET /api/v1/shipping/settings/{vendor_id}", &Handler::GetShippingMethods, Access::Required,
       {.tag = kShipping, .summary = "Configurações de frete", .params = {kVendor},
        .response = record<d::ShippingMethod>, .errors = {400, 401, 403, 500}},
       kEarlier},
      {"PUT /api/v1/shipping/settings/{vendor_id}", &Handler::UpsertShippingMethods, Access::Required,
       {.tag = kShipping, .summary = "Salvar configurações de frete", .params = {kVendor},
        .body = record<rq::shippingMethodsRequest>, .response = record<d::ShippingMethod>,
        .errors = {400, 401, 403, 500}},
       kEarlier},
      {"POST /api/v1/shipping/calculate", &Handler::CalculateShipping, Access::Open,
       {.tag = kShipping, .summary = "Calcular opções de frete", .body = record<rq::shippingCalculateRequest>,
        .response = record<d::ShippingOption>, .responseArray = true, .errors = {400, 500}}},
      {"POST /api/v1/reviews", &Handler::CreateReview, Access::Required,
       {.tag = kReviews, .summary = "Avaliar pedido", .body = record<rq::createReviewRequest>, .status = 201,
        .response = record<d::Review>, .errors = {400, 401}}},
      {"GET /api/v1/reviews", &Handler::ListReviews, Access::Required,
       {.tag = kReviews, .summary = "Listar avaliações", .params = paged(), .response = record<d::ReviewPage>,
        .errors = {401, 403, 500}}, kCurrent},
      {"GET /api/v1/dashboard", &Handler::GetDashboard, Access::Required,
       {.tag = kDashboard, .summary = "Painel", .response = record<d::SellerDashboard>, .errors = {400, 401, 500}},
       kCurrent},
      {"GET /api/v1/dashboard/seller", &Handler::GetSellerDashboard, Access::Required,
       {.tag = kDashboard, .summary = "Painel do vendedor",
        .params = {{"seller_id", "query", "string", false, "Vendedor"}}, .response = record<d::SellerDashboard>,
        .errors = {400, 401, 403, 500}},
       kEarlier},
      {"GET /api/v1/dashboard/admin", &Handler::GetAdminDashboard, Access::Admin,
       {.tag = kDashboard, .summary = "Painel do administrador", .response = record<d::AdminDashboard>,
        .errors = {401, 403, 500}},
       kEarlier},
  };
  const Builds other = edition == config::Edition::Earlier ? kCurrent : kEarlier;
  std::erase_if(table, [&](const Route& r) { return r.builds == other; });
  return table;
}

void registerRoutes(http::Router& mux, std::shared_ptr<const Handler> h, const config::Config& cfg,
                    std::shared_ptr<const mw::TokenRevocationCheck> revocations) {
  const bool earlier = cfg.Edition == config::Edition::Earlier;
  const auto roleCheck = earlier ? mw::RoleCheck::BeforeSubject : mw::RoleCheck::AfterSubject;
  const http::Middleware optional = mw::OptionalAuth(cfg.JWTSecret, revocations);
  const http::Middleware required = mw::RequireAuth(cfg.JWTSecret, {}, roleCheck, revocations);
  const http::Middleware admin = mw::RequireAuth(cfg.JWTSecret, {"Admin"}, roleCheck, revocations);
  auto authentication = [&](Access access) -> const http::Middleware* {
    switch (access) {
      case Access::Optional: return &optional;
      case Access::Required: return &required;
      case Access::Admin: return &admin;
      case Access::Open: break;
    }
    return nullptr;
  };
  const http::Middleware logger = [](http::Handler next) { return mw::Logger(std::move(next)); };
  const http::Middleware gzip = [](http::Handler next) { return mw::Gzip(std::move(next)); };

  mux.handle("GET /", earlier ? earlierRootHandler : rootHandler);
  mux.handle("GET /health", healthHandler);

  const std::vector<Route> routes = routeTable(cfg.Edition);
  for (const Route& route : routes) {
    http::Handler endpoint = [h, m = route.endpoint](Request& r, Response& w) { ((*h).*m)(r, w); };
    if (const http::Middleware* auth = authentication(route.access)) {
      mux.handle(route.pattern, mw::chain(std::move(endpoint), {logger, gzip, *auth}));
    } else {
      mux.handle(route.pattern, mw::chain(std::move(endpoint), {logger, gzip}));
    }
  }

  // The description is built once, from the configuration and the table above.
  mux.handle("GET /docs/", docsHandler(apiDescription(swaggerInfo(cfg), routes)));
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

// The earlier build names its documentation page itself.
void earlierRootHandler(Request& r, Response& w) {
  if (r.path != "/") {
    http::writePlainError(w, "404 page not found", 404);
    return;
  }
  w.headers.set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write("{\"message\":\"\xF0\x9F\x92\x8A Kestrova API is running!\",\"docs\":\"/docs/index.html\",\"health\":\"/health\","
          "\"version\":\"1.0.0\"}");
}

void healthHandler(Request&, Response& w) {
  w.writeHeader(200);
  w.write("ok");
}

}  // namespace kestrova::server
