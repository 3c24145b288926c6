// The documentation route: the Swagger UI page and the API description.
// Schema definitions are generated from the same field descriptions that
// drive the JSON form of every record, so the two cannot drift apart.
#include <boost/json.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "domain/filters.h"
#include "domain/records.h"
#include "http/handler/requests.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "server/docs_assets.h"
#include "server/server.h"

namespace kestrova::server {

namespace json = boost::json;

SwaggerInfo& swaggerInfo() {
  static SwaggerInfo info;
  return info;
}

namespace {

class Definitions {
 public:
  template <class T>
  std::string_view add() {
    const std::string_view name = Describe<T>::name;
    if (defs_.contains(name)) return name;
    defs_[name] = json::object();  // placeholder against recursion
    json::object properties;
    addFields<T>(properties);
    json::object def{{"type", "object"}, {"properties", std::move(properties)}};
    defs_[name] = std::move(def);
    return name;
  }

  template <class M>
  json::object schemaOf() {
    if constexpr (IsOptional<M>::value) {
      return schemaOf<typename M::value_type>();
    } else if constexpr (IsVector<M>::value) {
      return json::object{{"type", "array"}, {"items", schemaOf<typename M::value_type>()}};
    } else if constexpr (std::is_same_v<M, std::string>) {
      return json::object{{"type", "string"}};
    } else if constexpr (std::is_same_v<M, bool>) {
      return json::object{{"type", "boolean"}};
    } else if constexpr (std::is_integral_v<M>) {
      return json::object{{"type", "integer"}};
    } else if constexpr (std::is_floating_point_v<M>) {
      return json::object{{"type", "number"}};
    } else if constexpr (std::is_same_v<M, Uuid>) {
      return json::object{{"type", "string"}, {"format", "uuid"}};
    } else if constexpr (std::is_same_v<M, Timestamp>) {
      return json::object{{"type", "string"}, {"format", "date-time"}};
    } else if constexpr (isDescribed<M>) {
      const std::string_view name = add<M>();
      return json::object{{"$ref", "#/definitions/" + std::string(name)}};
    } else {
      return json::object{{"type", "object"}};
    }
  }

  json::object take() { return std::move(defs_); }

 private:
  template <class T>
  void addFields(json::object& properties) {
    forEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (f.has(kNoJson)) return;
      if constexpr (isDescribed<M>) {
        if (f.has(kEmbed)) {
          addFields<M>(properties);
          return;
        }
      }
      properties[f.json] = schemaOf<M>();
    });
  }

  json::object defs_;
};

enum class Auth { None, Bearer };

struct Param {
  const char* name;
  const char* in;  // path, query
  const char* type;
  bool required;
  const char* description;
};

struct Operation {
  const char* method;
  const char* path;
  const char* tag;
  const char* summary;
  Auth auth;
  std::vector<Param> params;
  std::string body;      // definition name of the request body, or empty
  int status;            // success status
  std::string response;  // definition name of the success body, or empty
  std::vector<int> errors;
};

template <class T>
std::string def(Definitions& d) {
  return std::string(d.add<T>());
}

std::vector<Param> paging() {
  return {{"page", "query", "integer", false, "Page number (default 1)"},
          {"page_size", "query", "integer", false, "Page size (default 20)"}};
}

json::object buildDocument(const SwaggerInfo& info) {
  namespace d = domain;
  namespace rq = http::handler;
  Definitions defs;
  const Param id{"id", "path", "string", true, "Resource id (UUID)"};
  const Param vendor{"vendor_id", "path", "string", true, "Vendor company id (UUID)"};
  std::vector<Param> pageParams = paging();
  auto with = [](std::vector<Param> a, std::initializer_list<Param> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };

  const std::string err = def<rq::errorResponse>(defs);
  std::vector<Operation> ops = {
      {"post", "/api/v1/auth/register", "Autenticação", "Registrar conta", Auth::None, {}, def<rq::registerAuthRequest>(defs), 201, def<rq::authResponse>(defs), {400, 403, 500}},
      {"post", "/api/v1/auth/register/customer", "Autenticação", "Registrar cliente", Auth::None, {}, def<rq::registerAuthRequest>(defs), 201, def<rq::authResponse>(defs), {400, 403, 500}},
      {"post", "/api/v1/auth/register/tenant", "Autenticação", "Registrar empresa vendedora", Auth::None, {}, def<rq::registerAuthRequest>(defs), 201, def<rq::authResponse>(defs), {400, 403, 500}},
      {"post", "/api/v1/auth/login", "Autenticação", "Login", Auth::None, {}, def<rq::loginRequest>(defs), 200, def<rq::authResponse>(defs), {400, 401}},
      {"post", "/api/v1/auth/logout", "Autenticação", "Logout", Auth::None, {}, "", 204, "", {}},
      {"post", "/api/v1/auth/refresh-token", "Autenticação", "Renovar token", Auth::Bearer, {}, "", 200, def<rq::authResponse>(defs), {401}},
      {"post", "/api/v1/auth/password/forgot", "Autenticação", "Solicitar redefinição de senha", Auth::None, {}, def<rq::forgotPasswordRequest>(defs), 202, def<rq::resetTokenResponse>(defs), {400, 500}},
      {"post", "/api/v1/auth/password/reset", "Autenticação", "Redefinir senha", Auth::None, {}, def<rq::resetPasswordRequest>(defs), 200, def<rq::messageResponse>(defs), {400, 401}},
      {"post", "/api/v1/auth/verify-email", "Autenticação", "Verificar e-mail", Auth::None, {}, def<rq::verifyEmailRequest>(defs), 200, def<rq::messageResponse>(defs), {400, 401}},

      {"post", "/api/v1/companies", "Empresas", "Cadastrar empresa", Auth::None, {}, def<rq::registerCompanyRequest>(defs), 201, def<d::Tenant>(defs), {400, 500}},
      {"get", "/api/v1/companies", "Empresas", "Listar empresas", Auth::None,
       with(pageParams, {{"category", "query", "string", false, "Categoria"}, {"search", "query", "string", false, "Razão social ou CNPJ"}, {"city", "query", "string", false, "Cidade"}, {"state", "query", "string", false, "Estado"}}),
       "", 200, def<d::CompanyPage>(defs), {500}},
      {"get", "/api/v1/companies/me", "Empresas", "Minha empresa", Auth::Bearer, {}, "", 200, def<d::Tenant>(defs), {400, 401, 404}},
      {"get", "/api/v1/companies/{id}", "Empresas", "Buscar empresa", Auth::None, {id}, "", 200, def<d::Tenant>(defs), {400, 404}},
      {"patch", "/api/v1/companies/{id}", "Empresas", "Atualizar empresa", Auth::Bearer, {id}, def<rq::updateCompanyRequest>(defs), 200, def<d::Tenant>(defs), {400, 401, 403, 404, 500}},
      {"delete", "/api/v1/companies/{id}", "Empresas", "Remover empresa", Auth::Bearer, {id}, "", 204, "", {400, 401, 403}},
      {"patch", "/api/v1/companies/{id}/verify", "Empresas", "Verificar empresa", Auth::Bearer, {id}, "", 200, def<d::Tenant>(defs), {400, 401, 403, 500}},
      {"get", "/api/v1/companies/{id}/rating", "Avaliações", "Nota da empresa", Auth::None, {id}, "", 200, def<d::CompanyRating>(defs), {400, 500}},

      {"post", "/api/v1/users", "Usuários", "Criar usuário", Auth::Bearer, {}, def<rq::createUserRequest>(defs), 201, def<d::User>(defs), {400, 401, 403, 500}},
      {"get", "/api/v1/users", "Usuários", "Listar usuários", Auth::Bearer, with(pageParams, {{"company_id", "query", "string", false, "Empresa"}}), "", 200, def<d::UserPage>(defs), {400, 401, 500}},
      {"get", "/api/v1/users/{id}", "Usuários", "Buscar usuário", Auth::Bearer, {id}, "", 200, def<d::User>(defs), {400, 401, 403, 404}},
      {"put", "/api/v1/users/{id}", "Usuários", "Atualizar usuário", Auth::Bearer, {id}, def<rq::updateUserRequest>(defs), 200, def<d::User>(defs), {400, 401, 403, 404, 500}},
      {"delete", "/api/v1/users/{id}", "Usuários", "Remover usuário", Auth::Bearer, {id}, "", 204, "", {400, 401, 403, 404, 500}},

      {"post", "/api/v1/products", "Produtos", "Cadastrar produto", Auth::Bearer, {}, def<rq::registerProductRequest>(defs), 201, def<d::Product>(defs), {400, 401, 403, 500}},
      {"get", "/api/v1/products", "Produtos", "Listar produtos", Auth::None, with(pageParams, {{"search", "query", "string", false, "Nome"}}), "", 200, def<d::ProductPage>(defs), {500}},
      {"get", "/api/v1/products/search", "Produtos", "Buscar produtos por distância", Auth::None,
       with(pageParams, {{"lat", "query", "number", true, "Latitude do comprador"}, {"lng", "query", "number", true, "Longitude do comprador"},
                         {"search", "query", "string", false, "Nome"}, {"min_price", "query", "integer", false, "Preço mínimo (centavos)"},
                         {"max_price", "query", "integer", false, "Preço máximo (centavos)"}, {"max_distance", "query", "number", false, "Distância máxima (km)"},
                         {"expires_before", "query", "integer", false, "Vence em até N dias"}}),
       "", 200, def<d::ProductSearchPage>(defs), {400, 500}},
      {"get", "/api/v1/products/{id}", "Produtos", "Buscar produto", Auth::None, {id}, "", 200, def<d::Product>(defs), {400, 404}},
      {"patch", "/api/v1/products/{id}", "Produtos", "Atualizar produto", Auth::Bearer, {id}, def<rq::updateProductRequest>(defs), 200, def<d::Product>(defs), {400, 401, 403, 404, 500}},
      {"delete", "/api/v1/products/{id}", "Produtos", "Remover produto", Auth::Bearer, {id}, "", 204, "", {400, 401, 403, 404}},
      {"get", "/api/v1/marketplace/records", "Marketplace", "Pesquisar registros", Auth::None,
       with(pageParams, {{"query", "query", "string", false, "Texto"}, {"sort_by", "query", "string", false, "created_at ou updated_at"},
                         {"sort_order", "query", "string", false, "asc ou desc"}, {"created_after", "query", "string", false, "RFC 3339"},
                         {"created_before", "query", "string", false, "RFC 3339"}}),
       "", 200, def<d::PaginationResponse>(defs), {400, 500}},
      {"get", "/api/v1/inventory", "Estoque", "Listar estoque", Auth::Bearer, with(pageParams, {{"expires_in_days", "query", "integer", false, "Vence em até N dias"}}), "", 200, def<d::InventoryPage>(defs), {400, 401, 500}},
      {"post", "/api/v1/inventory/adjust", "Estoque", "Ajustar estoque", Auth::Bearer, {}, def<rq::inventoryAdjustRequest>(defs), 200, def<d::InventoryItem>(defs), {400, 401, 403}},

      {"post", "/api/v1/orders", "Pedidos", "Criar pedido", Auth::Bearer, {}, "", 201, def<d::Order>(defs), {400, 401, 500}},
      {"get", "/api/v1/orders", "Pedidos", "Listar pedidos", Auth::Bearer, with(pageParams, {{"status", "query", "string", false, "Status"}}), "", 200, def<d::OrderPage>(defs), {401, 500}},
      {"get", "/api/v1/orders/{id}", "Pedidos", "Buscar pedido", Auth::Bearer, {id}, "", 200, def<d::Order>(defs), {400, 401, 404}},
      {"patch", "/api/v1/orders/{id}/status", "Pedidos", "Atualizar status do pedido", Auth::Bearer, {id}, "", 200, def<d::Order>(defs), {400, 401, 403, 404}},
      {"delete", "/api/v1/orders/{id}", "Pedidos", "Remover pedido", Auth::Bearer, {id}, "", 204, "", {400, 401, 403, 404}},
      {"post", "/api/v1/orders/{id}/payment", "Pagamentos", "Criar preferência de pagamento", Auth::Bearer, {id}, "", 201, def<d::PaymentPreference>(defs), {400, 401, 404, 500}},
      {"post", "/api/v1/payments/webhook", "Pagamentos", "Webhook Mercado Pago", Auth::None, {}, def<d::PaymentWebhookEvent>(defs), 200, def<d::PaymentSplitResult>(defs), {400, 401, 500}},
      {"post", "/api/v1/payments/webhook/stripe", "Pagamentos", "Webhook Stripe", Auth::None, {}, "", 200, "", {400, 401}},
      {"post", "/api/v1/payments/webhook/asaas", "Pagamentos", "Webhook Asaas", Auth::None, {}, "", 200, "", {400, 401}},
      {"post", "/api/v1/shipments", "Envios", "Criar envio", Auth::Bearer, {}, "", 201, def<d::Shipment>(defs), {400, 401, 500}},
      {"get", "/api/v1/shipments", "Envios", "Listar envios", Auth::Bearer, pageParams, "", 200, def<d::ShipmentPage>(defs), {401, 500}},
      {"get", "/api/v1/shipments/{id}", "Envios", "Rastrear envio do pedido", Auth::Bearer, {id}, "", 200, def<d::Shipment>(defs), {400, 401, 404}},
      {"post", "/api/v1/cart", "Carrinho", "Adicionar ao carrinho", Auth::Bearer, {}, "", 201, def<d::CartItem>(defs), {400, 401, 500}},
      {"get", "/api/v1/cart", "Carrinho", "Ver carrinho", Auth::Bearer, {}, "", 200, def<d::CartSummary>(defs), {401, 500}},
      {"delete", "/api/v1/cart/{id}", "Carrinho", "Remover item do carrinho", Auth::Bearer, {id}, "", 204, "", {400, 401, 500}},
      {"get", "/api/v1/shipping/settings/{vendor_id}", "Frete", "Configurações de frete", Auth::Bearer, {vendor}, "", 200, def<d::ShippingSettings>(defs), {400, 401, 404}},
      {"put", "/api/v1/shipping/settings/{vendor_id}", "Frete", "Salvar configurações de frete", Auth::Bearer, {vendor}, def<d::ShippingSettings>(defs), 200, def<d::ShippingSettings>(defs), {400, 401, 403, 500}},
      {"post", "/api/v1/shipping/calculate", "Frete", "Calcular opções de frete", Auth::None, {}, "", 200, "", {400, 500}},
      {"post", "/api/v1/reviews", "Avaliações", "Avaliar pedido", Auth::Bearer, {}, "", 201, def<d::Review>(defs), {400, 401, 403, 500}},
      {"get", "/api/v1/reviews", "Avaliações", "Listar avaliações", Auth::Bearer, with(pageParams, {{"seller_id", "query", "string", false, "Vendedor"}}), "", 200, def<d::ReviewPage>(defs), {400, 401, 500}},
      {"get", "/api/v1/dashboard", "Dashboard", "Painel", Auth::Bearer, {}, "", 200, def<d::SellerDashboard>(defs), {401, 500}},
  };
  // Records that no operation above names directly.
  def<d::AdminDashboard>(defs);
  def<d::ShippingMethod>(defs);
  def<d::ShippingOption>(defs);
  def<d::InventoryAdjustment>(defs);

  json::object paths;
  for (const auto& op : ops) {
    json::object o;
    o["tags"] = json::array{op.tag};
    o["summary"] = op.summary;
    o["produces"] = json::array{"application/json"};
    if (!op.body.empty()) o["consumes"] = json::array{"application/json"};
    json::array params;
    for (const auto& p : op.params) {
      params.push_back(json::object{{"type", p.type}, {"description", p.description}, {"name", p.name}, {"in", p.in}, {"required", p.required}});
    }
    if (!op.body.empty()) {
      params.push_back(json::object{{"description", "Corpo da requisição"}, {"name", "body"}, {"in", "body"}, {"required", true},
                                    {"schema", json::object{{"$ref", "#/definitions/" + op.body}}}});
    }
    if (!params.empty()) o["parameters"] = std::move(params);
    if (op.auth == Auth::Bearer) o["security"] = json::array{json::object{{"BearerAuth", json::array{}}}};
    json::object responses;
    json::object ok{{"description", op.status == 204 ? "No Content" : "OK"}};
    if (!op.response.empty()) ok["schema"] = json::object{{"$ref", "#/definitions/" + op.response}};
    responses[std::to_string(op.status)] = std::move(ok);
    for (int e : op.errors) {
      responses[std::to_string(e)] = json::object{{"description", "Erro"}, {"schema", json::object{{"$ref", "#/definitions/" + err}}}};
    }
    o["responses"] = std::move(responses);
    json::value& path = paths[op.path];
    if (!path.is_object()) path.emplace_object();
    path.as_object()[op.method] = std::move(o);
  }

  json::array schemes;
  for (const auto& s : info.Schemes) schemes.push_back(json::string(s));
  json::object doc;
  doc["schemes"] = std::move(schemes);
  doc["swagger"] = "2.0";
  doc["info"] = json::object{{"description", info.Description}, {"title", info.Title}, {"contact", json::object{}}, {"version", info.Version}};
  doc["host"] = info.Host;
  doc["basePath"] = info.BasePath;
  doc["paths"] = std::move(paths);
  doc["definitions"] = defs.take();
  doc["securityDefinitions"] = json::object{
      {"BearerAuth", json::object{{"description", "Bearer access token: \"Bearer <token>\""}, {"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}}};
  return doc;
}

void redirect(http::Request& r, http::Response& w, const std::string& location) {
  w.headers.set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") w.headers.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (r.method == "GET") w.write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

std::string swaggerDocument(const SwaggerInfo& info) { return json::serialize(buildDocument(info)); }

http::Handler docsHandler() {
  return [](http::Request& r, http::Response& w) {
    if (r.method != "GET") {
      http::writePlainError(w, "Method not allowed", 405);
      return;
    }
    std::string_view rest = r.path;
    rest.remove_prefix(std::min<std::size_t>(rest.size(), 6));  // "/docs/"
    if (rest.empty()) {
      redirect(r, w, "/docs/index.html");
      return;
    }
    if (rest == "doc.json") {
      // Built per request from the run-time values set at start-up.
      w.headers.set("Content-Type", "application/json; charset=utf-8");
      w.writeHeader(200);
      w.write(swaggerDocument(swaggerInfo()));
      return;
    }
    if (const DocsAsset* a = findDocsAsset(rest)) {
      w.headers.set("Content-Type", std::string(a->contentType));
      w.writeHeader(200);
      w.write(a->content);
      return;
    }
    http::writePlainError(w, "404 page not found", 404);
  };
}

}  // namespace kestrova::server
