// Companies, users, registration, password login, and the signed tokens the
// account service issues and checks.
#include "usecase/account.h"
#include "usecase/paging.h"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "domain/domain.h"
#include "platform/bcrypt.h"
#include "platform/crypto.h"
#include "platform/jwt.h"
#include "platform/text.h"

namespace kestrova::usecase {

// The two token helpers are free functions so that a fixed input can be
// checked against an independently computed signature.

// Adds "exp" (whole Unix seconds of expiry) and signs with HMAC-SHA256.
Result<std::string> signToken(boost::json::object claims, const Timestamp& expiry, std::string_view secret) {
  claims["exp"] = expiry.unixSeconds;
  return jwt::signHS256(claims, secret);
}

// Verifies a token issued by this service: HS256 only, signature, exp/nbf.
Result<boost::json::object> parseServiceToken(std::string_view token, std::string_view secret) {
  if (text::trimSpace(token).empty()) return Error("token is required");
  // The text is verified as given: surrounding blanks make it invalid.
  auto claims = jwt::verify(token, secret, {"HS256"}, Timestamp::nowUTC());
  if (!claims) return Error("invalid token");
  return std::move(*claims);
}

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kResetTokenTTL = 30 * 60 * kNanosPerSecond;
constexpr std::string_view kResetScope = "password_reset";
constexpr std::string_view kEmailVerifyScope = "email_verify";

// Failed logins of one account identifier from one client address that are
// allowed within the window; further logins of the pair are refused until
// the window has passed.
constexpr int kLoginFailureLimit = 10;
constexpr std::int64_t kLoginFailureWindow = 15 * 60 * kNanosPerSecond;

// A bcrypt hash (cost 10, the cost of every stored hash) that no password
// is meant to match, checked when no account has the identifier.
constexpr std::string_view kNoAccountHash = "$2a$10$px.kMBRjvjct/6M9vQWMcuR6ufOxiDMgPev9MpMrYN/lTU1EraVay";

// The identifier's key in the failed-login count: letter case (ASCII) does
// not matter, and the identifier itself is not kept.
std::string loginAccountKey(std::string_view identifier) {
  std::string folded(identifier);
  for (char& c : folded) c = text::lowerAscii(c);
  return crypto::hex(crypto::sha256(folded));
}

// The "scope" claim when it is a text; nullopt otherwise (absent or another type).
std::optional<std::string_view> textScope(const boost::json::object& claims) {
  auto it = claims.find("scope");
  if (it == claims.end() || !it->value().is_string()) return std::nullopt;
  const auto& s = it->value().get_string();
  return std::string_view(s.data(), s.size());
}

Result<Uuid> subjectOf(const boost::json::object& claims) {
  auto it = claims.find("sub");
  if (it == claims.end() || !it->value().is_string() || it->value().get_string().empty())
    return Error("invalid token subject");
  const auto& s = it->value().get_string();
  auto id = Uuid::parse(std::string_view(s.data(), s.size()));
  if (!id) return Error("invalid token subject");
  return *id;
}

// How many times issuing a token waits out the second of a change of its
// user (the user being changed again meanwhile) before it gives up.
constexpr int kIssueWaits = 3;

constexpr std::string_view kAdminRoleRefused = "only an administrator may grant the Admin role";

// A failed read of the record an operation acts on: "not found" whatever
// the cause, with the store's message.
Error notFound(const Error& e) { return rekind(e, ErrorKind::NoRows); }

// A new user's id and password hash (bcrypt of password + pepper).
Status prepareNewUser(domain::User& user, const std::string& pepperedPassword) {
  auto hashed = bcrypt::hash(pepperedPassword, bcrypt::kDefaultCost);
  if (!hashed) return hashed.error();
  user.ID = Uuid::v7();
  user.PasswordHash = std::move(*hashed);
  return {};
}

}  // namespace

AccountService::AccountService(std::shared_ptr<AccountStore> store, std::shared_ptr<LoginThrottleStore> loginThrottle,
                               const std::string& jwtSecret, std::int64_t tokenTTL, std::string passwordPepper,
                               AccountRules rules, std::shared_ptr<TokenRevocations> revocations,
                               std::shared_ptr<Outcomes> outcomes)
    : store_(std::move(store)),
      loginThrottle_(std::move(loginThrottle)),
      jwtSecret_(jwtSecret),
      tokenTTL_(tokenTTL),
      passwordPepper_(std::move(passwordPepper)),
      rules_(std::move(rules)),
      revocations_(std::move(revocations)),
      outcomes_(std::move(outcomes)) {}

AccountService::TokenStanding AccountService::AccessTokenStanding(const Uuid& user,
                                                                  std::optional<std::int64_t> expiresAt) const {
  if (!revocations_) return TokenStanding::Honoured;
  const RevocationLookup known = revocations_->Lookup(user);
  if (!known.current) return TokenStanding::Unknown;
  if (known.changedAt && issuedBefore(expiresAt, tokenTTL_, *known.changedAt)) return TokenStanding::Revoked;
  return TokenStanding::Honoured;
}

void AccountService::noteRevocation(const Uuid& user, const std::optional<Timestamp>& changedAt) const {
  if (revocations_ && changedAt) revocations_->Record(user, *changedAt);
}

std::string AccountService::pepperPassword(const std::string& password) const { return password + passwordPepper_; }

// ---- companies -------------------------------------------------------------

Status AccountService::RegisterCompany(const Context& ctx, domain::Tenant& company) const {
  company.ID = Uuid::v7();
  return store_->CreateCompany(ctx, company);
}

Result<domain::CompanyPage> AccountService::ListCompanies(const Context& ctx, domain::CompanyFilter filter, std::int64_t page,
                                                          std::int64_t pageSize) const {
  return listPage<domain::CompanyPage>(std::move(filter), page, pageSize,
                                        [&](const domain::CompanyFilter& f) { return store_->ListCompanies(ctx, f); });
}

Result<domain::Tenant> AccountService::GetCompany(const Context& ctx, const Uuid& id) const {
  return store_->GetCompany(ctx, id);
}

Result<domain::Tenant> AccountService::GetOwnCompany(const Context& ctx, const Caller& caller) const {
  if (!caller.CompanyID) return Error("missing company context", ErrorKind::Invalid);
  return store_->GetCompany(ctx, *caller.CompanyID);
}

Status AccountService::AuthorizeCompanyChange(const Caller& caller, const Uuid& company) const {
  if (caller.mayActFor(company)) return {};
  return Error("only an administrator or a member of the company may change it", ErrorKind::Forbidden);
}

Result<domain::Tenant> AccountService::UpdateCompany(const Context& ctx, const Caller& caller, const Uuid& id,
                                                     const Changes<domain::Tenant>& changes) const {
  if (Status st = AuthorizeCompanyChange(caller, id); !st.ok()) return st.error();
  if (changes.has("is_verified") && !caller.isAdmin())
    return Error("only an administrator may change is_verified", ErrorKind::Forbidden);
  auto company = store_->GetCompany(ctx, id);
  if (!company) return notFound(company.error());
  changes.applyTo(*company);
  if (Status st = store_->UpdateCompany(ctx, *company); !st.ok()) return st.error();
  return std::move(*company);
}

Status AccountService::DeleteCompany(const Context& ctx, const Caller& caller, const Uuid& id) const {
  if (Status st = AuthorizeCompanyChange(caller, id); !st.ok()) return st;
  return store_->DeleteCompany(ctx, id);
}

Result<domain::Tenant> AccountService::VerifyCompany(const Context& ctx, const Uuid& id) const {
  auto company = store_->GetCompany(ctx, id);
  if (!company) return company.error();
  company->IsVerified = true;
  if (Status st = store_->UpdateCompany(ctx, *company); !st.ok()) return st.error();
  return std::move(*company);
}

// ---- users -----------------------------------------------------------------

Status AccountService::storeNewUser(const Context& ctx, domain::User& user, const std::string& password) const {
  if (Status st = prepareNewUser(user, pepperPassword(password)); !st.ok()) return st;
  return store_->CreateUser(ctx, user);
}

Status AccountService::storeChangedUser(const Context& ctx, domain::User& user, const std::string& newPassword) const {
  if (!newPassword.empty()) {
    auto hashed = bcrypt::hash(pepperPassword(newPassword), bcrypt::kDefaultCost);
    if (!hashed) return hashed.error();
    user.PasswordHash = std::move(*hashed);
  }
  auto changed = store_->UpdateUser(ctx, user);
  if (!changed) return changed.error();
  noteRevocation(user.ID, *changed);
  return {};
}

Status AccountService::CreateUser(const Context& ctx, const Caller& caller, domain::User& user,
                                  const std::string& password) const {
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error("seller must include X-Company-ID header", ErrorKind::Invalid);
    if (!caller.memberOf(user.CompanyID))
      return Error("seller can only manage their own company users", ErrorKind::Forbidden);
    if (domain::isAdminRole(user.Role)) return Error(std::string(kAdminRoleRefused), ErrorKind::Forbidden);
  }
  return storeNewUser(ctx, user, password);
}

Result<domain::UserPage> AccountService::ListUsers(const Context& ctx, const Caller& caller, domain::UserFilter filter,
                                                   std::int64_t page, std::int64_t pageSize) const {
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error(rules_.noCompanyListing, ErrorKind::Invalid);
    filter.CompanyID = caller.CompanyID;
  }
  return listPage<domain::UserPage>(std::move(filter), page, pageSize,
                                        [&](const domain::UserFilter& f) { return store_->ListUsers(ctx, f); });
}

Result<domain::User> AccountService::GetUser(const Context& ctx, const Caller& caller, const Uuid& id) const {
  auto user = store_->GetUser(ctx, id);
  if (!user) return user.error();
  if (!caller.mayActFor(user->CompanyID))
    return Error("seller can only view users from their company", ErrorKind::Forbidden);
  return user;
}

Result<domain::User> AccountService::UpdateUser(const Context& ctx, const Caller& caller, const Uuid& id,
                                                const Changes<domain::User>& changes,
                                                const std::string& newPassword) const {
  auto user = store_->GetUser(ctx, id);
  if (!user) return notFound(user.error());
  if (!caller.isAdmin()) {
    if (!caller.memberOf(user->CompanyID))
      return Error("seller can only update their company users", ErrorKind::Forbidden);
    if (changes.has("company_id") && !caller.memberOf(changes.values.CompanyID))
      return Error("seller cannot move users to another company", ErrorKind::Forbidden);
    if (changes.has("role") && domain::isAdminRole(changes.values.Role))
      return Error(std::string(kAdminRoleRefused), ErrorKind::Forbidden);
  }
  changes.applyTo(*user);
  if (Status st = storeChangedUser(ctx, *user, newPassword); !st.ok()) return st.error();
  return user;
}

Status AccountService::DeleteUser(const Context& ctx, const Caller& caller, const Uuid& id) const {
  auto user = store_->GetUser(ctx, id);
  if (!user) return notFound(user.error());
  if (!caller.mayActFor(user->CompanyID))
    return Error("seller can only delete their company users", ErrorKind::Forbidden);
  auto deleted = store_->DeleteUser(ctx, id);
  if (!deleted) return deleted.error();
  noteRevocation(id, *deleted);
  return {};
}

// ---- registration and authentication ----------------------------------------

Status AccountService::RegisterAccount(const Context& ctx, std::optional<domain::Tenant> company, domain::User& user,
                                       const std::string& password) const {
  if (domain::isAdminRole(user.Role))
    return Error("the Admin role cannot be chosen at registration", ErrorKind::Forbidden);
  if (user.CompanyID.isNil() && !company)
    return Error("company_id or company payload is required", ErrorKind::Invalid);

  if (company) {
    if (company->ID.isNil()) {
      company->ID = Uuid::v7();
      company->IsVerified = false;
      if (Status st = store_->CreateCompany(ctx, *company); !st.ok()) return st;
      user.CompanyID = company->ID;
      return storeNewUser(ctx, user, password);
    }
    auto existing = store_->GetCompany(ctx, company->ID);
    if (!existing) return existing.error();
    user.CompanyID = company->ID;
  }

  // Joining an existing company: only the first user may, and the store
  // decides that under a lock on the company row.
  if (Status st = prepareNewUser(user, pepperPassword(password)); !st.ok()) return st;
  return store_->CreateFirstUser(ctx, user);
}

Result<IssuedToken> AccountService::RegisterAndLogIn(const Context& ctx, std::optional<domain::Tenant> company,
                                                     domain::User& user, const std::string& password) const {
  const Timestamp readAt = Timestamp::nowLocal();
  if (Status st = RegisterAccount(ctx, std::move(company), user, password); !st.ok()) return st.error();
  return issueAccessToken(ctx, user, readAt);
}

Status AccountService::CreateAdministrator(const Context& ctx, domain::Tenant& company, domain::User& admin,
                                           const std::string& password) const {
  if (Status st = store_->CreateCompany(ctx, company); !st.ok()) return st;
  admin.CompanyID = company.ID;
  return storeNewUser(ctx, admin, password);
}

// The token counts as issued at readAt or earlier, so that a change of the
// user committed after the read (whose instant is later than readAt) revokes
// it, even when the row read still showed the old role or company. The
// reverse needs care because "exp" is in whole seconds: a token issued in the
// same second as a known change, after it, would count as issued before it.
// Then the token waits for the first instant that counts as after the change
// (less than a second away) and the user is read again (the read now shows
// the change, which was committed before this process learnt of it).
Result<IssuedToken> AccountService::issueAccessToken(const Context& ctx, domain::User user, Timestamp readAt) const {
  for (int waits = 0; revocations_; ++waits) {
    const RevocationLookup known = revocations_->Lookup(user.ID);
    if (!known.changedAt ||
        !issuedBefore(readAt.addNanos(tokenTTL_).unixSeconds, tokenTTL_, *known.changedAt))
      break;
    if (waits == kIssueWaits) return Error("the account changed while the token was issued, try again");
    const Timestamp from = firstIssueAfter(*known.changedAt, tokenTTL_);
    const std::int64_t wait = from.unixNanos() - Timestamp::nowUTC().unixNanos();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    readAt = Timestamp::nowLocal();
    auto again = store_->GetUser(ctx, user.ID);
    if (!again) return again.error();
    user = std::move(*again);
  }
  const Timestamp expiry = readAt.local().addNanos(tokenTTL_);
  boost::json::object claims;
  claims["sub"] = user.ID.str();
  claims["role"] = user.Role;
  claims["company_id"] = user.CompanyID.str();
  auto token = signToken(std::move(claims), expiry, jwtSecret_);
  if (!token) return token.error();
  return IssuedToken{std::move(*token), expiry};
}

Result<domain::User> UsernameOrEmailLogin::Find(const Context& ctx, AccountStore& store,
                                                const std::string& identifier) const {
  auto user = store.GetUserByUsername(ctx, identifier);
  if (!user) user = store.GetUserByEmail(ctx, identifier);
  return user;
}

Result<domain::User> EmailLogin::Find(const Context& ctx, AccountStore& store, const std::string& identifier) const {
  return store.GetUserByEmail(ctx, identifier);
}

Result<domain::User> AccountService::findLoginAccount(const Context& ctx, const std::string& identifier) const {
  return rules_.login->Find(ctx, *store_, identifier);
}

Result<IssuedToken> AccountService::checkPassword(const Context& ctx, const Result<domain::User>& account,
                                                  const std::string& password, Timestamp readAt) const {
  if (!account) {
    // The same bcrypt work as for a wrong password, so that neither the
    // answer nor its time tells whether the account exists.
    (void)bcrypt::verify(pepperPassword(password), kNoAccountHash);
    return Error("invalid credentials");
  }
  if (!bcrypt::verify(pepperPassword(password), account->PasswordHash)) return Error("invalid credentials");
  return issueAccessToken(ctx, *account, readAt);
}

Result<IssuedToken> AccountService::Authenticate(const Context& ctx, const std::string& identifier,
                                                 const std::string& password) const {
  const Timestamp readAt = Timestamp::nowLocal();
  return checkPassword(ctx, findLoginAccount(ctx, identifier), password, readAt);
}

Result<IssuedToken> AccountService::Login(const Context& ctx, const std::string& identifier,
                                          const std::string& password, const std::string& clientAddress) const {
  if (!loginThrottle_) return Authenticate(ctx, identifier, password);
  // Counted per identifier (in any ASCII letter case) and, when it reaches
  // an account, per account too: every identifier that reaches an account
  // (its user name, its e-mail) adds to one count, so no spelling escapes it.
  const Timestamp readAt = Timestamp::nowLocal();
  auto account = findLoginAccount(ctx, identifier);
  std::vector<LoginThrottleKey> keys{{loginAccountKey(identifier), clientAddress}};
  if (account) keys.push_back({"user:" + account->ID.str(), clientAddress});
  const Timestamp now = Timestamp::nowUTC();
  auto limiting =
      loginThrottle_->CountAttempt(ctx, keys, kLoginFailureLimit, now.addNanos(-kLoginFailureWindow), now);
  // Like a failed account lookup: the login fails and says nothing more.
  if (!limiting) return Error("invalid credentials");
  if (*limiting) {
    // Refused until the limiting failure leaves the window.
    const std::int64_t left = (*limiting)->addNanos(kLoginFailureWindow).unixNanos() - now.unixNanos();
    Error refused("too many failed logins, try again later", ErrorKind::Throttled);
    refused.retryAfterSeconds = std::max<std::int64_t>(1, (left + kNanosPerSecond - 1) / kNanosPerSecond);
    if (outcomes_) outcomes_->LoginThrottled();
    return refused;
  }
  // The attempt stays counted as a failure unless the password matches.
  auto issued = checkPassword(ctx, account, password, readAt);
  if (!issued) return issued;
  // The password matched: the token is the answer even when the count could
  // not be cleared (it then ends with its window).
  (void)loginThrottle_->ClearFailures(ctx, keys);
  return issued;
}

Result<IssuedToken> AccountService::RefreshToken(const Context& ctx, const std::string& token) const {
  auto claims = parseServiceToken(token, jwtSecret_);
  if (!claims) return claims.error();
  if (auto scope = textScope(*claims); scope && !scope->empty()) return Error("invalid token scope");
  auto sub = subjectOf(*claims);
  if (!sub) return sub.error();
  // A revoked token renews nothing.
  switch (AccessTokenStanding(*sub, jwt::expirySeconds(*claims))) {
    case TokenStanding::Honoured: break;
    case TokenStanding::Revoked: return Error("invalid token");
    case TokenStanding::Unknown: return Error("token revocations are not known at the moment");
  }
  const Timestamp readAt = Timestamp::nowLocal();
  auto user = store_->GetUser(ctx, *sub);
  if (!user) return user.error();
  return issueAccessToken(ctx, std::move(*user), readAt);
}

Result<IssuedToken> AccountService::CreatePasswordResetToken(const Context& ctx, const std::string& email) const {
  auto user = store_->GetUserByEmail(ctx, email);
  if (!user) return user.error();
  const Timestamp expiry = Timestamp::nowLocal().addNanos(kResetTokenTTL);
  boost::json::object claims;
  claims["sub"] = user->ID.str();
  claims["scope"] = kResetScope;
  auto signed_ = signToken(std::move(claims), expiry, jwtSecret_);
  if (!signed_) return signed_.error();
  return IssuedToken{std::move(*signed_), expiry};
}

Result<std::optional<IssuedToken>> AccountService::RequestPasswordReset(const Context& ctx,
                                                                       const std::optional<Caller>& caller,
                                                                       const std::string& email) const {
  auto issued = CreatePasswordResetToken(ctx, email);
  if (!issued) {
    if (issued.error().is(ErrorKind::NoRows)) return std::optional<IssuedToken>();
    return issued.error();
  }
  if (!caller || !caller->isAdmin()) return std::optional<IssuedToken>();
  return std::optional<IssuedToken>(std::move(*issued));
}

Status AccountService::ResetPassword(const Context& ctx, const std::string& token,
                                     const std::string& newPassword) const {
  auto claims = parseServiceToken(token, jwtSecret_);
  if (!claims) return claims.error();
  auto scope = textScope(*claims);
  if (!scope || *scope != kResetScope) return Error("invalid token scope");
  auto sub = subjectOf(*claims);
  if (!sub) return sub.error();
  auto user = store_->GetUser(ctx, *sub);
  if (!user) return user.error();
  return storeChangedUser(ctx, *user, newPassword);
}

Result<domain::User> AccountService::VerifyEmail(const Context& ctx, const std::string& token) const {
  auto claims = parseServiceToken(token, jwtSecret_);
  if (!claims) return claims.error();
  const auto scope = textScope(*claims);
  if (scope && !scope->empty() && *scope != kEmailVerifyScope) return Error("invalid token scope");
  auto sub = subjectOf(*claims);
  if (!sub) return sub.error();
  // An access token (no scope) is refused here as everywhere once revoked.
  if (!scope || scope->empty()) {
    switch (AccessTokenStanding(*sub, jwt::expirySeconds(*claims))) {
      case TokenStanding::Honoured: break;
      case TokenStanding::Revoked: return Error("invalid token");
      case TokenStanding::Unknown: return Error("token revocations are not known at the moment");
    }
  }
  auto user = store_->GetUser(ctx, *sub);
  if (!user) return user.error();
  if (!user->EmailVerified) {
    user->EmailVerified = true;
    auto changed = store_->UpdateUser(ctx, *user);
    if (!changed) return changed.error();
    noteRevocation(user->ID, *changed);
  }
  return std::move(*user);
}

}  // namespace kestrova::usecase
