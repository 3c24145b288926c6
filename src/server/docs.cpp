// The documentation route: the Swagger UI page and the API description,
// built from the route table.
#include <boost/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/records.h"
#include "api/requests.h"
#include "http/router.h"
#include "server/docs.h"
#include "server/docs_assets.h"
#include "server/routes.h"
#include "server/server.h"

namespace kestrova::server {

namespace json = boost::json;

// Title comes from AppName and the base path is always "/". Host and schemes are copied only when
// configured, so otherwise they keep the defaults of SwaggerInfo.
SwaggerInfo swaggerInfo(const config::Config& cfg) {
  SwaggerInfo info;
  info.Title = cfg.AppName;
  // Not assigned from a one-character literal: g++ 12 at -O2 takes that for
  // an overlapping copy (-Wrestrict, a false alarm).
  info.BasePath = std::string(1, '/');
  if (!cfg.BackendHost.empty()) info.Host = cfg.BackendHost;
  if (!cfg.SwaggerSchemes.empty()) info.Schemes = cfg.SwaggerSchemes;
  return info;
}

namespace {

// "GET /api/v1/users/" documented as get "/api/v1/users/{id}": a subtree
// route is documented with its first path parameter after the slash.
std::pair<std::string, std::string> operationOf(const Route& route) {
  // The pattern has the form "METHOD path", with the method and the path split at the first space.
  const std::string_view pattern = route.pattern;
  const std::size_t space = pattern.find(' ');
  std::string method(pattern.substr(0, space));
  // Each character is shifted by 'a' - 'A', which turns an upper-case method such as GET into get.
  for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
  // If there is no space, find returns npos, npos + 1 wraps to 0, and the path becomes the whole
  // pattern.
  std::string path(pattern.substr(space + 1));
  // The size check keeps the root "/" as it is, and only the first path parameter is appended.
  if (path.size() > 1 && path.back() == '/') {
    for (const Param& p : route.doc.params) {
      if (p.in != "path") continue;
      path.append("{").append(p.name).append("}");  // appended in place: see swaggerInfo
      break;
    }
  }
  return {std::move(method), std::move(path)};
}

// An optional header parameter (required is false), added to routes that accept an idempotency
// key.
const Param kIdempotencyKeyParam{
    api::kIdempotencyKeyHeader, "header", "string", false,
    "Chave de idempotência (até 255 bytes de UTF-8, sem caracteres de controle): uma repetição do mesmo pedido "
    "pelo mesmo usuário com a mesma chave recebe a resposta da primeira, sem agir de novo, por 24 horas"};

json::object operation(const Route& route, Definitions& defs, std::string_view errorBody) {
  const Doc& doc = route.doc;
  // Each callback returns the definition name that the $ref points at; an absent callback gives an
  // empty name, which means the route has no body or no response schema.
  const std::string body = doc.body ? std::string(doc.body(defs)) : std::string();
  const std::string response = doc.response ? std::string(doc.response(defs)) : std::string();
  json::object o;
  o["tags"] = json::array{json::string(doc.tag)};
  o["summary"] = doc.summary;
  o["produces"] = json::array{"application/json"};
  if (!body.empty()) o["consumes"] = json::array{"application/json"};
  json::array params;
  std::vector<Param> documented = doc.params;
  // The shared header parameter is appended to a copy, so the route's own doc.params is left
  // unchanged.
  if (route.idempotencyKey == IdempotencyKey::Accepted) documented.push_back(kIdempotencyKeyParam);
  for (const Param& p : documented) {
    params.push_back(json::object{{"type", p.type}, {"description", p.description}, {"name", p.name}, {"in", p.in},
                                  {"required", p.required}});
  }
  if (!body.empty()) {
    params.push_back(json::object{{"description", "Corpo da requisição"}, {"name", "body"}, {"in", "body"},
                                  {"required", true}, {"schema", json::object{{"$ref", "#/definitions/" + body}}}});
  }
  if (!params.empty()) o["parameters"] = std::move(params);
  // The bearer scheme is documented when the doc asks for it or when the route needs a login or
  // admin access.
  const bool bearer = doc.bearer || route.access == Access::Required || route.access == Access::Admin;
  if (bearer) o["security"] = json::array{json::object{{"BearerAuth", json::array{}}}};
  json::object responses;
  const int success = route.answers.success;
  // A 204 success is described as No Content; any other success code is described as OK.
  json::object ok{{"description", success == 204 ? "No Content" : "OK"}};
  if (!response.empty()) {
    json::object ref{{"$ref", "#/definitions/" + response}};
    // With responseArray set, the schema becomes an array whose items are the referenced
    // definition.
    ok["schema"] = doc.responseArray ? json::object{{"type", "array"}, {"items", std::move(ref)}} : std::move(ref);
  }
  responses[std::to_string(success)] = std::move(ok);
  // Every error status uses the single shared error schema, and a header is attached only to the
  // status listed in its status field.
  for (int e : documentedErrors(route)) {
    json::object answer{{"description", "Erro"},
                        {"schema", json::object{{"$ref", "#/definitions/" + std::string(errorBody)}}}};
    json::object headers;
    for (const AnswerHeader& h : doc.headers) {
      if (h.status == e) headers[h.name] = json::object{{"type", h.type}, {"description", h.description}};
    }
    if (!headers.empty()) answer["headers"] = std::move(headers);
    responses[std::to_string(e)] = std::move(answer);
  }
  o["responses"] = std::move(responses);
  return o;
}

}  // namespace

// The std::set removes duplicates and sorts the codes. For example, a route with a body,
// Access::Admin, an accepted idempotency key and kinds {404} gives 400, 401, 403, 404, 409, 413,
// 422.
std::vector<int> documentedErrors(const Route& route) {
  std::set<int> errors;
  const api::Answers& a = route.answers;
  for (const auto& k : a.kinds) errors.insert(k.status);
  if (a.otherwise != 0) errors.insert(a.otherwise);
  const bool readsPath = std::any_of(route.doc.params.begin(), route.doc.params.end(),
                                     [](const Param& p) { return p.in == "path"; });
  // A route that takes a body or a path parameter may answer 400.
  if (route.doc.body || readsPath) errors.insert(400);
  if (route.access == Access::Required || route.access == Access::Admin) errors.insert(401);
  if (route.access == Access::Admin) errors.insert(403);
  // Every body larger than the server's limit is refused before the endpoint.
  if (route.doc.body) errors.insert(413);
  // The 400 inserted again here is dropped by the set, so it appears once.
  if (route.idempotencyKey == IdempotencyKey::Accepted) errors.insert({400, 409, 422});
  return {errors.begin(), errors.end()};
}

std::string apiDescription(const SwaggerInfo& info, const std::vector<Route>& routes, FieldSet fields) {
  namespace d = domain;
  // Definitions built for the chosen field set, so the schemas list only that set's fields.
  Definitions defs(fields);
  // The error schema is added first, so its name is known before any operation refers to it.
  const std::string errorBody(defs.add<api::errorResponse>());
  json::object paths;
  for (const Route& route : routes) {
    auto [method, path] = operationOf(route);
    // The first use of a path creates a null entry; emplace_object makes it an object, so several
    // methods can share one path.
    json::value& entry = paths[path];
    if (!entry.is_object()) entry.emplace_object();
    entry.as_object()[method] = operation(route, defs, errorBody);
  }
  // Records that no route names directly.
  defs.add<d::AdminDashboard>();
  defs.add<d::ShippingMethod>();
  defs.add<d::InventoryAdjustment>();

  json::array schemes;
  for (const auto& s : info.Schemes) schemes.push_back(json::string(s));
  json::object doc;
  doc["schemes"] = std::move(schemes);
  doc["swagger"] = "2.0";
  doc["info"] = json::object{{"description", info.Description}, {"title", info.Title}, {"contact", json::object{}},
                             {"version", info.Version}};
  doc["host"] = info.Host;
  doc["basePath"] = info.BasePath;
  doc["paths"] = std::move(paths);
  // Taken after every add, so the definitions include both the route schemas and the extra
  // records.
  doc["definitions"] = defs.take();
  doc["securityDefinitions"] = json::object{
      {"BearerAuth", json::object{{"description", "Bearer access token: \"Bearer <token>\""}, {"type", "apiKey"},
                                  {"name", "Authorization"}, {"in", "header"}}}};
  return json::serialize(doc);
}

// The document is moved into a shared_ptr, so every copy of the handler serves the same string
// without copying it.
http::Handler docsHandler(std::string document) {
  auto description = std::make_shared<const std::string>(std::move(document));
  return [description](http::Request& r, http::Response& w) {
    // Any method other than GET is refused with 405.
    if (r.method != "GET") {
      http::writePlainError(w, "Method not allowed", 405);
      return;
    }
    std::string_view rest = r.path;
    // Drops the first six characters, so "/docs/doc.json" gives "doc.json", while "/docs" or
    // "/docs/" gives an empty rest that is redirected to the index page.
    rest.remove_prefix(std::min<std::size_t>(rest.size(), 6));  // "/docs/"
    if (rest.empty()) {
      http::redirect(r, w, "/docs/index.html");
      return;
    }
    if (rest == "doc.json") {
      w.headers.set("Content-Type", "application/json; charset=utf-8");
      w.writeHeader(200);
      w.write(*description);
      return;
    }
    // Any other name is looked up among the bundled assets, and a name that is not found answers
    // 404.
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
