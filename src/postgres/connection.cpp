/*
 * Opens a pqxx connection through a custom policy that drives libpq's non-blocking connect itself.
 * An attempt can then end when the opening context is cancelled or expires, as well as when the
 * connect timeout from the connection string runs out. The policy records the raw libpq handle
 * whenever pqxx completes, drops or closes a connection. That handle lets answers() send a bare
 * SELECT 1 and wait for it in the same short poll slices.
 */
#include "postgres/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <string_view>

namespace kestrova::postgres {

namespace {

// How often a waiting attempt looks at its context.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// The connect_timeout of a connection string as libpq reads it: whole
// seconds, at least 2; zero or less waits without limit. Unset or unreadable
// gives the default.
std::chrono::steady_clock::duration connectTimeout(const std::string& options) {
  std::chrono::steady_clock::duration timeout = kDefaultConnectTimeout;
  PQconninfoOption* parsed = PQconninfoParse(options.c_str(), nullptr);
  if (!parsed) return timeout;
  for (PQconninfoOption* o = parsed; o->keyword; ++o) {
    if (std::string_view(o->keyword) != "connect_timeout" || !o->val || !*o->val) continue;
    std::string_view v = o->val;
    long seconds = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // A value with trailing characters, or one out of range, stops the search and leaves the
    // default in place.
    if (ec != std::errc() || end != v.data() + v.size()) break;
    // "30" gives 30 seconds, "1" is raised to 2 seconds, and "0" or "-5" give the maximum
    // duration, which the deadline below treats as no limit.
    timeout = seconds <= 0 ? std::chrono::steady_clock::duration::max()
                           : std::chrono::steady_clock::duration(std::chrono::seconds(std::max(seconds, 2L)));
    break;
  }
  PQconninfoFree(parsed);
  return timeout;
}

// libpq's messages may end in a newline; the pool's databaseError trims it.
[[noreturn]] void giveUp(PGconn* c, const std::string& msg) {
  // The handle is finished before the throw, and raw is never set to it, so pqxx does not receive
  // a dead handle.
  PQfinish(c);
  throw pqxx::broken_connection(msg);
}

}  // namespace

Connection::Attempt::Attempt(const std::string& options, const Context& ctx)
    : pqxx::connectionpolicy(options), ctx(ctx), timeout_(connectTimeout(options)) {}

pqxx::connectionpolicy::handle Connection::Attempt::do_completeconnect(handle orig) {
  raw = pqxx::connectionpolicy::do_completeconnect(orig);
  return raw;
}

pqxx::connectionpolicy::handle Connection::Attempt::do_dropconnect(handle orig) noexcept {
  raw = nullptr;
  return pqxx::connectionpolicy::do_dropconnect(orig);
}

pqxx::connectionpolicy::handle Connection::Attempt::do_disconnect(handle orig) noexcept {
  raw = nullptr;
  return pqxx::connectionpolicy::do_disconnect(orig);
}

pqxx::connectionpolicy::handle Connection::Attempt::do_startconnect(handle orig) {
  if (orig) return raw = orig;
  const auto start = std::chrono::steady_clock::now();
  // Adding a no-limit timeout to the start time would overflow the time point, so such a deadline
  // saturates at its maximum.
  const auto deadline =
      timeout_ >= std::chrono::steady_clock::time_point::max() - start ? std::chrono::steady_clock::time_point::max()
                                                                       : start + timeout_;
  PGconn* c = PQconnectStart(options().c_str());
  if (!c) throw pqxx::broken_connection("out of memory");
  if (PQstatus(c) == CONNECTION_BAD) giveUp(c, PQerrorMessage(c));

  // libpq's non-blocking connect: wait until the socket is ready in the
  // direction the last poll asked for, then poll again.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK) return raw = c;
    if (status == PGRES_POLLING_FAILED) giveUp(c, PQerrorMessage(c));
    // The direction comes from the last poll status; the initial writing state makes the first
    // wait one for a writable socket.
    pollfd pfd{PQsocket(c), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (pfd.fd < 0) giveUp(c, PQerrorMessage(c));
    for (;;) {
      // Cancellation is checked first, so a context that is both cancelled and expired reports
      // cancellation.
      if (ctx.cancelled()) giveUp(c, "context canceled");
      const auto now = std::chrono::steady_clock::now();
      if (ctx.expired()) giveUp(c, "context deadline exceeded");
      if (now >= deadline) {
        std::string where = "connection to server";
        if (const char* host = PQhost(c); host && *host) where += " at \"" + std::string(host) + "\"";
        if (const char* port = PQport(c); port && *port) where += ", port " + std::string(port);
        giveUp(c, where + " failed: timeout expired");
      }
      // Each wait lasts at most 50 ms and no longer than the time left. Rounding up turns 0.3 ms
      // left into a 1 ms wait rather than a zero-millisecond busy poll.
      auto wait = std::min<std::chrono::steady_clock::duration>(kPollSlice, deadline - now);
      int ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) giveUp(c, "poll: " + std::string(std::strerror(errno)));
    }
    status = PQconnectPoll(c);
  }
}

Status Connection::answers(const Context& ctx) {
  PGconn* c = attempt_.raw;
  // A drop or disconnect clears raw, so a closed connection is reported without calling libpq on a
  // stale handle.
  if (!c || PQstatus(c) != CONNECTION_OK) return Error("connection is closed");
  if (PQsendQuery(c, "SELECT 1") != 1) return Error(PQerrorMessage(c));
  for (;;) {
    while (PQisBusy(c)) {
      pollfd pfd{PQsocket(c), POLLIN, 0};
      if (pfd.fd < 0) return Error("connection is closed");
      for (;;) {
        if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
        const auto now = std::chrono::steady_clock::now();
        // Ending here leaves SELECT 1 unanswered on the connection, which is why a caller must
        // discard the connection after a Timeout or Canceled result.
        if (now >= ctx.deadline()) return Error("context deadline exceeded", ErrorKind::Timeout);
        auto wait = std::min<std::chrono::steady_clock::duration>(kPollSlice, ctx.deadline() - now);
        int ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return Error("poll: " + std::string(std::strerror(errno)));
      }
      if (PQconsumeInput(c) != 1) return Error(PQerrorMessage(c));
    }
    PGresult* result = PQgetResult(c);
    // A null result marks the end of the answer, so success is returned only after every result
    // has been read.
    if (!result) return {};
    // Only a row-returning result counts as an answer; any other status becomes an error.
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    std::string message = ok ? std::string() : std::string(PQresultErrorMessage(result));
    PQclear(result);
    if (!ok) {
      // Read to the end of the answer, so that the connection stays in step.
      while (PGresult* rest = PQgetResult(c)) PQclear(rest);
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      return Error(message.empty() ? std::string("SELECT 1 failed") : message);
    }
  }
}

Connection::Connection(const std::string& options, const Context& ctx)
    : pqxx::connection_base(attempt_), attempt_(options, ctx) {
  // init() runs the connect through the policy while ctx is still the opener's context.
  init();
  // Reconnects happen on behalf of later users of the connection: they are
  // bound by the timeout, not by the context that opened it.
  attempt_.ctx = Context{};
}

Connection::~Connection() noexcept { close(); }

}  // namespace kestrova::postgres
