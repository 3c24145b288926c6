#pragma once
// The store of reviews, ratings and sales figures as the business service
// sees it.
#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "usecase/list_result.h"

namespace kestrova::usecase {

// Database failures carry the server's message, e.g. a second review of one
// order: "ERROR: duplicate key value violates unique constraint
// \"reviews_order_id_key\" (SQLSTATE 23505)".
class ReviewStore {
 public:
  virtual ~ReviewStore() = default;

  // Stores the review; sets its CreatedAt.
  virtual Status CreateReview(const Context&, domain::Review&) = 0;
  // Average and count of the company's reviews as a seller; 0 and 0 without any.
  virtual Result<domain::CompanyRating> GetCompanyRating(const Context&, const Uuid& companyId) = 0;
  // Sales total and count, top five products and low-stock products of a seller.
  virtual Result<domain::SellerDashboard> SellerDashboard(const Context&, const Uuid& sellerId) = 0;
  // Platform sales of all time and the companies created since windowStart.
  virtual Result<domain::AdminDashboard> AdminDashboard(const Context&, const Timestamp& windowStart) = 0;
  // Newest first; absent list when nothing matches.
  virtual Result<ListResult<domain::Review>> ListReviews(const Context&, const domain::ReviewFilter&) = 0;
};

}  // namespace kestrova::usecase
