#pragma once
// The route table of the API. One entry per route names its pattern, its
// endpoint, its authentication, the statuses of its answers and its
// documentation; the router and the API description are both built from it
// (the description's error statuses are those of the answers, see
// documentedErrors). Every entry is served inside the
// request log and the response compression.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "api/endpoint.h"
#include "http/router.h"
#include "server/docs.h"

namespace kestrova::server {

// The authentication wrapper of a route, innermost before the endpoint.
enum class Access {
  Open,      // none
  Optional,  // a valid token is read when present
  Required,  // a valid token
  Admin,     // a valid token with the role "Admin"
};


// The programs that serve a route: both, `api` only, or the earlier build only.
enum class Builds { Both, Current, Earlier };

// Whether a route accepts an Idempotency-Key (api::IdempotencyKeyed): a
// retry with the key gets the first answer instead of acting again. Such a
// route is documented with the header and its refusals (400, 409, 422).
enum class IdempotencyKey { Ignored, Accepted };

struct Route {
  std::string_view pattern;  // "METHOD /path" as the router takes it
  api::Endpoint endpoint;
  Access access;
  api::Answers answers;
  Doc doc;
  Builds builds = Builds::Both;
  IdempotencyKey idempotencyKey = IdempotencyKey::Ignored;
  // Loop: the endpoint waits only on statements sent through the pool one by
  // one or in one batch (no transaction, bcrypt or outbound call), so it is
  // served on its connection's loop, suspended while the database answers.
  http::Runs runs = http::Runs::Workers;
};

// The routes of one program, in the order of the API description.
std::vector<Route> routeTable(config::Edition edition = config::Edition::Current);

// The error statuses a route answers with, ascending: those of its kinds and
// its `otherwise`; 400 where it reads a body or a path parameter (Malformed);
// 401 behind a required login, 401 and 403 behind the administrator check;
// 413 where it reads a body (refused by the server before the endpoint);
// 400, 409 and 422 where it accepts an Idempotency-Key.
std::vector<int> documentedErrors(const Route&);

// The Swagger 2.0 document of the routes, compact JSON, with the records'
// fields of `fields`.
std::string apiDescription(const SwaggerInfo& info, const std::vector<Route>& routes, FieldSet fields);

}  // namespace kestrova::server
