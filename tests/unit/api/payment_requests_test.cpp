// Provider event bodies as the notification endpoints read them, and the
// settlement each asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "api/dto.h"
#include "api/payment_requests.h"
#include "domain/money.h"

namespace kestrova::api {
namespace {

// Order reference put into each payload's externalReference or metadata and checked back through
// OrderID.str().
constexpr const char* kOrder = "0190f1a4-7a3c-7c2e-9d5e-1a2b3c4d5e6f";

// Builds a full event body with the given event name and value spliced in, then decodes it while
// allowing keys that the payload type does not describe. A failed decode is reported, but the
// payload is still returned.
asaasWebhookPayload asaas(const std::string& event, const std::string& value) {
  asaasWebhookPayload p;
  const std::string body = R"({"id":"evt_1","event":")" + event + R"(","dateCreated":"2024-06-01 10:00:00",)" +
                           R"("payment":{"object":"payment","id":"pay_9","externalReference":")" + kOrder +
                           R"(","status":"CONFIRMED","netValue":97.33,"value":)" + value +
                           R"(,"split":[{"walletId":"w1","fixedValue":2.5,"status":"PENDING"}]}})";
  Status st = json::decode(body, p, FieldSet::Current, /*allowUnknownKeys=*/true);
  EXPECT_TRUE(st.ok()) << st.error().message;
  return p;
}

// The reported total is truncated toward zero; whether it pays the order is
// judged on the value rounded to the nearest cent, and a value that is no
// amount of cents pays nothing.
TEST(PaymentRequests, AsaasValueBecomesCentsTruncatedAndPaidRounded) {
  // cents is the expected TotalPaidAmount, truncated toward zero; paid is the expected PaidCents,
  // the nearest cent, or nullopt when no int64 cent amount exists.
  struct Case {
    const char* value;
    std::int64_t cents;
    std::optional<std::int64_t> paid;
  } cases[] = {
      {"100.5", 10050, 10050}, {"100", 10000, 10000},
      {"0.29", 28, 29},      // 28.999999999999996
      {"19.99", 1998, 1999},  // 1998.9999999999998
      {"100.10", 10010, 10010},
      {"-0.015", -1, -2},     {"0.005", 0, 1},
      {"1e300", INT64_MAX, std::nullopt},
      {"-1e300", INT64_MIN, std::nullopt},
      {"92233720368547758.07", INT64_MAX, std::nullopt},  // 2^63 cents once in binary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // For "0.29", times 100 gives 28.999999999999996, so truncation gives 28 while rounding gives
    // 29. "0.005" truncates to 0 but pays 1, and "1e300" saturates TotalPaidAmount at INT64_MAX
    // while leaving PaidCents empty.
    auto event = asaasSettlement(asaas("PAYMENT_CONFIRMED", c.value));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->EventID, "evt_1");
    EXPECT_EQ(event->PaidCents, c.paid);
    EXPECT_EQ(event->Payment.TotalPaidAmount, c.cents);
    EXPECT_EQ(event->Payment.OrderID.str(), kOrder);
    EXPECT_EQ(event->Payment.PaymentID, "pay_9");
    EXPECT_EQ(event->Payment.Status, "approved");
    // Both stay 0 even though the body carries a split fixedValue and a netValue, so neither feeds
    // these fields.
    EXPECT_EQ(event->Payment.MarketplaceFee, 0);
    EXPECT_EQ(event->Payment.SellerAmount, 0);
  }
  // NaN and both infinities have no cent amount at all.
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) EXPECT_EQ(money::roundedCentsOfUnits(v), std::nullopt) << v;
  // PAYMENT_CONFIRMED and PAYMENT_RECEIVED both settle; PAYMENT_OVERDUE and a lower-case spelling
  // of a settling name give no settlement.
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
  Status st = json::decode(body, p, FieldSet::Current, true);
  ASSERT_TRUE(st.ok()) << st.error().message;
  auto event = stripeSettlement(p);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->EventID, "evt_1");
  EXPECT_EQ(event->PaidCents, 10000);
  EXPECT_EQ(event->Payment.PaymentID, "pi_1");
  EXPECT_EQ(event->Payment.OrderID.str(), kOrder);
  EXPECT_EQ(event->Payment.Status, "approved");
  // application_fee_amount becomes MarketplaceFee and transfer_data.amount becomes SellerAmount,
  // while the status reads "approved".
  EXPECT_EQ(event->Payment.MarketplaceFee, 250);
  EXPECT_EQ(event->Payment.SellerAmount, 9750);
  EXPECT_EQ(event->Payment.TotalPaidAmount, 10000);

  // An order reference that is no UUID names no order.
  p.Data.Object.Metadata.OrderID = "order-7";
  // The settlement is still produced; only its OrderID is nil.
  EXPECT_TRUE(stripeSettlement(p)->Payment.OrderID.isNil());
  p.Type = "payment_intent.payment_failed";
  // A payment_failed event gives no settlement.
  EXPECT_FALSE(stripeSettlement(p));
}

}  // namespace
}  // namespace kestrova::api
