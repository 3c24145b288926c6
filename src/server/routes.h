#pragma once
// The route table of the API. One entry per route names its pattern, its
// endpoint, its authentication and its documentation; the router and the API
// description are both built from it. Every entry is served inside the
// request log and the response compression.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "http/handler/handler.h"
#include "server/docs.h"

namespace kestrova::server {

// The authentication wrapper of a route, innermost before the endpoint.
enum class Access {
  Open,      // none
  Optional,  // a valid token is read when present
  Required,  // a valid token
  Admin,     // a valid token with the role "Admin"
};

using Endpoint = void (http::handler::Handler::*)(http::Request&, http::Response&) const;

// The programs that serve a route: both, `api` only, or the earlier build only.
enum class Builds { Both, Current, Earlier };

struct Route {
  std::string_view pattern;  // "METHOD /path" as the router takes it
  Endpoint endpoint;
  Access access;
  Doc doc;
  Builds builds = Builds::Both;
};

// The routes of one program, in the order of the API description.
std::vector<Route> routeTable(config::Edition edition = config::Edition::Current);

// The Swagger 2.0 document of the routes, compact JSON.
std::string apiDescription(const SwaggerInfo& info, const std::vector<Route>& routes);

}  // namespace kestrova::server
