#pragma once
// Reviews, ratings and dashboards: who may review which order, who reads
// which reviews and which dashboard, and the administrators' time window.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "usecase/caller.h"
#include "usecase/order_store.h"
#include "usecase/review_store.h"

namespace kestrova::usecase {

// The dashboard a caller gets: the platform's figures for administrators,
// the sales figures of their own company for everyone else.
using Dashboard = std::variant<domain::AdminDashboard, domain::SellerDashboard>;

// The start of the administrators' window for a request at `now`: the same
// local clock time 30 calendar days earlier, in the server's local offset.
Timestamp adminWindowStart(const Timestamp& now);

class ReviewService {
 public:
  using Clock = std::function<Timestamp()>;

  ReviewService(std::shared_ptr<ReviewStore> store, std::shared_ptr<OrderStore> orders,
                Clock clock = Timestamp::nowLocal)
      : store_(std::move(store)), orders_(std::move(orders)), clock_(std::move(clock)) {}

  // The buyer company's review of the seller of one of its delivered orders.
  // Checked in this order: a rating from 1 to 5, else "rating must be
  // between 1 and 5" (Invalid; the order is not read); the order (its read
  // error unchanged, NoRows for an unknown id); "only delivered orders can
  // be reviewed" (Conflict); "order does not belong to buyer" (Forbidden).
  // The seller is the order's. A second review of the same order fails in
  // the store on its unique order.
  Result<domain::Review> CreateReview(const Context&, const Uuid& buyerId, const Uuid& orderId, std::int64_t rating,
                                      std::string comment) const;

  // One page of reviews, newest first: an administrator reads all of them,
  // anyone else those written about their company as a seller. A
  // non-administrator without a company: "user has no company associated"
  // (Forbidden).
  Result<domain::ReviewPage> ListReviews(const Context&, const Caller&, std::int64_t page,
                                         std::int64_t pageSize) const;

  // The administrators' dashboard for an administrator, the seller dashboard
  // of the caller's company for anyone else with a company. Without one
  // (or with the all-zero id): "user has no associated company" (Invalid).
  Result<Dashboard> GetDashboard(const Context&, const Caller&) const;

  // Platform sales of all time and the companies created in the last 30 days.
  Result<domain::AdminDashboard> GetAdminDashboard(const Context&) const;

  // The separate dashboard routes of the earlier build. The seller is the one
  // named, else the caller's company (neither: "seller context is required",
  // Invalid); another company's figures are for administrators only ("not
  // allowed to view other sellers", Forbidden), also when the caller has no
  // company. The administrators' figures need role Admin ("admin role
  // required", Forbidden).
  Result<domain::SellerDashboard> GetSellerDashboardFor(const Context&, const Caller&,
                                                        const std::optional<Uuid>& seller) const;
  Result<domain::AdminDashboard> GetAdminDashboardFor(const Context&, const Caller&) const;
  Result<domain::SellerDashboard> GetSellerDashboard(const Context&, const Uuid& sellerId) const;
  // Open to anyone; an id of no company gives 0 and 0.
  Result<domain::CompanyRating> GetCompanyRating(const Context&, const Uuid& companyId) const;

 private:
  std::shared_ptr<ReviewStore> store_;
  std::shared_ptr<OrderStore> orders_;
  Clock clock_;
};

}  // namespace kestrova::usecase
