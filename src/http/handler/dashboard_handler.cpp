// The dashboard: the platform's figures for administrators, the sales
// figures of their own company for everyone else.
#include <variant>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "usecase/reviews.h"

namespace kestrova::http::handler {

void Handler::GetDashboard(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // The result is a variant of the administrator's figures and one company's sales figures.
  auto dashboard = reviews_->GetDashboard(r.ctx, *caller);
  if (!dashboard)
    return writeError(w, statusFor(dashboard.error(), {{ErrorKind::Invalid, 400}}, 500), dashboard.error());
  // Each alternative of the variant is serialized as its own type, so the body's shape depends on
  // which one the service chose.
  std::visit([&](const auto& figures) { writeJSON(w, 200, figures); }, *dashboard);
}

void Handler::GetSellerDashboard(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  std::optional<Uuid> seller;
  // An absent or empty seller_id leaves seller empty; a non-empty one must parse as a Uuid or the
  // request answers 400.
  if (std::string named = r.query("seller_id"); !named.empty()) {
    seller = Uuid::parse(named);
    if (!seller) return writeError(w, 400, std::string_view("invalid seller_id"));
  }
  // The service decides what an empty seller means and whether this caller may see the named one.
  auto figures = reviews_->GetSellerDashboardFor(r.ctx, *caller, seller);
  if (!figures)
    return writeError(w, statusFor(figures.error(), {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}}, 500),
                      figures.error());
  writeJSON(w, 200, *figures);
}

void Handler::GetAdminDashboard(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto figures = reviews_->GetAdminDashboardFor(r.ctx, *caller);
  // Only a refusal answers 403 here; any other error is 500.
  if (!figures) return writeError(w, statusFor(figures.error(), {{ErrorKind::Forbidden, 403}}, 500), figures.error());
  writeJSON(w, 200, *figures);
}

}  // namespace kestrova::http::handler
