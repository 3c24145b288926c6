#pragma once
// The program's metrics: every series it exposes (names, help texts,
// labels) is made here, and each layer that counts is handed the handles it
// records into. Served at GET /metrics unless METRICS_ENABLED switches it off.
#include <memory>
#include <string>

#include "http/message.h"
#include "http/metrics.h"
#include "platform/metrics.h"
#include "platform/tasks.h"
#include "postgres/db.h"
#include "usecase/outcomes.h"

namespace kestrova::server {

class Telemetry {
 public:
  // Makes every series that does not depend on the route table, at zero.
  Telemetry();

  // The series of the HTTP server (requests answered by no route, in
  // flight, open connections).
  std::shared_ptr<const http::ServerMetrics> serverMetrics() const { return server_; }
  // Makes the series of one route of the router.
  http::RouteMetricsFactory routeMetrics();
  postgres::PoolMetrics poolMetrics() const { return pool_; }
  std::shared_ptr<usecase::Outcomes> outcomes() const { return outcomes_; }

  // Gauges read at each scrape: the pool's connections, the announcements
  // waiting in the queue.
  void watchPool(std::shared_ptr<const postgres::Database> db);
  void watchAnnouncements(std::shared_ptr<TaskQueue> queue);

  std::string exposition() const { return registry_->exposition(); }

  // The label value of requests that no route took.
  static constexpr std::string_view kUnmatchedRoute = "unmatched";

 private:
  std::shared_ptr<metrics::Registry> registry_;
  std::shared_ptr<http::ServerMetrics> server_;
  postgres::PoolMetrics pool_;
  std::shared_ptr<usecase::Outcomes> outcomes_;
};

// GET /metrics: the exposition of telemetry.
http::Handler metricsHandler(std::shared_ptr<const Telemetry> telemetry);

}  // namespace kestrova::server
