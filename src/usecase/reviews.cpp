// Reviews, ratings and dashboards of the business service.
#include "usecase/reviews.h"

#include <utility>

#include "usecase/paging.h"

namespace kestrova::usecase {

namespace {
constexpr int kAdminWindowDays = 30;
}  // namespace

// Counts calendar days through addLocalDays, not a fixed 720 hours, so across a local offset
// change the span is an hour longer or shorter.
Timestamp adminWindowStart(const Timestamp& now) { return now.addLocalDays(-kAdminWindowDays); }

Result<domain::Review> ReviewService::CreateReview(const Context& ctx, const Uuid& buyerId, const Uuid& orderId,
                                                   std::int64_t rating, std::string comment) const {
  // Checked before any read, so 0 or 6 never reaches the store.
  if (rating < 1 || rating > 5) return Error("rating must be between 1 and 5", ErrorKind::Invalid);
  auto order = orders_->GetOrder(ctx, orderId);
  if (!order) return order.error();
  // Delivery is checked before ownership, so a caller who is not the buyer of an undelivered order
  // gets Conflict rather than Forbidden.
  if (order->Status != domain::kStatusDelivered)
    return Error("only delivered orders can be reviewed", ErrorKind::Conflict);
  if (order->BuyerID != buyerId) return Error("order does not belong to buyer", ErrorKind::Forbidden);

  domain::Review review;
  // The id is made here, and the store only adds CreatedAt, so the returned review is complete.
  review.ID = Uuid::v7();
  review.OrderID = orderId;
  review.BuyerID = buyerId;
  review.SellerID = order->SellerID;
  review.Rating = rating;
  review.Comment = std::move(comment);
  if (Status st = store_->CreateReview(ctx, review); !st.ok()) return st.error();
  return review;
}

Result<domain::ReviewPage> ReviewService::ListReviews(const Context& ctx, const Caller& caller, std::int64_t page,
                                                      std::int64_t pageSize) const {
  domain::ReviewFilter filter;
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error("user has no company associated", ErrorKind::Forbidden);
    filter.SellerID = caller.CompanyID;
  }
  return listPage<domain::ReviewPage>(std::move(filter), page, pageSize,
                                      [&](const domain::ReviewFilter& f) { return store_->ListReviews(ctx, f); });
}

Result<Dashboard> ReviewService::GetDashboard(const Context& ctx, const Caller& caller) const {
  // Checked first: an administrator with a company still gets the platform's figures.
  if (caller.isAdmin()) {
    auto admin = GetAdminDashboard(ctx);
    if (!admin) return admin.error();
    return Dashboard{std::move(admin).value()};
  }
  // A nil id counts as no company.
  if (!caller.CompanyID || caller.CompanyID->isNil())
    return Error("user has no associated company", ErrorKind::Invalid);
  auto seller = GetSellerDashboard(ctx, *caller.CompanyID);
  if (!seller) return seller.error();
  return Dashboard{std::move(seller).value()};
}

Result<domain::AdminDashboard> ReviewService::GetAdminDashboard(const Context& ctx) const {
  // The window comes from the injected clock, which defaults to local time, so tests can fix
  // "now".
  return store_->AdminDashboard(ctx, adminWindowStart(clock_()));
}

Result<domain::SellerDashboard> ReviewService::GetSellerDashboardFor(const Context& ctx, const Caller& caller,
                                                                    const std::optional<Uuid>& seller) const {
  std::optional<Uuid> target = seller;
  // An explicitly named seller wins over the caller's company. mayActFor then decides for both.
  if (!target && caller.CompanyID) target = caller.CompanyID;
  if (!target) return Error("seller context is required", ErrorKind::Invalid);
  if (!caller.mayActFor(*target)) return Error("not allowed to view other sellers", ErrorKind::Forbidden);
  return GetSellerDashboard(ctx, *target);
}

Result<domain::AdminDashboard> ReviewService::GetAdminDashboardFor(const Context& ctx, const Caller& caller) const {
  if (!caller.isAdmin()) return Error("admin role required", ErrorKind::Forbidden);
  return GetAdminDashboard(ctx);
}

Result<domain::SellerDashboard> ReviewService::GetSellerDashboard(const Context& ctx, const Uuid& sellerId) const {
  return store_->SellerDashboard(ctx, sellerId);
}

Result<domain::CompanyRating> ReviewService::GetCompanyRating(const Context& ctx, const Uuid& companyId) const {
  return store_->GetCompanyRating(ctx, companyId);
}

}  // namespace kestrova::usecase
