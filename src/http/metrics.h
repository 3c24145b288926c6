#pragma once
// What the HTTP server counts about the requests it serves. The series are
// made by whoever builds the server (it knows their names); the server and
// the router only record into them.
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/metrics.h"

namespace kestrova::http {

// The series of one route, resolved once when the route is registered.
struct RouteMetrics {
  // Requests answered, by status class: 2xx (and anything below 300), 3xx,
  // 4xx, 5xx (and anything above).
  std::array<metrics::Counter, 4> answered;
  // Seconds from the end of the request's head to the end of its handler.
  metrics::Histogram duration;

  void record(int status, double seconds) const noexcept {
    const std::size_t cls = status < 300 ? 0 : status < 400 ? 1 : status < 500 ? 2 : 3;
    answered[cls].inc();
    duration.observe(seconds);
  }
};

// The status class labels, in the order of RouteMetrics::answered.
inline constexpr std::array<std::string_view, 4> kStatusClasses = {"2xx", "3xx", "4xx", "5xx"};

// Makes the series of the route registered as "METHOD /path".
using RouteMetricsFactory = std::function<RouteMetrics(std::string_view method, std::string_view path)>;

// The methods that requests taken by no route are counted under; any other
// method counts as "other".
inline constexpr std::array<std::string_view, 8> kCountedMethods = {"GET",    "HEAD",    "POST", "PUT",
                                                                     "PATCH",  "DELETE",  "OPTIONS", "other"};
// The index of method in kCountedMethods.
std::size_t countedMethod(std::string_view method);

struct ServerMetrics {
  metrics::Gauge inFlight;         // requests whose handler is running
  metrics::Gauge openConnections;  // client sockets open, from accept to close
  // Requests that no route took (unknown paths, 405, redirects, bodies too
  // large, requests answered before routing), by kCountedMethods.
  std::array<RouteMetrics, kCountedMethods.size()> unrouted;
};

}  // namespace kestrova::http
