// Review endpoints: a buyer's review of a delivered order, the reviews
// written about the caller's company (all of them for administrators) and
// the open company rating.
#include <string_view>
#include <utility>

#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "usecase/reviews.h"

namespace kestrova::api {

Result<domain::Review> ReviewHandler::CreateReview(Request& r, const Caller& caller) const {
  // The buyer is the caller's company, known before the body is read.
  if (!caller.CompanyID) return malformed("missing buyer context");
  createReviewRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  return reviews_->CreateReview(r.ctx, *caller.CompanyID, req.OrderID, req.Rating, std::move(req.Comment));
}

Result<domain::ReviewPage> ReviewHandler::ListReviews(Request& r, const Caller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  return reviews_->ListReviews(r.ctx, caller, page, pageSize);
}

Result<domain::CompanyRating> ReviewHandler::GetCompanyRating(Request& r) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return reviews_->GetCompanyRating(r.ctx, *id);
}

}  // namespace kestrova::api
