// The dashboard: the platform's figures for administrators, the sales
// figures of their own company for everyone else.
#include <variant>

#include "api/dto.h"
#include "api/handler.h"
#include "usecase/reviews.h"

namespace kestrova::api {

Result<usecase::Dashboard> ReviewHandler::GetDashboard(Request& r, const Caller& caller) const {
  return reviews_->GetDashboard(r.ctx, caller);
}

Result<domain::SellerDashboard> ReviewHandler::GetSellerDashboard(Request& r, const Caller& caller) const {
  std::optional<Uuid> seller;
  if (std::string named = r.query("seller_id"); !named.empty()) {
    seller = Uuid::parse(named);
    if (!seller) return malformed("invalid seller_id");
  }
  return reviews_->GetSellerDashboardFor(r.ctx, caller, seller);
}

Result<domain::AdminDashboard> ReviewHandler::GetAdminDashboard(Request& r, const Caller& caller) const {
  return reviews_->GetAdminDashboardFor(r.ctx, caller);
}

}  // namespace kestrova::api
