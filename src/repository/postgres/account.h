#pragma once
// The PostgreSQL store of companies and their users.
#include <memory>

#include "repository/postgres/db.h"
#include "usecase/account_store.h"

namespace kestrova::store {

class AccountStore final : public usecase::AccountStore {
 public:
  // `usernames`: users have user names (the current schema), and a user name
  // may not be another account's e-mail nor the reverse (Conflict).
  AccountStore(std::shared_ptr<Database> db, bool usernames) : db_(std::move(db)), usernames_(usernames) {}

  Status CreateCompany(const Context&, domain::Tenant&) override;
  Result<usecase::ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) override;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) override;
  Status UpdateCompany(const Context&, domain::Tenant&) override;
  Status DeleteCompany(const Context&, const Uuid&) override;
  Status CreateUser(const Context&, domain::User&) override;
  Status CreateFirstUser(const Context&, domain::User&) override;
  Result<usecase::ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) override;
  Result<std::optional<domain::User>> NewestUser(const Context&, const Uuid& company) override;
  Result<domain::User> GetUser(const Context&, const Uuid&) override;
  Result<domain::User> GetUserByUsername(const Context&, const std::string&) override;
  Result<domain::User> GetUserByEmail(const Context&, const std::string&) override;
  Status UpdateUser(const Context&, domain::User&) override;
  Status DeleteUser(const Context&, const Uuid&) override;

 private:
  std::shared_ptr<Database> db_;
  bool usernames_;
};

}  // namespace kestrova::store
