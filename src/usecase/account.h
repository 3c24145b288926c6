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
#include "platform/fields.h"
#include "usecase/account_store.h"
#include "usecase/caller.h"
#include "usecase/login_throttle_store.h"
#include "usecase/outcomes.h"
#include "usecase/token_revocations.h"

namespace kestrova::usecase {

// A signed token and its expiry instant (server's local zone).
struct IssuedToken {
  std::string token;
  Timestamp expiresAt;
};

// How the identifier of a login finds its account.
class LoginLookup {
 public:
  virtual ~LoginLookup() = default;
  virtual Result<domain::User> Find(const Context&, AccountStore&, const std::string& identifier) const = 0;
};

// By user name, then by e-mail.
class UsernameOrEmailLogin final : public LoginLookup {
 public:
  Result<domain::User> Find(const Context&, AccountStore&, const std::string& identifier) const override;
};

// The earlier build's users have no user names: by e-mail only.
class EmailLogin final : public LoginLookup {
 public:
  Result<domain::User> Find(const Context&, AccountStore&, const std::string& identifier) const override;
};

// The account rules in which the earlier build differs.
struct AccountRules {
  std::shared_ptr<const LoginLookup> login = std::make_shared<const UsernameOrEmailLogin>();
  // The user listing's refusal of a caller without company.
  std::string noCompanyListing = "user must have a company associated";
};

// Refusals carry a kind that endpoints map to their statuses: Forbidden (the
// caller may not), Invalid (the request lacks what the rule needs) and
// NoRows (the record to act on could not be read). Store failures pass
// unchanged.
class AccountService {
 public:
  // loginThrottle may be null: logins are then never limited. revocations
  // may be null: access tokens are then never revoked.
  AccountService(std::shared_ptr<AccountStore> store, std::shared_ptr<LoginThrottleStore> loginThrottle,
                 const std::string& jwtSecret, std::int64_t tokenTTL, std::string passwordPepper,
                 AccountRules rules = {}, std::shared_ptr<TokenRevocations> revocations = nullptr,
                 std::shared_ptr<Outcomes> outcomes = nullptr);

  // Whether a signed, unexpired access token of user with the given "exp"
  // (whole seconds; nullopt for none) is still honoured: Revoked when the
  // user was deleted or changed in role or company after the token was
  // issued; Unknown while the view of revocations may be missing changes.
  enum class TokenStanding { Honoured, Revoked, Unknown };
  TokenStanding AccessTokenStanding(const Uuid& user, std::optional<std::int64_t> expiresAt) const;


  // Companies. Anyone may create, list and read them; changing and deleting
  // is for administrators and members, is_verified for administrators only.
  Status RegisterCompany(const Context&, domain::Tenant&) const;
  Result<domain::CompanyPage> ListCompanies(const Context&, domain::CompanyFilter, std::int64_t page, std::int64_t pageSize) const;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) const;
  // The caller's own company; Invalid when the caller has none.
  Result<domain::Tenant> GetOwnCompany(const Context&, const Caller&) const;
  // Whether the caller may change or delete the company at all.
  Status AuthorizeCompanyChange(const Caller&, const Uuid& company) const;
  Result<domain::Tenant> UpdateCompany(const Context&, const Caller&, const Uuid& id,
                                       const Changes<domain::Tenant>&) const;
  Status DeleteCompany(const Context&, const Caller&, const Uuid&) const;
  Result<domain::Tenant> VerifyCompany(const Context&, const Uuid&) const;

  // Users. Administrators manage every account; any other caller manages
  // the accounts of its own company and cannot grant the Admin role.
  Status CreateUser(const Context&, const Caller&, domain::User&, const std::string& password) const;
  Result<domain::UserPage> ListUsers(const Context&, const Caller&, domain::UserFilter, std::int64_t page,
                                     std::int64_t pageSize) const;
  Result<domain::User> GetUser(const Context&, const Caller&, const Uuid&) const;
  // An empty newPassword keeps the password.
  Result<domain::User> UpdateUser(const Context&, const Caller&, const Uuid& id, const Changes<domain::User>&,
                                  const std::string& newPassword) const;
  Status DeleteUser(const Context&, const Caller&, const Uuid&) const;

  // Public registration: a new company, or an existing one while it has no
  // user yet; the Admin role cannot be chosen.
  Status RegisterAccount(const Context&, std::optional<domain::Tenant> company, domain::User& user,
                         const std::string& password) const;
  // RegisterAccount, then an access token of the user as stored. Once the
  // user is stored the answer is its token: the registration never reports
  // a failure for an account that exists.
  Result<IssuedToken> RegisterAndLogIn(const Context&, std::optional<domain::Tenant> company, domain::User& user,
                                       const std::string& password) const;
  // The platform administrator seeded at start-up: the company (with the id
  // it carries) and its first user, without the registration rules.
  Status CreateAdministrator(const Context&, domain::Tenant& company, domain::User& admin,
                             const std::string& password) const;
  Result<IssuedToken> Authenticate(const Context&, const std::string& identifier, const std::string& password) const;
  // The password login of a client: Authenticate, refused with Throttled
  // (and the seconds to wait) once 10 logins from clientAddress failed
  // within 15 minutes, whatever the password. Failures are counted per
  // account the identifier reaches, however it was spelt, and per
  // identifier (any ASCII letter case) when it reaches none; a successful
  // login clears the count.
  Result<IssuedToken> Login(const Context&, const std::string& identifier, const std::string& password,
                            const std::string& clientAddress) const;
  Result<IssuedToken> RefreshToken(const Context&, const std::string& token) const;
  Result<IssuedToken> CreatePasswordResetToken(const Context&, const std::string& email) const;
  // The reset token for an administrator caller; nothing for an unknown
  // e-mail or any other caller, so that the answer reveals no account.
  Result<std::optional<IssuedToken>> RequestPasswordReset(const Context&, const std::optional<Caller>& caller,
                                                          const std::string& email) const;
  Status ResetPassword(const Context&, const std::string& token, const std::string& newPassword) const;
  Result<domain::User> VerifyEmail(const Context&, const std::string& token) const;

 private:
  std::string pepperPassword(const std::string& password) const;
  // The access token of user, whose row was read at or after readAt: its
  // issue time (exp - lifetime) is not later than readAt.
  Result<IssuedToken> issueAccessToken(const Context&, domain::User user, Timestamp readAt) const;
  // Makes a committed change effective in this process at once.
  void noteRevocation(const Uuid& user, const std::optional<Timestamp>& changedAt) const;
  // The account a login identifier names: as a user name first (where user
  // names exist), then as an e-mail.
  Result<domain::User> findLoginAccount(const Context&, const std::string& identifier) const;
  // The password check of a login against the account found (or, without
  // one, against a hash nothing matches, at the same cost); the token's
  // issue time is not later than readAt, when the account was read.
  Result<IssuedToken> checkPassword(const Context&, const Result<domain::User>& account, const std::string& password,
                                    Timestamp readAt) const;
  // A new user with its peppered password hashed, then stored.
  Status storeNewUser(const Context&, domain::User&, const std::string& password) const;
  // The changed user stored, with newPassword hashed in unless it is empty.
  Status storeChangedUser(const Context&, domain::User&, const std::string& newPassword) const;

  std::shared_ptr<AccountStore> store_;
  std::shared_ptr<LoginThrottleStore> loginThrottle_;
  std::string jwtSecret_;
  std::int64_t tokenTTL_;
  std::string passwordPepper_;
  AccountRules rules_;
  std::shared_ptr<TokenRevocations> revocations_;
  std::shared_ptr<Outcomes> outcomes_;  // told of throttled logins; may be null
};

}  // namespace kestrova::usecase
