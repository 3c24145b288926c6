#pragma once
// The HTTP exchange as handlers and wrappers see it. Nothing here knows the
// network library: the server converts to and from these records.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/uuid.h"

namespace kestrova::http {

struct RouteMetrics;

// Header fields in arrival order; names compare case-insensitively. The
// names and values are kept back to back in one string, so that a dozen
// fields cost two allocations rather than one or two each. Views handed out
// (get, values, at) are valid until the next change.
class Headers {
 public:
  struct Entry {
    std::string_view name;
    std::string_view value;
  };

  // First value, or empty.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  // Replace every value of name with one value.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  // The same fields stored the same way; fields built by the same steps
  // are. A cheap test: equal fields stored otherwise are not identical.
  bool identical(const Headers& other) const { return slots_ == other.slots_ && text_ == other.text_; }
  // The fields in arrival order: at(0) to at(size() - 1).
  std::size_t size() const { return slots_.size(); }
  Entry at(std::size_t i) const {
    const Slot& s = slots_[i];
    return Entry{std::string_view(text_).substr(s.nameAt, s.nameSize),
                 std::string_view(text_).substr(s.valueAt, s.valueSize)};
  }

 private:
  struct Slot {
    std::size_t nameAt, nameSize, valueAt, valueSize;
    bool operator==(const Slot&) const = default;
  };
  std::string_view nameOf(const Slot& s) const { return std::string_view(text_).substr(s.nameAt, s.nameSize); }

  std::string text_;
  std::vector<Slot> slots_;
};

// The verified identity of a request (set by the authentication wrappers).
struct Claims {
  Uuid UserID;
  std::string Role;
  std::optional<Uuid> CompanyID;
};

struct Request {
  std::string method;
  std::string target;    // as received: path and query
  std::string path;      // decoded path, without query
  std::string rawQuery;  // after '?', undecoded
  Headers headers;
  std::string body;
  Context ctx;
  std::optional<Claims> authClaims;  // the "authClaims" context value
  // When the request's headers were complete; the request log and the JSON
  // reader's time limit count from here. Unset (epoch) for requests made in
  // process; those count from when they are looked at.
  std::chrono::steady_clock::time_point received{};

  // received, or now when unset.
  std::chrono::steady_clock::time_point start() const {
    return received == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : received;
  }

  // The connection's peer as the server sees it: "192.0.2.1:5000",
  // "[2001:db8::1]:5000"; empty when unknown.
  std::string remoteAddr;

  // The address part of remoteAddr, without port and brackets.
  std::string_view remoteHost() const;

  // The series of the route that took the request, set by a router made
  // with metrics; null when no route took it.
  const RouteMetrics* route = nullptr;

  // First value of a query parameter (decoded); empty when missing.
  std::string query(std::string_view key) const;
  // Whether the query has the key at all (even with an empty value).
  bool hasQuery(std::string_view key) const;
};

// A buffered response. The status is fixed by the first writeHeader or write.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  bool headerWritten() const { return status != 0; }
  void writeHeader(int code) {
    if (status == 0) status = code;
  }
  void write(std::string_view bytes) {
    if (status == 0) status = 200;
    body.append(bytes);
  }
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

// A plain-text error answer: text/plain, nosniff, the message and a newline.
void writePlainError(Response& w, std::string_view message, int status);

// Percent-decoding of a URL path or query component.
std::optional<std::string> unescape(std::string_view s, bool query);

}  // namespace kestrova::http
