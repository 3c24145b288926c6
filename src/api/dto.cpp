/*
 * Implements the header's helpers: writing error bodies, checking the context after body decoding,
 * extracting ids from paths, validating query text and pagination, and turning a request's stored
 * claims into the requester and caller forms.
 */
#include "api/dto.h"

#include <charconv>
#include <limits>
#include "api/auth.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kestrova::api {

void writeError(Response& w, int status, std::string_view message) {
  // The error body has the same one field in every field set.
  writeJSON(w, status, errorResponse{std::string(message)}, FieldSet::Current);
}

void writeError(Response& w, int status, const std::string& message) {
  writeError(w, status, std::string_view(message));
}

void writeError(Response& w, int status, const char* message) {
  writeError(w, status, std::string_view(message));
}

void writeError(Response& w, int status, const Error& err) {
  // For unreachable errors, the detailed message is logged escaped and the client receives only
  // the generic text.
  if (err.unreachable) {
    // Where the database lives is the operator's business, not the client's.
    log::println(std::string(kUnreachableMessage) + ": " + log::escape(err.message));
    return writeError(w, status, kUnreachableMessage);
  }
  writeError(w, status, std::string_view(err.message));
}

namespace detail {
Status decodeContextState(const Context& ctx, std::chrono::steady_clock::time_point start) {
  // Cancellation is tested first, so a canceled request reports Canceled even when it is also
  // late.
  if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
  const auto now = std::chrono::steady_clock::now();
  // Both limits apply. For example, a start 11 seconds ago fails even with a distant deadline, and
  // a start 2 seconds ago fails once the deadline has passed.
  if (now - start > std::chrono::seconds(10) || now >= ctx.deadline())
    return Error("context deadline exceeded", ErrorKind::Timeout);
  return {};
}
}  // namespace detail

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    // Empty segments are skipped, so "/a//b/" gives ["a", "b"].
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Result<Uuid> parseUUIDFromPath(std::string_view path) {
  auto segs = splitPath(path);
  // The scan runs from the end, so "/companies/<id>/verify" yields the id because "verify" is
  // skipped.
  for (auto it = segs.rbegin(); it != segs.rend(); ++it)
    if (auto id = Uuid::parse(*it)) return *id;
  return Error("missing resource id");
}

Result<Uuid> pathId(const Request& r) {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return malformed(id.error());
  return id;
}

Result<std::string> queryValue(const Request& r, std::string_view key) {
  auto value = queryText(r, key);
  if (!value) return malformed(value.error());
  return value;
}

namespace {
std::int64_t positiveOr(const std::string& text, std::int64_t fallback) {
  auto v = text::parseInt64(text);
  // For example, "5" gives 5, while "0", "-3" or "abc" give the fallback.
  return v && *v > 0 ? *v : fallback;
}
}  // namespace

std::pair<std::int64_t, std::int64_t> parsePagination(const Request& r) {
  return {positiveOr(r.query("page"), 1), positiveOr(r.query("page_size"), 20)};
}

Result<std::string> queryText(const Request& r, std::string_view key) {
  std::string value = r.query(key);
  // A missing key reads as an empty string, which passes.
  if (text::isStorableText(value)) return value;
  std::string m = "invalid query parameter ";
  m.append(key);
  m.append(": text must be UTF-8 without NUL characters");
  return Error(std::move(m), ErrorKind::Invalid);
}

Result<requester> getRequester(const Request& r) {
  // Unlike getCaller, this error carries no Unauthorized kind.
  if (!r.authClaims) return Error("unauthorized");
  return requester{r.authClaims->Role, r.authClaims->CompanyID};
}

Result<usecase::Caller> getCaller(const Request& r) {
  if (!r.authClaims) return Error("unauthorized", ErrorKind::Unauthorized);
  return usecase::Caller{r.authClaims->UserID, r.authClaims->Role, r.authClaims->CompanyID};
}

Result<std::string> parseBearerToken(const Request& r) {
  std::string_view header = r.headers.get("Authorization");
  // An empty header, a non-bearer value and "Bearer   " each get their own message.
  if (header.empty()) return Error("missing Authorization header");
  const auto token = bearerToken(header);
  if (!token) return Error("invalid Authorization header");
  if (token->empty()) return Error("token is required");
  return std::string(*token);
}


}  // namespace kestrova::api
