// The authentication wrappers with a revocation check: what each standing
// of a verified token makes of a request.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "api/auth.h"
#include "platform/jwt.h"
#include "platform/time.h"

namespace kestrova::api {
namespace {

constexpr const char* kSecret = "unit-secret";
constexpr const char* kUser = "0190a5e0-0000-7000-8000-000000000001";

// Answers every token with `standing` and remembers what it was asked.
class FixedCheck : public TokenRevocationCheck {
 public:
  explicit FixedCheck(Standing s) : standing(s) {}
  Standing TokenStanding(const Uuid& user, std::optional<std::int64_t> expiresAt) const override {
    askedUser = user;
    askedExp = expiresAt;
    return standing;
  }
  Standing standing;
  mutable Uuid askedUser;
  mutable std::optional<std::int64_t> askedExp;
};

Request withToken(std::int64_t exp, const char* role = "Seller") {
  boost::json::object claims;
  claims["sub"] = kUser;
  claims["role"] = role;
  claims["exp"] = exp;
  Request r;
  r.method = "GET";
  r.path = r.target = "/x";
  r.headers.set("Authorization", "Bearer " + *jwt::signHS256(claims, kSecret));
  return r;
}

TEST(AuthRevocation, EachStandingOnRequiredAndOptionalRoutes) {
  using S = TokenRevocationCheck::Standing;
  struct Case {
    S standing;
    int required;       // status of RequireAuth (0: the handler ran)
    int admin;          // RequireAuth with the role Admin, for a Seller token
    bool optionalSeen;  // OptionalAuth passed the claims on
  } cases[] = {
      {S::Honoured, 0, 403, true},
      {S::Revoked, 401, 401, false},  // refused before the role is looked at
      {S::Unknown, 503, 503, false},
  };
  const std::int64_t exp = Timestamp::nowUTC().unixSeconds + 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.standing));
    auto check = std::make_shared<FixedCheck>(c.standing);
    bool ran = false;
    Handler next = [&](Request& r, Response&) { ran = r.authClaims.has_value(); };

    Request r1 = withToken(exp);
    Response w1;
    RequireAuth(kSecret, {}, RoleCheck::AfterSubject, check)(next)(r1, w1);
    EXPECT_EQ(w1.status, c.required);
    EXPECT_EQ(check->askedUser.str(), kUser);
    EXPECT_EQ(check->askedExp, std::optional<std::int64_t>(exp));

    Request r2 = withToken(exp);
    Response w2;
    RequireAuth(kSecret, {"Admin"}, RoleCheck::AfterSubject, check)(next)(r2, w2);
    EXPECT_EQ(w2.status, c.admin);

    ran = false;
    Request r3 = withToken(exp);
    Response w3;
    OptionalAuth(kSecret, check)(next)(r3, w3);
    EXPECT_EQ(ran, c.optionalSeen);
    EXPECT_EQ(w3.status, 0);
  }
}

}  // namespace
}  // namespace kestrova::api
