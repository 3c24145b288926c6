/*
 * Checks the request router against the API's route table. It covers dispatch to the most specific
 * "METHOD /path" pattern, where {name} matches one non-empty segment, a trailing slash matches a
 * whole subtree, and HEAD is served by GET. It also covers 301 redirects for unclean paths or a
 * subtree root missing its slash, 405 with an Allow list, 404 when nothing catches, and per-route
 * metrics made at registration. makeRequest builds requests as the server does, decoding the path,
 * and route serves each one on a fresh Response. The cleanPath and escapePath helpers are tested
 * directly.
 */
#include <gtest/gtest.h>

#include "http/router.h"

namespace kestrova::http {
namespace {

// The API's route table; each handler answers 200 with its own name.
const char* const kRoutes[][2] = {
    {"GET /", "Root"},
    {"GET /health", "Health"},
    {"POST /api/v1/companies", "CreateCompany"},
    {"GET /api/v1/companies", "ListCompanies"},
    {"GET /api/v1/companies/{id}", "GetCompany"},
    {"PATCH /api/v1/companies/{id}", "UpdateCompany"},
    {"DELETE /api/v1/companies/{id}", "DeleteCompany"},
    {"PATCH /api/v1/companies/{id}/verify", "VerifyCompany"},
    {"GET /api/v1/companies/me", "GetMyCompany"},
    {"GET /api/v1/companies/{id}/rating", "GetCompanyRating"},
    {"POST /api/v1/products", "CreateProduct"},
    {"GET /api/v1/products", "ListProducts"},
    {"GET /api/v1/products/search", "SearchProducts"},
    {"GET /api/v1/products/{id}", "GetProduct"},
    {"GET /api/v1/marketplace/records", "ListMarketplaceRecords"},
    {"PATCH /api/v1/products/{id}", "UpdateProduct"},
    {"DELETE /api/v1/products/{id}", "DeleteProduct"},
    {"GET /api/v1/inventory", "ListInventory"},
    {"POST /api/v1/inventory/adjust", "AdjustInventory"},
    {"POST /api/v1/orders", "CreateOrder"},
    {"GET /api/v1/orders", "ListOrders"},
    {"GET /api/v1/orders/{id}", "GetOrder"},
    {"PATCH /api/v1/orders/{id}/status", "UpdateOrderStatus"},
    {"DELETE /api/v1/orders/{id}", "DeleteOrder"},
    {"POST /api/v1/orders/{id}/payment", "CreatePaymentPreference"},
    {"POST /api/v1/shipments", "CreateShipment"},
    {"GET /api/v1/shipments", "ListShipments"},
    {"GET /api/v1/shipments/", "GetShipmentByOrderID"},
    {"POST /api/v1/payments/webhook", "HandlePaymentWebhook"},
    {"POST /api/v1/payments/webhook/stripe", "HandleStripeWebhook"},
    {"POST /api/v1/payments/webhook/asaas", "HandleAsaasWebhook"},
    {"POST /api/v1/reviews", "CreateReview"},
    {"GET /api/v1/reviews", "ListReviews"},
    {"GET /api/v1/dashboard", "GetDashboard"},
    {"POST /api/v1/auth/register", "Register"},
    {"POST /api/v1/auth/register/customer", "RegisterCustomer"},
    {"POST /api/v1/auth/register/tenant", "RegisterTenant"},
    {"POST /api/v1/auth/login", "Login"},
    {"POST /api/v1/auth/logout", "Logout"},
    {"POST /api/v1/auth/password/forgot", "ForgotPassword"},
    {"POST /api/v1/auth/password/reset", "ResetPassword"},
    {"POST /api/v1/auth/refresh-token", "RefreshToken"},
    {"POST /api/v1/auth/verify-email", "VerifyEmail"},
    {"POST /api/v1/users", "CreateUser"},
    {"GET /api/v1/users", "ListUsers"},
    {"GET /api/v1/users/", "GetUser"},
    {"PUT /api/v1/users/", "UpdateUser"},
    {"DELETE /api/v1/users/", "DeleteUser"},
    {"POST /api/v1/cart", "AddToCart"},
    {"GET /api/v1/cart", "GetCart"},
    {"DELETE /api/v1/cart/", "DeleteCartItem"},
    {"GET /api/v1/shipping/settings/{vendor_id}", "GetShippingSettings"},
    {"PUT /api/v1/shipping/settings/{vendor_id}", "UpsertShippingSettings"},
    {"POST /api/v1/shipping/calculate", "CalculateShipping"},
    {"GET /docs/", "Docs"},
};

// Registers every table entry with a handler that only stamps X-Handler and answers 200; tests
// identify the chosen route from that header.
Router apiRouter() {
  Router r;
  for (const auto& route : kRoutes) {
    std::string name = route[1];
    // The name is captured by value because the loop's string ends with each iteration.
    r.handle(route[0], [name](Request&, Response& w) {
      w.headers.set("X-Handler", name);
      w.writeHeader(200);
    });
  }
  return r;
}

// A request as the server builds it from a request line.
Request makeRequest(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = target;
  auto q = target.find('?');
  std::string rawPath = target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
  // Decoding before routing is why "/api/v1/companies/%6De" is dispatched as the literal ".../me".
  req.path = *unescape(rawPath, false);
  return req;
}

Response route(const Router& r, const std::string& method, const std::string& target) {
  Request req = makeRequest(method, target);
  Response w;
  r.serve(req, w);
  return w;
}

struct DispatchCase {
  const char* method;
  const char* target;
  const char* handler;
};

TEST(Router, DispatchesToTheMostSpecificPattern) {
  const Router r = apiRouter();
  // Examples traced: "/nope" reaches Root because "GET /" is a subtree catching every path;
  // "/products/searches" is not the literal "search", so {id} takes it; "/users/x/y/z" and
  // "/docs/a/b.css" fall under the "GET /api/v1/users/" and "GET /docs/" subtrees; HEAD requests
  // use the GET patterns.
  const DispatchCase cases[] = {
      {"GET", "/", "Root"},
      {"GET", "/nope", "Root"},
      {"HEAD", "/nope", "Root"},
      {"GET", "/api/v1/companies/", "Root"},  // {id} needs a non-empty segment
      {"GET", "/health", "Health"},
      {"HEAD", "/health", "Health"},
      {"GET", "/api/v1/companies", "ListCompanies"},
      {"POST", "/api/v1/companies", "CreateCompany"},
      {"GET", "/api/v1/companies/me", "GetMyCompany"},
      {"GET", "/api/v1/companies/%6De", "GetMyCompany"},
      {"GET", "/api/v1/companies/0190f1a4-7a3c-7c2e-9d5e-1a2b3c4d5e6f", "GetCompany"},
      {"PATCH", "/api/v1/companies/me", "UpdateCompany"},
      {"GET", "/api/v1/companies/me/rating", "GetCompanyRating"},  // literal "me" has no /rating: fall back to {id}
      {"GET", "/api/v1/companies/x/rating", "GetCompanyRating"},
      {"PATCH", "/api/v1/companies/x/verify", "VerifyCompany"},
      {"DELETE", "/api/v1/companies/x", "DeleteCompany"},
      {"GET", "/api/v1/products/search", "SearchProducts"},
      {"GET", "/api/v1/products/searches", "GetProduct"},
      {"GET", "/api/v1/products/abc?page=2", "GetProduct"},
      {"GET", "/api/v1/users", "ListUsers"},
      {"GET", "/api/v1/users/", "GetUser"},
      {"GET", "/api/v1/users/x", "GetUser"},
      {"GET", "/api/v1/users/x/y/z", "GetUser"},
      {"PUT", "/api/v1/users/x", "UpdateUser"},
      {"DELETE", "/api/v1/users/x", "DeleteUser"},
      {"GET", "/api/v1/shipments", "ListShipments"},
      {"GET", "/api/v1/shipments/", "GetShipmentByOrderID"},
      {"HEAD", "/api/v1/shipments/abc", "GetShipmentByOrderID"},
      {"DELETE", "/api/v1/cart/", "DeleteCartItem"},
      {"DELETE", "/api/v1/cart/item-1", "DeleteCartItem"},
      {"POST", "/api/v1/orders/o1/payment", "CreatePaymentPreference"},
      {"PATCH", "/api/v1/orders/o1/status", "UpdateOrderStatus"},
      {"POST", "/api/v1/payments/webhook/stripe", "HandleStripeWebhook"},
      {"POST", "/api/v1/auth/register/customer", "RegisterCustomer"},
      {"PUT", "/api/v1/shipping/settings/v-1", "UpsertShippingSettings"},
      {"GET", "/docs/", "Docs"},
      {"GET", "/docs/index.html", "Docs"},
      {"GET", "/docs/a/b.css", "Docs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response w = route(r, c.method, c.target);
    EXPECT_EQ(w.headers.get("X-Handler"), c.handler);
    EXPECT_EQ(w.status, 200);
  }
}

struct RedirectCase {
  const char* method;
  const char* target;
  const char* location;
};

TEST(Router, RedirectsUncleanPathsAndMissingTrailingSlashes) {
  const Router r = apiRouter();
  // A method that has only the subtree pattern gets a redirect that adds the slash: PUT
  // /api/v1/users has no exact route, but "PUT /api/v1/users/" exists. GET /api/v1/users has an
  // exact route and is not redirected. Cleaning collapses "//", resolves "." and "..", and drops
  // ".." above the root. The query follows into Location, and cleaning comes first, so one
  // redirect does both jobs.
  const RedirectCase cases[] = {
      {"PUT", "/api/v1/users", "/api/v1/users/"},
      {"DELETE", "/api/v1/users", "/api/v1/users/"},
      {"DELETE", "/api/v1/cart", "/api/v1/cart/"},
      {"DELETE", "/api/v1/cart?id=1", "/api/v1/cart/?id=1"},
      {"GET", "/docs", "/docs/"},
      {"HEAD", "/docs", "/docs/"},
      {"GET", "//api/v1/companies", "/api/v1/companies"},
      {"GET", "/api/v1/./companies?x=1", "/api/v1/companies?x=1"},
      {"GET", "/api/v1/companies/../products", "/api/v1/products"},
      {"GET", "/api/v1/users//x/", "/api/v1/users/x/"},  // trailing slash kept
      {"POST", "/../api/v1/orders", "/api/v1/orders"},
      {"PUT", "/api/v1//users", "/api/v1/users/"},  // slash redirect takes the cleaned path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response w = route(r, c.method, c.target);
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.headers.get("Location"), c.location);
    // A redirect is answered by the router itself; no table handler runs.
    EXPECT_FALSE(w.headers.has("X-Handler"));
  }
}

// GET redirects get an HTML body whose link is HTML-escaped ('<' to &lt;, '"' to &#34;, '&' to
// &amp;) while the Location header keeps the query as sent. HEAD gets the content type but no
// body, and other methods get neither.
TEST(Router, RedirectBodyDependsOnMethod) {
  const Router r = apiRouter();
  Response get = route(r, "GET", "/docs?q=<a>&b=\"");
  EXPECT_EQ(get.headers.get("Location"), "/docs/?q=<a>&b=\"");
  EXPECT_EQ(get.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body, "<a href=\"/docs/?q=&lt;a&gt;&amp;b=&#34;\">Moved Permanently</a>.\n\n");

  Response head = route(r, "HEAD", "/docs");
  EXPECT_EQ(head.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");

  Response del = route(r, "DELETE", "/api/v1/cart");
  EXPECT_FALSE(del.headers.has("Content-Type"));
  EXPECT_EQ(del.body, "");
}

TEST(Router, RedirectLocationIsEscaped) {
  Router r;
  // The pattern holds decoded bytes: UTF-8 é and a space.
  r.handle("GET /caf\xC3\xA9 x/", [](Request&, Response& w) { w.writeHeader(200); });
  Response w = route(r, "GET", "/caf%C3%A9%20x?q=1");
  EXPECT_EQ(w.status, 301);
  // The percent-encoded request decodes to the pattern's path less its slash. The Location is
  // escaped again, é to %C3%A9 and the space to %20, and the query is appended unchanged.
  EXPECT_EQ(w.headers.get("Location"), "/caf%C3%A9%20x/?q=1");
  EXPECT_EQ(route(r, "GET", "/caf%C3%A9%20x/more").status, 200);

  const Router api = apiRouter();
  // Cleaning "/déjà/../docs" gives "/docs", which also lacks its slash, so one redirect goes
  // straight to "/docs/".
  Response docs = route(api, "GET", "/d%C3%A9j%C3%A0/../docs");
  EXPECT_EQ(docs.status, 301);
  EXPECT_EQ(docs.headers.get("Location"), "/docs/");
}

struct NotAllowedCase {
  const char* method;
  const char* target;
  const char* allow;
};

TEST(Router, MethodNotAllowedListsTheMethodsServingThePath) {
  const Router r = apiRouter();
  // Allow names every method with a pattern matching the path, in alphabetical order, with HEAD
  // wherever GET serves. "/nope" is caught only by "GET /", hence "GET, HEAD". An unknown method
  // such as BREW also gets 405.
  const NotAllowedCase cases[] = {
      {"DELETE", "/api/v1/products", "GET, HEAD, POST"},
      {"POST", "/nope", "GET, HEAD"},
      {"PATCH", "/api/v1/orders", "GET, HEAD, POST"},
      {"PUT", "/api/v1/companies/x", "DELETE, GET, HEAD, PATCH"},
      {"POST", "/api/v1/cart/", "DELETE, GET, HEAD"},
      {"PUT", "/health", "GET, HEAD"},
      {"BREW", "/api/v1/users/x", "DELETE, GET, HEAD, PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response w = route(r, c.method, c.target);
    EXPECT_EQ(w.status, 405);
    EXPECT_EQ(w.headers.get("Allow"), c.allow);
    EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body, "Method Not Allowed\n");
  }
}

// With no "/" pattern, an unmatched path gets 404 and no Allow header. {id} takes exactly one
// non-empty segment, so "/a/" and "/a/1/2" also miss.
TEST(Router, NotFoundWithoutCatchAll) {
  Router r;
  std::string hit;
  r.handle("GET /a/{id}", [&](Request&, Response& w) { hit = "get"; w.writeHeader(200); });
  r.handle("HEAD /a/{id}", [&](Request&, Response& w) { hit = "head"; w.writeHeader(200); });
  Response w = route(r, "GET", "/b");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.headers.has("Allow"));

  route(r, "HEAD", "/a/1");
  EXPECT_EQ(hit, "head");  // a HEAD pattern beats the GET fallback
  route(r, "GET", "/a/1");
  EXPECT_EQ(hit, "get");
  EXPECT_EQ(route(r, "GET", "/a/").status, 404);
  EXPECT_EQ(route(r, "GET", "/a/1/2").status, 404);
}

// A router made with metrics tells each request the series of its route,
// made once per pattern at registration; requests that reach no route, and
// paths that only the catch-all "/" catches, get none.
TEST(Router, RequestsCarryTheSeriesOfTheirRoute) {
  metrics::Registry registry;
  std::vector<std::string> made;
  // The factory is called once per registered pattern with its method and path. The RouteMetrics
  // it returns, here one hits counter labelled by route and method, is what requests on that route
  // point to.
  Router r([&](std::string_view method, std::string_view path) {
    made.push_back(std::string(method) + " " + std::string(path));
    RouteMetrics m;
    m.answered[0] = registry.counter("hits_total", "Hits.", {{"route", std::string(path)}, {"method", std::string(method)}});
    return m;
  });
  for (const char* pattern : {"GET /", "GET /api/v1/products/{id}", "GET /docs/", "DELETE /api/v1/products/{id}"}) {
    r.handle(pattern, [](Request&, Response& w) { w.writeHeader(200); });
  }
  EXPECT_EQ(made, (std::vector<std::string>{"GET /", "GET /api/v1/products/{id}", "GET /docs/",
                                            "DELETE /api/v1/products/{id}"}));
  // Serves one request, records its status on the attached series as the server would, and returns
  // the pointer so tests can compare series by identity.
  auto seriesOf = [&](const char* method, const char* target) -> const RouteMetrics* {
    Request req = makeRequest(method, target);
    Response w;
    r.serve(req, w);
    // req.route stays null when no registered route answered, as with a 405, a redirect or a
    // catch-all-only path.
    if (req.route) req.route->record(w.status, 0);
    return req.route;
  };
  const RouteMetrics* product = seriesOf("GET", "/api/v1/products/1");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(seriesOf("GET", "/api/v1/products/2"), product);
  EXPECT_EQ(seriesOf("HEAD", "/api/v1/products/3"), product);  // answered by the GET route
  EXPECT_NE(seriesOf("DELETE", "/api/v1/products/1"), product);
  EXPECT_NE(seriesOf("GET", "/"), nullptr);
  EXPECT_NE(seriesOf("GET", "/docs/index.html"), nullptr);
  EXPECT_EQ(seriesOf("GET", "/no/such/path"), nullptr);           // only the catch-all
  EXPECT_EQ(seriesOf("POST", "/api/v1/products/1"), nullptr);     // 405
  EXPECT_EQ(seriesOf("GET", "/api//v1/products/1"), nullptr);     // redirect to the clean path
  // Three requests were recorded on the product GET series: /1, /2 and the HEAD for /3.
  EXPECT_EQ(product->answered[0].value(), 3u);
  EXPECT_EQ(made.size(), 4u);  // nothing made while serving
}

TEST(Router, CleanPath) {
  // An empty or relative input gains a leading slash, and ".." never climbs above "/". A trailing
  // slash is kept unless the last element is "." or "..", so "/a/b/.." gives "/a".
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},           {"/", "/"},           {"a/b", "/a/b"},      {"//a//b//", "/a/b/"},
      {"/a/./b/.", "/a/b"}, {"/a/b/../../..", "/"}, {"/../a/", "/a/"}, {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Router, EscapePathLikeGo) {
  // The space, each byte of 'ç', '?', '#' and '%' are percent-encoded. Unreserved characters, '/',
  // ':', '@' and the listed sub-delimiters stay as they are.
  EXPECT_EQ(escapePath("/a b/ç?x#y%z"), "/a%20b/%C3%A7%3Fx%23y%25z");
  EXPECT_EQ(escapePath("/keep-_.~$&+,:;=@/"), "/keep-_.~$&+,:;=@/");
}

}  // namespace
}  // namespace kestrova::http
