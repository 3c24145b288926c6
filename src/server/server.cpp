#include "server/server.h"

#include "api/dto.h"
#include "http/middleware/cors.h"
#include "http/middleware/security.h"
#include "platform/log.h"
#include "notifications/service.h"
#include "payments/mercadopago.h"
#include "payments/webhooks.h"
#include "platform/tasks.h"
#include "postgres/login_throttle.h"
#include "postgres/idempotency.h"
#include "postgres/migrations.h"
#include "postgres/orders.h"
#include "postgres/reviews.h"
#include "postgres/shipping.h"
#include "postgres/shipping_methods.h"
#include "postgres/webhook_replay.h"
#include "server/seed.h"
#include "usecase/orders.h"
#include "usecase/payments.h"
#include "usecase/reviews.h"
#include "usecase/shipping.h"
#include "usecase/shipping_methods.h"
#include "usecase/idempotency_local.h"
#include "usecase/webhook_replay_local.h"

namespace kestrova::server {

namespace {

// One line for each payment provider whose notifications are all refused
// for want of a verification secret (the secrets themselves are never logged).
// The earlier build has a notification route for Mercado Pago only.
void logUnverifiableWebhooks(const config::Config& cfg, const Profile& profile) {
  const struct {
    const char* provider;
    const char* variable;
    const std::string& secret;
    bool servedByEarlier;
  } providers[] = {
      {"Mercado Pago", "MERCADOPAGO_WEBHOOK_SECRET", cfg.MercadoPagoWebhookSecret, true},
      {"Stripe", "STRIPE_WEBHOOK_SECRET", cfg.StripeWebhookSecret, false},
      {"Asaas", "ASAAS_WEBHOOK_TOKEN", cfg.AsaasWebhookToken, false},
  };
  for (const auto& p : providers) {
    if (profile.earlier() && !p.servedByEarlier) continue;
    if (p.secret.empty()) {
      log::println(std::string("payment notifications from ") + p.provider + " are refused: " + p.variable +
                   " is not set");
    }
  }
}

// The threads that run the handlers that block a thread.
constexpr int kWorkerThreads = 16;

// Prepared statements or not (DB_PREPARED_STATEMENTS); the earlier build's
// pool also DB_MAX_OPEN_CONNS, DB_MAX_IDLE_CONNS, DB_CONN_MAX_IDLE.
postgres::PoolOptions poolOptions(const config::Config& cfg, const Profile& profile) {
  postgres::PoolOptions opts;
  opts.preparedStatements = cfg.PreparedStatements;
  // The reads served on the io threads run at most as many statements at
  // once as the worker threads do: beyond that, more only add server
  // processes that take turns on the same cores (measured with
  // bench/prepared.sh at 64 connections).
  opts.maxFiberConnections = kWorkerThreads;
  // The reads of each io thread share one pipelined connection (beyond the
  // pool's bound, which the earlier build keeps as configured).
  opts.readPipes = !profile.earlier();
  if (!profile.earlier()) return opts;
  opts.maxConnections = cfg.MaxOpenConns > 0 ? static_cast<std::size_t>(cfg.MaxOpenConns) : SIZE_MAX;
  opts.maxIdle = cfg.MaxIdleConns > 0 ? static_cast<std::size_t>(cfg.MaxIdleConns) : 0;
  if (cfg.ConnMaxIdle > 0) opts.maxIdleTime = std::chrono::nanoseconds(cfg.ConnMaxIdle);
  return opts;
}

std::shared_ptr<const usecase::PaymentService> paymentService(const config::Config& cfg,
                                                             std::shared_ptr<usecase::OrderStore> orders,
                                                             std::shared_ptr<usecase::WebhookReplayStore> replay,
                                                             std::shared_ptr<usecase::Outcomes> outcomes) {
  return std::make_shared<const usecase::PaymentService>(
      std::move(orders),
      std::make_shared<payments::MercadoPagoGateway>(cfg.MercadoPagoBaseURL, cfg.MarketplaceCommission),
      std::make_shared<payments::ProviderWebhookVerifier>(
          payments::WebhookSecrets{cfg.MercadoPagoWebhookSecret, cfg.StripeWebhookSecret, cfg.AsaasWebhookToken}),
      std::move(replay), cfg.MarketplaceCommission, std::move(outcomes));
}

}  // namespace

Result<std::unique_ptr<Server>> New(const config::Config& cfg) {
  const Profile profile = profileOf(cfg.Edition);
  const bool earlier = profile.earlier();
  const FieldSet fields = profile.fields;
  std::shared_ptr<Telemetry> telemetry;
  if (cfg.MetricsEnabled) telemetry = std::make_shared<Telemetry>();
  auto db = postgres::Database::open(cfg.DatabaseURL, poolOptions(cfg, profile),
                                     telemetry ? telemetry->poolMetrics() : postgres::PoolMetrics{});
  if (!db) return db.error();
  const std::shared_ptr<usecase::Outcomes> outcomes = telemetry ? telemetry->outcomes() : nullptr;

  auto s = std::make_unique<Server>();
  s->cfg = cfg;
  s->profile = profile;
  s->db = *db;
  s->telemetry = telemetry;
  // The earlier schema has no table of revocations: its view of them is
  // this process's own, always current.
  std::shared_ptr<usecase::TokenRevocations> revocations;
  if (earlier) {
    revocations = std::make_shared<usecase::LocalTokenRevocations>(cfg.JWTExpiresIn);
  } else {
    s->revocations = std::make_shared<postgres::TokenRevocationListener>(cfg.DatabaseListenURL, cfg.JWTExpiresIn);
    revocations = s->revocations;
  }
  s->accountStore = std::make_shared<postgres::PgAccountStore>(s->db, fields);
  auto catalogueStore = std::make_shared<postgres::PgCatalogueStore>(s->db, fields);
  usecase::AccountRules accountRules;
  if (earlier)
    accountRules = {.login = std::make_shared<const usecase::EmailLogin>(),
                    .noCompanyListing = "seller must include X-Company-ID header"};
  // The earlier schema has no table of failed logins: its logins are not limited.
  std::shared_ptr<usecase::LoginThrottleStore> loginThrottle;
  if (!earlier) loginThrottle = std::make_shared<postgres::PgLoginThrottleStore>(s->db);
  s->accounts = std::make_shared<usecase::AccountService>(s->accountStore, loginThrottle, cfg.JWTSecret,
                                                          cfg.JWTExpiresIn, cfg.PasswordPepper, accountRules,
                                                          std::move(revocations), outcomes);
  s->catalogue = std::make_shared<usecase::CatalogueService>(catalogueStore, cfg.BuyerFeeRate);
  api::Services services;
  services.accounts = s->accounts;
  services.catalogue = s->catalogue;
  if (earlier) {
    services.shippingMethods = std::make_shared<usecase::ShippingMethodService>(
        std::make_shared<postgres::PgShippingMethodStore>(s->db, fields), s->accountStore);
    services.shippingCalculation = services.shippingMethods;
  } else {
    services.shipping = std::make_shared<usecase::ShippingService>(std::make_shared<postgres::PgShippingStore>(s->db, fields));
    services.shippingCalculation = services.shipping;
  }
  auto orderStore = std::make_shared<postgres::PgOrderStore>(
      s->db, fields,
      profile.ordersTakeStock ? std::shared_ptr<const postgres::LineStock>(std::make_shared<const postgres::TakeStock>())
                              : std::make_shared<const postgres::LeaveStock>());
  if (earlier) {
    // Orders are not announced; statuses are written as asked.
    services.orders = std::make_shared<const usecase::OrderService>(
        orderStore, catalogueStore, std::make_shared<const usecase::SilentOrderAnnouncer>(),
        std::make_shared<const usecase::StatusesAsAsked>());
    // Its schema has no table of accepted notifications: they are kept in
    // the process, so that a replay is still refused by this instance.
    services.payments =
        paymentService(cfg, orderStore, std::make_shared<usecase::LocalWebhookReplayStore>(), outcomes);
  } else {
    // Order announcements: four workers, at most 8192 waiting.
    auto announcements = std::make_shared<TaskQueue>(4, 8192);
    if (telemetry) telemetry->watchAnnouncements(announcements);
    services.orders = std::make_shared<const usecase::OrderService>(
        orderStore, catalogueStore,
        std::make_shared<const usecase::QueuedOrderAnnouncer>(orderStore, s->accountStore,
                                                              std::make_shared<notifications::LoggerNotificationService>(),
                                                              std::move(announcements), outcomes),
        std::make_shared<const usecase::StatusMachine>());
    services.payments =
        paymentService(cfg, orderStore, std::make_shared<postgres::PgWebhookReplayStore>(s->db), outcomes);
  }
  services.reviews = std::make_shared<usecase::ReviewService>(std::make_shared<postgres::PgReviewStore>(s->db, fields), orderStore);
  const api::Handlers handlers = api::makeHandlers(services, fields);
  // Keyed requests: in the database, written with the request's own writes;
  // the earlier build's schema has no table for them, so it keeps them in
  // the process.
  std::shared_ptr<usecase::IdempotencyStore> keyStore;
  if (earlier) keyStore = std::make_shared<usecase::LocalIdempotencyStore>();
  else keyStore = std::make_shared<postgres::PgIdempotencyStore>(s->db);
  s->mux = telemetry ? std::make_shared<http::Router>(telemetry->routeMetrics()) : std::make_shared<http::Router>();
  registerRoutes(*s->mux, handlers, cfg, profile, std::make_shared<const AccountTokenCheck>(s->accounts),
                 std::make_shared<const usecase::IdempotencyService>(std::move(keyStore)));
  // For operators, not part of the API: neither described nor logged.
  s->mux->handle("GET /ready", readyHandler(s->db));
  if (telemetry) {
    telemetry->watchPool(s->db);
    s->mux->handle("GET /metrics", metricsHandler(telemetry));
  }
  return s;
}

AccountTokenCheck::Standing AccountTokenCheck::TokenStanding(const Uuid& user,
                                                            std::optional<std::int64_t> expiresAt) const {
  switch (accounts_->AccessTokenStanding(user, expiresAt)) {
    case usecase::AccountService::TokenStanding::Honoured: return Standing::Honoured;
    case usecase::AccountService::TokenStanding::Revoked: return Standing::Revoked;
    case usecase::AccountService::TokenStanding::Unknown: break;
  }
  return Standing::Unknown;
}

Status Server::Start(const Context& ctx) {
  if (Status err = db->ping(ctx); !err.ok()) return err;
  if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
  if (profile.earlier()) {
    // The earlier build's schema stops at its version.
    auto migrations = postgres::loadMigrations();
    if (!migrations) return migrations.error();
    const auto earlier = postgres::migrationsUpTo(*migrations, postgres::kEarlierSchemaVersion);
    if (Status err = postgres::ApplyMigrations(*db, ctx, earlier); !err.ok()) return err;
  } else if (Status err = postgres::ApplyMigrations(*db, ctx); !err.ok()) {
    return err;
  }
  if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
  // Tokens are checked against the revocations from the first request on.
  if (revocations) {
    if (Status err = revocations->Start(ctx); !err.ok()) return err;
  }

  if (!cfg.AdminEmail.empty() && !cfg.AdminPassword.empty()) {
    seedAdmin(ctx, cfg, *accountStore, *accounts);
  }
  logUnverifiableWebhooks(cfg, profile);

  // Outermost first: security headers, CORS, then the router.
  auto router = mux;
  http::Handler routed = [router](http::Request& r, http::Response& w) { router->serve(r, w); };
  auto cors = http::middleware::CORSWithConfig({cfg.CORSOrigins});
  http::Handler outer = http::middleware::SecurityHeaders(cors(routed));
  http::Handler tooLarge = http::middleware::SecurityHeaders(cors([](http::Request&, http::Response& w) {
    api::writeError(w, 413, std::string_view("request body too large"));
  }));

  http::ServerOptions opts;
  opts.port = cfg.Port;
  opts.bodyLimit = static_cast<std::size_t>(cfg.MaxBodyBytes);
  if (telemetry) opts.metrics = telemetry->serverMetrics();
  // The requests of the routes that run on the loop are served on fibers of
  // the io threads; the others on the workers.
  opts.onFiber = [router](const http::Request& r) { return router->runsOf(r) == http::Runs::Loop; };
  opts.workers = kWorkerThreads;
  // Handlers that never wait run on the io threads directly.
  opts.runInline = [](const http::Request& r) {
    return r.method == "OPTIONS" || r.path == "/health" || r.path == "/";
  };
  {
    std::lock_guard lock(mu_);
    if (stopped_) return Error("http: Server closed");
    http_ = std::make_unique<http::Server>(opts, outer, tooLarge);
  }
  log::println("starting " + cfg.AppName + " on " + cfg.Addr());
  if (Status err = http_->listen(); !err.ok()) return err;
  return http_->serve();
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (http_) http_->shutdown(grace);
}

}  // namespace kestrova::server
