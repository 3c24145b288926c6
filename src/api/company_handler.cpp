// Company endpoints: create, list, read, change, delete, verify, and the
// caller's own company.
#include <optional>
#include <string>

#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"

namespace kestrova::api {

Result<domain::Tenant> CompanyHandler::CreateCompany(Request& r) const {
  registerCompanyRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  domain::Tenant company = req;
  if (Status st = accounts_->RegisterCompany(r.ctx, company); !st.ok()) return st.error();
  return company;
}

Result<domain::CompanyPage> CompanyHandler::ListCompanies(Request& r) const {
  // Missing or non-positive values fall back to page 1 and size 20.
  const auto [page, pageSize] = parsePagination(r);
  domain::CompanyFilter filter;
  // Each filter parameter is validated in turn. The first one that is not UTF-8 or holds NUL ends
  // the call with a Malformed error naming it. Missing parameters leave their filter field empty.
  for (auto [key, dest] : {std::pair{"category", &filter.Category}, std::pair{"search", &filter.Search},
                            std::pair{"city", &filter.City}, std::pair{"state", &filter.State}}) {
    auto value = queryValue(r, key);
    if (!value) return value.error();
    *dest = std::move(*value);
  }
  return accounts_->ListCompanies(r.ctx, filter, page, pageSize);
}

Result<domain::Tenant> CompanyHandler::GetCompany(Request& r) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return accounts_->GetCompany(r.ctx, *id);
}

// Permission before the body: a forbidden caller learns nothing about it.
Result<domain::Tenant> CompanyHandler::UpdateCompany(Request& r, const Caller& caller) const {
  // The id is the last UUID segment of the path. A bad id answers before any permission or body
  // work.
  auto id = pathId(r);
  if (!id) return id.error();
  if (Status st = accounts_->AuthorizeCompanyChange(caller, *id); !st.ok()) return st.error();

  updateCompanyRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  return accounts_->UpdateCompany(r.ctx, caller, *id, req.changes<domain::Tenant>());
}

Result<NoContent> CompanyHandler::DeleteCompany(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  // This method makes no permission check of its own; the caller is handed to the service with the
  // id.
  if (Status st = accounts_->DeleteCompany(r.ctx, caller, *id); !st.ok()) return st.error();
  return NoContent{};
}

Result<domain::Tenant> CompanyHandler::VerifyCompany(Request& r) const {
  auto id = pathId(r);
  if (!id) return id.error();
  // No caller reaches this method, so it performs no permission check itself.
  return accounts_->VerifyCompany(r.ctx, *id);
}

Result<domain::Tenant> CompanyHandler::GetMyCompany(Request& r, const Caller& caller) const {
  // The company comes from the caller alone; the path carries no id here.
  return accounts_->GetOwnCompany(r.ctx, caller);
}

}  // namespace kestrova::api
