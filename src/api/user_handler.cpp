// User endpoints: administrators manage every account; any other caller is
// a company member and manages the accounts of its own company only.
#include <optional>
#include <string>

#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"

namespace kestrova::api {

Result<domain::User> UserHandler::CreateUser(Request& r, const Caller& caller) const {
  createUserRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  // A copy, not a move, because req.Password is still read on the next line; the password travels
  // beside the user record rather than inside it.
  domain::User user = req;
  if (Status st = accounts_->CreateUser(r.ctx, caller, user, req.Password); !st.ok()) return st.error();
  return user;
}

Result<domain::UserPage> UserHandler::ListUsers(Request& r, const Caller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::UserFilter filter;
  // An absent or empty company_id leaves the filter unset. Any other text must parse as a UUID, or
  // the request is refused as malformed before the use case runs.
  if (const std::string text = r.query("company_id"); !text.empty()) {
    filter.CompanyID = Uuid::parse(text);
    if (!filter.CompanyID) return malformed("invalid company_id");
  }
  return accounts_->ListUsers(r.ctx, caller, filter, page, pageSize);
}

Result<domain::User> UserHandler::GetUser(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return accounts_->GetUser(r.ctx, caller, *id);
}

Result<domain::User> UserHandler::UpdateUser(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  updateUserRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  // Only keys present and non-null in the body reach changes(). The password, optional in the
  // patch, is passed on its own.
  return accounts_->UpdateUser(r.ctx, caller, *id, req.changes<domain::User>(), req.Password);
}

Result<NoContent> UserHandler::DeleteUser(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  if (Status st = accounts_->DeleteUser(r.ctx, caller, *id); !st.ok()) return st.error();
  // Success carries no body.
  return NoContent{};
}

}  // namespace kestrova::api
