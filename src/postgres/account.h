#pragma once
// The PostgreSQL store of companies and their users.
#include <memory>

#include "postgres/db.h"
#include "usecase/account_store.h"

namespace kestrova::postgres {

class PgAccountStore final : public usecase::AccountStore {
 public:
  // `fields`: the field set of the schema the database has. The current
  // schema's users have user names (a user name may not be another
  // account's e-mail nor the reverse: Conflict) and its table
  // token_revocations records revocations. The earlier schema has neither:
  // no such check, and revocation instants are only returned.
  explicit PgAccountStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current)
      : db_(std::move(db)), fields_(fields) {}

  Status CreateCompany(const Context&, domain::Tenant&) override;
  Result<usecase::ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) override;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) override;
  Status UpdateCompany(const Context&, domain::Tenant&) override;
  Status DeleteCompany(const Context&, const Uuid&) override;
  Status CreateUser(const Context&, domain::User&) override;
  Status CreateFirstUser(const Context&, domain::User&) override;
  Result<usecase::ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) override;
  Result<std::optional<domain::User>> NewestUser(const Context&, const Uuid& company) override;
  // One batch (one round trip) for all of them.
  std::vector<Result<std::optional<domain::User>>> NewestUsers(const Context&,
                                                               const std::vector<Uuid>& companies) override;
  Result<domain::User> GetUser(const Context&, const Uuid&) override;
  Result<domain::User> GetUserByUsername(const Context&, const std::string&) override;
  Result<domain::User> GetUserByEmail(const Context&, const std::string&) override;
  Result<std::optional<Timestamp>> UpdateUser(const Context&, domain::User&) override;
  Result<Timestamp> DeleteUser(const Context&, const Uuid&) override;

 private:
  // Records the revocation of user's earlier tokens at the current instant
  // (rounded up to the microseconds that the column keeps) within tx, and
  // announces it to every instance when the transaction commits.
  Result<Timestamp> revoke(Transaction& tx, const Uuid& user);

  std::shared_ptr<Database> db_;
  FieldSet fields_;
};

}  // namespace kestrova::postgres
