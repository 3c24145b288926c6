/*
 * Verifies bearer tokens and turns their claims into the identity a request carries.
 * verifiedClaims reads the Authorization header, checks the signature and expiry against the
 * secret, and refuses tokens that carry a non-empty scope. claimsFrom then requires a UUID subject
 * and picks up the role and the optional company. RequireAuth and OptionalAuth chain these steps
 * with the revocation standing and store the accepted claims in the request's authClaims, which
 * GetClaims reads back.
 */
#include "api/auth.h"

#include <cctype>

#include "platform/jwt.h"
#include "platform/time.h"
#include "platform/text.h"

namespace kestrova::api {

std::optional<std::string_view> bearerToken(std::string_view authorization) {
  // The scheme includes its trailing blank, so "Bearer" alone or "Bearerabc" fails. The size test
  // keeps a short value from being compared. For example, "BEARER  abc " yields "abc".
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() < kScheme.size() ||
      !text::equalFoldAscii(authorization.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  return text::trimSpace(authorization.substr(kScheme.size()));
}

namespace {

// The claims of a bearer token whose signature and expiry hold and that is
// an access token (no scope).
Result<boost::json::object> verifiedClaims(const Request& r, std::string_view secret) {
  const auto token = bearerToken(r.headers.get("Authorization"));
  if (!token) return Error("missing bearer token");

  // Only the three HMAC algorithms are accepted, and expiry is judged against the current UTC
  // time.
  auto claims = jwt::verify(*token, secret, {"HS256", "HS384", "HS512"}, Timestamp::nowUTC());
  if (!claims) return claims.error();
  const boost::json::object& c = *claims;
  // Only a non-empty string scope marks a non-access token; a scope that is empty or not a string
  // passes.
  if (auto it = c.find("scope"); it != c.end() && it->value().is_string() && !it->value().get_string().empty()) {
    return Error("token is not an access token");
  }
  return std::move(claims).value();
}

std::string roleOf(const boost::json::object& c) {
  if (auto it = c.find("role"); it != c.end() && it->value().is_string()) return std::string(it->value().get_string());
  return {};
}

Result<Claims> claimsFrom(const boost::json::object& c) {
  Claims out;
  auto sub = c.find("sub");
  if (sub == c.end() || !sub->value().is_string()) return Error("invalid token subject");
  // A missing, non-string or non-UUID subject all give the same message.
  auto id = Uuid::parse(std::string_view(sub->value().get_string()));
  if (!id) return Error("invalid token subject");
  out.UserID = *id;
  out.Role = roleOf(c);
  // An unparsable company_id does not refuse the token; CompanyID simply stays unset.
  if (auto it = c.find("company_id"); it != c.end() && it->value().is_string() && !it->value().get_string().empty()) {
    if (auto cid = Uuid::parse(std::string_view(it->value().get_string()))) out.CompanyID = *cid;
  }
  return out;
}

// The standing of a verified token of the given user (Honoured without a check).
TokenRevocationCheck::Standing standingOf(const TokenRevocationCheck* revocations, const Uuid& user,
                                          const boost::json::object& verified) {
  if (!revocations) return TokenRevocationCheck::Standing::Honoured;
  // The revocation check receives the token's own expiry, taken from the verified claims.
  return revocations->TokenStanding(user, jwt::expirySeconds(verified));
}

}  // namespace

Result<Claims> parseToken(const Request& r, std::string_view secret) {
  auto verified = verifiedClaims(r, secret);
  if (!verified) return verified.error();
  return claimsFrom(*verified);
}

bool isRoleAllowed(std::string_view role, const std::vector<std::string>& allowed) {
  for (const auto& a : allowed) {
    if (text::equalFoldAscii(role, a)) return true;
  }
  return false;
}

Middleware RequireAuth(std::string secret, std::vector<std::string> allowedRoles, RoleCheck order,
                       std::shared_ptr<const TokenRevocationCheck> revocations) {
  return [secret = std::move(secret), roles = std::move(allowedRoles), order,
          revocations = std::move(revocations)](Handler next) -> Handler {
    return [secret, roles, order, revocations, next = std::move(next)](Request& r, Response& w) {
      auto verified = verifiedClaims(r, secret);
      if (!verified) {
        w.writeHeader(401);
        return;
      }
      // In BeforeSubject order, a token with both a bad subject and a disallowed role gets 403,
      // not 401. An empty roles list admits every role.
      if (order == RoleCheck::BeforeSubject && !roles.empty() && !isRoleAllowed(roleOf(*verified), roles)) {
        w.writeHeader(403);
        return;
      }
      auto claims = claimsFrom(*verified);
      if (!claims) {
        w.writeHeader(401);
        return;
      }
      // Revocation is asked only once the subject has parsed, because the question is keyed on the
      // user id.
      switch (standingOf(revocations.get(), claims->UserID, *verified)) {
        case TokenRevocationCheck::Standing::Honoured: break;
        case TokenRevocationCheck::Standing::Revoked: w.writeHeader(401); return;
        case TokenRevocationCheck::Standing::Unknown: w.writeHeader(503); return;
      }
      // Because this runs after the revocation step, a revoked token with a disallowed role
      // answers 401 rather than 403.
      if (!roles.empty() && !isRoleAllowed(claims->Role, roles)) {
        w.writeHeader(403);
        return;
      }
      // Claims reach the request only after every check has passed, so later handlers never see a
      // refused identity.
      r.authClaims = std::move(*claims);
      next(r, w);
    };
  };
}

Middleware OptionalAuth(std::string secret, std::shared_ptr<const TokenRevocationCheck> revocations) {
  return [secret = std::move(secret), revocations = std::move(revocations)](Handler next) -> Handler {
    return [secret, revocations, next = std::move(next)](Request& r, Response& w) {
      // Any failure here leaves authClaims as it was and still passes the request on.
      if (auto verified = verifiedClaims(r, secret)) {
        auto claims = claimsFrom(*verified);
        if (claims && standingOf(revocations.get(), claims->UserID, *verified) ==
                          TokenRevocationCheck::Standing::Honoured)
          r.authClaims = std::move(*claims);
      }
      next(r, w);
    };
  };
}

std::optional<Claims> GetClaims(const Request& r) { return r.authClaims; }

}  // namespace kestrova::api
