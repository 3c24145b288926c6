/*
 * Owns one metrics registry for the process and hands out the pieces that feed it: HTTP series per
 * route and per unrouted method, connection and in-flight gauges, pool wait and statement-cache
 * series, business outcome counters, and gauges sampled at collection. Every counter and histogram
 * is resolved from the registry once and afterwards only incremented through the held handles or
 * array slots. Pool, queue and memory gauges are set by callbacks registered with onCollect, and
 * metricsHandler answers with the registry's exposition.
 */
#include "server/telemetry.h"

#include <array>

#include "usecase/payments.h"

namespace kestrova::server {

namespace {

constexpr const char* kRequests = "kestrova_http_requests_total";
constexpr const char* kRequestsHelp = "HTTP requests answered, by route pattern, method and status class.";
constexpr const char* kDuration = "kestrova_http_request_duration_seconds";
constexpr const char* kDurationHelp = "Time from the end of a request's head to the end of its handler, by route pattern.";

constexpr const char* kPoolConnections = "kestrova_db_connections";
constexpr const char* kPoolConnectionsHelp = "Database connections of the pool, by state.";
constexpr const char* kQueueDepth = "kestrova_announcement_queue_depth";

// Row p of payments_ carries the provider label of kProviders[p], and PaymentNotification picks
// the row by the provider's enum value, so a provider is counted under its own name only while
// this order follows the enum's; the same holds for the outcome lists below and their enums.
constexpr std::array kProviders = {usecase::PaymentProvider::MercadoPago, usecase::PaymentProvider::Stripe,
                                   usecase::PaymentProvider::Asaas};
constexpr std::array<std::string_view, 4> kPaymentOutcomes = {"settled", "refused", "duplicate", "failed"};
constexpr std::array<std::string_view, 3> kAnnouncementOutcomes = {"written", "failed", "dropped"};

// The series of one route: a counter per status class, the route's histogram.
http::RouteMetrics routeSeries(metrics::Registry& registry, std::string_view route, std::string_view method) {
  http::RouteMetrics m;
  // Slot i of answered is the counter whose status label is kStatusClasses[i].
  for (std::size_t i = 0; i < http::kStatusClasses.size(); ++i) {
    m.answered[i] = registry.counter(kRequests, kRequestsHelp,
                                     {{"route", std::string(route)},
                                      {"method", std::string(method)},
                                      {"status", std::string(http::kStatusClasses[i])}});
  }
  // The histogram is labelled by route alone, so every method of one pattern adds to the same
  // latency series, while the counters also split by method.
  m.duration = registry.histogram(kDuration, kDurationHelp, metrics::latencyBuckets(), {{"route", std::string(route)}});
  return m;
}

// Business outcomes as counters, resolved once.
class CountedOutcomes final : public usecase::Outcomes {
 public:
  explicit CountedOutcomes(metrics::Registry& registry) {
    throttled_ = registry.counter("kestrova_login_throttled_total",
                                  "Logins refused by the failed-login limit.");
    for (std::size_t p = 0; p < kProviders.size(); ++p) {
      for (std::size_t o = 0; o < kPaymentOutcomes.size(); ++o) {
        payments_[p][o] = registry.counter(
            "kestrova_payment_notifications_total", "Payment notifications, by provider and outcome.",
            {{"provider", std::string(usecase::providerName(kProviders[p]))}, {"outcome", std::string(kPaymentOutcomes[o])}});
      }
    }
    for (std::size_t o = 0; o < kAnnouncementOutcomes.size(); ++o) {
      announcements_[o] = registry.counter("kestrova_announcements_total", "Order announcements, by outcome.",
                                           {{"outcome", std::string(kAnnouncementOutcomes[o])}});
    }
  }

  void LoginThrottled() override { throttled_.inc(); }
  void PaymentNotification(usecase::PaymentProvider provider, usecase::PaymentOutcome outcome) override {
    payments_[static_cast<std::size_t>(provider)][static_cast<std::size_t>(outcome)].inc();
  }
  void Announcement(usecase::AnnouncementOutcome outcome) override {
    announcements_[static_cast<std::size_t>(outcome)].inc();
  }

 private:
  metrics::Counter throttled_;
  std::array<std::array<metrics::Counter, kPaymentOutcomes.size()>, kProviders.size()> payments_;
  std::array<metrics::Counter, kAnnouncementOutcomes.size()> announcements_;
};

}  // namespace

Telemetry::Telemetry()
    : registry_(std::make_shared<metrics::Registry>()), server_(std::make_shared<http::ServerMetrics>()) {
  metrics::Registry& r = *registry_;
  for (std::size_t i = 0; i < http::kCountedMethods.size(); ++i) {
    // One set of series per method of kCountedMethods, all under the route label kUnmatchedRoute,
    // kept in the server's unrouted slots.
    server_->unrouted[i] = routeSeries(r, kUnmatchedRoute, http::kCountedMethods[i]);
  }
  server_->inFlight = r.gauge("kestrova_http_requests_in_flight", "HTTP requests whose handler is running.");
  server_->openConnections = r.gauge("kestrova_http_open_connections", "Client connections open.");

  // Created here with their help text before any pool is watched; watchPool later asks for the
  // same name and labels and sets them at each collection.
  r.gauge(kPoolConnections, kPoolConnectionsHelp, {{"state", "in_use"}});
  r.gauge(kPoolConnections, kPoolConnectionsHelp, {{"state", "idle"}});
  pool_.waits = r.counter("kestrova_db_connection_waits_total",
                          "Requests for a database connection that found every connection busy and waited.");
  pool_.waitSeconds = r.histogram("kestrova_db_connection_wait_seconds",
                                  "Time spent waiting for a busy database pool.", metrics::latencyBuckets());
  const char* cacheHelp = "Statements run on a pooled connection, by whether it had them prepared already.";
  pool_.statementHits = r.counter("kestrova_db_statement_cache_total", cacheHelp, {{"result", "hit"}});
  pool_.statementMisses = r.counter("kestrova_db_statement_cache_total", cacheHelp, {{"result", "miss"}});

  outcomes_ = std::make_shared<CountedOutcomes>(r);
  // watchAnnouncements asks for this name again with an empty help, so the help text is given
  // here.
  r.gauge(kQueueDepth, "Order announcements waiting for a worker.");

  const metrics::Gauge resident = r.gauge("kestrova_process_resident_memory_bytes", "Resident memory of the process.");
  // Resident memory is read at each collection, not once at construction.
  r.onCollect([resident] { resident.set(metrics::residentBytes()); });
}

http::RouteMetricsFactory Telemetry::routeMetrics() {
  return [registry = registry_](std::string_view method, std::string_view path) {
    // The factory is called with the method first and the path second, while routeSeries takes the
    // route before the method.
    return routeSeries(*registry, path, method);
  };
}

void Telemetry::watchPool(std::shared_ptr<const postgres::Database> db) {
  const metrics::Gauge inUse = registry_->gauge(kPoolConnections, kPoolConnectionsHelp, {{"state", "in_use"}});
  const metrics::Gauge idle = registry_->gauge(kPoolConnections, kPoolConnectionsHelp, {{"state", "idle"}});
  // The callback holds its own reference to the database and reads the pool's state at every
  // collection.
  registry_->onCollect([db = std::move(db), inUse, idle] {
    const postgres::PoolState state = db->state();
    inUse.set(static_cast<std::int64_t>(state.inUse));
    idle.set(static_cast<std::int64_t>(state.idle));
  });
}

void Telemetry::watchAnnouncements(std::shared_ptr<TaskQueue> queue) {
  const metrics::Gauge depth = registry_->gauge(kQueueDepth, "");
  registry_->onCollect([queue = std::move(queue), depth] { depth.set(static_cast<std::int64_t>(queue->pending())); });
}

http::Handler metricsHandler(std::shared_ptr<const Telemetry> telemetry) {
  return [telemetry = std::move(telemetry)](http::Request&, http::Response& w) {
    w.headers.set("Content-Type", metrics::Registry::kContentType);
    w.writeHeader(200);
    // The exposition is rendered anew for each request.
    w.write(telemetry->exposition());
  };
}

}  // namespace kestrova::server
