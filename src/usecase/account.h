#pragma once
// The account rules: companies, users, registration, password login, and the
// signed tokens the service issues and checks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "usecase/account_store.h"

namespace kestrova::usecase {

// A signed token and its expiry instant (server's local zone).
struct IssuedToken {
  std::string token;
  Timestamp expiresAt;
};

class AccountService {
 public:
  AccountService(std::shared_ptr<AccountStore> store, const std::string& jwtSecret, std::int64_t tokenTTL,
                 std::string passwordPepper);

  // Companies and users.
  Status RegisterCompany(const Context&, domain::Tenant&) const;
  Result<domain::CompanyPage> ListCompanies(const Context&, domain::CompanyFilter, int page, int pageSize) const;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) const;
  Status UpdateCompany(const Context&, domain::Tenant&) const;
  Status DeleteCompany(const Context&, const Uuid&) const;
  Result<domain::Tenant> VerifyCompany(const Context&, const Uuid&) const;
  Status CreateUser(const Context&, domain::User&, const std::string& password) const;
  Result<domain::UserPage> ListUsers(const Context&, domain::UserFilter, int page, int pageSize) const;
  Result<domain::User> GetUser(const Context&, const Uuid&) const;
  Status UpdateUser(const Context&, domain::User&, const std::string& newPassword) const;
  Status DeleteUser(const Context&, const Uuid&) const;

  // Registration and authentication.
  // joinOnlyEmpty: an existing company may only be joined while it has no user.
  Status RegisterAccount(const Context&, std::optional<domain::Tenant> company, domain::User& user,
                         const std::string& password, bool joinOnlyEmpty = false) const;
  Result<IssuedToken> Authenticate(const Context&, const std::string& identifier, const std::string& password) const;
  Result<IssuedToken> RefreshToken(const Context&, const std::string& token) const;
  Result<IssuedToken> CreatePasswordResetToken(const Context&, const std::string& email) const;
  Status ResetPassword(const Context&, const std::string& token, const std::string& newPassword) const;
  Result<domain::User> VerifyEmail(const Context&, const std::string& token) const;

 private:
  std::string pepperPassword(const std::string& password) const;
  Result<IssuedToken> issueAccessToken(const domain::User& user) const;

  std::shared_ptr<AccountStore> store_;
  std::string jwtSecret_;
  std::int64_t tokenTTL_;
  std::string passwordPepper_;
};

}  // namespace kestrova::usecase
