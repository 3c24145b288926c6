// The earlier build, api-legacy, against the real program and its own
// three-migration database: its routes and root, login by e-mail, the order
// of its token checks, its per-method shipping settings and calculation,
// payment links, Mercado Pago notifications and shipments, and both programs
// serving side by side.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/time.h"
#include "support/json_body.h"
#include "support/order_rows.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

// One kilometre of latitude, in degrees.
constexpr double kDegreesPerKm = 180 / (3.141592653589793 * 6371);

// Fixture for the suites that run against the earlier build. It starts one legacy process per
// suite and offers helpers that seed companies and orders through seed() and build a vendor's
// shipping-settings path.
class LegacyApi : public ApiFixture {
 public:
  // Runs once before the suite's tests and starts the legacy program with no extra environment;
  // LegacyPaymentsApi hides it with its own version that adds the webhook secret.
  static void SetUpTestSuite() { startLegacy(); }

 protected:
  // Seeds a company at the given coordinates. The distance tests keep the vendor at (0,0) and move
  // only the buyer, so the default puts every company on that same point.
  std::string company(double lat = 0, double lng = 0) {
    return seed().company({.latitude = lat, .longitude = lng});
  }
  // Seeds an order with a total in cents (10000 by default) and a status text. The id defaults to
  // a fresh newId() on each call; passing an id lets a test create an order that a notification
  // already named, as AReleasedRequestIdTakesOnlyItsFirstBody does.
  std::string order(const std::string& buyer, const std::string& seller, long long total = 10000,
                    const std::string& status = "Pendente", std::string id = newId()) {
    return seed().order({.id = id, .buyer = buyer, .seller = seller, .status = status, .totalCents = total});
  }
  // The same path serves GET and PUT of a vendor's settings, and both are checked against the
  // caller's company.
  static std::string settingsUrl(const std::string& vendor) { return "/api/v1/shipping/settings/" + vendor; }
};

TEST_F(LegacyApi, ItsOwnRoutesRootAndDescription) {
  // The root names /docs/index.html as its docs page; ServeSideBySide checks that the api names
  // /docs instead.
  HttpResponse root = http.get("/");
  ASSERT_EQ(root.status, 200);
  EXPECT_NE(root.body.find("\"docs\":\"/docs/index.html\""), std::string::npos) << root.body;

  // Routes of `api` that the earlier build does not have: only "GET /"
  // matches their paths.
  for (const char* path : {"/api/v1/auth/register/customer", "/api/v1/auth/logout", "/api/v1/auth/refresh-token",
                           "/api/v1/auth/password/forgot", "/api/v1/payments/webhook/stripe"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(http.postJson(path, "{}").status, 405);
  }
  // The bare dashboard path is not a route here, while the two sub-paths below exist and refuse a
  // caller without a token.
  EXPECT_EQ(http.get("/api/v1/dashboard").status, 404);
  // No shipment list: its path is sent on to the subtree of one order's shipment.
  EXPECT_EQ(http.get("/api/v1/shipments").status, 301);
  // Its two dashboards need a login.
  EXPECT_EQ(http.get("/api/v1/dashboard/seller").status, 401);
  EXPECT_EQ(http.get("/api/v1/dashboard/admin").status, 401);

  HttpResponse doc = http.get("/docs/doc.json");
  ASSERT_EQ(doc.status, 200);
  // The served description must agree with the routes: the two dashboards are listed, the bare
  // dashboard and logout are not, and domain.User carries no username, matching the e-mail-only
  // login.
  const bj::value description = parse(doc);
  const auto& paths = description.as_object().at("paths").as_object();
  EXPECT_TRUE(paths.contains("/api/v1/dashboard/seller"));
  EXPECT_TRUE(paths.contains("/api/v1/dashboard/admin"));
  EXPECT_FALSE(paths.contains("/api/v1/dashboard"));
  EXPECT_FALSE(paths.contains("/api/v1/auth/logout"));
  const auto& defs = description.as_object().at("definitions").as_object();
  EXPECT_FALSE(defs.at("domain.User").as_object().at("properties").as_object().contains("username"));
}

// The search is served without reading the token: no company is left out.
TEST_F(LegacyApi, ProductSearchIgnoresTheCallerAndAddsNoFee) {
  const std::string seller = company();
  // The product sits on the seller's own point (0,0), the same point searched, and the seller's
  // own token does not hide it from the results.
  seed().product({.seller = seller, .expiresAt = "2030-01-01", .priceCents = 1000, .stock = 5});
  HttpResponse r = http.get("/api/v1/products/search?lat=0&lng=0", auth("Seller", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  const bj::value page = parse(r);
  const auto& products = page.as_object().at("products").as_array();
  ASSERT_EQ(products.size(), 1u);
  // 1000 is the seeded price unchanged, so no fee is added to it.
  EXPECT_EQ(products[0].as_object().at("price_cents").as_int64(), 1000);
  EXPECT_FALSE(products[0].as_object().contains("ean_code"));
}

TEST_F(LegacyApi, RegistrationAndLoginByEmailOnly) {
  const std::string email = "ana-" + newId() + "@example.com";
  // Registration creates the company and its first user together and answers with a token, which
  // the checks below read.
  HttpResponse reg = http.postJson("/api/v1/auth/register",
                                   R"({"company":{"cnpj":")" + newId() +
                                       R"(","corporate_name":"Farmacia Ana","license_number":"L"},"name":"Ana",)"
                                       R"("email":")" + email + R"(","password":"segredo1","role":"Seller"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  EXPECT_TRUE(parse(reg).as_object().contains("token"));

  HttpResponse ok = http.postJson("/api/v1/auth/login", R"({"email":")" + email + R"(","password":"segredo1"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string token(parse(ok).as_object().at("token").as_string());

  HttpResponse wrong = http.postJson("/api/v1/auth/login", R"({"email":")" + email + R"(","password":"x"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(errorOf(wrong), "invalid credentials");
  // An unknown address answers exactly like a wrong password.
  HttpResponse unknown = http.postJson("/api/v1/auth/login", R"({"email":"nobody@example.com","password":"x"})");
  EXPECT_EQ(unknown.status, 401);
  // Comparing the whole bodies shows that the answer does not reveal whether an address is
  // registered.
  EXPECT_EQ(unknown.body, wrong.body);
  // The login body has no "username".
  EXPECT_EQ(http.postJson("/api/v1/auth/login", R"({"username":"ana","password":"segredo1"})").status, 400);

  // The fresh token is accepted, and neither the company nor the user list exposes fields that
  // this build does not have.
  HttpResponse me = http.get("/api/v1/companies/me", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_FALSE(parse(me).as_object().contains("phone"));
  HttpResponse users = http.get("/api/v1/users", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(users.status, 200) << users.body;
  EXPECT_EQ(users.body.find("username"), std::string::npos) << users.body;
  EXPECT_EQ(users.body.find("email_verified"), std::string::npos) << users.body;
}

// Its view of revoked tokens is kept in the process: a user deleted or
// demoted through it cannot use its earlier tokens; a new login works.
TEST_F(LegacyApi, TokensOfDeletedAndDemotedUsersAreRefused) {
  // Runs the same scenario once with deletion and once with demotion to Customer. Each pass
  // registers a fresh seller with its own company, so the two passes share nothing.
  for (const char* change : {"delete", "demote"}) {
    SCOPED_TRACE(change);
    const std::string email = "rev-" + newId() + "@example.com";
    HttpResponse reg = http.postJson("/api/v1/auth/register",
                                     R"({"company":{"cnpj":")" + newId() +
                                         R"(","corporate_name":"Farmacia","license_number":"L"},"name":"Rui",)"
                                         R"("email":")" + email + R"(","password":"segredo1","role":"Seller"})");
    ASSERT_EQ(reg.status, 201) << reg.body;
    const std::string token(parse(reg).as_object().at("token").as_string());
    // The new user's id is taken from the users row of the registered address.
    const std::string user = *query("SELECT id FROM users WHERE email = '" + email + "'")[0][0];
    const Headers old{{"Authorization", "Bearer " + token}};
    ASSERT_EQ(http.get("/api/v1/users", old).status, 200);

    // The administrator token names a company that was never seeded, and the delete and the role
    // change are still allowed.
    const Headers admin = auth("Admin", newId());
    if (std::string_view(change) == "delete") {
      ASSERT_EQ(http.del("/api/v1/users/" + user, admin).status, 204);
    } else {
      ASSERT_EQ(http.putJson("/api/v1/users/" + user, R"({"role":"Customer"})", admin).status, 200);
    }
    // Reads and a write on different routes all refuse the earlier token.
    EXPECT_EQ(http.get("/api/v1/users", old).status, 401);
    EXPECT_EQ(http.get("/api/v1/companies/me", old).status, 401);
    EXPECT_EQ(http.postJson("/api/v1/users", "{}", old).status, 401);

    // After deletion the login fails; after demotion it succeeds, and the fresh token passes where
    // the earlier one was refused.
    HttpResponse again = http.postJson("/api/v1/auth/login", R"({"email":")" + email + R"(","password":"segredo1"})");
    if (std::string_view(change) == "delete") {
      EXPECT_EQ(again.status, 401);
      continue;
    }
    ASSERT_EQ(again.status, 200) << again.body;
    const std::string fresh(parse(again).as_object().at("token").as_string());
    EXPECT_EQ(http.get("/api/v1/users", {{"Authorization", "Bearer " + fresh}}).status, 200);
  }
}

TEST_F(LegacyApi, UserListingWithoutCompanyNamesTheHeader) {
  // A seller token without a company gets 400, and the message names the header that should carry
  // the company.
  HttpResponse r = http.get("/api/v1/users", auth("Seller", std::nullopt));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "seller must include X-Company-ID header");
}

// After the signature the role is tested before the subject.
TEST_F(LegacyApi, RoleIsTestedBeforeTheSubject) {
  // The order of checks: a Customer token with a malformed subject gets 403, so the role is judged
  // first. An Admin token with the same subject passes the role check and fails on the subject
  // with 401. An unverifiable token x.y.z stops at the signature with 401.
  EXPECT_EQ(http.get("/api/v1/dashboard/admin", bearer({{"sub", "not-a-uuid"}, {"role", "Customer"}})).status, 403);
  EXPECT_EQ(http.get("/api/v1/dashboard/admin", bearer({{"sub", "not-a-uuid"}, {"role", "Admin"}})).status, 401);
  EXPECT_EQ(http.get("/api/v1/dashboard/admin", {{"Authorization", "Bearer x.y.z"}}).status, 401);
}

TEST_F(LegacyApi, MethodsAreCheckedNormalisedAndStored) {
  const std::string vendor = company();
  const std::string other = company();
  const std::string pickup =
      R"({"methods":[{"type":" Pickup ","active":true,"preparation_minutes":15,"pickup_address":" Rua A, 10 ",)"
      R"("pickup_hours":"8h-18h"}]})";

  // Without a token the answer is 401; another seller gets 403, with separate messages for viewing
  // and updating. The owner reads null before any settings exist.
  EXPECT_EQ(http.get(settingsUrl(vendor)).status, 401);
  HttpResponse r = http.get(settingsUrl(vendor), auth("Seller", other));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "not allowed to view shipping settings");
  r = http.putJson(settingsUrl(vendor), pickup, auth("Seller", other));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "not allowed to update shipping settings");
  r = http.get(settingsUrl(vendor), auth("Seller", vendor));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null\n");

  struct Case {
    const char* method;
    const char* message;
  };
  // Each case is one method with a single bad field. The limits: preparation -1 is refused,
  // max_radius_km 0 is refused, a free-shipping threshold of 0 is refused, and pickup hours made
  // only of spaces count as missing.
  const Case refused[] = {
      {R"({"type":"drone"})", "invalid shipping method type"},
      {R"({"type":"pickup","preparation_minutes":-1})", "preparation_minutes must be >= 0"},
      {R"({"type":"own_delivery","max_radius_km":0})", "max_radius_km must be > 0 for delivery methods"},
      {R"({"type":"own_delivery","max_radius_km":5,"min_fee_cents":-1})", "delivery pricing must be >= 0"},
      {R"({"type":"third_party_delivery","max_radius_km":5,"free_shipping_threshold_cents":0})",
       "free_shipping_threshold_cents must be > 0"},
      {R"({"type":"pickup","active":true,"pickup_address":"Rua A","pickup_hours":"  "})",
       "pickup_address and pickup_hours are required for active pickup"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method);
    r = http.putJson(settingsUrl(vendor), std::string(R"({"methods":[)") + c.method + "]}", auth("Seller", vendor));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorOf(r), c.message);
  }
  // An empty list gets its own message; its status is not checked here.
  r = http.putJson(settingsUrl(vendor), R"({"methods":[]})", auth("Seller", vendor));
  EXPECT_EQ(errorOf(r), "methods are required");

  // An administrator without a company may update any vendor. The stored methods come back trimmed
  // and lowercased, so " Pickup " becomes "pickup" and the address loses its outer spaces.
  r = http.putJson(settingsUrl(vendor), pickup, auth("Admin", std::nullopt));
  ASSERT_EQ(r.status, 200) << r.body;
  const bj::value body = parse(r);
  const auto& stored = body.as_array();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].as_object().at("type").as_string(), "pickup");
  EXPECT_EQ(stored[0].as_object().at("pickup_address").as_string(), "Rua A, 10");
  // The database row holds the normalised type, not the text that was sent.
  EXPECT_EQ(query("SELECT type FROM shipping_methods WHERE vendor_id = '" + vendor + "'")[0][0], "pickup");
}

TEST_F(LegacyApi, OptionsPerActiveMethodByDistance) {
  const std::string vendor = company();
  // One active own-fleet delivery up to 10 km and one inactive pickup; only the active method may
  // produce an option.
  HttpResponse r = http.putJson(
      settingsUrl(vendor),
      R"({"methods":[{"type":"own_delivery","active":true,"max_radius_km":10,"price_per_km_cents":100,)"
      R"("min_fee_cents":300,"preparation_minutes":20},)"
      R"({"type":"pickup","active":false,"pickup_address":"Rua A"}]})",
      auth("Seller", vendor));
  ASSERT_EQ(r.status, 200) << r.body;

  // Places the buyer km kilometres due north of the vendor at (0,0): latitude km × kDegreesPerKm
  // and longitude 0, so 7 km is about 0.063 degrees.
  auto calculate = [&](double km) {
    return http.postJson("/api/v1/shipping/calculate",
                         R"({"vendor_id":")" + vendor + R"(","cart_total_cents":1000,"buyer_latitude":)" +
                             std::to_string(km * kDegreesPerKm) + R"(,"buyer_longitude":0})");
  };
  // At 7 km the fee is 7 × 100 cents per km = 700, above the 300 minimum, and it is reported as
  // type "delivery" at distance 7. The inactive pickup gives no entry.
  r = calculate(7);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "[{\"type\":\"delivery\",\"value_cents\":700,\"estimated_minutes\":55,"
            "\"description\":\"Delivery via own fleet\",\"distance_km\":7}]\n");
  // 12 km is beyond max_radius_km 10, so no option remains, and the empty result is written as
  // null rather than [].
  r = calculate(12);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null\n");
}

// Orders take no stock, and statuses are written as asked (no transition
// table), still under the api's access rules.
TEST_F(LegacyApi, OrdersTakeNoStockAndStatusesAreWrittenAsAsked) {
  const std::string buyer = company();
  const std::string seller = company();
  const std::string product =
      seed().product({.seller = seller, .expiresAt = "2030-01-01", .priceCents = 250, .stock = 2});

  // 5 units are ordered while only 2 are in stock and the order is still accepted; total 5 × 250 =
  // 1250 cents, and the stock stays at 2.
  HttpResponse created = http.postJson(
      "/api/v1/orders",
      R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + product + R"(","quantity":5}]})",
      auth("Customer", buyer));
  ASSERT_EQ(created.status, 201) << created.body;
  const bj::value body = parse(created);
  const auto& order = body.as_object();
  EXPECT_EQ(order.at("total_cents").as_int64(), 1250);
  EXPECT_FALSE(order.contains("payment_method"));
  EXPECT_EQ(query("SELECT stock FROM products WHERE id = '" + product + "'")[0][0], "2");
  const std::string id(order.at("id").as_string());
  const std::string statusUrl = "/api/v1/orders/" + id + "/status";

  // A null shipping column reads as an empty text.
  sql("UPDATE orders SET shipping_city = NULL WHERE id = '" + id + "'");
  // With shipping_city set to NULL, the order is still read and the city comes back as "".
  HttpResponse read = http.get("/api/v1/orders/" + id, auth("Customer", buyer));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(parse(read).as_object().at("shipping").as_object().at("city").as_string(), "");

  // Writing the same status twice is accepted both times. "Enviado" is not among the values this
  // build takes, so it gets 400.
  EXPECT_EQ(http.patchJson(statusUrl, R"({"status":"Pago"})", auth("Seller", seller)).status, 204);
  EXPECT_EQ(http.patchJson(statusUrl, R"({"status":"Pago"})", auth("Seller", seller)).status, 204);
  HttpResponse shipped = http.patchJson(statusUrl, R"({"status":"Enviado"})", auth("Seller", seller));
  EXPECT_EQ(shipped.status, 400);
  EXPECT_EQ(errorOf(shipped), "invalid status");
  // Pendente after Pago: no transition table.
  EXPECT_EQ(http.patchJson(statusUrl, R"({"status":"Pendente"})", auth("Seller", seller)).status, 204);
  // Another company may not touch the order.
  EXPECT_EQ(http.patchJson(statusUrl, R"({"status":"Pago"})", auth("Seller", company())).status, 403);
  // The row keeps the last accepted status; the other company's 403 wrote nothing.
  EXPECT_EQ(query("SELECT status FROM orders WHERE id = '" + id + "'")[0][0], "Pendente");

  HttpResponse list = http.get("/api/v1/orders", auth("Customer", buyer));
  ASSERT_EQ(list.status, 200) << list.body;
  // The buyer's list counts only the one order, and reading it writes no "[ListOrders]" marker to
  // the log.
  EXPECT_EQ(parse(list).as_object().at("total").as_int64(), 1);
  EXPECT_EQ(api().log().find("[ListOrders]"), std::string::npos);
}

// The two dashboard routes: a company's own sales figures for its members,
// another seller's for administrators only (also refused to a caller without
// a company), the platform's figures for administrators.
TEST_F(LegacyApi, DashboardsForTheSellerAndForAdministrators) {
  const std::string seller = company();
  const std::string other = company();
  struct Case {
    const char* name;
    std::string target;
    Headers who;
    int status;
    std::string error;
  };
  // The administrator cases use "admin" in lower case here, and the payment cases use "aDMIN"; the
  // expected answers treat both as administrator.
  const std::vector<Case> cases = {
      {"own company", "/api/v1/dashboard/seller", auth("Seller", seller), 200, ""},
      {"own company named", "/api/v1/dashboard/seller?seller_id=" + seller, auth("Seller", seller), 200, ""},
      {"another seller", "/api/v1/dashboard/seller?seller_id=" + other, auth("Seller", seller), 403,
       "not allowed to view other sellers"},
      {"another seller, caller without company", "/api/v1/dashboard/seller?seller_id=" + other,
       auth("Customer", std::nullopt), 403, "not allowed to view other sellers"},
      {"administrator", "/api/v1/dashboard/seller?seller_id=" + other, auth("admin", std::nullopt), 200, ""},
      {"malformed seller", "/api/v1/dashboard/seller?seller_id=abc", auth("Seller", seller), 400,
       "invalid seller_id"},
      {"no seller at all", "/api/v1/dashboard/seller", auth("Customer", std::nullopt), 400,
       "seller context is required"},
      {"platform figures", "/api/v1/dashboard/admin", auth("Admin", std::nullopt), 200, ""},
      {"platform figures, not an administrator", "/api/v1/dashboard/admin", auth("Seller", seller), 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = http.get(c.target, c.who);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The message is checked only where a case gives one; a seller refused the platform figures
    // may get any message.
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(r), c.error);
    }
    // Each 200 answer must parse as a JSON object.
    if (c.status == 200) {
      EXPECT_TRUE(parse(r).is_object()) << r.body;
    }
  }
}

// Any 64-bit integer is a rating for the rule to judge, not a reader error.
TEST_F(LegacyApi, ARatingIsJudgedOverThe64BitRange) {
  const std::string buyer = company(), seller = company();
  const std::string delivered = order(buyer, seller, 100, "Entregue");
  auto body = [&](const std::string& rating) {
    return R"({"order_id":")" + delivered + R"(","rating":)" + rating + "}";
  };
  // 0 and 6 lie just outside 1..5. 2147483648 and -2147483649 lie one past the 32-bit limits, and
  // the last two are the 64-bit limits. All of them must reach the range rule rather than fail as
  // unreadable input.
  for (const char* rating : {"0", "6", "2147483648", "-2147483649", "9223372036854775807", "-9223372036854775808"}) {
    SCOPED_TRACE(rating);
    HttpResponse r = http.postJson("/api/v1/reviews", body(rating), auth("Customer", buyer));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), "rating must be between 1 and 5");
  }
  // No refused rating left a row; 5 is then stored and echoed as a number.
  EXPECT_EQ(query("SELECT count(*) FROM reviews WHERE order_id = '" + delivered + "'")[0][0], "0");
  HttpResponse five = http.postJson("/api/v1/reviews", body("5"), auth("Customer", buyer));
  EXPECT_EQ(five.status, 201) << five.body;
  EXPECT_EQ(parse(five).at("rating").as_int64(), 5);
}

// ---- payment links, notifications and shipments ---------------------------

constexpr const char* kMpSecret = "legacy-mp-secret";

// A Mercado Pago notification as the provider sends it: x-signature signs
// data.id, x-request-id and the time.
struct MercadoPagoNotice {
  // A fresh suffix taken from newId() at its 25th character, so each notice names its own payment.
  std::string paymentId = "pay-" + newId().substr(24);
  // When left empty, notify signs and sends paymentId as data.id. Setting it makes the signed id
  // differ from the body's payment_id.
  std::string dataId;  // defaults to paymentId
  // A fresh request id for each notice, since this build remembers the request ids it has seen.
  std::string requestId = "req-" + newId();
  // Current Unix seconds; the stale case moves it 400 seconds into the past.
  std::int64_t ts = Timestamp::nowUTC().unixSeconds;
  std::string secret = kMpSecret;
  // When false, no x-signature header is sent at all.
  bool sign = true;
  std::string status = "approved";
  // Spliced into the body as raw JSON text, so "10001" and "-10000" arrive as numbers.
  std::string totalPaid = "10000";
  std::string extraKey;  // an undeclared key added to the body
};

HttpResponse notify(HttpClient& http, const MercadoPagoNotice& n, const std::string& orderId) {
  // data.id goes both into the query string and into the signed manifest, while the body carries
  // payment_id on its own, which is how the two can be made to disagree.
  const std::string dataId = n.dataId.empty() ? n.paymentId : n.dataId;
  const std::string body = R"({"payment_id":")" + n.paymentId + R"(","order_id":")" + orderId +
                           R"(","status":")" + n.status +
                           R"(","marketplace_fee":0,"seller_amount":0,"total_paid_amount":)" + n.totalPaid +
                           (n.extraKey.empty() ? "" : ",\"" + n.extraKey + "\":1") + "}";
  const std::string ts = std::to_string(n.ts);
  // The manifest covers only data.id, the request id and the time, in this order, not the body. A
  // notice whose amount or order id is changed therefore still carries a valid signature, which
  // lets AReleasedRequestIdTakesOnlyItsFirstBody reach the body check.
  const std::string manifest = "id:" + dataId + ";request-id:" + n.requestId + ";ts:" + ts + ";";
  Headers h = {{"x-request-id", n.requestId}};
  if (n.sign) {
    // The header carries the same ts as the manifest, followed by the hex HMAC-SHA256 of the
    // manifest under the notice's secret.
    h.emplace_back("x-signature", "ts=" + ts + ",v1=" + crypto::hex(crypto::hmacSha256(n.secret, manifest)));
  }
  return http.postJson("/api/v1/payments/webhook?data.id=" + dataId + "&type=payment", body, h);
}

// Without a secret the earlier build refuses every Mercado Pago notification.
TEST_F(LegacyApi, MercadoPagoNotificationsNeedTheSecret) {
  // This suite starts without MERCADOPAGO_WEBHOOK_SECRET. A notice signed with kMpSecret and one
  // signed with an empty secret get the same "not configured" refusal.
  const std::string id = order(company(), company());
  MercadoPagoNotice emptySecret;
  emptySecret.secret = "";
  for (const MercadoPagoNotice& n : {MercadoPagoNotice{}, emptySecret}) {
    HttpResponse r = notify(http, n, id);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(errorOf(r), "webhook verification failed: not configured");
  }
  EXPECT_EQ(query("SELECT status FROM orders WHERE id = '" + id + "'")[0][0], "Pendente");
  // The missing variable is named in the process log.
  EXPECT_NE(api().log().find("MERCADOPAGO_WEBHOOK_SECRET is not set"), std::string::npos) << api().log();
  // It has no Stripe or Asaas notification route, so it says nothing of their secrets.
  EXPECT_EQ(api().log().find("STRIPE_WEBHOOK_SECRET"), std::string::npos) << api().log();
  EXPECT_EQ(api().log().find("ASAAS_WEBHOOK_TOKEN"), std::string::npos) << api().log();
}

class LegacyPaymentsApi : public LegacyApi {
 public:
  // Starts a separate legacy process with the webhook secret set to kMpSecret, so the notices
  // built by notify verify.
  static void SetUpTestSuite() { startLegacy({{"MERCADOPAGO_WEBHOOK_SECRET", kMpSecret}}); }

 protected:
  // Inserts a shipment row straight into the database with status "Label gerada", for the read
  // cases that need a shipment without going through the create route.
  void shipment(const std::string& orderId) {
    sql("INSERT INTO shipments (id, order_id, carrier, tracking_code, external_tracking, status, created_at, "
        "updated_at) VALUES ('" + newId() + "', '" + orderId + "', 'Correios', 'BR1', '', 'Label gerada', now(), "
        "now())");
  }
  // A snapshot of the order's row, compared before and after a refused call to show that nothing
  // changed.
  std::string state(const std::string& orderId) { return orderState(databaseUrl(), orderId); }
  std::string statusOf(const std::string& orderId) { return orderStatus(databaseUrl(), orderId); }
};

TEST_F(LegacyPaymentsApi, PaymentLinkAndShipmentOfAnOrder) {
  const std::string buyer = company(), seller = company();
  // The order is already "Entregue", and a payment link is still created for it.
  const std::string id = order(buyer, seller, 12345, "Entregue");

  HttpResponse r = http.request("POST", "/api/v1/orders/" + id + "/payment", "", auth("Customer", buyer));
  ASSERT_EQ(r.status, 201) << r.body;
  // 2.5 % of 12345 is 308.625, which gives a fee of 308; the seller receives 12345 − 308 = 12037.
  EXPECT_EQ(r.body, R"({"order_id":")" + id +
                        R"(","gateway":"mercadopago","commission_pct":2.5,"marketplace_fee":308,)"
                        R"("seller_receivable":12037,)"
                        R"("payment_url":"https://api.mercadopago.com/checkout/v1/redirect?order_id=)" +
                        id + "\"}\n");

  r = http.postJson("/api/v1/shipments",
                    R"({"order_id":")" + id + R"(","carrier":"Correios","tracking_code":"BR123",)"
                                              R"("external_tracking":""})",
                    auth("Seller", seller));
  ASSERT_EQ(r.status, 201) << r.body;
  const bj::value created = parse(r);
  EXPECT_EQ(created.at("order_id").as_string(), id);
  EXPECT_EQ(created.at("status").as_string(), "Label gerada");
  EXPECT_EQ(created.at("tracking_code").as_string(), "BR123");
  EXPECT_TRUE(created.at("created_at").is_string());
  // Creating the shipment leaves the order's status as it was.
  EXPECT_EQ(statusOf(id), "Entregue");

  // A shipment is read by its order's id, and the answer is the one just created.
  r = http.get("/api/v1/shipments/" + id, auth("Customer", buyer));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r).at("id"), created.at("id"));

  // One shipment per order.
  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","carrier":"Other"})", auth("Seller", seller));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(errorOf(r).find("duplicate key value violates unique constraint"), std::string::npos);
  EXPECT_EQ(query("SELECT count(*) FROM shipments WHERE order_id = '" + id + "'")[0][0], "1");
}

// Payment links and shipments are for the order's companies and
// administrators (creating a shipment for the seller's side only); an order
// that does not exist, a path without id and an undeclared key are refused.
// A refusal changes nothing.
TEST_F(LegacyPaymentsApi, WhoMayAskAndWhatIsRefused) {
  const std::string buyer = company(), seller = company(), other = company();
  enum class Op { PaymentLink, CreateShipment, ReadShipment };
  enum class Target { Order, OrderWithoutShipment, UnknownOrder, NoId };
  struct Case {
    const char* name;
    Op op;
    Headers who;
    int status;
    std::string error;  // "" when any message will do
    Target target = Target::Order;
    std::string extraKey = "";
  };
  const std::string noRows = "sql: no rows in result set";
  // A 500 with "no rows" for an unknown order on the link and create routes, against a 404 on the
  // read route.
  const std::vector<Case> cases = {
      {"link: buyer", Op::PaymentLink, auth("Customer", buyer), 201, ""},
      {"link: seller", Op::PaymentLink, auth("Seller", seller), 201, ""},
      {"link: administrator", Op::PaymentLink, auth("aDMIN", std::nullopt), 201, ""},
      {"link: another company", Op::PaymentLink, auth("Seller", other), 403, ""},
      {"link: no company", Op::PaymentLink, auth("Customer", std::nullopt), 403, ""},
      {"link: no token", Op::PaymentLink, {}, 401, ""},
      {"link: unknown order", Op::PaymentLink, auth("Admin", std::nullopt), 500, noRows, Target::UnknownOrder},
      {"link: no id", Op::PaymentLink, auth("Admin", std::nullopt), 400, "missing resource id", Target::NoId},
      {"create: seller", Op::CreateShipment, auth("Seller", seller), 201, ""},
      {"create: administrator", Op::CreateShipment, auth("Admin", std::nullopt), 201, ""},
      {"create: buyer", Op::CreateShipment, auth("Customer", buyer), 403, ""},
      {"create: another company", Op::CreateShipment, auth("Seller", other), 403, ""},
      {"create: no token", Op::CreateShipment, {}, 401, ""},
      {"create: unknown order", Op::CreateShipment, auth("Admin", std::nullopt), 500, noRows, Target::UnknownOrder},
      {"create: undeclared key", Op::CreateShipment, auth("Seller", seller), 400, "json: unknown field \"weight\"",
       Target::Order, "weight"},
      {"read: buyer", Op::ReadShipment, auth("Customer", buyer), 200, ""},
      {"read: seller", Op::ReadShipment, auth("Seller", seller), 200, ""},
      {"read: administrator", Op::ReadShipment, auth("Admin", other), 200, ""},
      {"read: another company", Op::ReadShipment, auth("Seller", other), 403, ""},
      {"read: no token", Op::ReadShipment, {}, 401, ""},
      {"read: order without shipment", Op::ReadShipment, auth("Seller", seller), 404, noRows,
       Target::OrderWithoutShipment},
      {"read: unknown order", Op::ReadShipment, auth("Admin", std::nullopt), 404, noRows, Target::UnknownOrder},
      {"read: no id", Op::ReadShipment, auth("Seller", seller), 400, "missing resource id", Target::NoId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh order, so no case sees another case's shipment or status.
    const std::string id = order(buyer, seller);
    // Only read cases on an existing order get a shipment; OrderWithoutShipment leaves the order
    // without one.
    if (c.op == Op::ReadShipment && c.target == Target::Order) shipment(id);
    const std::string before = state(id);
    std::string target = id;
    if (c.target == Target::UnknownOrder) target = newId();
    // Without an id, the read path ends in an empty segment, while the link uses "not-an-id". Both
    // are expected to give "missing resource id".
    if (c.target == Target::NoId) target = c.op == Op::ReadShipment ? "" : "not-an-id";
    HttpResponse r;
    switch (c.op) {
      case Op::PaymentLink:
        r = http.request("POST", "/api/v1/orders/" + target + "/payment", "", c.who);
        break;
      case Op::CreateShipment:
        r = http.postJson("/api/v1/shipments",
                          R"({"order_id":")" + target + R"(","carrier":"Correios")" +
                              (c.extraKey.empty() ? "" : ",\"" + c.extraKey + "\":1") + "}",
                          c.who);
        break;
      case Op::ReadShipment:
        r = http.get("/api/v1/shipments/" + target, c.who);
        break;
    }
    EXPECT_EQ(r.status, c.status) << r.body;
    // Every refused call must leave the order's snapshot unchanged.
    if (r.status >= 400) {
      EXPECT_EQ(state(id), before);
      if (!c.error.empty()) {
        EXPECT_EQ(errorOf(r), c.error);
      }
    }
  }
}

// A notification acts only when its signature verifies; a verified one
// answers with the split and makes a pending order "Pago".
TEST_F(LegacyPaymentsApi, MercadoPagoNotificationsActOnlyWhenVerified) {
  const std::string buyer = company(), seller = company();
  MercadoPagoNotice captured;
  const std::string first = order(buyer, seller);
  HttpResponse r = notify(http, captured, first);
  ASSERT_EQ(r.status, 200) << r.body;
  // Fee 250 is 2.5 % of the 10000 paid, and the seller receives 9750.
  EXPECT_EQ(r.body, R"({"order_id":")" + first + R"(","payment_id":")" + captured.paymentId +
                        R"(","status":"approved","marketplace_fee":250,"seller_receivable":9750,)"
                        R"("total_paid_amount":10000})" "\n");
  EXPECT_EQ(statusOf(first), "Pago");

  struct Case {
    const char* name;
    std::function<void(MercadoPagoNotice&)> change;
    int status;
    bool paid;
  };
  // Each case changes one part of a fresh default notice. "PAID" in capitals still settles,
  // "rejected" answers 200 without settling, and the replay reuses the first notice whole,
  // including its request id and time, so it is refused.
  const Case cases[] = {
      {"valid, status in capitals", [](auto& n) { n.status = "PAID"; }, 200, true},
      {"status that settles nothing", [](auto& n) { n.status = "rejected"; }, 200, false},
      {"wrong secret", [](auto& n) { n.secret = "other"; }, 401, false},
      {"stale", [](auto& n) { n.ts -= 400; }, 401, false},
      {"no signature", [](auto& n) { n.sign = false; }, 401, false},
      {"data.id of another payment", [](auto& n) { n.dataId = "pay-other"; }, 401, false},
      {"replayed request id", [&](auto& n) { n = captured; }, 401, false},
      {"undeclared key", [](auto& n) { n.extraKey = "payment_method"; }, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh pending order, so a settlement in one case cannot affect the next.
    const std::string id = order(buyer, seller);
    const std::string before = state(id);
    MercadoPagoNotice n;
    c.change(n);
    r = notify(http, n, id);
    EXPECT_EQ(r.status, c.status) << r.body;
    expectNotificationOutcome(databaseUrl(), r, c.status, id, before, c.paid);
  }

  // An order that does not exist is a failure the provider sees.
  r = notify(http, MercadoPagoNotice{}, newId());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
}

// The earlier build keeps request ids in the process, bound to their first
// body as in the api: after a failed settlement only the byte-identical
// retry is accepted.
TEST_F(LegacyPaymentsApi, AReleasedRequestIdTakesOnlyItsFirstBody) {
  const std::string buyer = company(), seller = company();
  const std::string victim = order(buyer, seller);
  const std::string missing = newId();
  const MercadoPagoNotice genuine;
  // The genuine notice names an order that does not exist yet, so its settlement fails with 500.
  HttpResponse r = notify(http, genuine, missing);
  ASSERT_EQ(r.status, 500) << r.body;

  MercadoPagoNotice otherAmount = genuine;
  otherAmount.totalPaid = "10001";
  // The same signed request id is sent once with another order's id and once with another amount.
  // Both keep a valid signature and are refused for carrying a body that differs from the first
  // one.
  for (HttpResponse other : {notify(http, genuine, victim), notify(http, otherAmount, missing)}) {
    EXPECT_EQ(other.status, 401) << other.body;
    EXPECT_EQ(errorOf(other), "webhook verification failed: request id already used with another body");
  }
  EXPECT_EQ(statusOf(victim), "Pendente");

  // The order is seeded with the id the failed notice named, so the byte-identical retry now finds
  // it and settles it.
  order(buyer, seller, 10000, "Pendente", missing);
  r = notify(http, genuine, missing);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(statusOf(missing), "Pago");
  // Once it has settled, the same request id is refused even with its first body.
  EXPECT_EQ(notify(http, genuine, missing).status, 401);
}

// As in the api, a verified notification settles only a pending order paid
// in full; anything else answers 200, changes nothing and is logged.
TEST_F(LegacyPaymentsApi, SettlementFollowsTheOrdersStatusAndTotal) {
  const std::string buyer = company(), seller = company();
  struct Case {
    const char* status;
    std::string paid;
    std::string reason;  // empty: settles
  } cases[] = {
      {"Pendente", "10000", ""},
      {"Pendente", "10001", ""},
      {"Pendente", "9999", "paid 9999 of 10000 cents"},
      {"Pendente", "-10000", "paid -10000 of 10000 cents"},
      {"Pago", "10000", "status Pago does not allow Pago"},
      {"Faturado", "10000", "status Faturado does not allow Pago"},
      {"Entregue", "10000", "status Entregue does not allow Pago"},
      {"Cancelado", "10000", "status Cancelado does not allow Pago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " paid " + c.paid);
    const std::string id = order(buyer, seller, 10000, c.status);
    const std::string before = state(id);
    // Marks the log size before the call, so waitForLog looks only at lines written by this case
    // and not by earlier ones.
    const size_t from = api().logSize();
    MercadoPagoNotice n;
    n.totalPaid = c.paid;
    HttpResponse r = notify(http, n, id);
    ASSERT_EQ(r.status, 200) << r.body;
    if (c.reason.empty()) {
      EXPECT_EQ(statusOf(id), "Pago");
      continue;
    }
    EXPECT_EQ(state(id), before);
    const std::string line =
        "payment notification not settled: order " + id + ", provider mercadopago: " + c.reason + "\n";
    // The line names the order, the provider and the reason, and it may arrive after the answer,
    // hence the wait of up to 10 seconds.
    EXPECT_TRUE(api().waitForLog(line, std::chrono::seconds(10), from)) << api().log().substr(from);
  }
}

// Both programs at once, each on its own database with its own schema.
TEST(LegacyAndApi, ServeSideBySide) {
  auto& cluster = PgCluster::instance();
  // Two fresh databases, one for each program, so each one migrates its own schema.
  const std::string apiDb = cluster.createDatabase("side_api", false);
  const std::string legacyDb = cluster.createDatabase("side_legacy", false);
  ApiOptions a;
  a.env = {{"DATABASE_URL", apiDb}, {"JWT_SECRET", "s"}};
  ApiOptions l;
  l.binary = legacyApiBinary();
  l.env = {{"DATABASE_URL", legacyDb}, {"JWT_SECRET", "s"}};
  auto api = ApiProcess::startReady(a);
  auto legacy = ApiProcess::startReady(l);

  // The legacy schema stops at exactly versions 1, 2 and 3, while the api's goes past 3.
  EXPECT_EQ(PgCluster::scalar(legacyDb, "SELECT string_agg(version::text, ',' ORDER BY version) FROM "
                                        "schema_migrations"),
            "1,2,3");
  EXPECT_GT(std::stoi(PgCluster::scalar(apiDb, "SELECT max(version) FROM schema_migrations").value_or("0")), 3);

  HttpClient toApi(api->baseUrl());
  HttpClient toLegacy(legacy->baseUrl());
  // The same logout request gets 204 from the api and 405 from the earlier build; the roots name
  // different docs pages, and both answer /health.
  EXPECT_EQ(toApi.postJson("/api/v1/auth/logout", "{}").status, 204);
  EXPECT_EQ(toLegacy.postJson("/api/v1/auth/logout", "{}").status, 405);
  EXPECT_NE(toApi.get("/").body.find("\"docs\":\"/docs\""), std::string::npos);
  EXPECT_NE(toLegacy.get("/").body.find("\"docs\":\"/docs/index.html\""), std::string::npos);
  EXPECT_EQ(toApi.get("/health").status, 200);
  EXPECT_EQ(toLegacy.get("/health").status, 200);

  EXPECT_EQ(api->stop(SIGTERM), 1);
  EXPECT_EQ(legacy->stop(SIGTERM), 1);
}

}  // namespace
}  // namespace kestrova::testing
