// Provider event bodies as the notification endpoints read them, and the
// settlement each asks for.
#include <gtest/gtest.h>

#include "http/handler/dto.h"
#include "http/handler/payment_requests.h"

namespace kestrova::http::handler {
namespace {

// A UUID-shaped order reference, the form the settlement code turns into an OrderID.
constexpr const char* kOrder = "0190f1a4-7a3c-7c2e-9d5e-1a2b3c4d5e6f";

// The event name and the numeric value are spliced in unquoted, so a value such as "1e300" reaches
// the decoder as a JSON number literal. Unknown keys such as the split entries are allowed. A
// failed decode is reported, but the partly filled payload is still returned.
asaasWebhookPayload asaas(const std::string& event, const std::string& value) {
  asaasWebhookPayload p;
  const std::string body = R"({"id":"evt_1","event":")" + event + R"(","dateCreated":"2024-06-01 10:00:00",)" +
                           R"("payment":{"object":"payment","id":"pay_9","externalReference":")" + kOrder +
                           R"(","status":"CONFIRMED","netValue":97.33,"value":)" + value +
                           R"(,"split":[{"walletId":"w1","fixedValue":2.5,"status":"PENDING"}]}})";
  Status st = json::decode(body, p, /*allowUnknownKeys=*/true);
  EXPECT_TRUE(st.ok()) << st.error().message;
  return p;
}

// The value is scaled to cents in floating point and then truncated. For example, 0.29 becomes
// 28.999999999999996, giving 28; -0.015 becomes -1.5, giving -1; 1e300 is beyond int64 and is
// expected to clamp to INT64_MAX.
TEST(PaymentRequests, AsaasValueBecomesCentsTruncatedTowardZero) {
  struct Case {
    const char* value;
    std::int64_t cents;
  } cases[] = {
      {"100.5", 10050}, {"100", 10000}, {"0.29", 28},  // 28.999999999999996
      {"19.99", 1998},  // 1998.9999999999998
      {"-0.015", -1},   {"1e300", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto event = asaasSettlement(asaas("PAYMENT_CONFIRMED", c.value));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->TotalPaidAmount, c.cents);
    EXPECT_EQ(event->OrderID.str(), kOrder);
    EXPECT_EQ(event->PaymentID, "pay_9");
    EXPECT_EQ(event->Status, "approved");
    // Fee and seller amount stay zero for this provider, even though the body carries netValue and
    // a split.
    EXPECT_EQ(event->MarketplaceFee, 0);
    EXPECT_EQ(event->SellerAmount, 0);
  }
  // Of the names tried, only the upper-case confirmed and received events settle; the match is
  // case-sensitive.
  EXPECT_TRUE(asaasSettlement(asaas("PAYMENT_RECEIVED", "1")));
  EXPECT_FALSE(asaasSettlement(asaas("PAYMENT_OVERDUE", "1")));
  EXPECT_FALSE(asaasSettlement(asaas("payment_confirmed", "1")));
}

TEST(PaymentRequests, StripeSucceededIntentSettlesWithItsAmounts) {
  stripeWebhookPayload p;
  const std::string body = std::string(R"({"id":"evt_1","object":"event","created":1700000000,)") +
                           R"("type":"payment_intent.succeeded","data":{"object":{"id":"pi_1","object":"payment_intent",)" +
                           R"("metadata":{"order_id":")" + kOrder + R"("},"status":"succeeded","amount":10000,)" +
                           R"("amount_received":10000,"application_fee_amount":250,"transfer_data":{"amount":9750,)" +
                           R"("destination":"acct_1"}}},"livemode":false})";
  Status st = json::decode(body, p, true);
  ASSERT_TRUE(st.ok()) << st.error().message;
  auto event = stripeSettlement(p);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->PaymentID, "pi_1");
  EXPECT_EQ(event->OrderID.str(), kOrder);
  EXPECT_EQ(event->Status, "approved");
  EXPECT_EQ(event->MarketplaceFee, 250);
  EXPECT_EQ(event->SellerAmount, 9750);
  EXPECT_EQ(event->TotalPaidAmount, 10000);

  // An order reference that is no UUID names no order.
  p.Data.Object.Metadata.OrderID = "order-7";
  // A non-UUID reference still yields a settlement, carrying a nil OrderID rather than none.
  EXPECT_TRUE(stripeSettlement(p)->OrderID.isNil());
  // The failed intent type yields no settlement.
  p.Type = "payment_intent.payment_failed";
  EXPECT_FALSE(stripeSettlement(p));
}

}  // namespace
}  // namespace kestrova::http::handler
