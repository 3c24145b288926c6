#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrova {

// What callers may need to tell apart; everything else is Generic.
// NoRows is "not found": a single-row read that found nothing. The business
// service answers refusals with Forbidden (not allowed), Invalid (bad input),
// Conflict (the state does not allow it), Unauthorized (no valid identity),
// Throttled (too many attempts for now; see retryAfterSeconds), Mismatch (a
// request reuses the name of an earlier, different one) and Internal;
// each endpoint maps a kind to its own status. Malformed is the endpoints'
// own: the request as sent cannot be served (an unreadable body, path id or
// query parameter, or a value it must carry is missing).
enum class ErrorKind {
  Generic, NoRows, Timeout, Canceled, Forbidden, Invalid, Conflict, Unauthorized, Internal, Throttled, Malformed,
  Mismatch
};
inline constexpr ErrorKind NotFound = ErrorKind::NoRows;

// An error is a value: a human-readable message and, where callers must
// branch on it, a kind. Errors travel up unchanged.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Generic;
  // Throttled: whole seconds until another attempt may be accepted.
  std::int64_t retryAfterSeconds = 0;
  // The database could not be reached (no connection, or the connection was
  // lost): `message` holds the driver's detail (hosts, ports), which belongs
  // in the log; answers to clients say kUnreachableMessage instead.
  bool unreachable = false;

  Error() = default;
  Error(std::string msg, ErrorKind k = ErrorKind::Generic) : message(std::move(msg)), kind(k) {}
  Error(const char* msg) : message(msg) {}

  bool is(ErrorKind k) const { return kind == k; }
};

inline constexpr std::string_view kUnreachableMessage = "database unavailable";

// `e` as another kind, everything else kept.
inline Error rekind(Error e, ErrorKind k) {
  e.kind = k;
  return e;
}

// "context: inner message", keeping the inner kind.
inline Error wrap(std::string_view context, const Error& inner) {
  Error out = inner;
  out.message = std::string(context) + ": " + inner.message;
  return out;
}

// The outcome of an operation without a result: success, or an error.
//   if (Status st = step(); !st.ok()) return st;
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error err) : error_(std::move(err)) {}
  Status(const char* msg) : error_(Error(msg)) {}

  bool ok() const { return !error_.has_value(); }
  // The error; only when !ok().
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

// A result or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : error_(std::move(err)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  const Error& error() const { return error_; }
  // The outcome without the value, to pass it on.
  Status status() const { return ok() ? Status{} : Status{error_}; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace kestrova
