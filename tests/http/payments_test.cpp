// End-to-end checks of the payment, notification and shipment endpoints
// against the real api program and PostgreSQL: provider verification of the
// three notifications, what a verified notification changes (and when it
// may), the single use of each notification, who may create payment links
// and shipments and read shipments, and the shipment list.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The same three values are given to the api at start-up in PaymentsApi::SetUpTestSuite.
// SecretsNeverReachTheLog checks that none of them is printed.
constexpr const char* kMpSecret = "mp-e2e-secret";
constexpr const char* kStripeSecret = "whsec_e2e";
constexpr const char* kAsaasToken = "asaas-e2e-token";

std::int64_t nowUnix() { return Timestamp::nowUTC().unixSeconds; }
// Hex text of the HMAC-SHA256 of `data` under `key`, as used in the Mercado Pago and Stripe
// signature headers.
std::string hmacHex(const std::string& key, const std::string& data) {
  return crypto::hex(crypto::hmacSha256(key, data));
}

// What the tests send as provider notifications.
struct MercadoPago {
  // "pay-" plus the tail of a fresh id from character 24, so each notification names its own
  // payment.
  std::string paymentId = "pay-" + newId().substr(24);
  // Used both in the data.id query parameter and in the signed manifest. Setting it alone makes
  // those two disagree with payment_id in the body.
  std::string dataId;  // defaults to paymentId
  std::string requestId = "req-" + newId();
  std::int64_t ts = nowUnix();
  std::string secret = kMpSecret;
  // Unset, the header is computed from secret, ts and the manifest. A non-empty value is sent as
  // the header verbatim.
  std::optional<std::string> signature;  // replaces the computed header; "" leaves it out
  std::string status = "approved";
  // Written unquoted into the body, so it must be JSON number text. Values like
  // "-9223372036854775808" reach the server as they are.
  std::string totalPaid = "10000";
  std::string extraKey;  // an undeclared key added to the body
  // When set, the body is sent as given while the signature is still computed. The signature never
  // covers the body.
  std::optional<std::string> body;  // replaces the computed body
};

struct Stripe {
  std::string eventId = "evt_" + newId();
  std::string type = "payment_intent.succeeded";
  // Unquoted in the body, like totalPaid.
  std::string amountReceived = "10000";
  std::int64_t t = nowUnix();
  std::string secret = kStripeSecret;
  // The full header is "t=<t>," + before + "v1=<computed>", so only the last v1 can match.
  std::string before;  // signatures put before the computed one, e.g. "v1=00..,"
  std::optional<std::string> signature;  // replaces the whole header; "" leaves it out
  // Set after signing, so the signature no longer matches the body that is sent.
  bool alterBody = false;  // the body changes after signing
};

struct Asaas {
  std::string eventId = "evt_" + newId();
  std::string event = "PAYMENT_CONFIRMED";
  // A decimal amount in currency units. The settlement cases show the server reading "100.09" as
  // 10009 cents.
  std::string value = "100.5";
  // Sent as a plain header, with no signature. reset() leaves the header out.
  std::optional<std::string> token = std::string(kAsaasToken);
};

// Builds provider-shaped notifications for an order id and posts them through a borrowed
// HttpClient. That client must outlive this object.
class WebhookClient {
 public:
  explicit WebhookClient(HttpClient& http) : http_(http) {}

  HttpResponse send(const MercadoPago& n, const std::string& orderId) {
    // An empty dataId falls back to the payment id, so by default the query's data.id and the
    // body's payment_id agree.
    const std::string dataId = n.dataId.empty() ? n.paymentId : n.dataId;
    std::string body = n.body.value_or(
        R"({"payment_id":")" + n.paymentId + R"(","order_id":")" + orderId + R"(","status":")" + n.status +
        R"(","marketplace_fee":0,"seller_amount":0,"total_paid_amount":)" + n.totalPaid +
        (n.extraKey.empty() ? "" : ",\"" + n.extraKey + "\":1") + "}");
    const std::string ts = std::to_string(n.ts);
    // The provider signs an alphanumeric data.id in lower case.
    std::string signedId = dataId;
    if (std::all_of(signedId.begin(), signedId.end(), [](unsigned char c) { return std::isalnum(c); })) {
      for (char& c : signedId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The manifest binds data.id, the request id and the time, but not the body. This is why a
    // released request id must be bound to its first body on the server side.
    const std::string manifest = "id:" + signedId + ";request-id:" + n.requestId + ";ts:" + ts + ";";
    const std::string sig = n.signature.value_or("ts=" + ts + ",v1=" + hmacHex(n.secret, manifest));
    Headers h = {{"x-request-id", n.requestId}};
    // An empty signature leaves the x-signature header out; x-request-id is always sent.
    if (!sig.empty()) h.emplace_back("x-signature", sig);
    return http_.postJson("/api/v1/payments/webhook?data.id=" + dataId + "&type=payment", body, h);
  }

  // A payment_intent event with the order id in metadata, plus fee and transfer fields the api
  // must tolerate.
  HttpResponse send(const Stripe& n, const std::string& orderId) {
    std::string body = R"({"id":")" + n.eventId + R"(","object":"event","created":)" + std::to_string(n.t) +
                       R"(,"type":")" + n.type +
                       R"(","data":{"object":{"id":"pi_1","object":"payment_intent","metadata":{"order_id":")" +
                       orderId + R"("},"status":"succeeded","amount_received":)" + n.amountReceived +
                       R"(,"application_fee_amount":250,)"
                       R"("transfer_data":{"amount":9750,"destination":"acct_1"}}},"livemode":false})";
    const std::string t = std::to_string(n.t);
    // The signed payload is "<t>.<body>". A caller-supplied header replaces the whole "t=…,v1=…"
    // text.
    const std::string sig = n.signature.value_or("t=" + t + "," + n.before + "v1=" + hmacHex(n.secret, t + "." + body));
    if (n.alterBody) {
      // 18 is the length of "amount_received": including both quotes and the colon, so `at` is the
      // amount's first digit. For example, 10000 becomes 90000.
      const std::size_t at = body.find("\"amount_received\":") + 18;
      body[at] = body[at] == '9' ? '8' : '9';
    }
    Headers h;
    // An empty signature leaves Stripe-Signature out.
    if (!sig.empty()) h.emplace_back("Stripe-Signature", sig);
    return http_.postJson("/api/v1/payments/webhook/stripe", body, h);
  }

  // The order id travels as externalReference. Authenticity rests only on the access-token header.
  HttpResponse send(const Asaas& n, const std::string& orderId) {
    const std::string body = R"({"id":")" + n.eventId + R"(","event":")" + n.event +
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

// Fixture whose api is started with all three provider secrets set. Orders and shipments are
// seeded directly, so each case controls status and total.
class PaymentsApi : public ApiFixture {
 public:
  static void SetUpTestSuite() {
    startApi({{"MERCADOPAGO_WEBHOOK_SECRET", kMpSecret},
              {"STRIPE_WEBHOOK_SECRET", kStripeSecret},
              {"ASAAS_WEBHOOK_TOKEN", kAsaasToken}});
  }

 protected:
  static std::string company() { return seed().company(); }

  // The optional id lets a test send a notification first and create its order later under the
  // same id.
  static std::string order(const std::string& buyer, const std::string& seller, long long total = 10000,
                           const std::string& status = "Pendente", std::string id = newId()) {
    return seed().order({.id = id,
                         .buyer = buyer,
                         .seller = seller,
                         .status = status,
                         .totalCents = total,
                         .createdAt = "2024-01-02T03:04:05Z"});
  }

  // Inserts a shipment row directly with the label status, for the read and list endpoints.
  static void shipment(const std::string& orderId, const std::string& tracking = "BR1") {
    sql("INSERT INTO shipments (id, order_id, carrier, tracking_code, external_tracking, status, created_at, "
        "updated_at) VALUES ('" + newId() + "', '" + orderId + "', 'Correios', '" + tracking +
        "', '', 'Label gerada', now(), now())");
  }

  // A snapshot of the order taken before and after a request. Equal snapshots mean the request
  // changed nothing.
  static std::string state(const std::string& orderId) { return orderState(databaseUrl(), orderId); }
  static std::string statusOf(const std::string& orderId) { return orderStatus(databaseUrl(), orderId); }

};

// ---- provider notifications ----------------------------------------------

TEST_F(PaymentsApi, NotificationsActOnlyWhenTheirProviderVerifiesThem) {
  const std::string buyer = company(), seller = company();
  WebhookClient hooks(http);
  // 64 zeros, the length of a SHA-256 digest in hex, so the header is well-formed but wrong.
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
         // Upper-case letters make the client sign the lower-cased form. Acceptance shows the
         // server applies the same rule.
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
         // 400 seconds away from now, in the past here and in the future below. Both fall outside
         // the accepted window.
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
         // No x-signature header at all.
         n.signature = "";
         return hooks.send(n, id);
       }, 401, false},
      {"mp malformed signature", [&](auto& id) {
         MercadoPago n;
         // The header lacks the "ts=" part.
         n.signature = "v1=" + zeros;
         return hooks.send(n, id);
       }, 401, false},
      {"mp data.id of another payment", [&](auto& id) {
         MercadoPago n;
         // Correctly signed for "pay-other", yet refused, because data.id does not match
         // payment_id in the body.
         n.dataId = "pay-other";
         return hooks.send(n, id);
       }, 401, false},
      {"mp replayed request id, another body", [&](auto& id) { return hooks.send(captured, id); }, 401, false},
      {"mp undeclared key", [&](auto& id) {
         MercadoPago n;
         // The signature verifies, so the refusal is 400 from strict body decoding, not 401.
         n.extraKey = "extra";
         return hooks.send(n, id);
       }, 400, false},
      {"stripe valid, provider's other keys", [&](auto& id) { return hooks.send(Stripe{}, id); }, 200, true},
      {"stripe second v1 matches", [&](auto& id) {
         Stripe n;
         // Two non-matching signatures precede the valid v1. Acceptance shows that any listed v1
         // may match.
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
         // No "t=" or "v1=" parts at all.
         n.signature = zeros;
         return hooks.send(n, id);
       }, 401, false},
      {"stripe other event type", [&](auto& id) {
         Stripe n;
         // A verified event of another type answers 200 and leaves the order unpaid.
         n.type = "payment_intent.payment_failed";
         return hooks.send(n, id);
       }, 200, false},
      {"asaas confirmed", [&](auto& id) { return hooks.send(Asaas{}, id); }, 200, true},
      {"asaas received", [&](auto& id) {
         Asaas n;
         // Both PAYMENT_CONFIRMED and PAYMENT_RECEIVED settle the order.
         n.event = "PAYMENT_RECEIVED";
         return hooks.send(n, id);
       }, 200, true},
      {"asaas wrong token", [&](auto& id) {
         Asaas n;
         // One letter off the configured token.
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
         // A verified event that is no payment answers 200 and pays nothing.
         n.event = "PAYMENT_OVERDUE";
         return hooks.send(n, id);
       }, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pending order: only a verified notification makes it "Pago".
    const std::string id = order(buyer, seller);
    const std::string before = state(id);
    HttpResponse r = c.send(id);
    ASSERT_EQ(r.status, c.status) << r.body;
    // The shared helper judges the order's change from the status and whether payment was
    // expected.
    expectNotificationOutcome(databaseUrl(), r, c.status, id, before, c.paid);
  }
  // The captured notification paid `first` before its replay was refused.
  EXPECT_EQ(statusOf(first), "Pago");
}

TEST_F(PaymentsApi, MercadoPagoNotificationAnswersWithTheSplit) {
  const std::string id = order(company(), company());
  WebhookClient hooks(http);
  MercadoPago n;
  // The server answers with the status written as received, here upper case.
  n.status = "APPROVED";
  HttpResponse r = hooks.send(n, id);
  ASSERT_EQ(r.status, 200) << r.body;
  // marketplace_fee 250 and seller_receivable 9750 are 2.5% and the rest of 10000. The body's own
  // fee and seller_amount of 0 are not echoed back.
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

// The line logged for a verified payment that does not settle its order.
std::string notSettled(const std::string& orderId, const std::string& provider, const std::string& reason) {
  // Ends in "\n" so a search matches the whole line, including the reason after the provider name.
  return "payment notification not settled: order " + orderId + ", provider " + provider + ": " + reason + "\n";
}

// A Mercado Pago signature covers the request id, data.id and the time, not
// the body: once released, the request id takes only the body it first came
// with.
TEST_F(PaymentsApi, AReleasedMercadoPagoRequestIdTakesOnlyItsFirstBody) {
  const std::string buyer = company(), seller = company();
  // An existing pending order. The same signed notification aimed at it must not pay it.
  const std::string victim = order(buyer, seller);
  const std::string victimBefore = state(victim);
  const std::string missing = newId();  // its order comes later
  WebhookClient hooks(http);
  const MercadoPago genuine;
  // The first delivery fails with 500 because its order does not exist yet. The request id is
  // still bound to this body.
  HttpResponse r = hooks.send(genuine, missing);
  ASSERT_EQ(r.status, 500) << r.body;

  // Each variant differs from the genuine body by only the amount, the letter case of the status,
  // or a trailing space. Matching is byte by byte.
  MercadoPago otherAmount = genuine, otherStatus = genuine, extraBlank = genuine;
  otherAmount.totalPaid = "10001";
  otherStatus.status = "APPROVED";
  extraBlank.body = R"({"payment_id":")" + genuine.paymentId + R"(","order_id":")" + missing +
                    R"(","status":"approved","marketplace_fee":0,"seller_amount":0,"total_paid_amount":10000} )";
  // Each send reuses the genuine, valid signature and request id with another body.
  const std::pair<const char*, std::function<HttpResponse()>> others[] = {
      {"the victim's order", [&] { return hooks.send(genuine, victim); }},
      {"another amount", [&] { return hooks.send(otherAmount, missing); }},
      {"another letter case", [&] { return hooks.send(otherStatus, missing); }},
      {"a trailing blank", [&] { return hooks.send(extraBlank, missing); }},
  };
  for (const auto& [name, send] : others) {
    SCOPED_TRACE(name);
    r = send();
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(errorOf(r), "webhook verification failed: request id already used with another body");
  }
  // None of the refused sends touched the other order.
  EXPECT_EQ(state(victim), victimBefore);

  // The order arrives; the provider's byte-identical retry settles it, once.
  order(buyer, seller, 10000, "Pendente", missing);
  // The byte-identical retry is accepted once the order exists, and pays it.
  r = hooks.send(genuine, missing);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(statusOf(missing), "Pago");
  // After it has settled, even the identical body is refused as already used.
  r = hooks.send(genuine, missing);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), "webhook verification failed: request id already used");
  EXPECT_EQ(state(victim), victimBefore);
}

// A Stripe or Asaas event acts once: a later delivery answers 200 and does
// nothing; a delivery that failed leaves the event to the provider's retry.
TEST_F(PaymentsApi, StripeAndAsaasEventsActOnce) {
  const std::string buyer = company(), seller = company();
  WebhookClient hooks(http);
  // Copied into a std::string so the comparisons below are string comparisons, not pointer
  // comparisons.
  for (const std::string provider : {"stripe", "asaas"}) {
    SCOPED_TRACE(provider);
    const Stripe stripe;
    const Asaas asaas;
    auto send = [&](const std::string& id) { return provider == "stripe" ? hooks.send(stripe, id) : hooks.send(asaas, id); };
    const std::string id = order(buyer, seller);
    HttpResponse r = send(id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(statusOf(id), "Pago");

    // Set back by hand, the order is not paid again by the same event.
    sql("UPDATE orders SET status = 'Pendente' WHERE id = '" + id + "'");
    const std::string before = state(id);
    const size_t from = api().logSize();
    r = send(id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"received\":\"true\"}\n");
    EXPECT_EQ(state(id), before);
    // No mention of the order in the log means the duplicate stopped before settlement. A
    // settlement refusal would log a notSettled line naming it.
    EXPECT_EQ(api().log().find(id, from), std::string::npos) << "a duplicate reached the settlement";

    // The first delivery of another event fails (no order yet); the retry acts.
    const Stripe stripe2;
    const Asaas asaas2;
    auto send2 = [&](const std::string& o) { return provider == "stripe" ? hooks.send(stripe2, o) : hooks.send(asaas2, o); };
    const std::string later = newId();
    // A new event's first delivery fails for lack of an order. The event must stay open so the
    // same event can act on the retry.
    r = send2(later);
    ASSERT_EQ(r.status, 500) << r.body;
    order(buyer, seller, 10000, "Pendente", later);
    r = send2(later);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(statusOf(later), "Pago");
  }
  // Across the whole database no event row is left unsettled, including the one whose first
  // delivery failed.
  EXPECT_EQ(query("SELECT count(*) FROM webhook_events WHERE NOT settled")[0][0], "0");
}

TEST_F(PaymentsApi, TwentyIdenticalDeliveriesAtOnceSettleOnce) {
  const std::string buyer = company(), seller = company();
  for (const std::string provider : {"stripe", "asaas"}) {
    SCOPED_TRACE(provider);
    const Stripe stripe;
    const Asaas asaas;
    const std::string id = order(buyer, seller);
    const size_t from = api().logSize();
    // Each thread writes only its own slot.
    std::vector<int> statuses(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
      threads.emplace_back([&, i] {
        HttpClient client(baseUrl());
        WebhookClient hooks(client);
        // Each thread uses its own HttpClient and WebhookClient over the same prepared
        // notification, so all twenty requests are identical.
        statuses[i] = (provider == "stripe" ? hooks.send(stripe, id) : hooks.send(asaas, id)).status;
      });
    }
    for (auto& t : threads) t.join();
    for (int st : statuses) EXPECT_EQ(st, 200);
    EXPECT_EQ(statusOf(id), "Pago");
    const std::string eventId = provider == "stripe" ? stripe.eventId : asaas.eventId;
    // One stored row for the event, and it is settled: "1/true".
    EXPECT_EQ(query("SELECT count(*) || '/' || bool_and(settled) FROM webhook_events WHERE provider = '" + provider +
                    "' AND event_id = '" + eventId + "'")[0][0],
              "1/true");
    // Had a second delivery reached the settlement, it would have been refused and logged.
    EXPECT_EQ(api().log().find(id, from), std::string::npos) << api().log().substr(from);
  }
}

// A verified payment settles its order only when the status machine allows
// "Pago" from the order's status and the amount paid covers the total;
// otherwise it answers 200, changes nothing and logs why.
TEST_F(PaymentsApi, SettlementFollowsTheOrdersStatusAndTotal) {
  const std::string buyer = company(), seller = company();
  WebhookClient hooks(http);
  // `paid` is the provider's own text. `reason` is the expected tail of the notSettled line.
  struct Case {
    const char* provider;
    const char* status;
    long long total;
    std::string paid;    // as the provider writes it
    std::string reason;  // empty: settles
  };
  // Examples: Mercado Pago's int64 maximum covers 10000 and settles, while negative amounts and
  // the int64 minimum are refused with the amount shown. For Asaas, "100.10" gives exactly 10010
  // and "100.5" gives 10050, both enough. "100.09" gives 10009 of 10010 and is refused. "1e300" is
  // no amount of cents. Any status other than Pendente refuses Pago, whatever was paid.
  const Case cases[] = {
      {"mercadopago", "Pendente", 10000, "10000", ""},
      {"mercadopago", "Pendente", 10000, "9223372036854775807", ""},
      {"mercadopago", "Pendente", 10000, "9999", "paid 9999 of 10000 cents"},
      {"mercadopago", "Pendente", 10000, "1", "paid 1 of 10000 cents"},
      {"mercadopago", "Pendente", 10000, "-10000", "paid -10000 of 10000 cents"},
      {"mercadopago", "Pendente", 10000, "-9223372036854775808", "paid -9223372036854775808 of 10000 cents"},
      {"mercadopago", "Pago", 10000, "10000", "status Pago does not allow Pago"},
      {"mercadopago", "Faturado", 10000, "10000", "status Faturado does not allow Pago"},
      {"mercadopago", "Cancelado", 10000, "10000", "status Cancelado does not allow Pago"},
      {"mercadopago", "Concluído", 10000, "10000", "status Concluído does not allow Pago"},
      {"stripe", "Pendente", 10000, "10000", ""},
      {"stripe", "Pendente", 10000, "1", "paid 1 of 10000 cents"},
      {"stripe", "Pendente", 10000, "0", "paid 0 of 10000 cents"},
      {"stripe", "Enviado", 10000, "10000", "status Enviado does not allow Pago"},
      {"stripe", "Cancelado", 10000, "20000", "status Cancelado does not allow Pago"},
      {"asaas", "Pendente", 10010, "100.10", ""},
      {"asaas", "Pendente", 10000, "100.5", ""},
      {"asaas", "Pendente", 10010, "100.09", "paid 10009 of 10010 cents"},
      {"asaas", "Pendente", 10000, "0.01", "paid 1 of 10000 cents"},
      {"asaas", "Pendente", 10000, "-100", "paid -10000 of 10000 cents"},
      {"asaas", "Pendente", 10000, "1e300", "paid amount is no amount of cents"},
      {"asaas", "Entregue", 10000, "100", "status Entregue does not allow Pago"},
      {"asaas", "Concluído", 10000, "100", "status Concluído does not allow Pago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.status + " paid " + c.paid);
    // A fresh order with the case's total and status.
    const std::string id = order(buyer, seller, c.total, c.status);
    const std::string before = state(id);
    const size_t from = api().logSize();
    HttpResponse r;
    if (std::string_view(c.provider) == "mercadopago") {
      MercadoPago n;
      n.totalPaid = c.paid;
      r = hooks.send(n, id);
    } else if (std::string_view(c.provider) == "stripe") {
      Stripe n;
      n.amountReceived = c.paid;
      r = hooks.send(n, id);
    } else {
      Asaas n;
      n.value = c.paid;
      r = hooks.send(n, id);
    }
    // Verified notifications always answer 200, settled or not. The reason appears only in the
    // log.
    ASSERT_EQ(r.status, 200) << r.body;
    if (c.reason.empty()) {
      EXPECT_EQ(statusOf(id), "Pago");
      continue;
    }
    EXPECT_EQ(state(id), before);
    const std::string line = notSettled(id, c.provider, c.reason);
    ASSERT_TRUE(api().waitForLog(line, std::chrono::seconds(10), from)) << api().log().substr(from);
    // The first mention of the order after `from` lies inside the expected line.
    EXPECT_EQ(api().log().find(id, from), api().log().find(line, from) + line.find(id));  // that line only
    // The last mention in the whole log is that same one, so the order is named exactly once.
    EXPECT_EQ(api().log().rfind(id), api().log().find(id, from));
  }
}

// This suite's api had all three secrets set, so neither their values nor any "is not set"
// start-up line appear in its log.
TEST_F(PaymentsApi, SecretsNeverReachTheLog) {
  for (const char* secret : {kMpSecret, kStripeSecret, kAsaasToken}) {
    EXPECT_EQ(api().log().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(api().log().find("is not set"), std::string::npos) << api().log();
}

// Without secrets every notification is refused, however it is signed.
class UnconfiguredWebhooksApi : public PaymentsApi {
 public:
  // Starts the api without the three provider variables.
  static void SetUpTestSuite() { startApi(); }
};

TEST_F(UnconfiguredWebhooksApi, EveryNotificationIsRefusedAndTheStartUpSaysSoOnce) {
  // A cancelled order, which no notification could pay anyway. The point is the refusal itself.
  const std::string id = order(company(), company(), 10000, "Cancelado");
  const std::string before = state(id);
  WebhookClient hooks(http);
  MercadoPago mp;
  mp.secret = "";
  Stripe stripe;
  stripe.secret = "";
  Asaas asaas;
  asaas.token = "";
  // Each provider is tried both with an empty secret or token and with the defaults. All six get
  // 401 "not configured".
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
    // The first and last occurrence coincide, so each missing variable is reported exactly once.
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
  // "aDMIN" with a company unrelated to the order still acts as administrator. Role matching
  // ignores letter case, and the company plays no part for an administrator.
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
      // A fresh order per caller and operation, so a shipment created by one case does not collide
      // with the next.
      const std::string id = order(buyer, seller);
      if (op == Op::ReadShipment) shipment(id);
      const std::string before = state(id);
      const Headers h = auth(caller.role, caller.companyId);

      HttpResponse r;
      int okStatus = 0;
      // Payment links and shipment reads are open to either side of the order and to
      // administrators. Shipment creation narrows this below.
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
          // Only the seller side or an administrator may create a shipment; the buyer member is
          // refused.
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
      // A refused request must leave the order as it was.
      EXPECT_EQ(state(id), before);
    }
  }
}

// ---- payment links ------------------------------------------------------------

TEST_F(PaymentsApi, PaymentLinkSplitsTheCommissionOff) {
  const std::string buyer = company();
  // A delivered order still gets a payment link, and its status stays Entregue.
  const std::string id = order(buyer, company(), 12345, "Entregue");
  HttpResponse r = http.request("POST", "/api/v1/orders/" + id + "/payment", "", auth("Customer", buyer));
  ASSERT_EQ(r.status, 201) << r.body;
  // 2.5% of 12345 is 308.625, and the fee is 308, so the fraction is dropped. The seller receives
  // 12345 − 308 = 12037.
  EXPECT_EQ(r.body, R"({"order_id":")" + id +
                        R"(","gateway":"mercadopago","commission_pct":2.5,"marketplace_fee":308,)"
                        R"("seller_receivable":12037,"payment_url":"https://api.mercadopago.com/checkout/v1/redirect?order_id=)" +
                        id + "\"}\n");
  EXPECT_EQ(statusOf(id), "Entregue");

  r = http.request("POST", "/api/v1/orders/" + newId() + "/payment", "", auth("Admin", std::nullopt));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
  // A path segment that is no id reads as a missing id.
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
  // The high four bits of byte 6 hold the UUID version.
  EXPECT_EQ(shipmentId->bytes[6] >> 4, 7);  // version 7
  EXPECT_EQ(v.at("order_id").as_string(), id);
  EXPECT_EQ(v.at("status").as_string(), "Label gerada");
  EXPECT_EQ(v.at("tracking_code").as_string(), "BR123");
  EXPECT_EQ(v.at("external_tracking").as_string(), "");
  EXPECT_TRUE(v.at("created_at").is_string());
  EXPECT_EQ(statusOf(id), "Pago");

  // Shipments are read by their order id, and this returns the one just created.
  r = http.get("/api/v1/shipments/" + id, h);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r).at("id"), v.at("id"));

  // A second shipment for the same order hits the database's unique constraint. The driver's text
  // passes through with 500.
  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","carrier":"Other"})", h);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(errorOf(r).find("duplicate key value violates unique constraint"), std::string::npos);

  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + newId() + R"(","carrier":"X"})", h);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
  r = http.postJson("/api/v1/shipments", R"({"order_id":")" + id + R"(","weight":1})", h);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "json: unknown field \"weight\"");

  // An empty id segment is refused before any lookup.
  r = http.get("/api/v1/shipments/", h);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "missing resource id");
  // An order with no shipment gives 404.
  r = http.get("/api/v1/shipments/" + order(company(), seller), h);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(errorOf(r), "sql: no rows in result set");
}

TEST_F(PaymentsApi, ShipmentListsAreTheCompanysSalesOrAllForAnAdministrator) {
  const std::string seller = company(), otherSeller = company(), buyer = company();
  const std::string mine = order(buyer, seller), theirs = order(buyer, otherSeller);
  shipment(mine, "MINE");
  shipment(theirs, "THEIRS");

  // A seller sees only shipments of its own sales, not otherSeller's.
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
  // The administrator total equals every shipment in the database, including other tests' rows.
  EXPECT_EQ(std::to_string(v.at("total").as_int64()), query("SELECT count(*) FROM shipments")[0][0]);
  EXPECT_GE(v.at("total").as_int64(), 2);

  // A company with no sales gets 200 with shipments null, not [].
  r = http.get("/api/v1/shipments", auth("Seller", buyer));  // a company without sales
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(parse(r).at("shipments").is_null()) << r.body;

  r = http.get("/api/v1/shipments", auth("Customer", std::nullopt));
  // The refusal text differs from the order listing's "the caller belongs to no company".
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "user has no company associated");
}

}  // namespace
}  // namespace kestrova::testing
