// Company endpoints: create, list, read, change, delete, verify, and the
// caller's own company.
#include <optional>
#include <string>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

void Handler::CreateCompany(Request& r, Response& w) const {
  registerCompanyRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // The request converts into the company, which is passed by reference; whatever the service sets
  // on it is what the 201 answers.
  domain::Tenant company = req;
  // Every failure of the registration answers 500.
  if (Status st = accounts_->RegisterCompany(r.ctx, company); !st.ok()) return writeError(w, 500, st.error());
  writeJSON(w, 201, company);
}

void Handler::ListCompanies(Request& r, Response& w) const {
  // Page and page size come from the query string.
  const auto [page, pageSize] = parsePagination(r);
  domain::CompanyFilter filter;
  // Each pair binds a query key to the filter field it fills through a pointer; the first invalid
  // value answers 400 and the keys after it are not read.
  for (auto [key, dest] : {std::pair{"category", &filter.Category}, std::pair{"search", &filter.Search},
                            std::pair{"city", &filter.City}, std::pair{"state", &filter.State}}) {
    auto value = queryText(r, key);
    if (!value) return writeError(w, 400, value.error());
    *dest = std::move(*value);
  }
  auto result = accounts_->ListCompanies(r.ctx, filter, page, pageSize);
  if (!result) return writeError(w, 500, result.error());
  writeJSON(w, 200, *result);
}

void Handler::GetCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto company = accounts_->GetCompany(r.ctx, *id);
  // Any error, not only a missing company, answers 404.
  if (!company) return writeError(w, 404, company.error());
  writeJSON(w, 200, *company);
}

void Handler::UpdateCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  // Authorization is checked before the body is decoded, so a refused caller gets 403 even when
  // the body is malformed.
  if (Status st = accounts_->AuthorizeCompanyChange(*caller, *id); !st.ok()) return writeError(w, 403, st.error());

  updateCompanyRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // The changes decoded from the body are applied as a Tenant.
  auto company = accounts_->UpdateCompany(r.ctx, *caller, *id, req.changes<domain::Tenant>());
  if (!company) {
    const auto& err = company.error();
    // The update can still be refused (403) or find no company (404); anything else is 500.
    return writeError(w, statusFor(err, {{ErrorKind::Forbidden, 403}, {ErrorKind::NoRows, 404}}, 500), err);
  }
  writeJSON(w, 200, *company);
}

void Handler::DeleteCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, caller.error());
  if (Status st = accounts_->DeleteCompany(r.ctx, *caller, *id); !st.ok())
    return writeError(w, statusFor(st.error(), {{ErrorKind::Forbidden, 403}}, 400), st.error());
  w.writeHeader(204);
}

void Handler::VerifyCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto company = accounts_->VerifyCompany(r.ctx, *id);
  // Any failure of the verification answers 500.
  if (!company) return writeError(w, 500, company.error());
  writeJSON(w, 200, *company);
}

void Handler::GetMyCompany(Request& r, Response& w) const {
  auto caller = getCaller(r);
  // A missing caller answers 400 with a fixed message instead of 401 with the caller's error.
  if (!caller) return writeError(w, 400, "missing company context"sv);
  auto company = accounts_->GetOwnCompany(r.ctx, *caller);
  // Only Invalid answers 400; every other error, a missing company included, is 404.
  if (!company) return writeError(w, statusFor(company.error(), {{ErrorKind::Invalid, 400}}, 404), company.error());
  writeJSON(w, 200, *company);
}

}  // namespace kestrova::http::handler
