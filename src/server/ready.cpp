// The readiness probe: whether the database answers through the pool.
#include "server/server.h"

namespace kestrova::server {

http::Handler readyHandler(std::shared_ptr<postgres::Database> db) {
  return [db = std::move(db)](http::Request& r, http::Response& w) {
    // The probe gives up at the deadline whatever the database does (see
    // Database::probe), so that the answer comes within it.
    const Context ctx = r.ctx.withDeadline(std::chrono::steady_clock::now() + kReadyTimeout);
    const Status answered = db->probe(ctx);
    w.headers.set("Content-Type", "application/json");
    if (answered.ok()) {
      w.writeHeader(200);
      w.write("{\"status\":\"ready\"}");
      return;
    }
    // The driver's words (host, port) are not for the client.
    std::string_view reason = "database unavailable";
    if (answered.error().is(ErrorKind::Timeout)) reason = "database did not answer in time";
    if (answered.error().is(ErrorKind::Canceled)) reason = "request canceled";
    w.writeHeader(503);
    w.write("{\"status\":\"unavailable\",\"reason\":\"" + std::string(reason) + "\"}");
  };
}

}  // namespace kestrova::server
