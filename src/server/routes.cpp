/*
 * Declares every API route of both builds in one table, then trims it to the running edition and
 * moves chosen reads onto their connection's loop. Each row gives a pattern, an endpoint method,
 * an access level, the answers that map error kinds to statuses, the route's documentation and,
 * optionally, a build mark and an idempotency mark. registerRoutes binds each remaining row's
 * endpoint to the handlers and the profile's field set. It adds the idempotency wrapper where the
 * row accepts a key and a service is supplied, and wraps the result with logging, gzip and, unless
 * the route is open, the authentication middleware its access selects. The same trimmed table then
 * feeds the API description served under /docs/. The root, health and docs routes are registered
 * outside the table.
 */
#include <algorithm>
#include <iterator>
#include <string>

#include "domain/records.h"
#include "api/endpoint.h"
#include "api/payment_requests.h"
#include "api/requests.h"
#include "api/auth.h"
#include "http/middleware/compress.h"
#include "http/middleware/logging.h"
#include "server/routes.h"
#include "server/server.h"

namespace kestrova::server {

using http::Request;
using http::Response;
using namespace api;
namespace mw = http::middleware;

namespace {

// Tags that group operations in the description. A route's tag follows its subject rather than its
// path: GET /api/v1/companies/{id}/rating sits under kReviews, not kCompanies, and the shipment
// routes handled by PaymentHandler sit under kShipments.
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

// Shared path parameters. kId and kOrderId both name the "id" segment and differ only in their
// description. kOrderId documents the subtree shipment route, where the id that completes the path
// is an order's, not a shipment's.
const Param kId{"id", "path", "string", true, "Resource id (UUID)"};
const Param kVendor{"vendor_id", "path", "string", true, "Vendor company id (UUID)"};
const Param kOrderId{"id", "path", "string", true, "Order id (UUID)"};
const Param kCartLine{"id", "path", "string", true, "Cart line id (UUID)"};

// "page" and "page_size", then the list's own query parameters.
std::vector<Param> paged(std::initializer_list<Param> more = {}) {
  // Every paged listing documents the same two optional parameters first. For example,
  // paged({search}) yields page, page_size, search, in that order. The defaults in the
  // descriptions are text only and nothing here applies them.
  std::vector<Param> params{{"page", "query", "integer", false, "Page number (default 1)"},
                            {"page_size", "query", "integer", false, "Page size (default 20)"}};
  // The list's own parameters follow the two paging ones; an empty list leaves just page and
  // page_size, as the shipments and reviews listings use.
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

}  // namespace

namespace {
// A thin forwarder so that each table row reads ep(&Handler::Method); the member-pointer type is
// deduced per row.
template <class M>
api::Endpoint ep(M m) {
  return api::endpoint(m);
}
}  // namespace

// Both editions' rows are written side by side and the other edition's are erased below. This lets
// a pattern appear twice with different endpoints, as the order listing, the shipping settings and
// the dashboards do, while only one row of each pair survives.
std::vector<Route> routeTable(config::Edition edition) {
  namespace d = domain;
  namespace rq = api;
  // A row marked kCurrent or kEarlier survives only in that edition; a kBoth row is kept in
  // either.
  constexpr Builds kCurrent = Builds::Current;  // not in the earlier build
  constexpr Builds kEarlier = Builds::Earlier;  // only in the earlier build
  // kBoth is spelled out only on rows that also need the idempotency mark after it, since that
  // mark follows the build mark.
  constexpr Builds kBoth = Builds::Both;
  // Rows with kKeyed get the idempotency wrapper in registerRoutes, but only when an idempotency
  // service is supplied.
  constexpr IdempotencyKey kKeyed = IdempotencyKey::Accepted;  // a retry with its key does not act again
  // This is chosen here rather than by build marks because one row serves both editions. Earlier
  // gives Open, so the route gets no authentication middleware. Any other edition gives Optional,
  // so a token is read when one comes.
  const Access searchAccess = edition == config::Edition::Earlier ? Access::Open : Access::Optional;
  // The order listing: each program has its own endpoint behind one description.
  const Answers listOrdersAnswers{.kinds = {{ErrorKind::Forbidden, 403}}};
  // One answer set and one description are shared by the two order-listing rows below. Both
  // editions therefore document GET /api/v1/orders identically, although each binds a different
  // endpoint.
  const Doc listOrdersDoc{
      .tag = kOrders, .summary = "Listar pedidos",
      .params = paged({{"role", "query", "string", false, "buyer ou seller: pedidos da minha empresa como compradora ou vendedora"}}),
      .response = record<d::OrderPage>};
  // Row order here is the order of registration and of the description, since nothing below sorts
  // the table.
  std::vector<Route> table = {
      {"POST /api/v1/auth/register", ep(&AuthHandler::Register), Access::Open,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}, {ErrorKind::Conflict, 409}}},
       {.tag = kAuth, .summary = "Registrar conta", .body = record<rq::registerAuthRequest>, .response = record<rq::authResponse>}},
      {"POST /api/v1/auth/register/customer", ep(&AuthHandler::RegisterCustomer), Access::Open,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}, {ErrorKind::Conflict, 409}}},
       {.tag = kAuth, .summary = "Registrar cliente", .body = record<rq::registerAuthRequest>, .response = record<rq::authResponse>}, kCurrent},
      {"POST /api/v1/auth/register/tenant", ep(&AuthHandler::RegisterTenant), Access::Open,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}, {ErrorKind::Conflict, 409}}},
       {.tag = kAuth, .summary = "Registrar empresa vendedora", .body = record<rq::registerAuthRequest>, .response = record<rq::authResponse>}, kCurrent},
      {"POST /api/v1/auth/login", ep(&AuthHandler::Login), Access::Open,
       {.kinds = {{ErrorKind::Throttled, 429}}, .otherwise = 401},
       {.tag = kAuth, .summary = "Login", .body = record<rq::loginRequest>, .response = record<rq::authResponse>,
        .headers = {{429, "Retry-After", "integer", "Segundos até a próxima tentativa"}}}},
      {"POST /api/v1/auth/logout", ep(&AuthHandler::Logout), Access::Open,
       {.success = 204, .otherwise = 0},
       {.tag = kAuth, .summary = "Logout"}, kCurrent},
      // The endpoint reads the token to renew itself.
      {"POST /api/v1/auth/refresh-token", ep(&AuthHandler::RefreshToken), Access::Open,
       {.otherwise = 401},
       {.tag = kAuth, .summary = "Renovar token", .response = record<rq::authResponse>,
        .bearer = true}, kCurrent},
      // An administrator's token turns the neutral answer into the reset token.
      {"POST /api/v1/auth/password/forgot", ep(&AuthHandler::ForgotPassword), Access::Optional,
       {.success = 202},
       {.tag = kAuth, .summary = "Solicitar redefinição de senha", .body = record<rq::forgotPasswordRequest>,
        .response = record<rq::resetTokenResponse>}, kCurrent},
      {"POST /api/v1/auth/password/reset", ep(&AuthHandler::ResetPassword), Access::Open,
       {.otherwise = 401},
       {.tag = kAuth, .summary = "Redefinir senha", .body = record<rq::resetPasswordRequest>,
        .response = record<rq::messageResponse>}, kCurrent},
      {"POST /api/v1/auth/verify-email", ep(&AuthHandler::VerifyEmail), Access::Open,
       {.otherwise = 401},
       {.tag = kAuth, .summary = "Verificar e-mail", .body = record<rq::verifyEmailRequest>,
        .response = record<rq::messageResponse>}, kCurrent},

      {"POST /api/v1/companies", ep(&CompanyHandler::CreateCompany), Access::Open,
       {.success = 201},
       {.tag = kCompanies, .summary = "Cadastrar empresa", .body = record<rq::registerCompanyRequest>, .response = record<d::Tenant>}},
      {"GET /api/v1/companies", ep(&CompanyHandler::ListCompanies), Access::Open,
       {.kinds = {{ErrorKind::Malformed, 400}}},
       {.tag = kCompanies, .summary = "Listar empresas",
        .params = paged({{"category", "query", "string", false, "Categoria"},
                         {"search", "query", "string", false, "Razão social ou CNPJ"},
                         {"city", "query", "string", false, "Cidade"},
                         {"state", "query", "string", false, "Estado"}}),
        .response = record<d::CompanyPage>}},
      {"GET /api/v1/companies/me", ep(&CompanyHandler::GetMyCompany), Access::Required,
       {.kinds = {{ErrorKind::Invalid, 400}}, .otherwise = 404},
       {.tag = kCompanies, .summary = "Minha empresa", .response = record<d::Tenant>}},
      {"GET /api/v1/companies/{id}", ep(&CompanyHandler::GetCompany), Access::Open,
       {.otherwise = 404},
       {.tag = kCompanies, .summary = "Buscar empresa", .params = {kId}, .response = record<d::Tenant>}},
      // Changing or deleting a company needs a login; the account service checks membership.
      {"PATCH /api/v1/companies/{id}", ep(&CompanyHandler::UpdateCompany), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::NoRows, 404}}},
       {.tag = kCompanies, .summary = "Atualizar empresa", .params = {kId}, .body = record<rq::updateCompanyRequest>,
        .response = record<d::Tenant>}},
      {"DELETE /api/v1/companies/{id}", ep(&CompanyHandler::DeleteCompany), Access::Required,
       {.success = 204, .kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 400},
       {.tag = kCompanies, .summary = "Remover empresa", .params = {kId}}},
      {"PATCH /api/v1/companies/{id}/verify", ep(&CompanyHandler::VerifyCompany), Access::Admin,
       {},
       {.tag = kCompanies, .summary = "Verificar empresa", .params = {kId}, .response = record<d::Tenant>}},
      {"GET /api/v1/companies/{id}/rating", ep(&ReviewHandler::GetCompanyRating), Access::Open,
       {},
       {.tag = kReviews, .summary = "Nota da empresa", .params = {kId}, .response = record<d::CompanyRating>}},

      {"POST /api/v1/users", ep(&UserHandler::CreateUser), Access::Required,
       {.success = 201, .kinds = {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}, {ErrorKind::Conflict, 409}}},
       {.tag = kUsers, .summary = "Criar usuário", .body = record<rq::createUserRequest>, .response = record<d::User>}},
      {"GET /api/v1/users", ep(&UserHandler::ListUsers), Access::Required,
       {.kinds = {{ErrorKind::Invalid, 400}}},
       {.tag = kUsers, .summary = "Listar usuários", .params = paged({{"company_id", "query", "string", false, "Empresa"}}),
        .response = record<d::UserPage>}},
      {"GET /api/v1/users/", ep(&UserHandler::GetUser), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 404},
       {.tag = kUsers, .summary = "Buscar usuário", .params = {kId}, .response = record<d::User>}},
      {"PUT /api/v1/users/", ep(&UserHandler::UpdateUser), Access::Required,
       {.kinds = {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}, {ErrorKind::Conflict, 409}}},
       {.tag = kUsers, .summary = "Atualizar usuário", .params = {kId}, .body = record<rq::updateUserRequest>,
        .response = record<d::User>}},
      {"DELETE /api/v1/users/", ep(&UserHandler::DeleteUser), Access::Required,
       {.success = 204, .kinds = {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}}},
       {.tag = kUsers, .summary = "Remover usuário", .params = {kId}}},

      // Product changes need a login; the catalogue service checks the seller company.
      {"POST /api/v1/products", ep(&CatalogueHandler::CreateProduct), Access::Required,
       {.success = 201, .kinds = {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}}},
       {.tag = kProducts, .summary = "Cadastrar produto", .body = record<rq::registerProductRequest>, .response = record<d::Product>}},
      {"GET /api/v1/products", ep(&CatalogueHandler::ListProducts), Access::Open,
       {.kinds = {{ErrorKind::Malformed, 400}}},
       {.tag = kProducts, .summary = "Listar produtos", .params = paged({{"search", "query", "string", false, "Nome"}}),
        .response = record<d::ProductPage>}},
      // The earlier build reads no token here, so it excludes no caller's own products.
      {"GET /api/v1/products/search", ep(&CatalogueHandler::SearchProducts), searchAccess,
       {.kinds = {{ErrorKind::Malformed, 400}}},
       {.tag = kProducts, .summary = "Buscar produtos por distância",
        .params = paged({{"lat", "query", "number", true, "Latitude do comprador"},
                         {"lng", "query", "number", true, "Longitude do comprador"},
                         {"search", "query", "string", false, "Nome"},
                         {"min_price", "query", "integer", false, "Preço mínimo (centavos)"},
                         {"max_price", "query", "integer", false, "Preço máximo (centavos)"},
                         {"max_distance", "query", "number", false, "Distância máxima (km)"},
                         {"expires_before", "query", "integer", false, "Vence em até N dias"}}),
        .response = record<d::ProductSearchPage>}},
      {"GET /api/v1/products/{id}", ep(&CatalogueHandler::GetProduct), Access::Open,
       {.otherwise = 404},
       {.tag = kProducts, .summary = "Buscar produto", .params = {kId}, .response = record<d::Product>}},
      {"PATCH /api/v1/products/{id}", ep(&CatalogueHandler::UpdateProduct), Access::Required,
       {.kinds = {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}}},
       {.tag = kProducts, .summary = "Atualizar produto", .params = {kId}, .body = record<rq::updateProductRequest>,
        .response = record<d::Product>}},
      {"DELETE /api/v1/products/{id}", ep(&CatalogueHandler::DeleteProduct), Access::Required,
       {.success = 204, .kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 400},
       {.tag = kProducts, .summary = "Remover produto", .params = {kId}}},
      {"GET /api/v1/marketplace/records", ep(&CatalogueHandler::ListMarketplaceRecords), Access::Open,
       {.kinds = {{ErrorKind::Malformed, 400}}},
       {.tag = kMarketplace, .summary = "Pesquisar registros",
        .params = paged({{"query", "query", "string", false, "Texto"},
                         {"sort_by", "query", "string", false, "created_at ou updated_at"},
                         {"sort_order", "query", "string", false, "asc ou desc"},
                         {"created_after", "query", "string", false, "RFC 3339"},
                         {"created_before", "query", "string", false, "RFC 3339"}}),
        .response = record<d::PaginationResponse>}},
      {"GET /api/v1/inventory", ep(&CatalogueHandler::ListInventory), Access::Required,
       {.kinds = {{ErrorKind::Invalid, 400}}},
       {.tag = kInventory, .summary = "Listar estoque",
        .params = paged({{"expires_in_days", "query", "integer", false, "Vence em até N dias"}}),
        .response = record<d::InventoryPage>}},
      {"POST /api/v1/inventory/adjust", ep(&CatalogueHandler::AdjustInventory), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 400},
       {.tag = kInventory, .summary = "Ajustar estoque", .body = record<rq::inventoryAdjustRequest>,
        .response = record<d::InventoryItem>}},

      {"POST /api/v1/orders", ep(&OrderHandler::CreateOrder), Access::Required,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}}},
       {.tag = kOrders, .summary = "Criar pedido", .body = record<rq::createOrderRequest>, .response = record<d::Order>}, kBoth, kKeyed},
      {"GET /api/v1/orders", ep(&OrderHandler::ListOrders), Access::Required, listOrdersAnswers, listOrdersDoc, kCurrent},
      {"GET /api/v1/orders", ep(&OrderHandler::ListVisibleOrders), Access::Required, listOrdersAnswers, listOrdersDoc,
       kEarlier},
      {"GET /api/v1/orders/{id}", ep(&OrderHandler::GetOrder), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 404},
       {.tag = kOrders, .summary = "Buscar pedido", .params = {kId}, .response = record<d::Order>}},
      {"PATCH /api/v1/orders/{id}/status", ep(&OrderHandler::UpdateOrderStatus), Access::Required,
       {.success = 204, .kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kOrders, .summary = "Atualizar status do pedido", .params = {kId}, .body = record<rq::updateStatusRequest>}},
      {"DELETE /api/v1/orders/{id}", ep(&OrderHandler::DeleteOrder), Access::Required,
       {.success = 204, .kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 400},
       {.tag = kOrders, .summary = "Remover pedido", .params = {kId}}},
      {"POST /api/v1/orders/{id}/payment", ep(&PaymentHandler::CreatePaymentPreference), Access::Required,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kPayments, .summary = "Criar preferência de pagamento", .params = {kId}, .response = record<d::PaymentPreference>}, kBoth, kKeyed},
      // The notifications carry no token: each is verified by its provider's scheme (401 when that fails).
      {"POST /api/v1/payments/webhook", ep(&PaymentHandler::HandlePaymentWebhook), Access::Open,
       {.kinds = {{ErrorKind::Unauthorized, 401}}},
       {.tag = kPayments, .summary = "Webhook Mercado Pago",
        .params = {{"x-signature", "header", "string", true, "ts=<unix>,v1=<HMAC-SHA256 hex>"},
                   {"x-request-id", "header", "string", true, "Id da notificação (uso único)"},
                   {"data.id", "query", "string", true, "Id do pagamento (igual a payment_id)"}},
        .body = record<d::PaymentWebhookEvent>, .response = record<d::PaymentSplitResult>}},
      {"POST /api/v1/payments/webhook/stripe", ep(&PaymentHandler::HandleStripeWebhook), Access::Open,
       {.kinds = {{ErrorKind::Unauthorized, 401}, {ErrorKind::Invalid, 400}}},
       {.tag = kPayments, .summary = "Webhook Stripe",
        .params = {{"Stripe-Signature", "header", "string", true, "t=<unix>,v1=<HMAC-SHA256 hex>"}},
        .body = record<rq::stripeWebhookPayload>, .response = record<rq::webhookReceivedResponse>}, kCurrent},
      {"POST /api/v1/payments/webhook/asaas", ep(&PaymentHandler::HandleAsaasWebhook), Access::Open,
       {.kinds = {{ErrorKind::Unauthorized, 401}, {ErrorKind::Invalid, 400}}},
       {.tag = kPayments, .summary = "Webhook Asaas",
        .params = {{"asaas-access-token", "header", "string", true, "Token configurado no Asaas"}},
        .body = record<rq::asaasWebhookPayload>, .response = record<rq::webhookReceivedResponse>}, kCurrent},
      {"POST /api/v1/shipments", ep(&PaymentHandler::CreateShipment), Access::Required,
       {.success = 201, .kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kShipments, .summary = "Criar envio", .body = record<rq::createShipmentRequest>, .response = record<d::Shipment>}, kBoth, kKeyed},
      // The shipments of the caller's company's sales; all of them for an administrator.
      {"GET /api/v1/shipments", ep(&PaymentHandler::ListShipments), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kShipments, .summary = "Listar envios", .params = paged(), .response = record<d::ShipmentPage>}, kCurrent},
      {"GET /api/v1/shipments/", ep(&PaymentHandler::GetShipmentByOrderID), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}, .otherwise = 404},
       {.tag = kShipments, .summary = "Rastrear envio do pedido", .params = {kOrderId}, .response = record<d::Shipment>}},
      {"POST /api/v1/cart", ep(&CartHandler::AddToCart), Access::Required,
       {.success = 201, .otherwise = 400},
       {.tag = kCart, .summary = "Adicionar ao carrinho", .body = record<rq::addCartItemRequest>, .response = record<d::CartSummary>}, kBoth, kKeyed},
      {"GET /api/v1/cart", ep(&CartHandler::GetCart), Access::Required,
       {.kinds = {{ErrorKind::Malformed, 400}}},
       {.tag = kCart, .summary = "Ver carrinho", .response = record<d::CartSummary>}},
      {"DELETE /api/v1/cart/", ep(&CartHandler::DeleteCartItem), Access::Required,
       {.otherwise = 400},
       {.tag = kCart, .summary = "Remover item do carrinho", .params = {kCartLine}, .response = record<d::CartSummary>}},
      {"GET /api/v1/shipping/settings/{vendor_id}", ep(&ShippingHandler::GetShippingSettings), Access::Required,
       {},
       {.tag = kShipping, .summary = "Configurações de frete", .params = {kVendor},
        .response = record<d::ShippingSettings>}, kCurrent},
      {"PUT /api/v1/shipping/settings/{vendor_id}", ep(&ShippingHandler::UpsertShippingSettings), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}}},
       {.tag = kShipping, .summary = "Salvar configurações de frete", .params = {kVendor},
        .body = record<rq::shippingSettingsRequest>, .response = record<d::ShippingSettings>}, kCurrent},
      {"GET /api/v1/shipping/settings/{vendor_id}", ep(&ShippingHandler::GetShippingMethods), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kShipping, .summary = "Configurações de frete", .params = {kVendor},
        .response = record<d::ShippingMethod>},
       kEarlier},
      {"PUT /api/v1/shipping/settings/{vendor_id}", ep(&ShippingHandler::UpsertShippingMethods), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kShipping, .summary = "Salvar configurações de frete", .params = {kVendor},
        .body = record<rq::shippingMethodsRequest>, .response = record<d::ShippingMethod>},
       kEarlier},
      {"POST /api/v1/shipping/calculate", ep(&ShippingHandler::CalculateShipping), Access::Open,
       {.kinds = {{ErrorKind::Invalid, 400}}},
       {.tag = kShipping, .summary = "Calcular opções de frete", .body = record<rq::shippingCalculateRequest>,
        .response = record<d::ShippingOption>, .responseArray = true}},
      {"POST /api/v1/reviews", ep(&ReviewHandler::CreateReview), Access::Required,
       {.success = 201, .otherwise = 400},
       {.tag = kReviews, .summary = "Avaliar pedido", .body = record<rq::createReviewRequest>, .response = record<d::Review>}},
      {"GET /api/v1/reviews", ep(&ReviewHandler::ListReviews), Access::Required,
       {.kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kReviews, .summary = "Listar avaliações", .params = paged(), .response = record<d::ReviewPage>}, kCurrent},
      {"GET /api/v1/dashboard", ep(&ReviewHandler::GetDashboard), Access::Required,
       {.kinds = {{ErrorKind::Invalid, 400}}},
       {.tag = kDashboard, .summary = "Painel", .response = record<d::SellerDashboard>},
       kCurrent},
      {"GET /api/v1/dashboard/seller", ep(&ReviewHandler::GetSellerDashboard), Access::Required,
       {.kinds = {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}}},
       {.tag = kDashboard, .summary = "Painel do vendedor",
        .params = {{"seller_id", "query", "string", false, "Vendedor"}}, .response = record<d::SellerDashboard>},
       kEarlier},
      {"GET /api/v1/dashboard/admin", ep(&ReviewHandler::GetAdminDashboard), Access::Admin,
       {.kinds = {{ErrorKind::Forbidden, 403}}},
       {.tag = kDashboard, .summary = "Painel do administrador", .response = record<d::AdminDashboard>},
       kEarlier},
  };
  // With edition Earlier, other is kCurrent. Rows such as logout, ListOrders and the current
  // shipping settings are erased, while ListVisibleOrders and UpsertShippingMethods stay. With any
  // other edition, other is kEarlier and the reverse happens. kBoth equals neither mark, so those
  // rows are kept in both.
  const Builds other = edition == config::Edition::Earlier ? kCurrent : kEarlier;
  // std::erase_if keeps the relative order of the rows it leaves.
  std::erase_if(table, [&](const Route& r) { return r.builds == other; });
  // Reads served on their connection's loop (see Route::runs).
  constexpr std::string_view kOnLoop[] = {
      "GET /api/v1/companies",          "GET /api/v1/companies/{id}",   "GET /api/v1/companies/{id}/rating",
      "GET /api/v1/products",           "GET /api/v1/products/{id}",    "GET /api/v1/products/search",
      "GET /api/v1/marketplace/records", "POST /api/v1/shipping/calculate", "GET /api/v1/orders",
      "GET /api/v1/orders/{id}",        "GET /api/v1/dashboard",        "GET /api/v1/dashboard/seller"};
  // POST /api/v1/orders stays on the workers although its pipelined
  // transaction could wait on a fiber: the workers bound how many orders
  // contend for the same stock rows at once, which places more of them per
  // second under load than letting every client's order in.
  for (Route& r : table)
    if (std::find(std::begin(kOnLoop), std::end(kOnLoop), r.pattern) != std::end(kOnLoop)) r.runs = http::Runs::Loop;
  // Returned by value. registerRoutes keeps this one vector both to register the routes and to
  // build the description, so the two cannot disagree.
  return table;
}

// Each middleware is created once and shared by every route with the same access. The JWT secret
// and the revocation check are captured into it.
void registerRoutes(http::Router& mux, const api::Handlers& handlers, const config::Config& cfg,
                    const Profile& profile, std::shared_ptr<const api::TokenRevocationCheck> revocations,
                    std::shared_ptr<const usecase::IdempotencyService> idempotency) {
  // Taken from the profile, so the required and admin wrappers check roles at the point the
  // edition prescribes.
  const auto roleCheck = profile.roleCheck;
  // Optional passes a request through whether or not it carries a token. The required wrapper is
  // given no roles and the admin wrapper {"Admin"}; apart from that, both share the secret, the
  // role-check timing and the revocation check.
  const http::Middleware optional = api::OptionalAuth(cfg.JWTSecret, revocations);
  const http::Middleware required = api::RequireAuth(cfg.JWTSecret, {}, roleCheck, revocations);
  const http::Middleware admin = api::RequireAuth(cfg.JWTSecret, {"Admin"}, roleCheck, revocations);
  // Maps a row's access to one of the three middlewares above, or to nullptr for Access::Open. The
  // pointers refer to locals of this function, so each is dereferenced at once when its chain is
  // built and never kept.
  auto authentication = [&](Access access) -> const http::Middleware* {
    switch (access) {
      case Access::Optional: return &optional;
      case Access::Required: return &required;
      case Access::Admin: return &admin;
      case Access::Open: break;
    }
    return nullptr;
  };
  // Logger and Gzip take a handler directly. Wrapping them as Middleware values lets them sit in
  // the same list as the authentication middleware.
  const http::Middleware logger = [](http::Handler next) { return mw::Logger(std::move(next)); };
  const http::Middleware gzip = [](http::Handler next) { return mw::Gzip(std::move(next)); };

  // The earlier build answers "/" with the body that points at /docs/index.html.
  mux.handle("GET /", profile.earlier() ? earlierRootHandler : rootHandler);
  // Neither the root nor the health route goes through the logging, gzip or authentication chain.
  mux.handle("GET /health", healthHandler);

  // Kept in a local because it is read twice: by the registration loop and by apiDescription
  // below.
  const std::vector<Route> routes = routeTable(profile.edition);
  for (const Route& route : routes) {
    // bind gives the endpoint the handler objects, the row's answer mapping and the edition's
    // field set. The JSON it writes therefore has the same fields as the description built from
    // that set.
    http::Handler endpoint = route.endpoint.bind(handlers, route.answers, profile.fields);
    // A keyed row with a null idempotency service is served like any other row. The wrapper goes
    // on before the chain, so it sits inside the logging, gzip and authentication layers.
    if (route.idempotencyKey == IdempotencyKey::Accepted && idempotency)
      endpoint = api::IdempotencyKeyed(std::move(endpoint), idempotency);
    // Open rows get only logging and gzip. Every other access adds its authentication middleware
    // as the last element of the list.
    if (const http::Middleware* auth = authentication(route.access)) {
      mux.handle(route.pattern, mw::chain(std::move(endpoint), {logger, gzip, *auth}), route.runs);
    } else {
      // route.runs carries the loop marking made in routeTable, so Loop or the default applies
      // whether or not the route authenticates.
      mux.handle(route.pattern, mw::chain(std::move(endpoint), {logger, gzip}), route.runs);
    }
  }

  // The description is built once, from the configuration and the table above.
  mux.handle("GET /docs/", docsHandler(apiDescription(swaggerInfo(cfg), routes, profile.fields)));
}

// The GET / pattern can deliver paths other than "/", which is why the check below exists. Those
// paths get the plain 404 text instead of the JSON banner.
void rootHandler(Request& r, Response& w) {
  if (r.path != "/") {
    http::writePlainError(w, "404 page not found", 404);
    return;
  }
  w.headers.set("Content-Type", "application/json");
  w.writeHeader(200);
  // The body is one literal sent as given, with its non-ASCII bytes written as escapes. Its docs
  // link is /docs, unlike earlierRootHandler's /docs/index.html.
  w.write("{\"message\":\"\xF0\x9F\x92\x8A Kestrova API is running!\",\"docs\":\"/docs\",\"health\":\"/health\",\"version\":\"1.0.0\"}");
}

// The earlier build names its documentation page itself.
void earlierRootHandler(Request& r, Response& w) {
  // The same 404 rule as rootHandler.
  if (r.path != "/") {
    http::writePlainError(w, "404 page not found", 404);
    return;
  }
  w.headers.set("Content-Type", "application/json");
  w.writeHeader(200);
  // The same body as rootHandler except for the docs link.
  w.write("{\"message\":\"\xF0\x9F\x92\x8A Kestrova API is running!\",\"docs\":\"/docs/index.html\",\"health\":\"/health\","
          "\"version\":\"1.0.0\"}");
}

// A liveness answer only: 200 "ok" without touching the database, unlike readyHandler, and with no
// Content-Type set.
void healthHandler(Request&, Response& w) {
  w.writeHeader(200);
  w.write("ok");
}

}  // namespace kestrova::server
