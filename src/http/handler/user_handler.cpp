// User endpoints: administrators manage every account; any other caller is
// a company member and manages the accounts of its own company only.
#include <optional>
#include <string>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view kAdminRoleRefused = "only an administrator may grant the Admin role";

// A member may act on a user only within its own company.
bool sameCompany(const requester& who, const Uuid& company) { return who.CompanyID && *who.CompanyID == company; }

}  // namespace

void Handler::CreateUser(Request& r, Response& w) const {
  createUserRequest req;
  if (auto st = decodeJSON(r, req)) return writeError(w, 400, *st);
  auto who = getRequester(r);
  if (!who) return writeError(w, 401, who.error());
  if (!isAdmin(who->Role)) {
    if (!who->CompanyID) return writeError(w, 400, "seller must include X-Company-ID header"sv);
    if (req.CompanyID != *who->CompanyID) return writeError(w, 403, "seller can only manage their own company users"sv);
    if (isAdmin(req.Role)) return writeError(w, 403, kAdminRoleRefused);
  }

  domain::User user;
  user.CompanyID = req.CompanyID;
  user.Role = req.Role;
  user.Name = req.Name;
  user.Username = req.Username;
  user.Email = req.Email;
  user.EmailVerified = false;
  if (auto st = accounts_->CreateUser(r.ctx, user, req.Password)) return writeError(w, 500, *st);
  writeJSON(w, 201, user);
}

void Handler::ListUsers(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  std::optional<Uuid> queried;
  if (const std::string text = r.query("company_id"); !text.empty()) {
    queried = Uuid::parse(text);
    if (!queried) return writeError(w, 400, "invalid company_id"sv);
  }
  auto who = getRequester(r);
  if (!who) return writeError(w, 401, who.error());

  domain::UserFilter filter;
  if (isAdmin(who->Role)) {
    filter.CompanyID = queried;
  } else {
    if (!who->CompanyID) return writeError(w, 400, "user must have a company associated"sv);
    filter.CompanyID = who->CompanyID;
  }
  auto result = accounts_->ListUsers(r.ctx, filter, page, pageSize);
  if (!result) return writeError(w, 500, result.error());
  writeJSON(w, 200, *result);
}

void Handler::GetUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto who = getRequester(r);
  if (!who) return writeError(w, 401, who.error());
  auto user = accounts_->GetUser(r.ctx, *id);
  if (!user) return writeError(w, 404, user.error());
  if (!isAdmin(who->Role) && !sameCompany(*who, user->CompanyID)) {
    return writeError(w, 403, "seller can only view users from their company"sv);
  }
  writeJSON(w, 200, *user);
}

void Handler::UpdateUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  updateUserRequest req;
  if (auto st = decodeJSON(r, req)) return writeError(w, 400, *st);
  auto who = getRequester(r);
  if (!who) return writeError(w, 401, who.error());
  auto user = accounts_->GetUser(r.ctx, *id);
  if (!user) return writeError(w, 404, user.error());

  if (!isAdmin(who->Role)) {
    if (!sameCompany(*who, user->CompanyID)) return writeError(w, 403, "seller can only update their company users"sv);
    if (req.CompanyID && *req.CompanyID != *who->CompanyID) {
      return writeError(w, 403, "seller cannot move users to another company"sv);
    }
    if (req.Role && isAdmin(*req.Role)) return writeError(w, 403, kAdminRoleRefused);
  }

  domain::User& u = *user;
  if (req.CompanyID) u.CompanyID = *req.CompanyID;
  if (req.Role) u.Role = *req.Role;
  if (req.Name) u.Name = *req.Name;
  if (req.Username) u.Username = *req.Username;
  if (req.Email) u.Email = *req.Email;
  if (auto st = accounts_->UpdateUser(r.ctx, u, req.Password.value_or(std::string()))) return writeError(w, 500, *st);
  writeJSON(w, 200, u);
}

void Handler::DeleteUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto who = getRequester(r);
  if (!who) return writeError(w, 401, who.error());
  auto user = accounts_->GetUser(r.ctx, *id);
  if (!user) return writeError(w, 404, user.error());
  if (!isAdmin(who->Role) && !sameCompany(*who, user->CompanyID)) {
    return writeError(w, 403, "seller can only delete their company users"sv);
  }
  if (auto st = accounts_->DeleteUser(r.ctx, *id)) return writeError(w, 500, *st);
  w.writeHeader(204);
}

}  // namespace kestrova::http::handler
