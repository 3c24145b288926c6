// End-to-end checks of the review, rating and dashboard endpoints against the
// real api program and PostgreSQL: who reads which reviews and which
// dashboard, the messages and statuses for callers without a company, and
// the JSON forms (null lists, the unrounded average, the window's offset).
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/uuid.h"
#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

// Fixture whose helpers seed companies, orders and reviews straight into the database, so that
// each test builds its own data and reads it back through the api.
class ReviewsApi : public ApiFixture {
 public:
  // A zone without daylight saving, so that the window's offset is known.
  static void SetUpTestSuite() { startApi({{"TZ", "America/Sao_Paulo"}}); }

 protected:
  // Seeds a company and returns its id; createdAt is passed through to the seed, so a test can
  // hand in an interval expression from seed().ago() to place the company inside or outside the
  // dashboard's 30-day window.
  static std::string company(const std::string& createdAt = "now") { return seed().company({.createdAt = createdAt}); }

  // Seeds an order with no lines and returns its id; the 100-cent default total is only asserted
  // on where a test passes its own total.
  static std::string order(const std::string& buyer, const std::string& seller, const std::string& status,
                           std::int64_t totalCents = 100) {
    return seed().order({.buyer = buyer, .seller = seller, .status = status, .totalCents = totalCents});
  }

  // A stored review of a new delivered order; returns its id.
  static std::string review(const std::string& buyer, const std::string& seller, int rating) {
    const std::string id = newId();
    // Writes the row with SQL rather than POST /api/v1/reviews, so read tests do not depend on the
    // create rules; each call also seeds its own delivered order, which keeps the unique order_id
    // constraint satisfied.
    sql("INSERT INTO reviews (id, order_id, buyer_id, seller_id, rating, comment, created_at) VALUES ('" + id +
        "', '" + order(buyer, seller, "Entregue") + "', '" + buyer + "', '" + seller + "', " +
        std::to_string(rating) + ", 'ok', now())");
    return id;
  }


  // Lists the ids in the page's "reviews" array in response order; as_array throws when that key
  // is null, so only call it on pages that hold at least one review.
  static std::vector<std::string> reviewIds(const bj::value& page) {
    std::vector<std::string> out;
    for (const auto& r : page.at("reviews").as_array()) out.emplace_back(r.at("id").as_string());
    return out;
  }
};

TEST_F(ReviewsApi, TheBuyerReviewsADeliveredOrderOnce) {
  const std::string seller = company();
  const std::string buyer = company();
  const std::string delivered = order(buyer, seller, "Entregue");
  const std::string body = R"({"order_id":")" + delivered + R"(","rating":4,"comment":"Entrega r\u00e1pida"})";

  HttpResponse r = http.postJson("/api/v1/reviews", body, auth("Customer", buyer));
  ASSERT_EQ(r.status, 201) << r.body;
  bj::value review = parse(r);
  EXPECT_EQ(review.at("order_id").as_string(), delivered);
  EXPECT_EQ(review.at("buyer_id").as_string(), buyer);
  EXPECT_EQ(review.at("seller_id").as_string(), seller);
  EXPECT_EQ(review.at("rating").as_int64(), 4);
  EXPECT_EQ(review.at("comment").as_string(), "Entrega rápida");
  const std::string id(review.at("id").as_string());
  // Joins seller id and rating in SQL so a single text cell proves the row was stored with the
  // seller taken from the order, e.g. "<seller> 4".
  EXPECT_EQ(*query("SELECT seller_id::text || ' ' || rating FROM reviews WHERE id = '" + id + "'")[0][0],
            seller + " 4");

  // Resending the same body reaches the unique index on order_id; the database's message comes
  // back verbatim with status 400.
  r = http.postJson("/api/v1/reviews", body, auth("Customer", buyer));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r),
            "ERROR: duplicate key value violates unique constraint \"reviews_order_id_key\" (SQLSTATE 23505)");

  // The seller is a fresh company, so its list holds exactly the one review just created.
  r = http.get("/api/v1/reviews", auth("Seller", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(reviewIds(parse(r)), std::vector<std::string>{id});
}

// Both seeded orders have the seller as buyer and seller, so they exist but never belong to the
// caller's company.
TEST_F(ReviewsApi, AReviewIsCheckedForBuyerContextBodyRatingOrderStatusAndBuyer) {
  const std::string seller = company();
  const std::string buyer = company();
  const std::string paidOfOther = order(seller, seller, "Pago");
  const std::string deliveredOfOther = order(seller, seller, "Entregue");
  auto body = [](const std::string& orderId, std::int64_t rating) {
    return R"({"order_id":")" + orderId + R"(","rating":)" + std::to_string(rating) + "}";
  };
  struct Case {
    const char* name;
    Headers who;
    std::string body;
    const char* message;  // nullptr: the reader's message, not compared
  } cases[] = {
      {"administrator without company, bad body", auth("Admin", std::nullopt), "{", "missing buyer context"},
      {"no company, good body", auth("Customer", std::nullopt), body(deliveredOfOther, 5), "missing buyer context"},
      {"unknown key", auth("Customer", buyer), R"({"seller_id":")" + buyer + R"("})", nullptr},
      {"absent keys: rating 0", auth("Customer", buyer), "{}", "rating must be between 1 and 5"},
      {"rating 6 of an unknown order", auth("Customer", buyer), body(newId(), 6), "rating must be between 1 and 5"},
      // Any 64-bit integer is a rating for the rule to judge.
      {"rating 2^31", auth("Customer", buyer), body(deliveredOfOther, 2147483648), "rating must be between 1 and 5"},
      {"rating -2^31 - 1", auth("Customer", buyer), body(deliveredOfOther, -2147483649),
       "rating must be between 1 and 5"},
      {"rating 2^63 - 1", auth("Customer", buyer), body(deliveredOfOther, 9223372036854775807),
       "rating must be between 1 and 5"},
      {"unknown order", auth("Customer", buyer), body(newId(), 5), "sql: no rows in result set"},
      {"another buyer's paid order", auth("Customer", buyer), body(paidOfOther, 5),
       "only delivered orders can be reviewed"},
      {"another buyer's delivered order", auth("Customer", buyer), body(deliveredOfOther, 5),
       "order does not belong to buyer"},
  };
  // Every case must be refused with 400, whatever the failed check.
  for (const auto& c : cases) {
    HttpResponse r = http.postJson("/api/v1/reviews", c.body, c.who);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    if (c.message) {
      EXPECT_EQ(errorOf(r), c.message) << c.name;
    }
  }
  // Without credentials the route answers 401 before any check on the body.
  EXPECT_EQ(http.postJson("/api/v1/reviews", body(deliveredOfOther, 5)).status, 401);
  // None of the refused posts may have stored a review for either order.
  EXPECT_EQ(*query("SELECT count(*) FROM reviews WHERE order_id IN ('" + paidOfOther + "', '" + deliveredOfOther +
                   "')")[0][0],
            "0");
}

// The two reviews point in opposite directions, so a company must see only the reviews where it is
// the seller, not those it wrote.
TEST_F(ReviewsApi, ACompanyReadsTheReviewsAboutItAdministratorsReadAll) {
  const std::string seller = company();
  const std::string buyer = company();
  const std::string aboutSeller = review(buyer, seller, 5);
  const std::string aboutBuyer = review(seller, buyer, 2);  // the seller wrote this one
  // Counted before the requests and across the shared database, since reviews from other tests
  // also count for administrators.
  const std::string total = *query("SELECT count(*) FROM reviews")[0][0];

  HttpResponse r = http.get("/api/v1/reviews", auth("Seller", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  bj::value page = parse(r);
  EXPECT_EQ(reviewIds(page), std::vector<std::string>{aboutSeller});
  EXPECT_EQ(page.at("total").as_int64(), 1);
  EXPECT_EQ(page.at("reviews").at(0).at("seller_id").as_string(), seller);

  // Both spellings of the role are treated as administrator, and a company on an administrator's
  // token does not narrow the list.
  for (const char* role : {"Admin", "admin"}) {
    for (const auto& companyId : {std::optional<std::string>{}, std::optional<std::string>{buyer}}) {
      r = http.get("/api/v1/reviews?page_size=500", auth(role, companyId));
      ASSERT_EQ(r.status, 200) << role << " " << r.body;
      page = parse(r);
      // query returns text, so the JSON total is turned into a string before comparing.
      EXPECT_EQ(std::to_string(page.at("total").as_int64()), total) << role;
      auto ids = reviewIds(page);
      EXPECT_NE(std::find(ids.begin(), ids.end(), aboutSeller), ids.end()) << role;
      EXPECT_NE(std::find(ids.begin(), ids.end(), aboutBuyer), ids.end()) << role;
      EXPECT_EQ(page.at("page_size").as_int64(), 500);
    }
  }
}

TEST_F(ReviewsApi, AnEmptyReviewPageIsNullAndACallerWithoutCompanyIsRefused) {
  const std::string seller = company();
  // The page number is echoed as sent, while page_size=0 comes back as 20; an empty result is
  // serialized as null, not [].
  HttpResponse r = http.get("/api/v1/reviews?page=3&page_size=0", auth("Customer", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"reviews\":null,\"total\":0,\"page\":3,\"page_size\":20}\n");

  r = http.get("/api/v1/reviews", auth("Seller", std::nullopt));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errorOf(r), "user has no company associated");
  EXPECT_EQ(http.get("/api/v1/reviews").status, 401);
}

TEST_F(ReviewsApi, CompanyRatingIsOpenUnroundedAndZeroWithoutReviews) {
  const std::string seller = company();
  const std::string buyer = company();
  // The ratings sum to 13 over 3 reviews, so the average is 13/3 = 4.333333333333333, sent
  // unrounded.
  for (int rating : {5, 4, 4}) review(buyer, seller, rating);

  // The rating route is read without any credentials.
  HttpResponse r = http.get("/api/v1/companies/" + seller + "/rating");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"company_id\":\"" + seller + "\",\"average_score\":4.333333333333333,\"total_reviews\":3}\n");

  const std::string nobody = newId();
  // A well-formed id with no reviews is not an error: it yields 200 with both figures 0.
  r = http.get("/api/v1/companies/" + nobody + "/rating");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"company_id\":\"" + nobody + "\",\"average_score\":0,\"total_reviews\":0}\n");

  // Only an id that does not parse is refused, with 400.
  r = http.get("/api/v1/companies/not-an-id/rating");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "missing resource id");
}

TEST_F(ReviewsApi, ABuyerWithoutSalesGetsASellerDashboardWithZerosAndNullLists) {
  const std::string pharmacy = company();
  // The Customer role gets the same seller dashboard as Seller, keyed by the token's company.
  for (const char* role : {"Customer", "Seller"}) {
    HttpResponse r = http.get("/api/v1/dashboard", auth(role, pharmacy));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"seller_id\":\"" + pharmacy +
                          "\",\"total_sales_cents\":0,\"orders_count\":0,\"top_products\":null,"
                          "\"low_stock_alerts\":null}\n");
  }
}

TEST_F(ReviewsApi, ASellerDashboardShowsItsSales) {
  const std::string seller = company();
  const std::string buyer = company();
  const std::string product =
      seed().product({.seller = seller, .batch = "B1", .expiresAt = "2030-01-31", .priceCents = 999, .stock = 3});
  // One line of 4 × 250 = 1000 cents, matching the order total and the product's expected
  // revenue_cents.
  seed().order({.buyer = buyer,
                .seller = seller,
                .status = "Pago",
                .totalCents = 1000,
                .lines = {{.product = product, .quantity = 4, .unitCents = 250, .batch = "B1", .expiresAt = "2030-01-31"}}});
  // A pending order of 4000 cents must count neither in total_sales_cents nor in orders_count.
  order(buyer, seller, "Pendente", 4000);

  HttpResponse r = http.get("/api/v1/dashboard", auth("Seller", seller));
  ASSERT_EQ(r.status, 200) << r.body;
  bj::value d = parse(r);
  EXPECT_EQ(d.at("total_sales_cents").as_int64(), 1000);
  EXPECT_EQ(d.at("orders_count").as_int64(), 1);
  EXPECT_EQ(bj::serialize(d.at("top_products")), "[{\"product_id\":\"" + product +
                                                     "\",\"name\":\"Dipirona\",\"total_quantity\":4,"
                                                     "\"revenue_cents\":1000}]");
  // The product seeded with stock 3 is expected as the single low-stock alert.
  ASSERT_EQ(d.at("low_stock_alerts").as_array().size(), 1u);
  EXPECT_EQ(d.at("low_stock_alerts").at(0).at("id").as_string(), product);
  EXPECT_EQ(d.at("low_stock_alerts").at(0).at("stock").as_int64(), 3);
}

TEST_F(ReviewsApi, AdministratorsGetThePlatformFiguresWithTheWindowInTheServersOffset) {
  // Companies created 29 and 31 days ago sit on either side of the 30-day cut, so only the first
  // adds to new_companies.
  const std::string inside = company(seed().ago("29 days"));
  company(seed().ago("31 days"));
  // The expected figures are read from the database at test time, because other tests also add
  // orders and companies; GMV counts the Pago, Faturado and Entregue statuses only.
  const std::string expected = *query(
      "SELECT (SELECT COALESCE(SUM(total_cents), 0) FROM orders WHERE status IN ('Pago', 'Faturado', 'Entregue')) "
      "|| ' ' || (SELECT count(*) FROM companies WHERE created_at >= now() - interval '30 days')")[0][0];

  for (const char* role : {"Admin", "admin", "ADMIN"}) {
    const Timestamp before = Timestamp::nowUTC();
    HttpResponse r = http.get("/api/v1/dashboard", auth(role, std::nullopt));
    ASSERT_EQ(r.status, 200) << role << " " << r.body;
    bj::value d = parse(r);
    ASSERT_TRUE(d.is_object());
    // The administrator view holds exactly gmv_cents, new_companies and window_start_at.
    EXPECT_EQ(d.as_object().size(), 3u) << r.body;
    EXPECT_EQ(std::to_string(d.at("gmv_cents").as_int64()) + " " + std::to_string(d.at("new_companies").as_int64()),
              expected);
    // 30 days before the request, at the server's local offset (-03:00).
    const std::string start(d.at("window_start_at").as_string());
    // Guards the substr below against a string shorter than the offset suffix.
    ASSERT_GE(start.size(), 6u);
    EXPECT_EQ(start.substr(start.size() - 6), "-03:00") << start;
    auto at = Timestamp::parseRFC3339(start);
    ASSERT_TRUE(at.ok()) << start;
    // The server reads its clock after `before`, so ago is at most 30 days plus 1 s of rounding to
    // whole seconds; the 5 s lower slack allows for request time.
    const std::int64_t ago = before.unixSeconds - at->unixSeconds;
    EXPECT_GE(ago, 30 * 86400 - 5) << start;
    EXPECT_LE(ago, 30 * 86400 + 1) << start;
  }
}

TEST_F(ReviewsApi, ADashboardNeedsACompanyOutsideAdministrators) {
  // With no company, or a default-constructed Uuid as the company, a Seller token gets 400.
  for (const auto& companyId : {std::optional<std::string>{}, std::optional<std::string>{Uuid{}.str()}}) {
    HttpResponse r = http.get("/api/v1/dashboard", auth("Seller", companyId));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), "user has no associated company");
  }
  EXPECT_EQ(http.get("/api/v1/dashboard").status, 401);
}

}  // namespace
}  // namespace kestrova::testing
