// Reviews, ratings and the dashboards' figures against a real database.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/seed.h"
#include "postgres/reviews.h"

namespace kestrova::postgres::testing {
namespace {

using kestrova::testing::Seed;
// Parses a fixed RFC 3339 instant for the window tests below.
Timestamp at(const char* rfc3339) { return Timestamp::parseRFC3339(rfc3339).value(); }

// Every test opens the "reviews" database through StoreTest and creates a fresh seller and buyer
// company before building the store.
class ReviewStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("reviews");
    store = std::make_unique<PgReviewStore>(db);
    seller = company("seller");
    buyer = company("buyer");
  }

  // Rows are written with plain SQL so that every time and status is the test's.
  static Uuid id(const std::string& text) { return *Uuid::parse(text); }

  // createdAt defaults to "now"; the admin dashboard test passes exact instants instead.
  Uuid company(const std::string& name, const std::string& createdAt = "now") {
    return id(Seed(url).company({.name = name, .license = "L", .createdAt = createdAt}));
  }

  // Expiry, batch and catalogue texts are fixed. updatedAt lets a test give two products a known
  // order of change.
  Uuid product(const Uuid& sellerId, const std::string& name, std::int64_t stock, std::int64_t priceCents = 100,
               const std::optional<std::string>& updatedAt = std::nullopt) {
    return id(Seed(url).product({.seller = sellerId.str(),
                                 .name = name,
                                 .description = "about " + name,
                                 .batch = "B1",
                                 .expiresAt = "2030-01-31",
                                 .priceCents = priceCents,
                                 .stock = stock,
                                 .eanCode = "789",
                                 .manufacturer = "Lab",
                                 .category = "med",
                                 .subcategory = "sub",
                                 .observations = "obs",
                                 .updatedAt = updatedAt}));
  }

  // One order line; its unit price is independent of the product's own price.
  struct Line {
    Uuid product;
    std::int64_t quantity;
    std::int64_t unitCents;
  };

  // Every order is placed by the fixture's buyer, and each line is seeded with batch B1.
  Uuid order(const Uuid& sellerId, const std::string& status, std::int64_t totalCents,
             const std::vector<Line>& lines = {}, const std::string& createdAt = "now") {
    std::vector<kestrova::testing::OrderLine> items;
    for (const Line& l : lines) {
      items.push_back({.product = l.product.str(),
                       .quantity = l.quantity,
                       .unitCents = l.unitCents,
                       .batch = "B1",
                       .expiresAt = "2030-01-31"});
    }
    return id(Seed(url).order({.buyer = buyer.str(),
                               .seller = sellerId.str(),
                               .status = status,
                               .totalCents = totalCents,
                               .createdAt = createdAt,
                               .lines = items}));
  }

  // Builds a review with a new v7 id from the fixture's buyer; CreatedAt is left for the store to
  // set.
  domain::Review review(const Uuid& orderId, const Uuid& sellerId, int rating, std::string comment = "") {
    domain::Review r;
    r.ID = Uuid::v7();
    r.OrderID = orderId;
    r.BuyerID = buyer;
    r.SellerID = sellerId;
    r.Rating = rating;
    r.Comment = std::move(comment);
    return r;
  }

  std::unique_ptr<PgReviewStore> store;
  Uuid seller;
  Uuid buyer;
};

// Only the exact statuses "Pago", "Entregue" and "Faturado" count, so lower-case "pago" does not.
// Other sellers' orders are excluded too. 1000 + 2500 gives 3500 from 2 orders, and after the
// "Faturado" 500 the figures are 4000 from 3.
TEST_F(ReviewStoreTest, SalesCountOnlyPaidInvoicedAndDeliveredOrders) {
  order(seller, "Pago", 1000);
  order(seller, "Entregue", 2500);
  order(seller, "Pendente", 4000);
  order(company("other seller"), "Pago", 7000);

  auto d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->SellerID, seller);
  EXPECT_EQ(d->TotalSalesCents, 3500);
  EXPECT_EQ(d->OrdersCount, 2);

  order(seller, "Faturado", 500);
  for (const char* other : {"Enviado", "Concluído", "Cancelado", "pago"}) order(seller, other, 100000);
  d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->TotalSalesCents, 4000);
  EXPECT_EQ(d->OrdersCount, 3);
}

// With no sale and every product above the threshold, both lists are absent rather than empty.
TEST_F(ReviewStoreTest, ASellerWithoutSalesHasZeroFiguresAndAbsentLists) {
  const Uuid p = product(seller, "Dipirona", 50);
  order(seller, "Pendente", 4000, {{p, 3, 100}});

  auto d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->SellerID, seller);
  EXPECT_EQ(d->TotalSalesCents, 0);
  EXPECT_EQ(d->OrdersCount, 0);
  EXPECT_FALSE(d->TopProducts.has_value());
  EXPECT_FALSE(d->LowStockAlerts.has_value());
}

TEST_F(ReviewStoreTest, TopFiveProductsByQuantityWithRevenueFromLinePrices) {
  // Seven products sold; quantities summed over orders; the product's current
  // price (999) is not the price of the lines.
  std::vector<Uuid> p;
  for (int i = 0; i < 7; ++i) p.push_back(product(seller, "P" + std::to_string(i), 50, 999));
  order(seller, "Pago", 1, {{p[0], 1, 100}, {p[1], 2, 100}, {p[2], 3, 100}});
  order(seller, "Entregue", 1, {{p[3], 4, 100}, {p[4], 5, 100}, {p[5], 6, 100}, {p[6], 7, 100}});
  order(seller, "Faturado", 1, {{p[0], 9, 50}});            // p0: 10 sold, revenue 100 + 450
  order(seller, "Cancelado", 1, {{p[1], 1000, 100}});      // not a sale
  order(company("other seller"), "Pago", 1, {{p[2], 1000, 100}});  // another seller's order

  // Quantities are summed per product over sale orders only. p0 has 1 + 9 = 10 and tops the list.
  // p1 (2) and p2 (3) stay outside the top five, since the cancelled order and the other seller's
  // order add nothing.
  auto d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  ASSERT_TRUE(d->TopProducts.has_value());
  struct Want {
    Uuid id;
    const char* name;
    std::int64_t quantity;
    std::int64_t revenue;
  } want[] = {{p[0], "P0", 10, 550}, {p[6], "P6", 7, 700}, {p[5], "P5", 6, 600}, {p[4], "P4", 5, 500},
              {p[3], "P3", 4, 400}};
  // Revenue is quantity times line price: p0 gives 1·100 + 9·50 = 550, while the product price of
  // 999 is never used.
  ASSERT_EQ(d->TopProducts->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const domain::TopProduct& got = (*d->TopProducts)[i];
    EXPECT_EQ(got.ProductID, want[i].id) << i;
    EXPECT_EQ(got.Name, want[i].name) << i;
    EXPECT_EQ(got.TotalQuantity, want[i].quantity) << i;
    EXPECT_EQ(got.RevenueCents, want[i].revenue) << i;
  }
}

// Sums past the int64 range are held at its bound, never an error: a line
// whose own amount passes it, a product sold beyond it, and sales totals.
TEST_F(ReviewStoreTest, FiguresPastTheRangeAreHeldAtTheBound) {
  // Three times 2^62 passes the int64 range for Dear's revenue. Many's kMax·2 revenue and kMax + 1
  // quantity pass it too. The sales total 2^62 + 2^62 + 5 is above kMax as well.
  constexpr std::int64_t k2to62 = std::int64_t{1} << 62;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Uuid dear = product(seller, "Dear", 50, k2to62), many = product(seller, "Many", 50, 1);
  order(seller, "Pago", k2to62, {{dear, 3, k2to62}});
  order(seller, "Entregue", k2to62, {{many, kMax, 2}});
  order(seller, "Faturado", 5, {{many, 1, 5}});

  auto d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->TotalSalesCents, kMax);
  EXPECT_EQ(d->OrdersCount, 3);
  ASSERT_TRUE(d->TopProducts.has_value());
  ASSERT_EQ(d->TopProducts->size(), 2u);
  EXPECT_EQ((*d->TopProducts)[0].ProductID, many);  // ranked by the exact quantity
  EXPECT_EQ((*d->TopProducts)[0].TotalQuantity, kMax);
  EXPECT_EQ((*d->TopProducts)[0].RevenueCents, kMax);
  // Dear's quantity is an exact 3, while its revenue is held at the bound.
  EXPECT_EQ((*d->TopProducts)[1].TotalQuantity, 3);
  EXPECT_EQ((*d->TopProducts)[1].RevenueCents, kMax);

  // The admin GMV over the same orders is held at kMax as well.
  auto a = store->AdminDashboard(ctx, Timestamp::nowUTC());
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->GMVCents, kMax);

  // Within the range the figures are exact.
  exec("DELETE FROM order_items; DELETE FROM orders");
  // These sums stay in range. 1 + (kMax - 1) reaches exactly kMax, and the line revenues (kMax -
  // 2) + 1 sum to kMax - 1.
  order(seller, "Pago", kMax - 1, {{dear, 1, kMax - 2}, {many, 1, 1}});
  order(seller, "Pago", 1);
  d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->TotalSalesCents, kMax);
  ASSERT_TRUE(d->TopProducts.has_value());
  EXPECT_EQ((*d->TopProducts)[0].RevenueCents + (*d->TopProducts)[1].RevenueCents, kMax - 1);
}

// Stock of 10 is included and 11 is not. The order is lowest stock first, ties by most recent
// update, and another seller's products are left out.
TEST_F(ReviewStoreTest, LowStockAlertsAtTenOrLessLowestFirstThenMostRecentlyChanged) {
  product(seller, "eleven", 11);
  const Uuid ten = product(seller, "ten", 10);
  const Uuid zero = product(seller, "zero", 0);
  const Uuid fiveOld = product(seller, "five old", 5, 100, Seed(url).ago("2 days"));
  const Uuid fiveNew = product(seller, "five new", 5, 100, Seed(url).ago("1 day"));
  product(company("other seller"), "other", 1);

  auto d = store->SellerDashboard(ctx, seller);
  ASSERT_TRUE(d.ok()) << d.error().message;
  ASSERT_TRUE(d->LowStockAlerts.has_value());
  std::vector<Uuid> ids;
  for (const auto& p : *d->LowStockAlerts) ids.push_back(p.ID);
  EXPECT_EQ(ids, (std::vector<Uuid>{zero, fiveNew, fiveOld, ten}));

  // The alert rows carry the base product fields read from the database, for example CreatedAt.
  const domain::Product& first = d->LowStockAlerts->front();
  EXPECT_EQ(first.SellerID, seller);
  EXPECT_EQ(first.Name, "zero");
  EXPECT_EQ(first.Description, "about zero");
  EXPECT_EQ(first.Batch, "B1");
  EXPECT_EQ(first.ExpiresAt.rfc3339(), "2030-01-31T00:00:00Z");
  EXPECT_EQ(first.PriceCents, 100);
  EXPECT_EQ(first.Stock, 0);
  EXPECT_FALSE(first.CreatedAt.isZero());
  // The catalogue texts are not read.
  EXPECT_EQ(first.EANCode, "");
  EXPECT_EQ(first.Manufacturer, "");
  EXPECT_EQ(first.Category, "");
  EXPECT_EQ(first.Subcategory, "");
  EXPECT_EQ(first.Observations, "");
}

// The average is not rounded: 5 + 4 + 4 over 3 reviews. A company with no reviews, or an unknown
// id, gets zeros with its own id echoed.
TEST_F(ReviewStoreTest, CompanyRatingAveragesUnroundedAndIsZeroWithoutReviews) {
  for (int rating : {5, 4, 4}) {
    domain::Review r = review(order(seller, "Entregue", 100), seller, rating);
    ASSERT_TRUE(store->CreateReview(ctx, r).ok());
  }
  auto rating = store->GetCompanyRating(ctx, seller);
  ASSERT_TRUE(rating.ok()) << rating.error().message;
  EXPECT_EQ(rating->CompanyID, seller);
  EXPECT_EQ(rating->AverageScore, 13.0 / 3.0);  // 4.333333333333333
  EXPECT_EQ(rating->TotalReviews, 3);

  for (const Uuid& none : {buyer, Uuid::v7()}) {
    auto empty = store->GetCompanyRating(ctx, none);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_EQ(empty->CompanyID, none);
    EXPECT_EQ(empty->AverageScore, 0);
    EXPECT_EQ(empty->TotalReviews, 0);
  }
}

// CreateReview sets CreatedAt on the passed review, in UTC and no earlier than the call. A second
// review of the same order fails on the unique constraint, in the databaseError form.
TEST_F(ReviewStoreTest, AReviewIsStoredOncePerOrderWithARatingFromOneToFive) {
  const Uuid o = order(seller, "Entregue", 100);
  domain::Review r = review(o, seller, 5, "Entrega rápida");
  const Timestamp before = Timestamp::nowUTC();
  ASSERT_TRUE(store->CreateReview(ctx, r).ok());
  EXPECT_FALSE(r.CreatedAt < before);
  EXPECT_EQ(r.CreatedAt.offsetSeconds, 0);
  EXPECT_EQ(scalar("SELECT rating || ' ' || comment FROM reviews WHERE id = '" + r.ID.str() + "'"), "5 Entrega rápida");

  domain::Review again = review(o, seller, 4);
  Status st = store->CreateReview(ctx, again);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message,
            "ERROR: duplicate key value violates unique constraint \"reviews_order_id_key\" (SQLSTATE 23505)");

  // Ratings 0 and 6 are refused by the check constraint, so only the first review remains.
  for (int rating : {0, 6}) {
    domain::Review bad = review(order(seller, "Entregue", 100), seller, rating);
    Status refused = store->CreateReview(ctx, bad);
    ASSERT_FALSE(refused.ok()) << rating;
    EXPECT_NE(refused.error().message.find("reviews_rating_check"), std::string::npos) << refused.error().message;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews"), "1");
}

// Even i gives the seller 12 reviews and odd i gives the other seller 11. created_at is set to now
// minus (100 - i) minutes, so a higher i is newer and `all` is built newest first.
TEST_F(ReviewStoreTest, ListReviewsPagesNewestFirstForOneSellerOrAll) {
  const Uuid other = company("other seller");
  std::vector<Uuid> all;  // newest first
  for (int i = 0; i < 23; ++i) {
    const Uuid sellerId = i % 2 ? other : seller;
    domain::Review r = review(order(sellerId, "Entregue", 100), sellerId, 1 + i % 5, "c" + std::to_string(i));
    ASSERT_TRUE(store->CreateReview(ctx, r).ok());
    exec("UPDATE reviews SET created_at = now() - interval '" + std::to_string(100 - i) + " minutes' WHERE id = '" +
         r.ID.str() + "'");
    all.insert(all.begin(), r.ID);
  }
  // A review stored without a comment reads as an empty one.
  exec("UPDATE reviews SET comment = NULL WHERE id = '" + all.front().str() + "'");

  auto ids = [](const usecase::ListResult<domain::Review>& page) {
    std::vector<Uuid> out;
    for (const auto& r : *page.items) out.push_back(r.ID);
    return out;
  };

  // The newest is i = 22, so its rating is 1 + 22 % 5 = 3, and its NULL comment reads as "".
  auto first = store->ListReviews(ctx, domain::ReviewFilter{});  // limit 0: 20
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->total, 23);
  ASSERT_TRUE(first->items.has_value());
  EXPECT_EQ(ids(*first), std::vector<Uuid>(all.begin(), all.begin() + 20));
  const domain::Review& newest = first->items->front();
  EXPECT_EQ(newest.Comment, "");
  EXPECT_EQ(newest.BuyerID, buyer);
  EXPECT_EQ(newest.Rating, 3);

  // Of the seller's 12 reviews, offset 10 with limit 5 leaves only the last 2, while total still
  // counts all 12.
  domain::ReviewFilter mine;
  mine.SellerID = seller;
  mine.Limit = 5;
  mine.Offset = 10;
  auto page = store->ListReviews(ctx, mine);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->total, 12);
  std::vector<Uuid> sellers;
  // all[i] holds the review for 22 - i, which is the seller's when that number is even.
  for (std::size_t i = 0; i < all.size(); ++i)
    if ((22 - i) % 2 == 0) sellers.push_back(all[i]);
  EXPECT_EQ(ids(*page), std::vector<Uuid>(sellers.begin() + 10, sellers.end()));

  // The buyer has no reviews, so total is 0 and items is absent rather than an empty list.
  mine.SellerID = buyer;
  auto none = store->ListReviews(ctx, mine);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_EQ(none->total, 0);
  EXPECT_FALSE(none->items.has_value());
}

// GMV sums every sale order regardless of age, including the two-year-old one: 1000 + 2500 + 300 =
// 3800, with "Pendente" excluded. Moving seller and buyer to 2020 keeps them out of the
// new-company count.
TEST_F(ReviewStoreTest, AdminDashboardSumsAllSalesAndCountsCompaniesFromTheWindowStart) {
  exec("DELETE FROM companies WHERE id NOT IN ('" + seller.str() + "', '" + buyer.str() + "')");
  exec("UPDATE companies SET created_at = '2020-01-01T00:00:00Z'");
  order(seller, "Pago", 1000, {}, Seed(url).ago("2 years"));
  order(seller, "Entregue", 2500);
  order(seller, "Faturado", 300);
  order(seller, "Pendente", 4000);

  // A window start between two microseconds: the column keeps microseconds,
  // so a company at the microsecond before it is outside, the next inside.
  const Timestamp start = at("2026-03-01T10:00:00.123456789+01:00");
  // Against .123456789, the .123456 company is before the start and .123457 is after it, so "at
  // the start" and "later" make 2.
  company("one second before", "2026-03-01T09:59:59.123456+01:00");
  company("just before", "2026-03-01T10:00:00.123456+01:00");
  company("at the start", "2026-03-01T10:00:00.123457+01:00");
  company("later", "2026-03-20T00:00:00Z");

  auto d = store->AdminDashboard(ctx, start);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->GMVCents, 3800);
  EXPECT_EQ(d->NewCompanies, 2);
  // The window start comes back exactly as passed, with its nanoseconds and +01:00 offset.
  EXPECT_EQ(d->WindowStartAt.rfc3339(), "2026-03-01T10:00:00.123456789+01:00");

  // 09:00Z is the same instant as 10:00+01:00. The bound is inclusive, so this company counts, as
  // do "just before", "at the start" and "later": 4 in all.
  company("exactly at a whole start", "2026-03-01T09:00:00Z");
  d = store->AdminDashboard(ctx, at("2026-03-01T10:00:00+01:00"));
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->NewCompanies, 4);
}

}  // namespace
}  // namespace kestrova::postgres::testing
