// Account operations of the business service against an in-memory store:
// tokens (issue, refuse, interoperate), registration paths, password
// hashing limits, login lookup order and page arithmetic.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/crypto.h"
#include "usecase/account.h"

namespace kestrova::usecase {
// The service's token signer (exp added in whole seconds, HS256).
Result<std::string> signToken(boost::json::object claims, const Timestamp& expiry, std::string_view secret);
}  // namespace kestrova::usecase

namespace kestrova::usecase {
namespace {

// HMAC key for every token signed in these tests; the services built below verify under the same
// key.
constexpr const char* kSecret = "kestrova-test-secret";
// One hour in nanoseconds, the unit of the service's token lifetime, so 24 * kHour is a day.
constexpr std::int64_t kHour = 3600LL * 1'000'000'000LL;

// Fixed ids so that the external token vectors, whose claims hold their text, match byte for byte.
const Uuid kUserId = *Uuid::parse("0190a5e0-0000-7000-8000-000000000001");
const Uuid kCompanyId = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c1");
// An administrator with a fresh id and no company; the tests below expect this lowercase role to
// pass every administrator check.
const Caller kAdmin{Uuid::v7(), "admin", std::nullopt};

// Tokens made outside this code base with
//   openssl dgst -sha256|-sha384|-sha512 -hmac kestrova-test-secret -binary | base64url
// over base64url(header) "." base64url(payload).
// Claims {"sub":kUserId,"role":"Seller","company_id":kCompanyId,"exp":1700000000}, compact JSON.
constexpr const char* kSignedVector =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIwMTkwYTVlMC0wMDAwLTcwMDAtODAwMC0wMDAwMDAwMDAwMDEiLCJyb2xlIjoiU2VsbGVyIiwiY29tcGFueV9pZCI6IjAxOTBhNWUwLTAw"
    "MDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSIsImV4cCI6MTcwMDAwMDAwMH0.iRtwvRUk3h6AvHF-Qz9JGtnL3CiHV6O3xrvZBC2nj48";
// Header {"typ":"JWT", "alg":"HS256"}, claims with blanks and in another
// order, exp 4102444800 (year 2100).
constexpr const char* kForeignHS256 =
    "eyJ0eXAiOiJKV1QiLCAiYWxnIjoiSFMyNTYifQ."
    "eyJleHAiOiA0MTAyNDQ0ODAwLCAicm9sZSI6ICJTZWxsZXIiLCAic3ViIjogIjAxOTBhNWUwLTAwMDAtNzAwMC04MDAwLTAwMDAwMDAwMDAwMSIsICJj"
    "b21wYW55X2lkIjogIjAxOTBhNWUwLTAwMDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSJ9.itxIRTuk36fNB-6uMBdmRU881IhlGYBII1LV2Y4tMuY";
// Same claims as kSignedVector but exp 4102444800, signed with HMAC-SHA512.
constexpr const char* kForeignHS512 =
    "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIwMTkwYTVlMC0wMDAwLTcwMDAtODAwMC0wMDAwMDAwMDAwMDEiLCJyb2xlIjoiU2VsbGVyIiwiY29tcGFueV9pZCI6IjAxOTBhNWUwLTAw"
    "MDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSIsImV4cCI6NDEwMjQ0NDgwMH0.mEZ9S8n11YehGvfk1qOIUVnOluSq5BV6cyI-7M3rbt1C-"
    "mPYkMcOvX6bn3uQstzrsW_93gs4j3a9J_I1lj47fw";
// Correct HS256 signature, exp 1600000000 (2020).
constexpr const char* kExpiredHS256 =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIwMTkwYTVlMC0wMDAwLTcwMDAtODAwMC0wMDAwMDAwMDAwMDEiLCJyb2xlIjoiU2VsbGVyIiwiY29tcGFueV9pZCI6IjAxOTBhNWUwLTAw"
    "MDAtNzAwMC04MDAwLTAwMDAwMDAwMDBjMSIsImV4cCI6MTYwMDAwMDAwMH0.9ZgNj_cq3uiy_ZG0DfrKdmdjOv7AMxZvepkomUGZVmI";
// bcrypt of "Farmacia#2024pep" made by htpasswd -bnBC 10 ("$2y$", the same
// algorithm as "$2a$" for ASCII input; prefix rewritten).
constexpr const char* kForeignBcrypt = "$2a$10$NJC2VxXwynAlnFfDZJ1HbOCr38c/.4XHWgdHsHAVHgsu8nYzBqv02";

// Keeps companies and users in memory; counts writes so tests can tell
// whether an operation stored anything.
class MemoryStore : public AccountStore {
 public:
  // Stored rows in insertion order; lookups scan linearly and take the first match.
  std::vector<domain::Tenant> companies;
  std::vector<domain::User> users;
  // Incremented on every update call, even one that then fails, so a zero count proves no write
  // was attempted.
  int companyUpdates = 0;
  int userUpdates = 0;
  // The last filter each list call received, so tests can see how paging rewrote it.
  std::optional<domain::CompanyFilter> companyFilter;
  std::optional<domain::UserFilter> userFilter;
  // Canned answers that the list calls return whatever the filter.
  ListResult<domain::Tenant> companyRows;
  ListResult<domain::User> userRows;
  std::optional<Error> lookupFailure;  // GetUserByUsername/Email fail with it

  // The same message and kind as a missing-row error from the database, which some tests compare
  // by text.
  static Error noRows() { return Error("sql: no rows in result set", ErrorKind::NoRows); }

  // Returns a pointer into `users`; it is valid only until the vector next grows or shrinks.
  domain::User* findUser(const Uuid& id) {
    auto it = std::find_if(users.begin(), users.end(), [&](const domain::User& u) { return u.ID == id; });
    return it == users.end() ? nullptr : &*it;
  }
  domain::Tenant* findCompany(const Uuid& id) {
    auto it = std::find_if(companies.begin(), companies.end(), [&](const domain::Tenant& c) { return c.ID == id; });
    return it == companies.end() ? nullptr : &*it;
  }

  // Stores the company as given without assigning an id, so the service must have set one.
  Status CreateCompany(const Context&, domain::Tenant& c) override {
    companies.push_back(c);
    return {};
  }
  // Records the filter and answers the preset rows.
  Result<ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter& f) override {
    companyFilter = f;
    return companyRows;
  }
  Result<domain::Tenant> GetCompany(const Context&, const Uuid& id) override {
    if (auto* c = findCompany(id)) return *c;
    return noRows();
  }
  Status UpdateCompany(const Context&, domain::Tenant& c) override {
    ++companyUpdates;
    auto* stored = findCompany(c.ID);
    // An unknown id fails without a kind, unlike the NoRows answer of GetCompany.
    if (!stored) return Error("company not found");
    *stored = c;
    return {};
  }
  // Always fails, so a deletion that got past the access check would show as an error.
  Status DeleteCompany(const Context&, const Uuid&) override { return Error("not used"); }
  Status CreateUser(const Context&, domain::User& u) override {
    // Mimics a foreign-key refusal when the user's company is not stored.
    if (!findCompany(u.CompanyID)) return Error("violates foreign key constraint \"users_company_id_fkey\"");
    users.push_back(u);
    return {};
  }
  // Joins only a stored company that has no users yet: a missing company gives NoRows, one with
  // users gives Forbidden, and otherwise the user is stored through CreateUser.
  Status CreateFirstUser(const Context& ctx, domain::User& u) override {
    if (!findCompany(u.CompanyID)) return noRows();
    if (std::any_of(users.begin(), users.end(), [&](const domain::User& x) { return x.CompanyID == u.CompanyID; }))
      return Error("company already has users", ErrorKind::Forbidden);
    return CreateUser(ctx, u);
  }
  Result<ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter& f) override {
    userFilter = f;
    return userRows;
  }
  Result<domain::User> GetUser(const Context&, const Uuid& id) override {
    if (auto* u = findUser(id)) return *u;
    return noRows();
  }
  // Exact, case-sensitive match, so "ANA" does not find "ana"; a preset lookupFailure wins before
  // any scan.
  Result<domain::User> GetUserByUsername(const Context&, const std::string& name) override {
    if (lookupFailure) return *lookupFailure;
    for (const auto& u : users)
      if (u.Username == name) return u;
    return noRows();
  }
  // Exact match as well, so an e-mail in another case finds no user.
  Result<domain::User> GetUserByEmail(const Context&, const std::string& email) override {
    if (lookupFailure) return *lookupFailure;
    for (const auto& u : users)
      if (u.Email == email) return u;
    return noRows();
  }
  // Answers a revocation instant only when role or company changes, the two facts an access token
  // carries; a rename or password change answers nullopt.
  Result<std::optional<Timestamp>> UpdateUser(const Context&, domain::User& u) override {
    ++userUpdates;
    auto* stored = findUser(u.ID);
    if (!stored) return Error("user not found");
    const bool revokes = stored->Role != u.Role || stored->CompanyID != u.CompanyID;
    *stored = u;
    if (!revokes) return std::optional<Timestamp>();
    return std::optional<Timestamp>(Timestamp::nowUTC());
  }
  // A successful deletion always answers the current instant, which the revocation tests expect to
  // revoke every earlier token of the user.
  Result<Timestamp> DeleteUser(const Context&, const Uuid& id) override {
    auto it = std::find_if(users.begin(), users.end(), [&](const domain::User& x) { return x.ID == id; });
    if (it == users.end()) return Error("user not found");
    users.erase(it);
    return Timestamp::nowUTC();
  }
};

// Answers CountAttempt with `limiting` and records what it was asked.
class MemoryLoginThrottle : public LoginThrottleStore {
 public:
  std::optional<Timestamp> limiting;  // the refusal to answer, nullopt to count the attempt
  std::optional<Error> failure;       // CountAttempt and ClearFailures fail with it
  std::vector<std::vector<LoginThrottleKey>> counted;  // the keys of each counted attempt
  // Keys of each ClearFailures call, recorded even when the call then fails.
  std::vector<std::vector<LoginThrottleKey>> cleared;
  // Limit and window of the latest CountAttempt call, the window taken as now minus since.
  int limit = 0;
  std::int64_t windowNanos = 0;

  // Records limit and window before anything can fail, so tests can check them on every path; only
  // an attempt that is neither failed nor limited is added to `counted`.
  Result<std::optional<Timestamp>> CountAttempt(const Context&, std::span<const LoginThrottleKey> keys, int lim,
                                                const Timestamp& since, const Timestamp& now) override {
    limit = lim;
    windowNanos = now.unixNanos() - since.unixNanos();
    if (failure) return *failure;
    // Answers the limiting timestamp as a refusal without counting the attempt.
    if (limiting) return limiting;
    counted.emplace_back(keys.begin(), keys.end());
    return std::optional<Timestamp>();
  }
  Status ClearFailures(const Context&, std::span<const LoginThrottleKey> keys) override {
    cleared.emplace_back(keys.begin(), keys.end());
    if (failure) return *failure;
    return {};
  }
};

// Decodes the middle segment of a token into a JSON object without checking the signature; a
// segment that does not decode gives an empty object.
boost::json::object payloadOf(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  auto raw = crypto::base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!raw) return {};
  return boost::json::parse(*raw).as_object();
}

// HMAC-SHA256 through OpenSSL's one-shot call, so the signature check runs outside the service's
// own crypto code.
std::string opensslHmacSha256(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// The default expiry lies far in the future, so tokens made with it stay valid for the whole run.
std::string signedWith(boost::json::object claims, std::int64_t expUnix = 4102444800) {
  return *signToken(std::move(claims), Timestamp::fromUnix(expUnix, 0), kSecret);
}

// Every test starts with an empty store, a throttle that counts everything, and a service with no
// pepper and a 24-hour token lifetime.
class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { makeService(""); }

  // Rebuilds store, throttle and service together, so anything seeded earlier is discarded; a test
  // that changes the pepper must seed afterwards.
  void makeService(std::string pepper) {
    store = std::make_shared<MemoryStore>();
    throttle = std::make_shared<MemoryLoginThrottle>();
    svc = std::make_unique<AccountService>(store, throttle, kSecret, 24 * kHour, std::move(pepper));
  }

  // A stored company with one stored user whose hash is made here.
  void seedUser(const Uuid& id, const std::string& username, const std::string& email,
                         const std::string& password, const std::string& role = "Seller") {
    // The company is added only once, so several seeded users share kCompanyId.
    if (!store->findCompany(kCompanyId)) {
      domain::Tenant c;
      c.ID = kCompanyId;
      c.CorporateName = "Farmácia Central";
      store->companies.push_back(c);
    }
    domain::User u;
    u.ID = id;
    u.CompanyID = kCompanyId;
    u.Role = role;
    u.Username = username;
    u.Email = email;
    // Cost 4 keeps hashing fast; an empty password leaves the hash empty so the test can set its
    // own.
    u.PasswordHash = password.empty() ? "" : *bcrypt::hash(password, 4);
    store->users.push_back(u);
  }

  void addCompany(const Uuid& id) {
    domain::Tenant c;
    c.ID = id;
    store->companies.push_back(c);
  }

  Context ctx;
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<MemoryLoginThrottle> throttle;
  std::unique_ptr<AccountService> svc;
};

// ---- tokens ------------------------------------------------------------------

TEST(AccountTokens, SignerMatchesAnIndependentlyComputedVector) {
  // Only three claims are given because signToken adds exp itself.
  boost::json::object claims;
  claims["sub"] = kUserId.str();
  claims["role"] = "Seller";
  claims["company_id"] = kCompanyId.str();
  // A fraction just below the next second must be cut, not rounded.
  auto token = signToken(claims, Timestamp::fromUnix(1700000000, 999'999'999, -3 * 3600), kSecret);
  ASSERT_TRUE(token.ok()) << token.error().message;
  // Equality with the external vector proves header, claim order, exp in whole seconds and
  // signature encoding all match: the instant 1700000000.999999999 in a zone of -3 h must give exp
  // 1700000000.
  EXPECT_EQ(*token, kSignedVector);
}

TEST_F(AccountServiceTest, IssuedAccessTokenHasExactlyFourClaimsAndVerifiesWithOpenSSL) {
  // Seeded without a password, then hashed on the next line with the same cost seedUser uses.
  seedUser(kUserId, "ana", "ana@example.com", "");
  store->users.back().PasswordHash = *bcrypt::hash("s3cret", 4);
  const Timestamp before = Timestamp::nowUTC();
  auto issued = svc->Authenticate(ctx, "ana", "s3cret");
  ASSERT_TRUE(issued.ok()) << issued.error().message;

  const std::string& token = issued->token;
  const auto lastDot = token.rfind('.');
  // The same header segment as kSignedVector, so the header's key order is fixed.
  EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  // The signature is the base64url HMAC-SHA256 of everything before the last dot, computed here
  // independently.
  EXPECT_EQ(crypto::base64UrlEncode(opensslHmacSha256(kSecret, token.substr(0, lastDot))), token.substr(lastDot + 1));

  boost::json::object claims = payloadOf(token);
  // Exactly sub, role, company_id and exp; any extra claim fails this check.
  EXPECT_EQ(claims.size(), 4u) << boost::json::serialize(claims);
  EXPECT_EQ(claims["sub"].as_string(), kUserId.str());
  EXPECT_EQ(claims["role"].as_string(), "Seller");
  EXPECT_EQ(claims["company_id"].as_string(), kCompanyId.str());
  EXPECT_EQ(claims["exp"].as_int64(), issued->expiresAt.unixSeconds);

  // Expiry: now + 24h, in the server's local zone, not truncated.
  const std::int64_t ttlSeconds = 24 * 3600;
  // Up to five seconds of slack between taking `before` and issuing.
  EXPECT_GE(issued->expiresAt.unixSeconds, before.unixSeconds + ttlSeconds);
  EXPECT_LE(issued->expiresAt.unixSeconds, before.unixSeconds + ttlSeconds + 5);
  // The returned expiry carries the local zone's offset, although exp itself is zone-free Unix
  // seconds.
  EXPECT_EQ(issued->expiresAt.offsetSeconds, Timestamp::nowLocal().offsetSeconds);
}

TEST_F(AccountServiceTest, TokenSignedElsewhereIsAcceptedAndRefreshedFromTheStoredUser) {
  // The stored role differs from the Seller in the foreign token, to show where the new claims
  // come from.
  seedUser(kUserId, "ana", "ana@example.com", "", "Customer");
  // The foreign token's JSON has blanks and another key order, so verification must parse the
  // claims rather than compare their text.
  auto issued = svc->RefreshToken(ctx, kForeignHS256);
  ASSERT_TRUE(issued.ok()) << issued.error().message;
  // Role and company come from the store, not from the old token.
  EXPECT_EQ(payloadOf(issued->token)["role"].as_string(), "Customer");
}

// The service call a refusal case drives.
enum class Op { Refresh, Reset, VerifyEmail };

// One refusal case: a name for the trace, the call, a maker of the token, and the exact message
// expected.
struct Refusal {
  const char* name;
  Op op;
  std::function<std::string()> token;
  const char* message;
};

// A valid access token for kUserId under kSecret with the far-future default expiry.
std::string accessToken() {
  boost::json::object c;
  c["sub"] = kUserId.str();
  c["role"] = "Seller";
  c["company_id"] = kCompanyId.str();
  return signedWith(c);
}
// A password-reset token: sub and scope only, no role or company.
std::string resetToken() {
  boost::json::object c;
  c["sub"] = kUserId.str();
  c["scope"] = "password_reset";
  return signedWith(c);
}

TEST_F(AccountServiceTest, RefusesTokensWithTheirMessages) {
  seedUser(kUserId, "ana", "ana@example.com", "");
  // The blank and empty cases fail before any parsing; the others fail at signature, expiry, scope
  // or subject, each with its own message.
  const std::vector<Refusal> cases = {
      {"blank", Op::Refresh, [] { return std::string(" \t "); }, "token is required"},
      {"empty on reset", Op::Reset, [] { return std::string(); }, "token is required"},
      {"tampered payload", Op::Refresh,
       [] {
         std::string t = accessToken();
         // Flips the low bit of a payload character, so the payload no longer matches its
         // signature.
         t[t.find('.') + 5] ^= 1;
         return t;
       },
       "invalid token"},
      {"tampered signature", Op::Refresh,
       [] {
         std::string t = accessToken();
         // Sets a signature character to 'B' if it was 'A' and to 'A' otherwise, so it always
         // changes.
         t[t.size() - 3] = t[t.size() - 3] == 'A' ? 'B' : 'A';
         return t;
       },
       "invalid token"},
      {"other secret", Op::Refresh,
       [] {
         boost::json::object c;
         c["sub"] = kUserId.str();
         return *signToken(c, Timestamp::fromUnix(4102444800, 0), "another-secret");
       },
       "invalid token"},
      {"expired", Op::Refresh, [] { return std::string(kExpiredHS256); }, "invalid token"},
      {"expired one second ago", Op::Refresh,
       [] {
         boost::json::object c;
         c["sub"] = kUserId.str();
         return signedWith(c, Timestamp::nowUTC().unixSeconds - 1);
       },
       "invalid token"},
      {"HS512 under the secret", Op::Refresh, [] { return std::string(kForeignHS512); }, "invalid token"},
      {"alg none", Op::Refresh,
       [] {
         // An unsigned token with an empty signature segment must be refused even though its sub
         // is a valid stored user.
         return crypto::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                crypto::base64UrlEncode(R"({"sub":"0190a5e0-0000-7000-8000-000000000001"})") + ".";
       },
       "invalid token"},
      {"surrounding blanks", Op::Refresh, [] { return " " + accessToken(); }, "invalid token"},
      {"reset token on refresh", Op::Refresh, resetToken, "invalid token scope"},
      {"access token on reset", Op::Reset, accessToken, "invalid token scope"},
      {"reset token on e-mail verification", Op::VerifyEmail, resetToken, "invalid token scope"},
      {"sub not a UUID", Op::Refresh,
       [] {
         boost::json::object c;
         c["sub"] = "user-1";
         return signedWith(c);
       },
       "invalid token subject"},
      {"sub missing", Op::VerifyEmail,
       [] {
         boost::json::object c;
         c["role"] = "Seller";
         return signedWith(c);
       },
       "invalid token subject"},
      {"sub not a text", Op::Reset,
       [] {
         boost::json::object c;
         c["sub"] = 42;
         c["scope"] = "password_reset";
         return signedWith(c);
       },
       "invalid token subject"},
  };
  // Each token is made fresh inside the loop, after seedUser, so the time-based cases use the
  // current clock.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string token = tc.token();
    Status st;
    switch (tc.op) {
      // RefreshToken and VerifyEmail answer a value; only its status is compared.
      case Op::Refresh: st = svc->RefreshToken(ctx, token).status(); break;
      case Op::Reset: st = svc->ResetPassword(ctx, token, "new-password"); break;
      case Op::VerifyEmail: st = svc->VerifyEmail(ctx, token).status(); break;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, tc.message);
  }
  // No refused token may write to the store, including the e-mail verification cases.
  EXPECT_EQ(store->userUpdates, 0);
}

TEST_F(AccountServiceTest, RefreshOfADeletedUserPassesTheNoRowsErrorOn) {
  // No user is seeded, so the token's valid sub finds no row and the store's NoRows error is
  // passed on unchanged.
  auto r = svc->RefreshToken(ctx, accessToken());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::NoRows));
}

TEST_F(AccountServiceTest, ResetTokenLastsThirtyMinutesAndWorksTwice) {
  seedUser(kUserId, "ana", "ana@example.com", "old-password");
  // Reset tokens are requested by e-mail address.
  auto issued = svc->CreatePasswordResetToken(ctx, "ana@example.com");
  ASSERT_TRUE(issued.ok()) << issued.error().message;
  boost::json::object claims = payloadOf(issued->token);
  // sub, scope and exp only: no role or company.
  EXPECT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims["scope"].as_string(), "password_reset");
  const std::int64_t left = issued->expiresAt.unixSeconds - Timestamp::nowUTC().unixSeconds;
  // Thirty minutes, less up to five seconds for the run.
  EXPECT_GE(left, 30 * 60 - 5);
  EXPECT_LE(left, 30 * 60);

  EXPECT_TRUE(svc->ResetPassword(ctx, issued->token, "first-new").ok());
  // A reset does not use up its token, so a second reset with it works and the last password wins.
  EXPECT_TRUE(svc->ResetPassword(ctx, issued->token, "second-new").ok());
  EXPECT_TRUE(bcrypt::verify("second-new", store->findUser(kUserId)->PasswordHash));

  // The e-mail lookup is exact, so the address in another case finds no user.
  auto unknown = svc->CreatePasswordResetToken(ctx, "ANA@example.com");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().is(ErrorKind::NoRows));
}

TEST_F(AccountServiceTest, VerifyEmailAcceptsAnAccessTokenAndWritesOnlyOnce) {
  seedUser(kUserId, "ana", "ana@example.com", "");
  // An access token is accepted for verification, while a reset token is refused, as a case above
  // shows.
  auto first = svc->VerifyEmail(ctx, accessToken());
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first->EmailVerified);
  EXPECT_TRUE(store->findUser(kUserId)->EmailVerified);
  ASSERT_TRUE(svc->VerifyEmail(ctx, accessToken()).ok());
  // The second verification finds the flag already set and writes nothing.
  EXPECT_EQ(store->userUpdates, 1);
}

// ---- login -------------------------------------------------------------------

TEST_F(AccountServiceTest, UsernameMatchWinsOverEmailMatch) {
  const Uuid other = Uuid::v7();
  // Ana's username equals Bruno's e-mail, so one identifier reaches two accounts.
  seedUser(kUserId, "shared@example.com", "ana@example.com", "ana-pass");
  seedUser(other, "bruno", "shared@example.com", "bruno-pass");

  // The username lookup runs first, so Ana's account answers this identifier.
  auto byUsername = svc->Authenticate(ctx, "shared@example.com", "ana-pass");
  ASSERT_TRUE(byUsername.ok()) << byUsername.error().message;
  EXPECT_EQ(payloadOf(byUsername->token)["sub"].as_string(), kUserId.str());

  // The e-mail owner's password does not open the username owner's account.
  auto wrong = svc->Authenticate(ctx, "shared@example.com", "bruno-pass");
  ASSERT_FALSE(wrong.ok());
  // After the username owner's password fails, the e-mail owner is not tried.
  EXPECT_EQ(wrong.error().message, "invalid credentials");
}

TEST_F(AccountServiceTest, EveryLoginFailureReadsInvalidCredentials) {
  seedUser(kUserId, "ana", "ana@example.com", "ana-pass");
  // An unknown user, a username in the wrong case, a wrong password and a failing lookup all read
  // the same, so the answer never tells which step failed.
  EXPECT_EQ(svc->Authenticate(ctx, "nobody", "ana-pass").error().message, "invalid credentials");
  EXPECT_EQ(svc->Authenticate(ctx, "ANA", "ana-pass").error().message, "invalid credentials");
  EXPECT_EQ(svc->Authenticate(ctx, "ana", "wrong").error().message, "invalid credentials");
  // Even a store error is reported as bad credentials here.
  store->lookupFailure = Error("connection refused");
  EXPECT_EQ(svc->Authenticate(ctx, "ana", "ana-pass").error().message, "invalid credentials");
}

TEST_F(AccountServiceTest, HashMadeElsewhereVerifiesWithThePepper) {
  // The service appends the pepper before bcrypt, and the foreign hash was made from the password
  // with "pep" already appended.
  makeService("pep");
  seedUser(kUserId, "ana", "ana@example.com", "");
  store->users.back().PasswordHash = kForeignBcrypt;
  // "Farmacia#2024" plus "pep" matches the $2a$ hash made elsewhere.
  EXPECT_TRUE(svc->Authenticate(ctx, "ana", "Farmacia#2024").ok());
  // Typing the pepper as well gives "Farmacia#2024peppep", which does not match.
  EXPECT_FALSE(svc->Authenticate(ctx, "ana", "Farmacia#2024pep").ok());
}

TEST_F(AccountServiceTest, LoginCountsPerIdentifierInAnyCaseAndClientAndClearsOnSuccess) {
  seedUser(kUserId, "ana", "Ana@Example.com", "ana-pass");
  // The same address in two letter cases must count toward one identifier key.
  ASSERT_FALSE(svc->Login(ctx, "Ana@Example.com", "wrong", "192.0.2.7").ok());
  ASSERT_FALSE(svc->Login(ctx, "ANA@EXAMPLE.COM", "wrong", "192.0.2.7").ok());
  EXPECT_TRUE(throttle->cleared.empty());
  // Ten failures within fifteen minutes, as passed to CountAttempt.
  EXPECT_EQ(throttle->limit, 10);
  // Fifteen minutes is 900 s, which is 900,000,000,000 ns.
  EXPECT_EQ(throttle->windowNanos, 15 * 60 * 1'000'000'000LL);
  ASSERT_EQ(throttle->counted.size(), 2u);
  ASSERT_FALSE(throttle->counted[0].empty());
  ASSERT_FALSE(throttle->counted[1].empty());
  // Key 0 of each attempt is the identifier's own, and both cases gave the same one.
  EXPECT_EQ(throttle->counted[0][0].account, throttle->counted[1][0].account);
  EXPECT_EQ(throttle->counted[0][0].client, "192.0.2.7");
  // The key holds neither the typed text nor its lowercase form, since "ana" does not occur in it.
  EXPECT_EQ(throttle->counted[0][0].account.find("ana"), std::string::npos);  // not kept as typed

  auto ok = svc->Login(ctx, "Ana@Example.com", "ana-pass", "192.0.2.7");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  ASSERT_EQ(throttle->cleared.size(), 1u);
  // Success clears the same identifier key that the failures counted.
  EXPECT_EQ(throttle->cleared[0][0].account, throttle->counted[0][0].account);
}

// Every identifier that reaches an account adds to the account's count as
// well as to its own: the user name and the e-mail share one limit.
TEST_F(AccountServiceTest, LoginCountsPerAccountReachedWhateverTheIdentifier) {
  seedUser(kUserId, "ana", "ana@example.com", "ana-pass");
  ASSERT_FALSE(svc->Login(ctx, "ana", "wrong", "192.0.2.7").ok());
  ASSERT_FALSE(svc->Login(ctx, "ana@example.com", "wrong", "192.0.2.7").ok());
  // An unknown identifier reaches no account.
  ASSERT_FALSE(svc->Login(ctx, "nobody@example.com", "wrong", "192.0.2.7").ok());
  ASSERT_EQ(throttle->counted.size(), 3u);
  // The account key is "user:" followed by the user id, paired with the client address.
  const LoginThrottleKey account{"user:" + kUserId.str(), "192.0.2.7"};
  for (int i : {0, 1}) {
    // For both identifiers that reach Ana, key 0 is the identifier's and key 1 the account's.
    ASSERT_EQ(throttle->counted[i].size(), 2u) << i;
    EXPECT_EQ(throttle->counted[i][1].account, account.account) << i;
    EXPECT_EQ(throttle->counted[i][1].client, account.client) << i;
  }
  // Username and e-mail keep separate counts even though they reach one account.
  EXPECT_NE(throttle->counted[0][0].account, throttle->counted[1][0].account);
  EXPECT_EQ(throttle->counted[2].size(), 1u);  // reaches no account: the identifier's count only

  // A successful login clears both the identifier's count and the account's.
  ASSERT_TRUE(svc->Login(ctx, "ana", "ana-pass", "192.0.2.7").ok());
  ASSERT_EQ(throttle->cleared.size(), 1u);
  EXPECT_EQ(throttle->cleared[0].size(), 2u);
}

TEST_F(AccountServiceTest, ThrottledLoginIsRefusedUntilTheLimitingFailureLeavesTheWindow) {
  seedUser(kUserId, "ana", "ana@example.com", "ana-pass");
  // The limiting failure is 14.5 minutes old: 30 seconds left.
  throttle->limiting = Timestamp::nowUTC().addNanos(-(15 * 60 - 30) * 1'000'000'000LL);
  // Even the right password is refused while limited, and nothing is cleared.
  auto refused = svc->Login(ctx, "ana", "ana-pass", "192.0.2.7");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::Throttled));
  EXPECT_EQ(refused.error().message, "too many failed logins, try again later");
  // Seconds left are 15 * 60 - (15 * 60 - 30) = 30.
  EXPECT_EQ(refused.error().retryAfterSeconds, 30);
  EXPECT_TRUE(throttle->cleared.empty());
}

TEST_F(AccountServiceTest, LoginWhoseCountFailsReadsInvalidCredentials) {
  seedUser(kUserId, "ana", "ana@example.com", "ana-pass");
  // When the count itself fails, the login is refused rather than let through uncounted, and reads
  // as bad credentials, not as Throttled.
  throttle->failure = Error("connection refused");
  auto refused = svc->Login(ctx, "ana", "ana-pass", "192.0.2.7");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "invalid credentials");
  EXPECT_FALSE(refused.error().is(ErrorKind::Throttled));
}

// ---- passwords ---------------------------------------------------------------

TEST_F(AccountServiceTest, PasswordPlusPepperOverSeventyTwoBytesIsRefused) {
  // Seventy bytes of password.
  const std::string password(70, 'p');
  // 70 bytes plus the 5-byte pepper is 75, over the 72 bytes bcrypt reads; the service refuses
  // rather than cutting the input.
  makeService("12345");
  addCompany(kCompanyId);

  domain::User u;
  u.CompanyID = kCompanyId;
  u.Email = "long@example.com";
  Status st = svc->CreateUser(ctx, kAdmin, u, password);
  ASSERT_FALSE(st.ok());
  // The message names the 72-byte limit.
  EXPECT_NE(st.error().message.find("72"), std::string::npos) << st.error().message;
  EXPECT_TRUE(store->users.empty());

  makeService("");
  addCompany(kCompanyId);
  domain::User v;
  v.CompanyID = kCompanyId;
  // Without a pepper the 70 bytes fit, and the hash is stored at cost 10 with the $2a$ prefix.
  ASSERT_TRUE(svc->CreateUser(ctx, kAdmin, v, password).ok());
  ASSERT_EQ(store->users.size(), 1u);
  EXPECT_EQ(store->users[0].PasswordHash.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(bcrypt::verify(password, store->users[0].PasswordHash));
}

TEST_F(AccountServiceTest, UpdateWithEmptyPasswordKeepsTheHash) {
  seedUser(kUserId, "ana", "ana@example.com", "ana-pass");
  const std::string before = store->findUser(kUserId)->PasswordHash;
  Changes<domain::User> changes;
  changes.set("name", &domain::User::Name, std::string("Ana Maria"));
  // An empty password argument leaves the password unchanged while the other changes apply.
  ASSERT_TRUE(svc->UpdateUser(ctx, kAdmin, kUserId, changes, "").ok());
  EXPECT_EQ(store->findUser(kUserId)->PasswordHash, before);
  EXPECT_EQ(store->findUser(kUserId)->Name, "Ana Maria");
}

// ---- registration ------------------------------------------------------------

// The token of a registration is the stored user's, whatever a login with
// its identifiers would find (here another account holds its e-mail as user
// name): a stored user is never answered with an error.
TEST_F(AccountServiceTest, RegistrationAnswersTheStoredUsersToken) {
  // Another account's username equals the new user's e-mail, so a login by that e-mail would find
  // the other account.
  seedUser(Uuid::v7(), "shared@example.com", "bruno@example.com", "bruno-pass");
  domain::Tenant c;
  c.CNPJ = "11222333000181";
  domain::User u;
  u.Username = "ana";
  u.Email = "shared@example.com";
  u.Role = "Seller";
  // The service fills u's ID and CompanyID, which the checks below read back.
  auto issued = svc->RegisterAndLogIn(ctx, c, u, "pw");
  ASSERT_TRUE(issued.ok()) << issued.error().message;
  auto claims = payloadOf(issued->token);
  // The token names the user just stored, not the account a login lookup would find.
  EXPECT_EQ(claims["sub"].as_string(), u.ID.str());
  EXPECT_EQ(claims["role"].as_string(), "Seller");
  EXPECT_EQ(claims["company_id"].as_string(), u.CompanyID.str());
  EXPECT_EQ(store->users.back().ID, u.ID);
}

TEST_F(AccountServiceTest, NewCompanyIsCreatedUnverifiedWithAFreshId) {
  domain::Tenant c;
  c.CNPJ = "11222333000181";
  c.IsVerified = true;  // the caller cannot verify its own company
  domain::User u;
  u.CompanyID = kCompanyId;  // replaced by the new company's id
  u.Email = "ana@example.com";
  ASSERT_TRUE(svc->RegisterAccount(ctx, c, u, "pw").ok());

  ASSERT_EQ(store->companies.size(), 1u);
  const domain::Tenant& stored = store->companies[0];
  EXPECT_FALSE(stored.IsVerified);
  EXPECT_FALSE(stored.ID.isNil());
  // New ids are fresh time-ordered values whose version nibble is 7.
  EXPECT_EQ(stored.ID.bytes[6] >> 4, 7);  // version 7
  ASSERT_EQ(store->users.size(), 1u);
  EXPECT_EQ(store->users[0].CompanyID, stored.ID);
  EXPECT_EQ(store->users[0].ID.bytes[6] >> 4, 7);
}

TEST_F(AccountServiceTest, ExistingCompanyIdJoinsWithoutChangingTheCompany) {
  domain::Tenant existing;
  existing.ID = kCompanyId;
  existing.CorporateName = "Drogaria Sul";
  store->companies.push_back(existing);

  domain::Tenant ref;
  ref.ID = kCompanyId;
  // Name and verification flag of the reference are ignored when the company already exists.
  ref.CorporateName = "ignored";
  ref.IsVerified = true;
  domain::User u;
  u.Email = "ana@example.com";
  ASSERT_TRUE(svc->RegisterAccount(ctx, ref, u, "pw").ok());
  ASSERT_EQ(store->users.size(), 1u);
  EXPECT_EQ(store->users[0].CompanyID, kCompanyId);
  ASSERT_EQ(store->companies.size(), 1u);
  EXPECT_EQ(store->companies[0].CorporateName, "Drogaria Sul");
  // Joining an existing company never writes to it.
  EXPECT_EQ(store->companyUpdates, 0);
}

TEST_F(AccountServiceTest, UnknownCompanyIdFailsWithNoRowsAndStoresNothing) {
  domain::Tenant ref;
  ref.ID = Uuid::v7();
  domain::User u;
  // A reference to an id not in the store passes GetCompany's NoRows on with its message, and
  // nothing is created.
  Status st = svc->RegisterAccount(ctx, ref, u, "pw");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::NoRows));
  EXPECT_EQ(st.error().message, "sql: no rows in result set");
  EXPECT_TRUE(store->companies.empty());
  EXPECT_TRUE(store->users.empty());
}

TEST_F(AccountServiceTest, PublicJoinIsOnlyForACompanyWithoutUsers) {
  domain::Tenant existing;
  existing.ID = kCompanyId;
  store->companies.push_back(existing);

  domain::User first;
  first.Email = "first@example.com";
  // The first user of a company that has no users may join.
  ASSERT_TRUE(svc->RegisterAccount(ctx, existing, first, "pw").ok());

  // By "company"."id" and by a bare company id alike.
  domain::User second;
  second.Email = "second@example.com";
  // A second join to the same company meets the Forbidden answer of CreateFirstUser.
  Status st = svc->RegisterAccount(ctx, existing, second, "pw");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Forbidden));

  domain::User third;
  third.CompanyID = kCompanyId;
  // No company object, only the user's CompanyID: the same rule applies.
  st = svc->RegisterAccount(ctx, std::nullopt, third, "pw");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Forbidden));

  EXPECT_EQ(store->users.size(), 1u);
}

// ---- companies and paging ----------------------------------------------------

TEST_F(AccountServiceTest, VerifyingTwiceUpdatesBothTimes) {
  addCompany(kCompanyId);
  // Each verification writes even when the company is already verified, unlike e-mail
  // verification.
  auto first = svc->VerifyCompany(ctx, kCompanyId);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->IsVerified);
  ASSERT_TRUE(svc->VerifyCompany(ctx, kCompanyId).ok());
  EXPECT_EQ(store->companyUpdates, 2);
  // An unknown company id gives GetCompany's NoRows.
  EXPECT_TRUE(svc->VerifyCompany(ctx, Uuid::v7()).error().is(ErrorKind::NoRows));
}

// Requested page and size, then the limit and offset the store must receive and the page and size
// echoed back.
struct PageCase {
  int page, size;
  int wantLimit, wantOffset, wantPage, wantSize;
};

TEST_F(AccountServiceTest, PageNumbersBecomeLimitAndOffset) {
  // A size below 1 becomes 20 and a page below 1 becomes 1; the offset is (page - 1) * size, so
  // page 3 of size 10 gives 20; size 1000 passes unchanged.
  const std::vector<PageCase> cases = {
      {0, -5, 20, 0, 1, 20}, {3, 10, 10, 20, 3, 10}, {1, 0, 20, 0, 1, 20}, {-2, 7, 7, 0, 1, 7}, {2, 1000, 1000, 1000, 2, 1000},
  };
  store->companyRows.total = 25;
  store->userRows.total = 3;
  // One default user, so Items is present for users while it stays absent for companies.
  store->userRows.items = std::vector<domain::User>(1);
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << tc.page << " size " << tc.size);
    domain::CompanyFilter cf;
    cf.Category = "pharmacy";
    // Limit and Offset from the caller are overwritten by the page arithmetic, while other filter
    // fields pass through.
    cf.Limit = 99;
    cf.Offset = 99;
    auto companies = svc->ListCompanies(ctx, cf, tc.page, tc.size);
    ASSERT_TRUE(companies.ok());
    EXPECT_EQ(store->companyFilter->Limit, tc.wantLimit);
    EXPECT_EQ(store->companyFilter->Offset, tc.wantOffset);
    EXPECT_EQ(store->companyFilter->Category, "pharmacy");
    EXPECT_EQ(companies->Page, tc.wantPage);
    EXPECT_EQ(companies->PageSize, tc.wantSize);
    EXPECT_EQ(companies->Total, 25);
    EXPECT_FALSE(companies->Items.has_value());  // absent stays absent (JSON null)

    domain::UserFilter uf;
    uf.CompanyID = kCompanyId;
    auto users = svc->ListUsers(ctx, kAdmin, uf, tc.page, tc.size);
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(store->userFilter->Limit, tc.wantLimit);
    EXPECT_EQ(store->userFilter->Offset, tc.wantOffset);
    EXPECT_EQ(store->userFilter->CompanyID, kCompanyId);
    EXPECT_EQ(users->Page, tc.wantPage);
    EXPECT_EQ(users->PageSize, tc.wantSize);
    EXPECT_EQ(users->Total, 3);
    ASSERT_TRUE(users->Items.has_value());
    EXPECT_EQ(users->Items->size(), 1u);
  }
}

// ---- access rules ------------------------------------------------------------

// Each case runs one operation against a company (kCompanyId) with one user
// (kUserId) and expects its refusal, or success.
TEST_F(AccountServiceTest, AccessRulesDecideWhoManagesCompaniesAndUsers) {
  const Uuid otherCompany = Uuid::v7();
  // Member of the seeded company.
  const Caller member{Uuid::v7(), "Seller", kCompanyId};
  // Member of another stored company.
  const Caller outsider{Uuid::v7(), "Seller", otherCompany};
  // A Seller with no company at all.
  const Caller homeless{Uuid::v7(), "Seller", std::nullopt};
  enum class Op { UpdateCompany, VerifyFlag, DeleteCompany, CreateUser, CreateAdmin, GetUser, MoveUser, GrantAdmin,
                  DeleteUser, ListUsers, OwnCompany };
  const struct {
    const char* name;
    Op op;
    Caller caller;
    std::optional<ErrorKind> kind;  // nullopt: allowed
    const char* message;
  } cases[] = {
      {"member changes its company", Op::UpdateCompany, member, std::nullopt, ""},
      {"outsider changes a company", Op::UpdateCompany, outsider, ErrorKind::Forbidden,
       "only an administrator or a member of the company may change it"},
      {"member sets is_verified", Op::VerifyFlag, member, ErrorKind::Forbidden,
       "only an administrator may change is_verified"},
      {"admin sets is_verified", Op::VerifyFlag, kAdmin, std::nullopt, ""},
      {"outsider deletes a company", Op::DeleteCompany, outsider, ErrorKind::Forbidden,
       "only an administrator or a member of the company may change it"},
      {"member adds a colleague", Op::CreateUser, member, std::nullopt, ""},
      {"caller without company adds a user", Op::CreateUser, homeless, ErrorKind::Invalid,
       "seller must include X-Company-ID header"},
      {"outsider adds a user", Op::CreateUser, outsider, ErrorKind::Forbidden,
       "seller can only manage their own company users"},
      {"member adds an administrator", Op::CreateAdmin, member, ErrorKind::Forbidden,
       "only an administrator may grant the Admin role"},
      {"admin adds an administrator", Op::CreateAdmin, kAdmin, std::nullopt, ""},
      {"outsider reads a user", Op::GetUser, outsider, ErrorKind::Forbidden,
       "seller can only view users from their company"},
      {"member moves a user away", Op::MoveUser, member, ErrorKind::Forbidden,
       "seller cannot move users to another company"},
      {"member grants Admin", Op::GrantAdmin, member, ErrorKind::Forbidden,
       "only an administrator may grant the Admin role"},
      {"outsider deletes a user", Op::DeleteUser, outsider, ErrorKind::Forbidden,
       "seller can only delete their company users"},
      {"caller without company lists users", Op::ListUsers, homeless, ErrorKind::Invalid,
       "user must have a company associated"},
      {"own company without one", Op::OwnCompany, homeless, ErrorKind::Invalid, "missing company context"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from one company holding ana, plus otherCompany with no users.
    store->companies.clear();
    store->users.clear();
    // Counters are reset so each case's writes are counted alone.
    store->companyUpdates = store->userUpdates = 0;
    seedUser(kUserId, "ana", "ana@example.com", "");
    addCompany(otherCompany);
    Status st;
    switch (tc.op) {
      case Op::UpdateCompany:
      case Op::VerifyFlag: {
        Changes<domain::Tenant> ch;
        ch.set("city", &domain::Tenant::City, std::string("Recife"));
        // is_verified is added to a city change, so a refusal covers the whole change set and the
        // city stays as it was.
        if (tc.op == Op::VerifyFlag) ch.set("is_verified", &domain::Tenant::IsVerified, true);
        st = svc->UpdateCompany(ctx, tc.caller, kCompanyId, ch).status();
        if (st.ok()) {
          EXPECT_EQ(store->findCompany(kCompanyId)->City, "Recife");
        }
        break;
      }
      case Op::DeleteCompany: st = svc->DeleteCompany(ctx, tc.caller, kCompanyId); break;
      case Op::CreateUser:
      case Op::CreateAdmin: {
        domain::User u;
        u.CompanyID = kCompanyId;
        // "ADMIN" in capitals still counts as the Admin role for the grant check.
        u.Role = tc.op == Op::CreateAdmin ? "ADMIN" : "Seller";
        st = svc->CreateUser(ctx, tc.caller, u, "pw");
        break;
      }
      case Op::GetUser: st = svc->GetUser(ctx, tc.caller, kUserId).status(); break;
      case Op::MoveUser:
      case Op::GrantAdmin: {
        Changes<domain::User> ch;
        if (tc.op == Op::MoveUser) ch.set("company_id", &domain::User::CompanyID, otherCompany);
        // Lowercase "admin" is also recognized as the Admin role.
        if (tc.op == Op::GrantAdmin) ch.set("role", &domain::User::Role, std::string("admin"));
        st = svc->UpdateUser(ctx, tc.caller, kUserId, ch, "").status();
        break;
      }
      case Op::DeleteUser: st = svc->DeleteUser(ctx, tc.caller, kUserId); break;
      // An empty filter, page 1 of 20.
      case Op::ListUsers: st = svc->ListUsers(ctx, tc.caller, {}, 1, 20).status(); break;
      case Op::OwnCompany: st = svc->GetOwnCompany(ctx, tc.caller).status(); break;
    }
    if (!tc.kind) {
      EXPECT_TRUE(st.ok()) << st.error().message;
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().is(*tc.kind));
    EXPECT_EQ(st.error().message, tc.message);
    // Every refusal leaves ana as the only user and makes no update call.
    EXPECT_EQ(store->users.size(), 1u);
    EXPECT_EQ(store->companyUpdates + store->userUpdates, 0);
  }
}

TEST_F(AccountServiceTest, MembersListOnlyTheirCompanysUsers) {
  domain::UserFilter f;
  f.CompanyID = Uuid::v7();
  // A member's filter company is replaced by the member's own company.
  ASSERT_TRUE(svc->ListUsers(ctx, Caller{Uuid::v7(), "Seller", kCompanyId}, f, 1, 20).ok());
  EXPECT_EQ(store->userFilter->CompanyID, kCompanyId);
  ASSERT_TRUE(svc->ListUsers(ctx, kAdmin, f, 1, 20).ok());
  // An administrator's filter passes through as given.
  EXPECT_EQ(store->userFilter->CompanyID, f.CompanyID);
}

TEST_F(AccountServiceTest, RegistrationRefusesTheAdminRoleAndAMissingCompany) {
  domain::Tenant c;
  domain::User admin;
  // Mixed case is still the Admin role.
  admin.Role = "aDmIn";
  Status st = svc->RegisterAccount(ctx, c, admin, "pw");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Forbidden));
  EXPECT_EQ(st.error().message, "the Admin role cannot be chosen at registration");

  domain::User lonely;
  // Neither a company object nor a CompanyID is given.
  st = svc->RegisterAccount(ctx, std::nullopt, lonely, "pw");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  EXPECT_EQ(st.error().message, "company_id or company payload is required");
  EXPECT_TRUE(store->companies.empty());
}

TEST_F(AccountServiceTest, OnlyAnAdministratorReceivesTheResetToken) {
  seedUser(kUserId, "ana", "ana@example.com", "");
  const Caller seller{Uuid::v7(), "Seller", kCompanyId};
  // Anonymous and non-administrator callers get an empty success: no token and no error.
  for (const std::optional<Caller>& caller : {std::optional<Caller>(), std::optional<Caller>(seller)}) {
    auto r = svc->RequestPasswordReset(ctx, caller, "ana@example.com");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
  }
  auto unknown = svc->RequestPasswordReset(ctx, kAdmin, "nobody@example.com");
  ASSERT_TRUE(unknown.ok());
  // An unknown e-mail also answers empty for an administrator.
  EXPECT_FALSE(unknown->has_value());
  auto granted = svc->RequestPasswordReset(ctx, kAdmin, "ana@example.com");
  ASSERT_TRUE(granted.ok());
  ASSERT_TRUE(granted->has_value());
  EXPECT_EQ(payloadOf((*granted)->token)["scope"].as_string(), "password_reset");
  store->lookupFailure = Error("connection refused");
  // A store failure is passed on here, unlike in login.
  EXPECT_EQ(svc->RequestPasswordReset(ctx, kAdmin, "ana@example.com").error().message, "connection refused");
}

// ---- revoked tokens ------------------------------------------------------------

TEST(TokenRevocationRule, TheIssueTimeIsTheExpiryLessTheLifetime) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const auto at = [](std::int64_t s, std::int32_t ns) { return Timestamp::fromUnix(s, ns); };
  // Expiry in Unix seconds, token lifetime in nanoseconds, the change instant, and whether a token
  // with that expiry counts as issued before the change.
  struct Case {
    const char* name;
    std::optional<std::int64_t> exp;
    std::int64_t ttl;
    Timestamp change;
    bool before;
  } cases[] = {
      {"issued in the second of the change counts as before it", 4600, 3600 * kSecond, at(1000, 500'000'000), true},
      {"issued the next second", 4601, 3600 * kSecond, at(1000, 500'000'000), false},
      {"issued exactly at the change", 4601, 3600 * kSecond, at(1001, 0), false},
      {"one nanosecond after the issue time", 4601, 3600 * kSecond, at(1001, 1), true},
      {"fractional lifetime, issued after", 1002, 1500'000'000, at(1000, 200'000'000), false},
      {"fractional lifetime, issued before", 1001, 1500'000'000, at(1000, 200'000'000), true},
      {"no expiry", std::nullopt, 3600 * kSecond, at(1, 0), true},
  };
  // Issue time is exp less ttl: exp 4600 with an hour gives 1000.0, before 1000.5; exp 4601 gives
  // 1001.0, which is not; with 1.5 s, exp 1002 gives 1000.5, after 1000.2; a token without exp
  // always counts as before.
  for (const auto& c : cases) EXPECT_EQ(issuedBefore(c.exp, c.ttl, c.change), c.before) << c.name;

  // The first issue instant that is not before the change.
  EXPECT_EQ(firstIssueAfter(at(1000, 500'000'000), 3600 * kSecond), at(1001, 0));
  // The result is the next instant that a whole-second exp less ttl can reach: 1000.5 becomes
  // 1001.0 for an hour, 1000.2 becomes 1000.5 for 1.5 s, and 1001.0 stays.
  EXPECT_EQ(firstIssueAfter(at(1001, 0), 3600 * kSecond), at(1001, 0));
  EXPECT_EQ(firstIssueAfter(at(1000, 200'000'000), 1500'000'000), at(1000, 500'000'000));
}

// A view whose source is lost: nothing can be said about any token.
class LostRevocations : public TokenRevocations {
 public:
  // The same answer for every user, which the last test expects to give Unknown standing.
  RevocationLookup Lookup(const Uuid&) const override { return {false, std::nullopt}; }
  // Records nothing.
  void Record(const Uuid&, const Timestamp&) override {}
};

class AccountRevocationTest : public AccountServiceTest {
 protected:
  void SetUp() override {
    store = std::make_shared<MemoryStore>();
    // In-process revocations kept for the token lifetime of one day.
    revocations = std::make_shared<LocalTokenRevocations>(24 * kHour);
    // No throttle is given, and these tests log in only through Authenticate.
    svc = std::make_unique<AccountService>(store, nullptr, kSecret, 24 * kHour, "", AccountRules{}, revocations);
    seedUser(kUserId, "ana", "ana@example.com", "pw");
  }

  AccountService::TokenStanding standing(const IssuedToken& t) const {
    // Standing is judged from the user id and the token's exp alone.
    return svc->AccessTokenStanding(kUserId, payloadOf(t.token).at("exp").as_int64());
  }
  IssuedToken login() {
    auto t = svc->Authenticate(ctx, "ana", "pw");
    EXPECT_TRUE(t.ok()) << t.error().message;
    // Gives an empty token on failure, after the EXPECT above has reported it.
    return t.ok() ? *t : IssuedToken{};
  }

  std::shared_ptr<LocalTokenRevocations> revocations;
};

TEST_F(AccountRevocationTest, RoleChangesAndDeletionRevokeEarlierTokensAndANewLoginWorks) {
  using Standing = AccountService::TokenStanding;
  const IssuedToken first = login();
  EXPECT_EQ(standing(first), Standing::Honoured);

  Changes<domain::User> rename;
  rename.set("name", &domain::User::Name, std::string("Ana Maria"));
  // A rename with a new password revokes nothing, because role and company stay the same.
  ASSERT_TRUE(svc->UpdateUser(ctx, kAdmin, kUserId, rename, "new-pw").ok());
  EXPECT_EQ(standing(first), Standing::Honoured);

  Changes<domain::User> demote;
  demote.set("role", &domain::User::Role, std::string("Customer"));
  // A role change records a revocation at this instant.
  ASSERT_TRUE(svc->UpdateUser(ctx, kAdmin, kUserId, demote, "").ok());
  EXPECT_EQ(standing(first), Standing::Revoked);
  // Refresh and e-mail verification both refuse a revoked token.
  EXPECT_EQ(svc->RefreshToken(ctx, first.token).error().message, "invalid token");
  EXPECT_EQ(svc->VerifyEmail(ctx, first.token).error().message, "invalid token");

  // Within the second of the change: the new token still counts as after it.
  auto second = svc->Authenticate(ctx, "ana", "new-pw");
  ASSERT_TRUE(second.ok()) << second.error().message;
  // Its issue time is exp less the lifetime, and it falls in the same second as the change.
  EXPECT_EQ(standing(*second), Standing::Honoured);
  EXPECT_EQ(payloadOf(second->token).at("role").as_string(), "Customer");
  // A token from after the change can be refreshed, and the renewed one is honoured too.
  auto renewed = svc->RefreshToken(ctx, second->token);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message;
  EXPECT_EQ(standing(*renewed), Standing::Honoured);

  // Deletion revokes every token issued before it, the renewed one included.
  ASSERT_TRUE(svc->DeleteUser(ctx, kAdmin, kUserId).ok());
  EXPECT_EQ(standing(*second), Standing::Revoked);
  EXPECT_EQ(standing(*renewed), Standing::Revoked);
}

TEST_F(AccountRevocationTest, AnUnknownViewHonoursNoTokenAndRenewsNone) {
  const IssuedToken token = login();
  // The service is rebuilt over the same store with a lost view, and the earlier token is still
  // well signed.
  svc = std::make_unique<AccountService>(store, nullptr, kSecret, 24 * kHour, "", AccountRules{},
                                         std::make_shared<LostRevocations>());
  EXPECT_EQ(standing(token), AccountService::TokenStanding::Unknown);
  // A token of unknown standing is not renewed.
  EXPECT_FALSE(svc->RefreshToken(ctx, token.token).ok());
}

}  // namespace
}  // namespace kestrova::usecase
