// End-to-end checks of the payment, notification and shipment endpoints
// against the real api program and PostgreSQL: provider verification of the
// three notifications, what a verified notification changes, who may create
// payment links and shipments and read shipments, and the shipment list.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "support/json_body.h"
#include "support/order_rows.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

constexpr const char* kMpSecret = "mp-e2e-secret";
constexpr const char* kStripeSecret = "whsec_e2e";
constexpr const char* kAsaasToken = "asaas-e2e-token";

std::int64_t nowUnix() { return Timestamp::nowUTC().unixSeconds; }
std::string hmacHex(const std::string& key, const std::string& data) {
  return crypto::hex(crypto::hmacSha256(key, data));
}

// What the tests send as provider notifications.
struct MercadoPago {
  std::string paymentId = "pay-" + newId().substr(24);
  std::string dataId;  // defaults to paymentId
  std::string requestId = "req-" + newId();
  std::int64_t ts = nowUnix();
  std::string secret = kMpSecret;
  std::optional<std::string> signature;  // replaces the computed header; "" leaves it out
  std::string status = "approved";
  std::string extraKey;  // an undeclared key added to the body
};

struct Stripe {
  std::string type = "payment_intent.succeeded";
  std::int64_t t = nowUnix();
  std::string secret = kStripeSecret;
  std::string before;  // signatures put before the computed one, e.g. "v1=00..,"
  std::optional<std::string> signature;  // replaces the whole header; "" leaves it out
  bool alterBody = false;  // the body changes after signing
};

struct Asaas {
  std::string event = "PAYMENT_CONFIRMED";
  std::string value = "100.5";
  std::optional<std::string> token = std::string(kAsaasToken);
};

class WebhookClient {
 public:
  explicit WebhookClient(HttpClient& http) : http_(http) {}

  HttpResponse send(const MercadoPago& n, const std::string& orderId) {
    const std::string dataId = n.dataId.empty() ? n.paymentId : n.dataId;
    std::string body = R"({"payment_id":")" + n.paymentId + R"(","order_id":")" + orderId + R"(","status":")" +
                       n.status + R"(","marketplace_fee":0,"seller_amount":0,"total_paid_amount":10000)" +
                       (n.extraKey.empty() ? "" : ",\"" + n.extraKey + "\":1") + "}";
    const std::string ts = std::to_string(n.ts);
    // The provider signs an alphanumeric data.id in lower case.
    std::string signedId = dataId;
    if (std::all_of(signedId.begin(), signedId.end(), [](unsigned char c) { return std::isalnum(c); })) {
      for (char& c : signedId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string manifest = "id:" + signedId + ";request-id:" + n.requestId + ";ts:" + ts + ";";
    const std::string sig = n.signature.value_or("ts=" + ts + ",v1=" + hmacHex(n.secret, manifest));
    Headers h = {{"x-request-id", n.requestId}};
    if (!sig.empty()) h.emplace_back("x-signature", sig);
    return http_.postJson("/api/v1/payments/webhook?data.id=" + dataId + "&type=payment", body, h);
  }

  HttpResponse send(const Stripe& n, const std::string& orderId) {
    std::string body = R"({"id":"evt_1","object":"event","created":)" + std::to_string(n.t) + R"(,"type":")" +
                       n.type + R"(","data":{"object":{"id":"pi_1","object":"payment_intent","metadata":{"order_id":")" +
                       orderId +
                       R"("},"status":"succeeded","amount_received":10000,"application_fee_amount":250,)"
                       R"("transfer_data":{"amount":9750,"destination":"acct_1"}}},"livemode":false})";
    const std::string t = std::to_string(n.t);
    const std::string sig = n.signature.value_or("t=" + t + "," + n.before + "v1=" + hmacHex(n.secret, t + "." + body));
    if (n.alterBody) body.replace(body.find("10000"), 5, "99999");
    Headers h;
    if (!sig.empty()) h.emplace_back("Stripe-Signature", sig);
    return http_.postJson("/api/v1/payments/webhook/stripe", body, h);
  }

  HttpResponse send(const Asaas& n, const std::string& orderId) {
    const std::string body = R"({"id":"evt_9","event":")" + n.event +
                             R"(","payment":{"object":"payment","id":"pay_9","externalReference":")" + orderId +
                             R"(","status":"CONFIRMED","netValue":97.33,"value":)" + n.value +
                             R"(,"split":[{"walletId":"w1","fixedValue":2.5}]}})";
    Headers h;
    if (n.token) h.emplace_back("asaas-access-token", *n.token);
    return http_.postJson("/api/v1/payments/webhook/asaas", body, h);
  }

 private:
  HttpClient& http_;
};

class PaymentsApi : public ApiFixture {
 public:
  static void SetUpTestSuite() {
    startApi({{"MERCADOPAGO_WEBHOOK_SECRET", kMpSecret},
              {"STRIPE_WEBHOOK_SECRET", kStripeSecret},
              {"ASAAS_WEBHOOK_TOKEN", kAsaasToken}});
  }

 protected:
  static std::string company() {
    const std::string id = newId();
    sql("INSERT INTO companies (id, cnpj, corporate_name, license_number, created_at, updated_at) VALUES ('" + id +
        "', '" + id + "', 'Farmacia', 'LIC', now(), now())");
    return id;
  }

  static std::string order(const std::string& buyer, const std::string& seller, long long total = 10000,
                           const std::string& status = "Pendente") {
    const std::string id = newId();
    sql("INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, created_at, updated_at) VALUES ('" + id +
        "', '" + buyer + "', '" + seller + "', '" + status + "', " + std::to_string(total) +
        ", '2024-01-02T03:04:05Z', '2024-01-02T03:04:05Z')");
    return id;
  }

  static void shipment(const std::string& orderId, const std::string& tracking = "BR1") {
    sql("INSERT INTO shipments (id, order_id, carrier, tracking_code, external_tracking, status, created_at, "
        "updated_at) VALUES ('" + newId() + "', '" + orderId + "', 'Correios', '" + tracking +
        "', '', 'Label gerada', now(), now())");
  }

  static std::string state(const std::string& orderId) { return orderState(databaseUrl(), orderId); }
  static std::string statusOf(const std::string& orderId) { return orderStatus(databaseUrl(), orderId); }

};

// ---- provider notifications ----------------------------------------------

TEST_F(PaymentsApi, NotificationsActOnlyWhenTheirProviderVerifiesThem) {
  const std::string buyer = company(), seller = company();
  WebhookClient hooks(http);
  const std::string zeros(64, '0');

  // A notification accepted once, to be replayed onto another order.
  MercadoPago captured;
  const std::string first = order(buyer, seller);
  ASSERT_EQ(hooks.send(captured, first).status, 200);

  struct Case {
    const char* name;
    std::function<HttpResponse(const std::string& orderId)> send;
    int status;
    bool paid;
  };
  const Case cases[] = {
      {"mp valid", [&](auto& id) { return hooks.send(MercadoPago{}, id); }, 200, true},
      {"mp upper-case data.id", [&](auto& id) {
         MercadoPago n;
         n.paymentId = "ab12CD";
         return hooks.send(n, id);
       }, 200, true},
      {"mp wrong secret", [&](auto& id) {
         MercadoPago n;
         n.secret = "other";
         return hooks.send(n, id);
       }, 401, false},
      {"mp stale", [&](auto& id) {
         MercadoPago n;
         n.ts = nowUnix() - 400;
         return hooks.send(n, id);
       }, 401, false},
      {"mp future", [&](auto& id) {
         MercadoPago n;
         n.ts = nowUnix() + 400;
         return hooks.send(n, id);
       }, 401, false},
      {"mp missing signature", [&](auto& id) {
         MercadoPago n;
         n.signature = "";
         return hooks.send(n, id);
       }, 401, false},
      {"mp malformed signature", [&](auto& id) {
         MercadoPago n;
         n.signature = "v1=" + zeros;
         return hooks.send(n, id);
       }, 401, false},
      {"mp data.id of another payment", [&](auto& id) {
         MercadoPago n;
         n.dataId = "pay-other";
         return hooks.send(n, id);
       }, 401, false},
      {"mp replayed request id, another body", [&](auto& id) { return hooks.send(captured, id); }, 401, false},
      {"mp undeclared key", [&](auto& id) {
         MercadoPago n;
         n.extraKey = "extra";
         return hooks.send(n, id);
       }, 400, false},
      {"stripe valid, provider's other keys", [&](auto& id) { return hooks.send(Stripe{}, id); }, 200, true},
      {"stripe second v1 matches", [&](auto& id) {
         Stripe n;
         n.before = "v1=" + zeros + ",v0=" + zeros + ",";
         return hooks.send(n, id);
       }, 200, true},
      {"stripe wrong secret", [&](auto& id) {
         Stripe n;
         n.secret = "whsec_other";
         return hooks.send(n, id);
       }, 401, false},
      {"stripe altered body", [&](auto& id) {
         Stripe n;
         n.alterBody = true;
         return hooks.send(n, id);
       }, 401, false},
      {"stripe stale", [&](auto& id) {
         Stripe n;
         n.t = nowUnix() - 400;
         return hooks.send(n, id);
       }, 401, false},
      {"stripe missing header", [&](auto& id) {
         Stripe n;
         n.signature = "";
         return hooks.send(n, id);
       }, 401, false},
      {"stripe malformed header", [&](auto& id) {
         Stripe n;
         n.signature = zeros;
         return hooks.send(n, id);
       }, 401, false},
      {"stripe other event type", [&](auto& id) {
         Stripe n;
         n.type = "payment_intent.payment_failed";
         return hooks.send(n, id);
       }, 200, false},
      {"asaas confirmed", [&](auto& id) { return hooks.send(Asaas{}, id); }, 200, true},
      {"asaas received", [&](auto& id) {
         Asaas n;
         n.event = "PAYMENT_RECEIVED";
         return hooks.send(n, id);
       }, 200, true},
      {"asaas wrong token", [&](auto& id) {
         Asaas n;
         n.token = "asaas-e2e-tokem";
         return hooks.send(n, id);
       }, 401, false},
      {"asaas missing token", [&](auto& id) {
         Asaas n;
         n.token.reset();
         return hooks.send(n, id);
       }, 401, false},
      {"asaas other event", [&](auto& id) {
         Asaas n;
         n.event = "PAYMENT_OVERDUE";
         return hooks.send(n, id);
       }, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancelled order: only a verified notification makes it "Pago".
    const std::string id = order(buyer, seller, 10000, "Cancelado");
    const std::string before = state(id);
    HttpResponse r = c.send(id);
    ASSERT_EQ(r.status, c.status) << r.body;
    expectNotificationOutcome(databaseUrl(), r, c.status, id, before, c.paid);
  }
  EXPECT_EQ(statusOf(first), "Pago");
}

TEST_F(PaymentsApi, MercadoPagoNotificationAnswersWithTheSplit) {
  const std::string id = order(company(), company(), 10000, "Cancelado");
  WebhookClient hooks(http);
  MercadoPago n;
  n.status = "APPROVED";
  HttpResponse r = hooks.send(n, id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"order_id":")" + id + R"(","payment_id":")" + n.paymentId +
                        R"(","status":"APPROVED","marketplace_fee":250,"seller_receivable":9750,)"
                        R"("total_paid_amount":10000})" "\n");
  EXPECT_EQ(statusOf(id), "Pago");

  // Provider answers are the text "true", not a boolean.
  r = hooks.send(Asaas{}, id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"received\":\"true\"}\n");

  // A notification for an order that does not exist is a failure the provider sees.
  r = hooks.send(MercadoPago{}, newId());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
}

TEST_F(PaymentsApi, SecretsNeverReachTheLog) {
  for (const char* secret : {kMpSecret, kStripeSecret, kAsaasToken}) {
    EXPECT_EQ(api().log().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(api().log().find("is not set"), std::string::npos) << api().log();
}

// Without secrets every notification is refused, however it is signed.
class UnconfiguredWebhooksApi : public PaymentsApi {
 public:
  static void SetUpTestSuite() { startApi(); }
};

TEST_F(UnconfiguredWebhooksApi, EveryNotificationIsRefusedAndTheStartUpSaysSoOnce) {
  const std::string id = order(company(), company(), 10000, "Cancelado");
  const std::string before = state(id);
  WebhookClient hooks(http);
  MercadoPago mp;
  mp.secret = "";
  Stripe stripe;
  stripe.secret = "";
  Asaas asaas;
  asaas.token = "";
  for (HttpResponse r : {hooks.send(mp, id), hooks.send(MercadoPago{}, id), hooks.send(stripe, id),
                         hooks.send(Stripe{}, id), hooks.send(asaas, id), hooks.send(Asaas{}, id)}) {
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(errorOf(r), "webhook verification failed: not configured");
  }
  EXPECT_EQ(state(id), before);

  const std::string log = api().log();
  for (const char* name : {"MERCADOPAGO_WEBHOOK_SECRET", "STRIPE_WEBHOOK_SECRET", "ASAAS_WEBHOOK_TOKEN"}) {
    const std::string line = std::string(name) + " is not set";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  }
}

// ---- who may do what ------------------------------------------------------

TEST_F(PaymentsApi, PaymentLinksAndShipmentsAreForTheOrdersCompaniesAndAdministrators) {
  const std::string buyer = company(), seller = company(), other = company();
  enum class Op { PaymentLink, CreateShipment, ReadShipment };
  struct Caller {
    const char* name;
    std::string role;
    std::optional<std::string> companyId;
    bool buyerSide, sellerSide, admin;
  };
  const Caller callers[] = {
      {"buyer member", "Customer", buyer, true, false, false},
      {"seller member", "Seller", seller, false, true, false},
      {"administrator", "Admin", std::nullopt, false, false, true},
      {"administrator in other letter case", "aDMIN", other, false, false, true},
      {"member of another company", "Seller", other, false, false, false},
      {"caller without company", "Customer", std::nullopt, false, false, false},
  };
  for (const auto& caller : callers) {
    for (Op op : {Op::PaymentLink, Op::CreateShipment, Op::ReadShipment}) {
      SCOPED_TRACE(std::string(caller.name) + " / op " + std::to_string(static_cast<int>(op)));
      const std::string id = order(buyer, seller);
      if (op == Op::ReadShipment) shipment(id);
      const std::string before = state(id);
      const Headers h = auth(caller.role, caller.companyId);

      HttpResponse r;
      int okStatus = 0;
      bool allowed = caller.admin || caller.sellerSide || caller.buyerSide;
      std::string refusal = "the order belongs to other companies";
      switch (op) {
        case Op::PaymentLink:
          r = http.request("POST", "/api/v1/orders/" + id + "/payment", "", h);
          okStatus = 201;
          break;
        case Op::CreateShipment:
          r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","carrier":"Correios"})", h);
          okStatus = 201;
          allowed = caller.admin || caller.sellerSide;
          refusal = "only the seller company or an administrator may create its shipment";
          break;
        case Op::ReadShipment:
          r = http.get("/api/v1/shipments/" + id, h);
          okStatus = 200;
          break;
      }
      if (allowed) {
        EXPECT_EQ(r.status, okStatus) << r.body;
        continue;
      }
      EXPECT_EQ(r.status, 403) << r.body;
      EXPECT_EQ(errorOf(r), refusal);
      EXPECT_EQ(state(id), before);
    }
  }
}

// ---- payment links ------------------------------------------------------------

TEST_F(PaymentsApi, PaymentLinkSplitsTheCommissionOff) {
  const std::string buyer = company();
  const std::string id = order(buyer, company(), 12345, "Entregue");
  HttpResponse r = http.request("POST", "/api/v1/orders/" + id + "/payment", "", auth("Customer", buyer));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body, R"({"order_id":")" + id +
                        R"(","gateway":"mercadopago","commission_pct":2.5,"marketplace_fee":308,)"
                        R"("seller_receivable":12037,"payment_url":"https://api.mercadopago.com/checkout/v1/redirect?order_id=)" +
                        id + "\"}\n");
  EXPECT_EQ(statusOf(id), "Entregue");

  r = http.request("POST", "/api/v1/orders/" + newId() + "/payment", "", auth("Admin", std::nullopt));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
  r = http.request("POST", "/api/v1/orders/not-an-id/payment", "", auth("Admin", std::nullopt));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "missing resource id");
}

// ---- shipments ----------------------------------------------------------------

TEST_F(PaymentsApi, AShipmentIsCreatedOncePerOrderWithTheLabelStatus) {
  const std::string seller = company();
  const std::string id = order(company(), seller, 10000, "Pago");
  const Headers h = auth("Seller", seller);
  HttpResponse r = http.postJson(
      "/api/v1/shipments",
      R"({"order_id":")" + id + R"(","carrier":"Correios","tracking_code":"BR123","external_tracking":""})", h);
  ASSERT_EQ(r.status, 201) << r.body;
  bj::value v = parse(r);
  auto shipmentId = Uuid::parse(std::string(v.at("id").as_string()));
  ASSERT_TRUE(shipmentId);
  EXPECT_EQ(shipmentId->bytes[6] >> 4, 7);  // version 7
  EXPECT_EQ(v.at("order_id").as_string(), id);
  EXPECT_EQ(v.at("status").as_string(), "Label gerada");
  EXPECT_EQ(v.at("tracking_code").as_string(), "BR123");
  EXPECT_EQ(v.at("external_tracking").as_string(), "");
  EXPECT_TRUE(v.at("created_at").is_string());
  EXPECT_EQ(statusOf(id), "Pago");

  r = http.get("/api/v1/shipments/" + id, h);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r).at("id"), v.at("id"));

  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","carrier":"Other"})", h);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(errorOf(r).find("duplicate key value violates unique constraint"), std::string::npos);

  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + newId() + R"(","carrier":"X"})", h);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","weight":1})", h);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "json: unknown field \"weight\"");

  r = http.get("/api/v1/shipments/", h);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "missing resource id");
  r = http.get("/api/v1/shipments/" + order(company(), seller), h);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
}

TEST_F(PaymentsApi, ShipmentListsAreTheCompanysSalesOrAllForAnAdministrator) {
  const std::string seller = company(), otherSeller = company(), buyer = company();
  const std::string mine = order(buyer, seller), theirs = order(buyer, otherSeller);
  shipment(mine, "MINE");
  shipment(theirs, "THEIRS");

  HttpResponse r = http.get("/api/v1/shipments?page_size=100", auth("Seller", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  bj::value v = parse(r);
  ASSERT_EQ(v.at("shipments").as_array().size(), 1u) << r.body;
  EXPECT_EQ(v.at("shipments").as_array()[0].at("order_id").as_string(), mine);
  EXPECT_EQ(v.at("total").as_int64(), 1);
  EXPECT_EQ(v.at("page").as_int64(), 1);
  EXPECT_EQ(v.at("page_size").as_int64(), 100);

  r = http.get("/api/v1/shipments?page_size=1000", auth("aDmIn", std::nullopt));
  ASSERT_EQ(r.status, 200) << r.body;
  v = parse(r);
  EXPECT_EQ(std::to_string(v.at("total").as_int64()), query("SELECT count(*) FROM shipments")[0][0]);
  EXPECT_GE(v.at("total").as_int64(), 2);

  r = http.get("/api/v1/shipments", auth("Seller", buyer));  // a company without sales
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(parse(r).at("shipments").is_null()) << r.body;

  r = http.get("/api/v1/shipments", auth("Customer", std::nullopt));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "user has no company associated");
}

}  // namespace
}  // namespace kestrova::testing
