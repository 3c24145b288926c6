#pragma once
// A base for in-memory account stores in unit tests.
#include <string>

#include "usecase/account_store.h"

namespace kestrova::testing {

// Every operation fails with "not used by these tests"; a test's fake derives
// from it and overrides only what its service reaches.
class AccountStoreStub : public usecase::AccountStore {
 public:
  Status CreateCompany(const Context&, domain::Tenant&) override { return unused(); }
  Result<usecase::ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) override {
    return unused();
  }
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) override { return unused(); }
  Status UpdateCompany(const Context&, domain::Tenant&) override { return unused(); }
  Status DeleteCompany(const Context&, const Uuid&) override { return unused(); }
  Status CreateUser(const Context&, domain::User&) override { return unused(); }
  Status CreateFirstUser(const Context&, domain::User&) override { return unused(); }
  Result<usecase::ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) override {
    return unused();
  }
  Result<domain::User> GetUser(const Context&, const Uuid&) override { return unused(); }
  Result<domain::User> GetUserByUsername(const Context&, const std::string&) override { return unused(); }
  Result<domain::User> GetUserByEmail(const Context&, const std::string&) override { return unused(); }
  Result<std::optional<Timestamp>> UpdateUser(const Context&, domain::User&) override { return unused(); }
  Result<Timestamp> DeleteUser(const Context&, const Uuid&) override { return unused(); }

 private:
  static Error unused() { return Error("not used by these tests"); }
};

}  // namespace kestrova::testing
