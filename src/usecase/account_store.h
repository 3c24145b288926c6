#pragma once
// The store of companies and users as the business service sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "usecase/list_result.h"

namespace kestrova::usecase {

// Single-row reads report "not found" as an Error of kind ErrorKind::NoRows.
// Database failures carry the server's message, e.g.
// "ERROR: duplicate key value violates unique constraint \"users_username_key\" (SQLSTATE 23505)".
class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // companies and users
  virtual Status CreateCompany(const Context&, domain::Tenant&) = 0;
  virtual Result<ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) = 0;
  virtual Result<domain::Tenant> GetCompany(const Context&, const Uuid&) = 0;
  virtual Status UpdateCompany(const Context&, domain::Tenant&) = 0;
  virtual Status DeleteCompany(const Context&, const Uuid&) = 0;
  virtual Status CreateUser(const Context&, domain::User&) = 0;
  // Creates the user only while its company has no user yet; concurrent calls
  // for one company are serialised (row lock on the company).
  // Refusal: Error("company already has users", ErrorKind::Forbidden).
  // Unknown company: the no-rows error.
  virtual Status CreateFirstUser(const Context&, domain::User&) = 0;
  virtual Result<ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) = 0;
  // The newest user of a company (the first of ListUsers), or nothing when
  // the company has none. Stores may answer it with one cheaper read.
  virtual Result<std::optional<domain::User>> NewestUser(const Context& ctx, const Uuid& company) {
    domain::UserFilter filter;
    filter.CompanyID = company;
    filter.Limit = 1;
    auto users = ListUsers(ctx, filter);
    if (!users) return users.error();
    if (!users->items || users->items->empty()) return std::optional<domain::User>{};
    return std::optional<domain::User>{std::move(users->items->front())};
  }
  // The newest user of each company, an answer per company in order, each
  // failing or not on its own. Stores may read them all in one round trip.
  virtual std::vector<Result<std::optional<domain::User>>> NewestUsers(const Context& ctx,
                                                                       const std::vector<Uuid>& companies) {
    std::vector<Result<std::optional<domain::User>>> out;
    out.reserve(companies.size());
    for (const Uuid& company : companies) out.push_back(NewestUser(ctx, company));
    return out;
  }
  virtual Result<domain::User> GetUser(const Context&, const Uuid&) = 0;
  virtual Result<domain::User> GetUserByUsername(const Context&, const std::string&) = 0;
  virtual Result<domain::User> GetUserByEmail(const Context&, const std::string&) = 0;
  // Stores the whole record. When its role or company differ from the
  // stored ones, the user's access tokens issued before the change are
  // revoked: the result is the change instant, recorded (where the store
  // keeps revocations) in the same transaction as the change and taken after
  // the row is locked. Nothing when neither changed. Unknown user: "user not found".
  virtual Result<std::optional<Timestamp>> UpdateUser(const Context&, domain::User&) = 0;
  // Deletes the user and revokes its access tokens issued before the
  // deletion, like UpdateUser; the result is the deletion instant.
  virtual Result<Timestamp> DeleteUser(const Context&, const Uuid&) = 0;
};

}  // namespace kestrova::usecase
