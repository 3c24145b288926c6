// Company endpoints: create, list, read, change, delete, verify, and the
// caller's own company.
#include <optional>
#include <string>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "http/middleware/auth.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

namespace {

// Changing or deleting a company is for administrators and for members of
// that company. Writes the refusal and returns false otherwise.
bool mayChangeCompany(const Request& r, Response& w, const Uuid& companyId, bool& callerIsAdmin) {
  auto who = getRequester(r);
  if (!who) {
    w.writeHeader(401);
    return false;
  }
  callerIsAdmin = isAdmin(who->Role);
  if (callerIsAdmin || (who->CompanyID && *who->CompanyID == companyId)) return true;
  writeError(w, 403, "only an administrator or a member of the company may change it"sv);
  return false;
}

}  // namespace

void Handler::CreateCompany(Request& r, Response& w) const {
  registerCompanyRequest req;
  if (auto st = decodeJSON(r, req)) return writeError(w, 400, *st);
  domain::Tenant company = tenantFrom(req);
  if (auto st = accounts_->RegisterCompany(r.ctx, company)) return writeError(w, 500, *st);
  writeJSON(w, 201, company);
}

void Handler::ListCompanies(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::CompanyFilter filter;
  filter.Category = r.query("category");
  filter.Search = r.query("search");
  filter.City = r.query("city");
  filter.State = r.query("state");
  auto result = accounts_->ListCompanies(r.ctx, filter, page, pageSize);
  if (!result) return writeError(w, 500, result.error());
  writeJSON(w, 200, *result);
}

void Handler::GetCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto company = accounts_->GetCompany(r.ctx, *id);
  if (!company) return writeError(w, 404, company.error());
  writeJSON(w, 200, *company);
}

void Handler::UpdateCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  bool admin = false;
  if (!mayChangeCompany(r, w, *id, admin)) return;

  updateCompanyRequest req;
  if (auto st = decodeJSON(r, req)) return writeError(w, 400, *st);
  if (req.IsVerified && !admin) {
    return writeError(w, 403, "only an administrator may change is_verified"sv);
  }

  auto company = accounts_->GetCompany(r.ctx, *id);
  if (!company) return writeError(w, 404, company.error());
  domain::Tenant& c = *company;
  if (req.Category) c.Category = *req.Category;
  if (req.CNPJ) c.CNPJ = *req.CNPJ;
  if (req.CorporateName) c.CorporateName = *req.CorporateName;
  if (req.LicenseNumber) c.LicenseNumber = *req.LicenseNumber;
  if (req.IsVerified) c.IsVerified = *req.IsVerified;
  if (req.Latitude) c.Latitude = *req.Latitude;
  if (req.Longitude) c.Longitude = *req.Longitude;
  if (req.City) c.City = *req.City;
  if (req.State) c.State = *req.State;

  if (auto st = accounts_->UpdateCompany(r.ctx, c)) return writeError(w, 500, *st);
  writeJSON(w, 200, c);
}

void Handler::DeleteCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  bool admin = false;
  if (!mayChangeCompany(r, w, *id, admin)) return;
  if (auto st = accounts_->DeleteCompany(r.ctx, *id)) return writeError(w, 400, *st);
  w.writeHeader(204);
}

void Handler::VerifyCompany(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto company = accounts_->VerifyCompany(r.ctx, *id);
  if (!company) return writeError(w, 500, company.error());
  writeJSON(w, 200, *company);
}

void Handler::GetMyCompany(Request& r, Response& w) const {
  const auto claims = middleware::GetClaims(r);
  if (!claims || !claims->CompanyID) return writeError(w, 400, "missing company context"sv);
  auto company = accounts_->GetCompany(r.ctx, *claims->CompanyID);
  if (!company) return writeError(w, 404, company.error());
  writeJSON(w, 200, *company);
}

}  // namespace kestrova::http::handler
