#pragma once
// A pqxx connection whose connection attempts can be given up: libpq's
// non-blocking connect, polled in short slices, ends when the context that
// asked for the connection is cancelled or expires, and fails once the
// connect timeout has passed.
#include <chrono>
#include <string>

#include <libpq-fe.h>

#include <pqxx/pqxx>

#include "platform/context.h"
#include "platform/error.h"

namespace kestrova::postgres {

// Used when the connection string sets no connect_timeout.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{10};

class Connection : public pqxx::connection_base {
 public:
  // Connects at once; throws pqxx::broken_connection when the attempt fails,
  // times out or is given up because ctx ended. Later reconnects by pqxx are
  // bound by the timeout only.
  Connection(const std::string& options, const Context& ctx);
  ~Connection() noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends "SELECT 1" outside any transaction and waits for its answer until
  // ctx ends; Timeout or Canceled then, with the statement still pending:
  // the connection is unusable afterwards and must be discarded. No cancel
  // request is sent. Nothing is thrown.
  Status answers(const Context& ctx);

  // libpq's handle of the open connection, for what pqxx does not offer
  // (pipeline mode); null while closed. Whoever uses it leaves the
  // connection as pqxx expects it: no pending results, no pipeline.
  PGconn* handle() const { return attempt_.raw; }

 private:
  class Attempt : public pqxx::connectionpolicy {
   public:
    Attempt(const std::string& options, const Context& ctx);
    handle do_startconnect(handle orig) override;
    handle do_completeconnect(handle orig) override;
    handle do_dropconnect(handle orig) noexcept override;
    handle do_disconnect(handle orig) noexcept override;
    Context ctx;
    PGconn* raw = nullptr;  // the connection pqxx holds

   private:
    std::chrono::steady_clock::duration timeout_;
  };

  Attempt attempt_;
};

}  // namespace kestrova::postgres
