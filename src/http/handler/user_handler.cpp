// User endpoints: administrators manage every account; any other caller is
// a company member and manages the accounts of its own company only.
#include <optional>
#include <string>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

void Handler::CreateUser(Request& r, Response& w) const {
  createUserRequest req;
  // The body is decoded before the caller is looked up, so a malformed body gets 400 even when no
  // caller is authenticated.
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  domain::User user = req;
  // The password travels beside the user record rather than inside it. Invalid maps to 400,
  // Forbidden to 403, Conflict to 409 and any other error to 500.
  if (Status st = accounts_->CreateUser(r.ctx, *caller, user, req.Password); !st.ok())
    return writeError(
        w, statusFor(st.error(), {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}, {ErrorKind::Conflict, 409}}, 500),
        st.error());
  writeJSON(w, 201, user);
}

void Handler::ListUsers(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::UserFilter filter;
  // company_id filters only when it is present and non-empty. A value Uuid::parse rejects gets 400
  // before the caller is checked.
  if (const std::string text = r.query("company_id"); !text.empty()) {
    filter.CompanyID = Uuid::parse(text);
    if (!filter.CompanyID) return writeError(w, 400, "invalid company_id"sv);
  }
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto result = accounts_->ListUsers(r.ctx, *caller, filter, page, pageSize);
  // Only Invalid becomes 400; every other error from the listing becomes 500.
  if (!result) return writeError(w, statusFor(result.error(), {{ErrorKind::Invalid, 400}}, 500), result.error());
  writeJSON(w, 200, *result);
}

void Handler::GetUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  auto user = accounts_->GetUser(r.ctx, *caller, *id);
  // Any error other than Forbidden becomes 404, including failures that are not a missing row.
  if (!user) return writeError(w, statusFor(user.error(), {{ErrorKind::Forbidden, 403}}, 404), user.error());
  writeJSON(w, 200, *user);
}

void Handler::UpdateUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  updateUserRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());

  // The partial changes and the optional new password go to UpdateUser together. Its result, not
  // the request, is what is written back.
  auto user = accounts_->UpdateUser(r.ctx, *caller, *id, req.changes<domain::User>(), req.Password);
  if (!user) {
    const auto& err = user.error();
    return writeError(
        w, statusFor(err, {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}, {ErrorKind::Conflict, 409}}, 500), err);
  }
  writeJSON(w, 200, *user);
}

void Handler::DeleteUser(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // NoRows maps to 404 and Forbidden to 403. Anything else becomes 500.
  if (Status st = accounts_->DeleteUser(r.ctx, *caller, *id); !st.ok())
    return writeError(w, statusFor(st.error(), {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}}, 500), st.error());
  // A successful delete answers 204 with no body.
  w.writeHeader(204);
}

}  // namespace kestrova::http::handler
