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
  auto dashboard = reviews_->GetDashboard(r.ctx, *caller);
  if (!dashboard)
    return writeError(w, statusFor(dashboard.error(), {{ErrorKind::Invalid, 400}}, 500), dashboard.error());
  std::visit([&](const auto& figures) { writeJSON(w, 200, figures); }, *dashboard);
}

}  // namespace kestrova::http::handler
