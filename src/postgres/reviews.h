#pragma once
// The PostgreSQL store of reviews, ratings and the dashboards' figures.
#include <memory>

#include "postgres/db.h"
#include "usecase/review_store.h"

namespace kestrova::postgres {

class PgReviewStore final : public usecase::ReviewStore {
 public:
  // `fields`: the field set of the schema the database has.
  explicit PgReviewStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current)
      : db_(std::move(db)), fields_(fields) {}

  Status CreateReview(const Context&, domain::Review&) override;
  Result<domain::CompanyRating> GetCompanyRating(const Context&, const Uuid& companyId) override;
  Result<domain::SellerDashboard> SellerDashboard(const Context&, const Uuid& sellerId) override;
  Result<domain::AdminDashboard> AdminDashboard(const Context&, const Timestamp& windowStart) override;
  Result<usecase::ListResult<domain::Review>> ListReviews(const Context&, const domain::ReviewFilter&) override;

 private:
  std::shared_ptr<Database> db_;
  FieldSet fields_;
};

}  // namespace kestrova::postgres
