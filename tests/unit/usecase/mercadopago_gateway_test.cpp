// The Mercado Pago payment link: commission split, link form, cancelled requests.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "payments/mercadopago.h"

namespace kestrova::payments {
namespace {

// The largest int64, used by the cases whose split leaves the int64 range.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Fee is total × pct / 100, truncated toward zero, and the seller receives total − fee. For
// example, 12345 × 2.5 / 100 = 308.625 gives a fee of 308 and 12037 to the seller. −308.625 gives
// −308. At 300 % the fee is held at kMax, leaving 0; at −300 % it is held at the minimum, and the
// remainder at kMax.
TEST(MercadoPagoGateway, SplitsTheCommissionOffTruncated) {
  struct Case {
    std::int64_t total;
    double pct;
    std::int64_t fee, seller;
  } cases[] = {
      {10000, 2.5, 250, 9750},
      {12345, 2.5, 308, 12037},  // 308.625
      {10000, 0, 0, 10000},
      {0, 2.5, 0, 0},
      {-12345, 2.5, -308, -12037},  // toward zero
      // Beyond the int64 range the fee and the remainder stay at its bounds.
      {kMax, 300, kMax, 0},
      {kMax, -300, std::numeric_limits<std::int64_t>::min(), kMax},
  };
  const auto id = Uuid::parse("0190a0b0-0000-7000-8000-00000000abcd").value();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " at " + std::to_string(c.pct));
    // A new gateway for each case, because the percentage is fixed when the gateway is built.
    MercadoPagoGateway gw("https://mp.example/", c.pct);
    domain::Order order;
    order.ID = id;
    order.TotalCents = c.total;
    auto p = gw.CreatePreference(Context(), order);
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->MarketplaceFee, c.fee);
    EXPECT_EQ(p->SellerReceivable, c.seller);
    EXPECT_EQ(p->CommissionPct, c.pct);
    EXPECT_EQ(p->OrderID, id);
    EXPECT_EQ(p->Gateway, "mercadopago");
    // The base URL exactly as configured: a trailing slash doubles.
    EXPECT_EQ(p->PaymentURL, "https://mp.example//checkout/v1/redirect?order_id=0190a0b0-0000-7000-8000-00000000abcd");
  }
}

// Both a cancelled context and one past its deadline give an error instead of a preference, each
// with its own message.
TEST(MercadoPagoGateway, ACancelledOrExpiredRequestGetsNoPreference) {
  MercadoPagoGateway gw("https://mp.example", 2.5);
  Context cancelled;
  cancelled.cancel();
  auto p = gw.CreatePreference(cancelled, domain::Order{});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, "context canceled");

  // The deadline lies one second in the past, so the context is already expired when the call is
  // made.
  const Context expired = Context().withDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  p = gw.CreatePreference(expired, domain::Order{});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, "context deadline exceeded");
}

}  // namespace
}  // namespace kestrova::payments
