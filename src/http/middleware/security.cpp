/*
 * Puts a fixed set of security headers on every response before the next handler runs, so that
 * handler can still replace any of them.
 */
#include "http/middleware/security.h"

namespace kestrova::http::middleware {

Handler SecurityHeaders(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    // Paths under /docs/ get a looser Content-Security-Policy that allows same-origin and inline
    // scripts and styles; every other path gets default-src 'none'.
    const bool docs = r.path.rfind("/docs/", 0) == 0;
    w.headers.set("X-Content-Type-Options", "nosniff");
    w.headers.set("X-Frame-Options", "DENY");
    w.headers.set("X-XSS-Protection", "1; mode=block");
    w.headers.set("Referrer-Policy", "strict-origin-when-cross-origin");
    w.headers.set("Content-Security-Policy",
                  docs ? "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                         "'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'"
                       : "default-src 'none'");
    w.headers.set("Cache-Control", "no-store, max-age=0");
    next(r, w);
  };
}

}  // namespace kestrova::http::middleware
