// The review and dashboard share of the business rules: who may review which
// order and in which order that is checked, who reads which reviews and
// which dashboard, the page arithmetic, and the administrators' window on
// the local calendar.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/order_store_stub.h"
#include "support/scoped_tz.h"
#include "usecase/reviews.h"

namespace kestrova::usecase {
namespace {

using kestrova::testing::ScopedTZ;

// Tests ReviewService through two in-memory stores: a review store that records what it is handed
// and returns fixed figures, and an order store that serves orders from a vector and counts every
// read. The fixture gives the service both stores and a clock lambda that reads the fixture's
// `now` at call time, so a test can move time by assigning `now` before a call. Table cases use
// the read count to pin the order of review checks. Other tests cover how listing is narrowed and
// paged, which dashboard each role gets, and how the administrators' window follows the local
// calendar. kCompany is the seller of every order and the caller's company.
const Uuid kCompany = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c1");

// Records what the service asked for and answers fixed figures.
class FakeReviewStore : public ReviewStore {
 public:
  // An armed failCreate is returned before anything is recorded, so a refused create leaves
  // `created` holding the previous review. CreatedAt comes from the real clock, not the fixture's.
  Status CreateReview(const Context&, domain::Review& r) override {
    if (failCreate) return *failCreate;
    r.CreatedAt = Timestamp::nowUTC();
    created = r;
    return {};
  }
  // Echoes the id so a test can see that the service passed its argument through.
  Result<domain::CompanyRating> GetCompanyRating(const Context&, const Uuid& id) override {
    domain::CompanyRating out;
    out.CompanyID = id;
    return out;
  }
  // OrdersCount 7 is a marker a test checks to confirm the store's answer reaches the caller
  // unchanged.
  Result<domain::SellerDashboard> SellerDashboard(const Context&, const Uuid& sellerId) override {
    domain::SellerDashboard out;
    out.SellerID = sellerId;
    out.OrdersCount = 7;
    return out;
  }
  // GMVCents 42 marks the admin result, and windowStart is echoed back so the window test can read
  // what the service computed.
  Result<domain::AdminDashboard> AdminDashboard(const Context&, const Timestamp& windowStart) override {
    domain::AdminDashboard out;
    out.GMVCents = 42;
    out.WindowStartAt = windowStart;
    return out;
  }
  // The filter is recorded before the failure check, so even a failing call shows what the store
  // was asked. Total 3 lets tests confirm that the page total comes from here, and Items is left
  // unset.
  Result<ListResult<domain::Review>> ListReviews(const Context&, const domain::ReviewFilter& f) override {
    filter = f;
    if (fail) return *fail;
    ListResult<domain::Review> out;
    out.total = 3;
    return out;
  }

  std::optional<domain::Review> created;
  // When set, CreateReview returns this error and records nothing.
  std::optional<Error> failCreate;
  std::optional<domain::ReviewFilter> filter;
  // When set, ListReviews returns this error after recording the filter.
  std::optional<Error> fail;
};

// Orders by id; every read is counted. Nothing else is used by the reviews.
class FakeOrderStore : public testing::OrderStoreStub {
 public:
  // Linear search by id. A miss returns an error carrying the database's no-rows text and kind
  // NoRows, which the service passes through unchanged (the "unknown order" case).
  Result<domain::Order> GetOrder(const Context&, const Uuid& id) override {
    ++reads;
    for (const auto& o : orders)
      if (o.ID == id) return o;
    return Error("sql: no rows in result set", ErrorKind::NoRows);
  }

  std::vector<domain::Order> orders;
  // Counts hits and misses alike; tests reset it before each call so the count is per call.
  int reads = 0;
};

class ReviewServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeReviewStore> store = std::make_shared<FakeReviewStore>();
  std::shared_ptr<FakeOrderStore> orders = std::make_shared<FakeOrderStore>();
  Timestamp now = Timestamp::parseRFC3339("2026-03-31T10:00:00+02:00").value();
  // Members are initialized in declaration order, so store, orders and now exist before svc is
  // built. The lambda captures `this` and reads `now` on each call.
  ReviewService svc{store, orders, [this] { return now; }};
  Context ctx;

  // Gives each order a fresh v7 id, registers it in the order store and returns a copy so the test
  // keeps its id.
  domain::Order order(const Uuid& buyer, const Uuid& seller, std::string_view status) {
    domain::Order o;
    o.ID = Uuid::v7();
    o.BuyerID = buyer;
    o.SellerID = seller;
    o.Status = std::string(status);
    orders->orders.push_back(o);
    return o;
  }
};

const Uuid kBuyer = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000b1");
const Uuid kOtherBuyer = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000b2");

// A bad rating fails with no read, even for an existing order. An unknown order fails after one
// read. A paid or completed order is a Conflict even when it belongs to another buyer, so status
// is checked before ownership. Only a delivered order of another buyer reaches Forbidden.
TEST_F(ReviewServiceTest, ReviewChecksRatingThenOrderThenStatusThenBuyer) {
  const domain::Order paidOfOther = order(kOtherBuyer, kCompany, domain::kStatusPaid);
  const domain::Order deliveredOfOther = order(kOtherBuyer, kCompany, domain::kStatusDelivered);
  const domain::Order completed = order(kBuyer, kCompany, domain::kStatusCompleted);
  struct Case {
    const char* name;
    Uuid orderId;
    int rating;
    const char* message;
    ErrorKind kind;
    int reads;  // order reads
  } cases[] = {
      {"rating 0, unknown order", Uuid::v7(), 0, "rating must be between 1 and 5", ErrorKind::Invalid, 0},
      {"rating 6, unknown order", Uuid::v7(), 6, "rating must be between 1 and 5", ErrorKind::Invalid, 0},
      {"rating -1 of another buyer's paid order", paidOfOther.ID, -1, "rating must be between 1 and 5",
       ErrorKind::Invalid, 0},
      {"unknown order", Uuid::v7(), 5, "sql: no rows in result set", ErrorKind::NoRows, 1},
      {"another buyer's paid order", paidOfOther.ID, 5, "only delivered orders can be reviewed", ErrorKind::Conflict,
       1},
      {"own completed order", completed.ID, 1, "only delivered orders can be reviewed", ErrorKind::Conflict, 1},
      {"another buyer's delivered order", deliveredOfOther.ID, 1, "order does not belong to buyer",
       ErrorKind::Forbidden, 1},
  };
  for (const auto& c : cases) {
    // Resets the counter so each case's expected reads count only its own call.
    orders->reads = 0;
    auto r = svc.CreateReview(ctx, kBuyer, c.orderId, c.rating, "x");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_TRUE(r.error().is(c.kind)) << c.name;
    EXPECT_EQ(orders->reads, c.reads) << c.name;
  }
  // No case got far enough to reach the review store.
  EXPECT_FALSE(store->created.has_value());
}

// Both ends of the 1..5 range are accepted, and an empty comment is allowed.
TEST_F(ReviewServiceTest, TheBuyerOfADeliveredOrderReviewsItsSeller) {
  const domain::Order delivered = order(kBuyer, kCompany, domain::kStatusDelivered);
  for (int rating : {1, 5}) {
    auto r = svc.CreateReview(ctx, kBuyer, delivered.ID, rating, rating == 1 ? "" : "Ótimo");
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The id already has its version set when the service returns, and the next check shows the
    // store received the same id.
    EXPECT_EQ(r->ID.bytes[6] >> 4, 7);  // version 7
    EXPECT_EQ(r->OrderID, delivered.ID);
    EXPECT_EQ(r->BuyerID, kBuyer);
    EXPECT_EQ(r->SellerID, kCompany);
    EXPECT_EQ(r->Rating, rating);
    EXPECT_EQ(r->Comment, rating == 1 ? "" : "Ótimo");
    ASSERT_TRUE(store->created.has_value());
    EXPECT_EQ(store->created->ID, r->ID);
  }
  // The store's refusal (a second review of the order) comes back unchanged.
  store->failCreate = Error("ERROR: duplicate key value violates unique constraint \"reviews_order_id_key\" "
                            "(SQLSTATE 23505)");
  // A fourth rating on the same delivered order. The store's error message must come back word for
  // word.
  auto again = svc.CreateReview(ctx, kBuyer, delivered.ID, 4, "");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, store->failCreate->message);
}

// Each Caller gets a fresh id, so only the role and company vary between cases.
Caller caller(const char* role, std::optional<Uuid> company) { return Caller{Uuid::v7(), role, company}; }

// Page 2 with page size 0 gives Limit 20 and Offset 20: a size of 0 falls back to 20, and the
// offset is (2 − 1) × 20. A Customer is narrowed to its company like a Seller. The admin role
// matches in any letter case and drops the narrowing even when a company is present.
TEST_F(ReviewServiceTest, ReviewListIsNarrowedToTheCallersCompanyUnlessAdministrator) {
  struct Case {
    const char* name;
    Caller who;
    std::optional<Uuid> seller;  // the filter the store gets
  } cases[] = {
      {"seller", caller("Seller", kCompany), kCompany},
      {"customer", caller("Customer", kCompany), kCompany},
      {"administrator", caller("Admin", std::nullopt), std::nullopt},
      {"administrator in lower case, with company", caller("admin", kCompany), std::nullopt},
  };
  for (const auto& c : cases) {
    store->filter.reset();
    auto page = svc.ListReviews(ctx, c.who, 2, 0);
    ASSERT_TRUE(page.ok()) << c.name << ": " << page.error().message;
    ASSERT_TRUE(store->filter) << c.name;
    EXPECT_EQ(store->filter->SellerID, c.seller) << c.name;
    EXPECT_EQ(store->filter->Limit, 20) << c.name;
    EXPECT_EQ(store->filter->Offset, 20) << c.name;
    EXPECT_EQ(page->Page, 2) << c.name;
    EXPECT_EQ(page->PageSize, 20) << c.name;
    EXPECT_EQ(page->Total, 3) << c.name;
    // Items stays empty because the store returned none.
    EXPECT_FALSE(page->Items.has_value()) << c.name;
  }
}

TEST_F(ReviewServiceTest, ReviewListRefusesACallerWithoutCompanyAndPassesStoreErrorsOn) {
  // A non-admin caller without a company is refused as Forbidden before the store is asked, so no
  // filter is recorded.
  auto refused = svc.ListReviews(ctx, caller("Seller", std::nullopt), 1, 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "user has no company associated");
  EXPECT_TRUE(refused.error().is(ErrorKind::Forbidden));
  EXPECT_FALSE(store->filter.has_value());

  // A store failure comes back with both its message and its kind.
  store->fail = Error("context canceled", ErrorKind::Canceled);
  auto failed = svc.ListReviews(ctx, caller("Seller", kCompany), 1, 20);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "context canceled");
  EXPECT_TRUE(failed.error().is(ErrorKind::Canceled));
}

// The admin role matches in any letter case and needs no company. Every other role is given its
// company's seller dashboard. Without a company the refusal here is Invalid with its own wording,
// unlike the Forbidden refusal of the review list.
TEST_F(ReviewServiceTest, DashboardByRoleAndCompany) {
  for (const char* role : {"Admin", "ADMIN", "admin"}) {
    auto d = svc.GetDashboard(ctx, caller(role, std::nullopt));
    ASSERT_TRUE(d.ok()) << role << ": " << d.error().message;
    ASSERT_TRUE(std::holds_alternative<domain::AdminDashboard>(*d)) << role;
    EXPECT_EQ(std::get<domain::AdminDashboard>(*d).GMVCents, 42);
  }
  // Any other role with a company gets that company's sales figures.
  for (const char* role : {"Seller", "Customer", "Auditor"}) {
    auto d = svc.GetDashboard(ctx, caller(role, kCompany));
    ASSERT_TRUE(d.ok()) << role << ": " << d.error().message;
    ASSERT_TRUE(std::holds_alternative<domain::SellerDashboard>(*d)) << role;
    EXPECT_EQ(std::get<domain::SellerDashboard>(*d).SellerID, kCompany);
  }
  // Both an absent company and a default-constructed Uuid are treated as no company.
  for (const auto& company : {std::optional<Uuid>{}, std::optional<Uuid>{Uuid{}}}) {
    auto d = svc.GetDashboard(ctx, caller("Seller", company));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "user has no associated company");
    EXPECT_TRUE(d.error().is(ErrorKind::Invalid));
  }
}

TEST_F(ReviewServiceTest, AdminWindowStartsThirtyCalendarDaysEarlierAtTheSameLocalClockTime) {
  // ScopedTZ sets the process time zone for this scope, so the window is computed on Berlin's
  // calendar.
  ScopedTZ tz("Europe/Berlin");  // summer time from 29 March 2026
  auto d = svc.GetAdminDashboard(ctx);
  ASSERT_TRUE(d.ok()) << d.error().message;
  // 31 March 10:00 (+02:00) gives 1 March 10:00 (+01:00): 30 days less one hour.
  EXPECT_EQ(d->WindowStartAt.rfc3339(), "2026-03-01T10:00:00+01:00");
  // Thirty days is 2,592,000 s. The change to summer time makes the gap 3,600 s shorter: 2,588,400
  // s.
  EXPECT_EQ(now.unixSeconds - d->WindowStartAt.unixSeconds, 30 * 86400 - 3600);

  // The request's instant is shown in the server's offset whatever its own.
  now = Timestamp::parseRFC3339("2026-11-15T09:00:00.25Z").value();
  // 09:00Z on 15 November is 10:00 local (+01:00). Thirty calendar days back is 16 October, still
  // in summer time, so the result is 10:00 +02:00, and the .25 s fraction is kept.
  d = svc.GetAdminDashboard(ctx);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->WindowStartAt.rfc3339(), "2026-10-16T10:00:00.25+02:00");
}

// Both calls hand the store's answer straight back, as the marker values show.
TEST_F(ReviewServiceTest, RatingAndSellerDashboardAreTheStoresAnswers) {
  auto rating = svc.GetCompanyRating(ctx, kCompany);
  ASSERT_TRUE(rating.ok());
  EXPECT_EQ(rating->CompanyID, kCompany);
  auto seller = svc.GetSellerDashboard(ctx, kCompany);
  ASSERT_TRUE(seller.ok());
  EXPECT_EQ(seller->OrdersCount, 7);
}

}  // namespace
}  // namespace kestrova::usecase
