// The payment operations of the business service against an in-memory order
// store: the commission split of notifications, the status they set, and the
// binding and single use of Mercado Pago notifications.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "payments/mercadopago.h"
#include "payments/webhooks.h"
#include "platform/crypto.h"
#include "support/order_store_stub.h"
#include "usecase/payments.h"

namespace kestrova::usecase {
namespace {

// Orders by id; the status writes are recorded. Other operations are never reached.
class MemoryOrders : public testing::OrderStoreStub {
 public:
  std::map<Uuid, domain::Order> orders;
  int statusWrites = 0;

  Result<domain::Order> GetOrder(const Context&, const Uuid& id) override {
    auto it = orders.find(id);
    if (it == orders.end()) return Error("sql: no rows in result set", ErrorKind::NoRows);
    return it->second;
  }
  Status UpdateOrderStatus(const Context&, const Uuid& id, const domain::OrderStatus& status) override {
    auto it = orders.find(id);
    if (it == orders.end()) return Error("order not found", ErrorKind::NoRows);
    ++statusWrites;
    it->second.Status = status;
    return {};
  }
};

// Request ids without expiry: enough for single use within one test.
class MemoryReplay : public WebhookReplayStore {
 public:
  std::set<std::string> ids;
  Result<bool> ClaimRequestID(const Context&, const std::string& id, const Timestamp&, const Timestamp&) override {
    return ids.insert(id).second;
  }
  Status ReleaseRequestID(const Context&, const std::string& id) override {
    ids.erase(id);
    return {};
  }
};

constexpr const char* kSecret = "mp-secret";

class PaymentServiceTest : public ::testing::Test {
 protected:
  PaymentServiceTest()
      : orders(std::make_shared<MemoryOrders>()),
        replay(std::make_shared<MemoryReplay>()),
        service(orders, std::make_shared<payments::MercadoPagoGateway>("https://mp.example", 2.5),
                std::make_shared<payments::ProviderWebhookVerifier>(payments::WebhookSecrets{kSecret, "", ""}),
                replay, 2.5) {}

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

  std::shared_ptr<MemoryOrders> orders;
  std::shared_ptr<MemoryReplay> replay;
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
    auto res = service.HandlePaymentWebhook(ctx, e);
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
  auto res = service.HandlePaymentWebhook(ctx, {"pay-1", Uuid::v7(), "approved", 0, 0, 0});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::NoRows));
  EXPECT_EQ(orders->statusWrites, 0);
}

TEST_F(PaymentServiceTest, AMercadoPagoNoticeActsOnlyForItsOwnPaymentAndOnlyOnce) {
  const Uuid id = order(10000, domain::kStatusCancelled);
  const MercadoPagoNotice notice = signedNotice("pay-1", "req-1");

  // Another payment in the body than the one signed: refused, nothing changes.
  auto res = service.HandleMercadoPagoWebhook(ctx, notice, {"pay-2", id, "approved", 0, 0, 0});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::Unauthorized)) << res.error().message;
  EXPECT_EQ(orders->statusWrites, 0);
  EXPECT_TRUE(replay->ids.empty());

  // Payment ids compare after the same lower-casing as the signed data.id.
  res = service.HandleMercadoPagoWebhook(ctx, notice, {"PAY1", id, "approved", 0, 0, 0});
  EXPECT_FALSE(res.ok());
  const MercadoPagoNotice upper = signedNotice("abc123", "req-u");
  res = service.HandleMercadoPagoWebhook(ctx, {upper.Signature, upper.RequestID, "ABC123"},
                                         {"AbC123", id, "pending", 0, 0, 0});
  EXPECT_TRUE(res.ok()) << res.error().message;

  res = service.HandleMercadoPagoWebhook(ctx, notice, {"pay-1", id, "approved", 0, 0, 0});
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(orders->orders[id].Status, "Pago");

  // The same request again, even with another body: refused.
  orders->orders[id].Status = std::string(domain::kStatusCancelled);
  res = service.HandleMercadoPagoWebhook(ctx, notice, {"pay-1", id, "paid", 1, 1, 1});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::Unauthorized));
  EXPECT_EQ(orders->orders[id].Status, "Cancelado");
}

TEST_F(PaymentServiceTest, AMercadoPagoNoticeThatCouldNotBeSettledCanBeRetried) {
  const Uuid id = Uuid::v7();
  const MercadoPagoNotice notice = signedNotice("pay-1", "req-1");
  auto res = service.HandleMercadoPagoWebhook(ctx, notice, {"pay-1", id, "approved", 0, 0, 0});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(ErrorKind::NoRows));
  EXPECT_TRUE(replay->ids.empty());

  // The order arrives; the provider's retry of the same request settles it.
  domain::Order o;
  o.ID = id;
  o.TotalCents = 100;
  orders->orders[id] = o;
  res = service.HandleMercadoPagoWebhook(ctx, notice, {"pay-1", id, "approved", 0, 0, 0});
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(orders->orders[id].Status, "Pago");
}

}  // namespace
}  // namespace kestrova::usecase
