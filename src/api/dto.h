#pragma once
// The toolkit with which endpoint handlers read requests and write answers.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/frame.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "usecase/caller.h"

namespace kestrova::api {

// The body of every error answer: {"error":"message"}.
struct errorResponse {
  std::string Error;
};

// The caller as endpoints see it (from the verified token's claims).
struct requester {
  std::string Role;
  std::optional<Uuid> CompanyID;
};

// Content-Type application/json, the status, then the JSON form of v (the
// fields of `fields`) and a newline. When encoding fails the status stands
// and the body stays empty.
template <class T>
void writeJSON(Response& w, int status, const T& v, FieldSet fields) {
  w.headers.set("Content-Type", "application/json");
  w.writeHeader(status);
  auto encoded = json::encode(v, fields);
  if (!encoded.ok()) return;
  std::string body = std::move(encoded).value();
  body.push_back('\n');
  w.write(body);
}

// writeJSON of {"error": message}.
void writeError(Response& w, int status, std::string_view message);
void writeError(Response& w, int status, const std::string& message);
void writeError(Response& w, int status, const char* message);
void writeError(Response& w, int status, const Error& err);

namespace detail {
// The state of the request's context after decoding that started at start:
// canceled, past the 10-second decoding window, or fine.
Status decodeContextState(const Context& ctx, std::chrono::steady_clock::time_point start);
}  // namespace detail

// The status a route answers errors of one kind with (see Answers).
struct KindStatus {
  ErrorKind kind;
  int status;
};

// Reads exactly one JSON value from the body into dest, knowing the fields
// of `fields` only (unknown keys refused unless allowed). Afterwards reports
// a canceled request or one whose decoding took more than 10 seconds.
template <class T>
Status decodeJSON(const Request& r, T& dest, FieldSet fields, bool allowUnknownKeys = false) {
  // The window opens when the request's headers were complete: the body
  // arrives after that, and a slow body counts against it.
  const auto start = r.start();
  if (Status st = json::decode(r.body, dest, fields, allowUnknownKeys); !st.ok()) return st;
  return detail::decodeContextState(r.ctx, start);
}

// The error of a request that cannot be served as sent (Malformed), with
// its message kept.
inline Error malformed(Error err) { return rekind(std::move(err), ErrorKind::Malformed); }

// decodeJSON as an endpoint reads its body: a failure is Malformed.
template <class T>
Status readBody(const Request& r, T& dest, FieldSet fields, bool allowUnknownKeys = false) {
  if (Status st = decodeJSON(r, dest, fields, allowUnknownKeys); !st.ok()) return malformed(std::move(st).error());
  return {};
}

// Non-empty "/"-separated segments of path.
std::vector<std::string_view> splitPath(std::string_view path);

// The last path segment that parses as a UUID; else "missing resource id".
Result<Uuid> parseUUIDFromPath(std::string_view path);

// parseUUIDFromPath of the request's path; a failure is Malformed.
Result<Uuid> pathId(const Request& r);

// page and page_size from the query (64-bit, no upper bound); defaults 1
// and 20 for missing, malformed, out-of-range or non-positive values.
std::pair<std::int64_t, std::int64_t> parsePagination(const Request& r);

// The decoded query parameter `key` (empty when missing) for a value that is
// stored or compared in the database: refused, naming the key, unless it is
// well-formed UTF-8 without NUL, which is all PostgreSQL's text can hold.
Result<std::string> queryText(const Request& r, std::string_view key);

// queryText with a refusal that is Malformed.
Result<std::string> queryValue(const Request& r, std::string_view key);

// Role and company of the authenticated caller.
Result<requester> getRequester(const Request& r);

// The authenticated caller as the business service takes it; "unauthorized"
// on a route without a verified token.
Result<usecase::Caller> getCaller(const Request& r);

// The token of an "Authorization: Bearer <token>" header (not verified).
Result<std::string> parseBearerToken(const Request& r);


}  // namespace kestrova::api

namespace kestrova {
template <>
struct Describe<api::errorResponse> {
  static constexpr std::string_view name = "handler.errorResponse";
  static constexpr auto fields = std::make_tuple(field("error", &api::errorResponse::Error));
};
}  // namespace kestrova
