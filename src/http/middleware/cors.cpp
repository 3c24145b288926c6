/*
 * Builds a CORS wrapper from a list of origins, folded once into a shared Origins value that every
 * wrapped handler reads per request. Each response gets the fixed Allow-Methods, Allow-Headers and
 * Max-Age headers, plus Allow-Origin when the Origin is permitted. An OPTIONS request stops with
 * 200 and never reaches the next handler.
 */
#include "http/middleware/cors.h"

#include <memory>
#include <unordered_set>

namespace kestrova::http::middleware {

namespace {

// Lower-cases ASCII letters only; every other byte is kept as it is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

struct Origins {
  bool allowAll = false;
  std::unordered_set<std::string> allowed;  // lower case
};

}  // namespace

Middleware CORSWithConfig(CORSConfig cfg) {
  auto origins = std::make_shared<Origins>();
  for (const auto& o : cfg.AllowedOrigins) {
    // A "*" anywhere in the list allows every origin, and the entries after it are not collected.
    if (o == "*") {
      origins->allowAll = true;
      break;
    }
    origins->allowed.insert(lower(o));
  }
  return [origins](Handler next) -> Handler {
    return [origins, next = std::move(next)](Request& r, Response& w) {
      std::string_view origin = r.headers.get("Origin");
      if (origins->allowAll) {
        w.headers.set("Access-Control-Allow-Origin", "*");
      } else if (!origin.empty() && origins->allowed.count(lower(origin))) {
        w.headers.set("Access-Control-Allow-Origin", origin);
        w.headers.set("Vary", "Origin");
      }
      w.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS, PATCH");
      w.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
      w.headers.set("Access-Control-Max-Age", "86400");
      if (r.method == "OPTIONS") {
        w.writeHeader(200);
        return;
      }
      next(r, w);
    };
  };
}

}  // namespace kestrova::http::middleware
