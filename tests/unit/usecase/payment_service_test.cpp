// The payment operations of the business service against an in-memory order
// store: the commission split of notifications, when they settle an order,
// the binding and single use of Mercado Pago notifications, and the single
// settlement of Stripe and Asaas events.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "payments/mercadopago.h"
#include "payments/webhooks.h"
#include "platform/crypto.h"
#include "support/order_store_stub.h"
#include "usecase/payments.h"
#include "usecase/webhook_replay_local.h"

namespace kestrova::usecase {
namespace {

// Orders by id; the status writes are recorded. beforeWrite, when set, runs
// before each conditional write, as a change made concurrently would.
class MemoryOrders : public testing::OrderStoreStub {
 public:
  std::map<Uuid, domain::Order> orders;
  int statusWrites = 0;
  std::function<void(domain::Order&)> beforeWrite;

  Result<domain::Order> GetOrder(const Context&, const Uuid& id) override {
    auto it = orders.find(id);
    if (it == orders.end()) return Error("sql: no rows in result set", ErrorKind::NoRows);
    return it->second;
  }
  Result<bool> UpdateOrderStatusFrom(const Context&, const Uuid& id, const domain::OrderStatus& from,
                                     const domain::OrderStatus& to) override {
    auto it = orders.find(id);
    if (it == orders.end()) return false;
    if (beforeWrite) beforeWrite(it->second);
    if (it->second.Status != from) return false;
    ++statusWrites;
    it->second.Status = to;
    return true;
  }
};

constexpr const char* kSecret = "mp-secret";

// The outcomes reported, counted by provider and outcome.
class RecordedOutcomes : public Outcomes {
 public:
  std::map<std::pair<PaymentProvider, PaymentOutcome>, int> payments;
  void LoginThrottled() override {}
  void PaymentNotification(PaymentProvider p, PaymentOutcome o) override { ++payments[{p, o}]; }
  void Announcement(AnnouncementOutcome) override {}
};

class PaymentServiceTest : public ::testing::Test {
 protected:
  PaymentServiceTest()
      : orders(std::make_shared<MemoryOrders>()),
        replay(std::make_shared<LocalWebhookReplayStore>()),
        outcomes(std::make_shared<RecordedOutcomes>()),
        service(orders, std::make_shared<payments::MercadoPagoGateway>("https://mp.example", 2.5),
                std::make_shared<payments::ProviderWebhookVerifier>(payments::WebhookSecrets{kSecret, "", ""}),
                replay, 2.5, outcomes) {}

  Uuid order(std::int64_t total, std::string_view status = domain::kStatusPending) {
    domain::Order o;
    o.ID = Uuid::v7();
    o.TotalCents = total;
    o.Status = std::string(status);
    orders->orders[o.ID] = o;
    return o.ID;
  }

  // A correctly signed notice for payment `dataId`, signed now.
  static MercadoPagoNotice signedNotice(const std::string& dataId, const std::string& requestId) {
    const std::string ts = std::to_string(Timestamp::nowUTC().unixSeconds);
    const std::string mac = crypto::hmacSha256(kSecret, payments::mercadoPagoManifest(dataId, requestId, ts));
    return {"ts=" + ts + ",v1=" + crypto::hex(mac), requestId, dataId};
  }

  // A Mercado Pago notification whose raw body is a rendering of the event.
  Result<domain::PaymentSplitResult> mercadoPago(const MercadoPagoNotice& notice,
                                                 const domain::PaymentWebhookEvent& e) {
    const std::string body = e.PaymentID + "|" + e.OrderID.str() + "|" + e.Status + "|" +
                             std::to_string(e.MarketplaceFee) + "|" + std::to_string(e.SellerAmount) + "|" +
                             std::to_string(e.TotalPaidAmount);
    return service.HandleMercadoPagoWebhook(ctx, notice, body, e);
  }

  std::shared_ptr<MemoryOrders> orders;
  std::shared_ptr<LocalWebhookReplayStore> replay;
  std::shared_ptr<RecordedOutcomes> outcomes;
  PaymentService service;
  Context ctx;
};

TEST_F(PaymentServiceTest, NotificationsReportTheSplitAndSettleApprovedOrPaid) {
  struct Case {
    std::int64_t total;
    const char* status;
    std::int64_t fee, sellerAmount;
    std::int64_t wantFee, wantSeller;
    bool paid;
  } cases[] = {
      {10000, "APPROVED", 0, 0, 250, 9750, true},
      {10000, "approved", 300, 9000, 300, 9000, true},
      {10000, "Paid", 300, 0, 300, 9700, true},
      {12345, "paid", 0, 0, 308, 12037, true},   // 308.625 truncated
      {10000, "approved", -5, 0, -5, 10005, true},  // a negative fee is used as it stands
      {10000, "approved", 0, -1, 250, 9750, true},  // a seller amount of 0 or less is worked out
      {10000, "rejected", 0, 0, 250, 9750, false},
      {10000, "", 0, 0, 250, 9750, false},
      {10000, "approved ", 0, 0, 250, 9750, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + c.status + " fee " + std::to_string(c.fee) + " seller " +
                 std::to_string(c.sellerAmount));
    const Uuid id = order(c.total);
    domain::PaymentWebhookEvent e{"pay-1", id, c.status, c.fee, c.sellerAmount, 777};
    auto res = service.HandlePaymentWebhook(ctx, PaymentProvider::MercadoPago, e, c.total);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(res->OrderID, id);
    EXPECT_EQ(res->PaymentID, "pay-1");
    EXPECT_EQ(res->Status, c.status);
    EXPECT_EQ(res->MarketplaceFee, c.wantFee);
    EXPECT_EQ(res->SellerReceivable, c.wantSeller);
    EXPECT_EQ(res->TotalPaidAmount, 777);
    EXPECT_EQ(orders->orders[id].Status, c.paid ? "Pago" : "Pendente");
  }
}

TEST_F(PaymentServiceTest, ANotificationForAnUnknownOrderFailsWithTheNoRowsError) {
  auto res = service.HandlePaymentWebhook(ctx, PaymentProvider::Stripe, {"pay-1", Uuid::v7(), "approved", 0, 0, 0}, 0);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::NoRows));
  EXPECT_EQ(orders->statusWrites, 0);
}

TEST_F(PaymentServiceTest, AMercadoPagoNoticeActsOnlyForItsOwnPaymentAndOnlyOnce) {
  const Uuid id = order(10000);
  const MercadoPagoNotice notice = signedNotice("pay-1", "req-1");

  // Another payment in the body than the one signed: refused, nothing changes.
  auto res = mercadoPago(notice, {"pay-2", id, "approved", 0, 0, 10000});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::Unauthorized)) << res.error().message;
  EXPECT_EQ(orders->statusWrites, 0);

  // Payment ids compare after the same lower-casing as the signed data.id.
  res = mercadoPago(notice, {"PAY1", id, "approved", 0, 0, 10000});
  EXPECT_FALSE(res.ok());
  const MercadoPagoNotice upper = signedNotice("abc123", "req-u");
  res = mercadoPago({upper.Signature, upper.RequestID, "ABC123"}, {"AbC123", id, "pending", 0, 0, 0});
  EXPECT_TRUE(res.ok()) << res.error().message;

  // The refusals above claimed nothing: the signed request settles.
  res = mercadoPago(notice, {"pay-1", id, "approved", 0, 0, 10000});
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(orders->orders[id].Status, "Pago");

  // The same request again, with the same or another body: refused.
  orders->orders[id].Status = std::string(domain::kStatusPending);
  for (const domain::PaymentWebhookEvent& e : {domain::PaymentWebhookEvent{"pay-1", id, "approved", 0, 0, 10000},
                                               domain::PaymentWebhookEvent{"pay-1", id, "paid", 1, 1, 10000}}) {
    res = mercadoPago(notice, e);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message, "webhook verification failed: request id already used");
  }
  EXPECT_EQ(orders->orders[id].Status, "Pendente");
  EXPECT_EQ(orders->statusWrites, 1);
}

// The signature does not cover the body: a released request id is accepted
// again only with the body it first came with.
TEST_F(PaymentServiceTest, AMercadoPagoNoticeThatCouldNotBeSettledIsRetriedOnlyWithItsOwnBody) {
  const Uuid missing = Uuid::v7();
  const Uuid victim = order(10000);
  const MercadoPagoNotice notice = signedNotice("pay-1", "req-1");
  const domain::PaymentWebhookEvent first{"pay-1", missing, "approved", 0, 0, 10000};
  auto res = mercadoPago(notice, first);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::NoRows));

  // The released id with any other body, the victim's order or the same
  // order with one byte changed: refused, and it stays released.
  for (const domain::PaymentWebhookEvent& e : {domain::PaymentWebhookEvent{"pay-1", victim, "approved", 0, 0, 10000},
                                               domain::PaymentWebhookEvent{"pay-1", missing, "approved", 0, 0, 10001}}) {
    res = mercadoPago(notice, e);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message, "webhook verification failed: request id already used with another body");
  }
  EXPECT_EQ(orders->orders[victim].Status, "Pendente");
  EXPECT_EQ(orders->statusWrites, 0);

  // The order arrives; the provider's retry with the very same body settles it.
  domain::Order o;
  o.ID = missing;
  o.TotalCents = 10000;
  orders->orders[missing] = o;
  res = mercadoPago(notice, first);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(orders->orders[missing].Status, "Pago");
  res = mercadoPago(notice, first);
  EXPECT_FALSE(res.ok());
}

// Whether a verified payment settles its order: the status machine must allow
// "Pago" from the order's status, and the amount paid must cover the total.
TEST_F(PaymentServiceTest, APaymentSettlesOnlyAnOrderThatMayBePaidAndIsPaidInFull) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::optional<std::int64_t> amounts[] = {10000, 10001, kMax, 9999, 1, 0, -10000, kMin, std::nullopt};
  const char* statuses[] = {"Pendente", "Pago", "Faturado", "Enviado", "Entregue", "Concluído", "Cancelado"};
  for (auto provider : {PaymentProvider::MercadoPago, PaymentProvider::Stripe, PaymentProvider::Asaas}) {
    for (const char* status : statuses) {
      for (const auto& paid : amounts) {
        SCOPED_TRACE(std::string(providerName(provider)) + " " + status + " paid " +
                     (paid ? std::to_string(*paid) : "none"));
        const Uuid id = order(10000, status);
        const int writes = orders->statusWrites;
        auto res = service.HandlePaymentWebhook(ctx, provider, {"pay-1", id, "approved", 0, 0, 5}, paid);
        ASSERT_TRUE(res.ok()) << res.error().message;  // a refusal is no failure
        EXPECT_EQ(res->MarketplaceFee, 250);
        EXPECT_EQ(res->TotalPaidAmount, 5);
        const bool settles = std::string_view(status) == "Pendente" && paid && *paid >= 10000;
        EXPECT_EQ(orders->orders[id].Status, settles ? "Pago" : status);
        EXPECT_EQ(orders->statusWrites, writes + (settles ? 1 : 0));
      }
    }
  }
  // A stored status outside the machine is not held to it.
  const Uuid odd = order(10000, "Aguardando");
  ASSERT_TRUE(service.HandlePaymentWebhook(ctx, PaymentProvider::Stripe, {"p", odd, "approved", 0, 0, 0}, 10000).ok());
  EXPECT_EQ(orders->orders[odd].Status, "Pago");
  // An order of 0 cents is paid by 0.
  const Uuid free = order(0);
  ASSERT_TRUE(service.HandlePaymentWebhook(ctx, PaymentProvider::Asaas, {"p", free, "approved", 0, 0, 0}, 0).ok());
  EXPECT_EQ(orders->orders[free].Status, "Pago");
}

// The status is written only over the status checked: a change that comes
// in between is checked again against what won.
TEST_F(PaymentServiceTest, ASettlementOvertakenByAStatusChangeIsCheckedAgain) {
  struct Case {
    const char* concurrent;  // the status another request writes between check and write
    const char* final;
  } cases[] = {{"Cancelado", "Cancelado"}, {"Pago", "Pago"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.concurrent);
    const Uuid id = order(10000);
    bool changed = false;
    orders->beforeWrite = [&](domain::Order& o) {
      if (!changed) o.Status = c.concurrent;
      changed = true;
    };
    const int writes = orders->statusWrites;
    auto res = service.HandlePaymentWebhook(ctx, PaymentProvider::Stripe, {"p", id, "approved", 0, 0, 0}, 10000);
    ASSERT_TRUE(res.ok()) << res.error().message;
    EXPECT_EQ(orders->orders[id].Status, c.final);
    EXPECT_EQ(orders->statusWrites, writes);
  }

  // A status that keeps changing under the settlement ends in a failure the provider retries.
  const Uuid id = order(10000);
  orders->beforeWrite = [](domain::Order& o) {
    o.Status = o.Status == domain::kStatusPending ? "Aguardando" : domain::kStatusPending;
  };
  auto res = service.HandlePaymentWebhook(ctx, PaymentProvider::Stripe, {"p", id, "approved", 0, 0, 0}, 10000);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::Conflict));
}

// A Stripe or Asaas event is settled once; a failed settlement gives its id
// back for the provider's retry.
TEST_F(PaymentServiceTest, AProviderEventIsSettledOnce) {
  const Uuid id = order(10000);
  ProviderPaymentEvent event{"evt_1", {"pi_1", id, "approved", 0, 0, 10000}, 10000};
  ASSERT_TRUE(service.HandleProviderEvent(ctx, PaymentProvider::Stripe, event).ok());
  EXPECT_EQ(orders->orders[id].Status, "Pago");

  // Cancelled afterwards, the same event delivered again answers success and does nothing.
  orders->orders[id].Status = std::string(domain::kStatusPending);
  Status st = service.HandleProviderEvent(ctx, PaymentProvider::Stripe, event);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(orders->orders[id].Status, "Pendente");
  EXPECT_EQ(orders->statusWrites, 1);
  // Event ids are the provider's own: Asaas's evt_1 is another event.
  ASSERT_TRUE(service.HandleProviderEvent(ctx, PaymentProvider::Asaas, event).ok());
  EXPECT_EQ(orders->orders[id].Status, "Pago");

  // A settlement that fails releases the event for the retry.
  const Uuid later = Uuid::v7();
  ProviderPaymentEvent early{"evt_2", {"pi_2", later, "approved", 0, 0, 10000}, 10000};
  st = service.HandleProviderEvent(ctx, PaymentProvider::Stripe, early);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::NoRows));
  domain::Order o;
  o.ID = later;
  o.TotalCents = 10000;
  orders->orders[later] = o;
  ASSERT_TRUE(service.HandleProviderEvent(ctx, PaymentProvider::Stripe, early).ok());
  EXPECT_EQ(orders->orders[later].Status, "Pago");

  // A refused settlement (an amount too small) is settled too: it is not retried into acting.
  const Uuid shortPaid = order(10000);
  ProviderPaymentEvent small{"evt_3", {"pi_3", shortPaid, "approved", 0, 0, 1}, 1};
  ASSERT_TRUE(service.HandleProviderEvent(ctx, PaymentProvider::Asaas, small).ok());
  small.PaidCents = 10000;
  ASSERT_TRUE(service.HandleProviderEvent(ctx, PaymentProvider::Asaas, small).ok());
  EXPECT_EQ(orders->orders[shortPaid].Status, "Pendente");

  // Without an event id there is nothing to settle once.
  st = service.HandleProviderEvent(ctx, PaymentProvider::Asaas, {"", {"p", shortPaid, "approved", 0, 0, 0}, 10000});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  EXPECT_EQ(st.error().message, "missing event id");
  EXPECT_EQ(orders->orders[shortPaid].Status, "Pendente");
}

// Every notification is reported once, with what became of it.
TEST_F(PaymentServiceTest, EachNotificationIsReportedOnceWithItsOutcome) {
  using P = PaymentProvider;
  using O = PaymentOutcome;
  const Uuid id = order(10000);
  const Uuid shortPaid = order(10000);

  // Mercado Pago: a bad signature, another payment than the signed one, a
  // settlement, the same request again.
  EXPECT_FALSE(service.VerifyMercadoPago({"ts=1,v1=00", "req-x", "pay-1"}).ok());
  const MercadoPagoNotice notice = signedNotice("pay-1", "req-1");
  EXPECT_FALSE(mercadoPago(notice, {"pay-2", id, "approved", 0, 0, 10000}).ok());
  EXPECT_TRUE(mercadoPago(notice, {"pay-1", id, "approved", 0, 0, 10000}).ok());
  EXPECT_FALSE(mercadoPago(notice, {"pay-1", id, "approved", 0, 0, 10000}).ok());
  // A status that pays nothing changes nothing.
  EXPECT_TRUE(mercadoPago(signedNotice("pay-3", "req-3"), {"pay-3", shortPaid, "pending", 0, 0, 0}).ok());

  // Stripe (no secret set) and Asaas events.
  EXPECT_FALSE(service.VerifyStripe("t=1,v1=00", "{}").ok());
  EXPECT_FALSE(service.VerifyAsaas("token").ok());
  const Uuid other = order(500);
  EXPECT_TRUE(service.HandleProviderEvent(ctx, P::Stripe, {"evt_1", {"pi_1", other, "paid", 0, 0, 500}, 500}).ok());
  EXPECT_TRUE(service.HandleProviderEvent(ctx, P::Stripe, {"evt_1", {"pi_1", other, "paid", 0, 0, 500}, 500}).ok());
  EXPECT_FALSE(
      service.HandleProviderEvent(ctx, P::Stripe, {"evt_2", {"pi_2", Uuid::v7(), "paid", 0, 0, 500}, 500}).ok());
  EXPECT_TRUE(service.HandleProviderEvent(ctx, P::Asaas, {"evt_3", {"p3", shortPaid, "paid", 0, 0, 1}, 1}).ok());
  EXPECT_FALSE(service.HandleProviderEvent(ctx, P::Asaas, {"", {"p4", shortPaid, "paid", 0, 0, 1}, 1}).ok());

  const std::map<std::pair<P, O>, int> want = {
      {{P::MercadoPago, O::Refused}, 3}, {{P::MercadoPago, O::Settled}, 1}, {{P::MercadoPago, O::Duplicate}, 1},
      {{P::Stripe, O::Refused}, 1},      {{P::Stripe, O::Settled}, 1},      {{P::Stripe, O::Duplicate}, 1},
      {{P::Stripe, O::Failed}, 1},       {{P::Asaas, O::Refused}, 2},       {{P::Asaas, O::Failed}, 1},
  };
  EXPECT_EQ(outcomes->payments, want);
}

}  // namespace
}  // namespace kestrova::usecase
