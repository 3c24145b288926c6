// Review endpoints: a buyer's review of a delivered order, the reviews
// written about the caller's company (all of them for administrators) and
// the open company rating.
#include <string_view>
#include <utility>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "usecase/reviews.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

void Handler::CreateReview(Request& r, Response& w) const {
  // The buyer is the caller's company, known before the body is read.
  auto caller = getCaller(r);
  if (!caller || !caller->CompanyID) return writeError(w, 400, "missing buyer context"sv);
  createReviewRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto review = reviews_->CreateReview(r.ctx, *caller->CompanyID, req.OrderID, req.Rating, std::move(req.Comment));
  if (!review) return writeError(w, 400, review.error());
  writeJSON(w, 201, *review);
}

void Handler::ListReviews(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto result = reviews_->ListReviews(r.ctx, *caller, page, pageSize);
  if (!result) return writeError(w, statusFor(result.error(), {{ErrorKind::Forbidden, 403}}, 500), result.error());
  writeJSON(w, 200, *result);
}

void Handler::GetCompanyRating(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto rating = reviews_->GetCompanyRating(r.ctx, *id);
  if (!rating) return writeError(w, 500, rating.error());
  writeJSON(w, 200, *rating);
}

}  // namespace kestrova::http::handler
