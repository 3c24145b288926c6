#pragma once
// Request router: method-qualified path patterns with one-segment wildcards
// ("{id}") and subtree patterns (a trailing "/"), most specific match first.
// Answers unclean paths and missing trailing slashes with 301 redirects, and
// unmatched requests with 404 or 405 (with an Allow list).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/metrics.h"

namespace kestrova::http {

// Where a route's handler runs when its request is served on a fiber of
// its connection's loop (fiber.h).
enum class Runs {
  Workers,  // on the worker pool, the fiber suspended meanwhile: it may block its thread
  Loop,     // on the fiber: it waits only through its context's Suspender, never blocks the thread
};

class Router {
 public:
  Router();
  // A router that makes the series of each route as it is registered and
  // sets Request::route to them for the requests the route takes. The
  // catch-all pattern "/" (a subtree of every path) counts only "/" itself:
  // the other paths it catches are unknown to the router.
  explicit Router(RouteMetricsFactory metrics);
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // pattern: "METHOD /path", e.g. "GET /api/v1/companies/{id}" or
  // "PUT /api/v1/users/". Registering the same pattern twice, or a malformed
  // pattern, is a programming error and aborts. `runs` applies to requests
  // served on a fiber; others run where they are.
  void handle(std::string_view pattern, Handler h, Runs runs = Runs::Workers);

  // Dispatches the request (or answers it with a redirect, 404 or 405).
  void serve(Request& req, Response& w) const;

  // Where the route that serve would take runs; Workers for a request that
  // no route takes (a redirect of an unclean path, 404 or 405).
  Runs runsOf(const Request& req) const;

  // The router as a handler (shares this router; it must outlive the handler).
  Handler asHandler() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Path cleaning: collapses "//", resolves "." and "..", keeps a trailing
// slash; the result always starts with "/".
std::string cleanPath(std::string_view p);

// Escapes a decoded path for use in a URL: every byte other than ASCII
// letters, digits and - _ . ~ $ & + , / : ; = @ becomes %XX.
std::string escapePath(std::string_view path);

// A 301 answer to location (written as given). Without a Content-Type set
// before, GET and HEAD get text/html and GET a short HTML body with the
// escaped link.
void redirect(Request& r, Response& w, std::string_view location);

}  // namespace kestrova::http
