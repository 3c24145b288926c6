#pragma once
// The object graph of the program, its route table and its start-up.
#include <memory>
#include <mutex>

#include "config/config.h"
#include "api/handler.h"
#include "api/auth.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
#include "platform/context.h"
#include "platform/error.h"
#include "postgres/db.h"
#include "postgres/account.h"
#include "postgres/catalogue.h"
#include "postgres/token_revocations.h"
#include "server/profile.h"
#include "server/telemetry.h"
#include "usecase/account.h"
#include "usecase/catalogue.h"
#include "usecase/idempotency.h"

namespace kestrova::server {

class Server {
 public:
  // Prepares the database, seeds the administrator, then serves until the
  // listener fails or Shutdown() is called. Always returns an error.
  Status Start(const Context& ctx);
  // Thread-safe: stops accepting and lets requests in progress finish for
  // up to grace. Before serving has begun it only marks the server stopped.
  void Shutdown(std::chrono::milliseconds grace);

  config::Config cfg;
  Profile profile;  // what sets this program's build apart
  std::shared_ptr<postgres::Database> db;
  std::shared_ptr<http::Router> mux;
  std::shared_ptr<postgres::PgAccountStore> accountStore;
  std::shared_ptr<usecase::AccountService> accounts;
  std::shared_ptr<usecase::CatalogueService> catalogue;
  // The shared view of revoked tokens, started with the server; null in the
  // earlier build, whose view is kept in the process only.
  std::shared_ptr<postgres::TokenRevocationListener> revocations;
  // The metrics served at /metrics; null when METRICS_ENABLED is off.
  std::shared_ptr<Telemetry> telemetry;

 private:
  std::mutex mu_;
  std::unique_ptr<http::Server> http_;
  bool stopped_ = false;
};

// Builds the whole object graph once; nothing is rebuilt afterwards.
Result<std::unique_ptr<Server>> New(const config::Config& cfg);

// Registers the built-in routes and every route of the profile's table
// (routes.h) on mux, with the API description built from the table and cfg.
// The authentication wrappers ask `revocations` (when given) about every
// token; the routes that accept an Idempotency-Key keep their answers with
// `idempotency` (without it they ignore the header).
void registerRoutes(http::Router& mux, const api::Handlers& handlers, const config::Config& cfg,
                    const Profile& profile,
                    std::shared_ptr<const api::TokenRevocationCheck> revocations = nullptr,
                    std::shared_ptr<const usecase::IdempotencyService> idempotency = nullptr);

// The authentication wrappers' question about revoked tokens, answered by
// the account service.
class AccountTokenCheck final : public api::TokenRevocationCheck {
 public:
  explicit AccountTokenCheck(std::shared_ptr<const usecase::AccountService> accounts)
      : accounts_(std::move(accounts)) {}
  Standing TokenStanding(const Uuid& user, std::optional<std::int64_t> expiresAt) const override;

 private:
  std::shared_ptr<const usecase::AccountService> accounts_;
};

// The built-in routes.
void rootHandler(http::Request& r, http::Response& w);
void earlierRootHandler(http::Request& r, http::Response& w);
void healthHandler(http::Request& r, http::Response& w);
// GET /ready: 200 {"status":"ready"} when a pooled database connection
// answers "SELECT 1" within kReadyTimeout, else 503
// {"status":"unavailable","reason":"..."}. Outside the request log, like
// /health and /metrics.
inline constexpr std::chrono::milliseconds kReadyTimeout{1500};
http::Handler readyHandler(std::shared_ptr<postgres::Database> db);
// The Swagger UI page and its files, and the given description at /docs/doc.json.
http::Handler docsHandler(std::string description);

}  // namespace kestrova::server
