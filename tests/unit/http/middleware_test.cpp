/*
 * Tests the HTTP middleware: security headers, CORS, gzip, request logging and chain. Each wraps a
 * handler and is driven with a hand-built Request and Response, without a server. makeRequest
 * gives path and target the same text; the logging test sets a distinct target and query
 * afterwards. captureStderr redirects descriptor 2 so the logger's line can be matched against a
 * regular expression.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "http/middleware/compress.h"
#include "http/middleware/cors.h"
#include "http/middleware/logging.h"
#include "http/middleware/security.h"
#include "platform/gzip.h"

namespace kestrova::http::middleware {
namespace {

// path is copied rather than moved because it is needed twice.
Request makeRequest(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  return r;
}

// The looser Content-Security-Policy applies only under /docs/ with its slash; /docs and
// /documents/ get default-src 'none'. The middleware sets its headers before calling next.
TEST(SecurityHeaders, SetsFixedHeadersWithDocsPolicy) {
  const std::string docsPolicy =
      "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; font-src 'self' data:; connect-src 'self'";
  const std::pair<const char*, std::string> cases[] = {
      {"/docs/index.html", docsPolicy},
      {"/docs/", docsPolicy},
      {"/docs", "default-src 'none'"},
      {"/api/v1/products", "default-src 'none'"},
      {"/documents/", "default-src 'none'"},
  };
  for (const auto& [path, policy] : cases) {
    SCOPED_TRACE(path);
    Handler h = SecurityHeaders([](Request&, Response& w) {
      // The next handler sees the headers already set and may change them.
      EXPECT_EQ(w.headers.get("X-Frame-Options"), "DENY");
      // next can override headers, and its Cache-Control must survive the middleware.
      w.headers.set("Cache-Control", "public");
    });
    Request r = makeRequest("GET", path);
    Response w;
    // The preset SAMEORIGIN checks that the middleware replaces the value rather than adding a
    // second one.
    w.headers.set("X-Frame-Options", "SAMEORIGIN");
    h(r, w);
    EXPECT_EQ(w.headers.get("Content-Security-Policy"), policy);
    EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.headers.values("X-Frame-Options").size(), 1u);
    EXPECT_EQ(w.headers.get("X-XSS-Protection"), "1; mode=block");
    EXPECT_EQ(w.headers.get("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(w.headers.get("Cache-Control"), "public");
  }
}

struct CorsCase {
  const char* name;
  std::vector<std::string> origins;
  const char* requestOrigin;  // nullptr: no Origin header
  const char* allowOrigin;    // nullptr: header absent
  bool varyOrigin;
};

// Configured origins match case-insensitively and echo the request's own spelling with Vary:
// Origin. A "*" anywhere in the list answers "*" without Vary, and entries after it are not
// consulted. Unmatched or missing origins get no Allow-Origin, but next is still reached and the
// method, header and max-age headers are set in every case.
TEST(CORS, AllowedOrigins) {
  const CorsCase cases[] = {
      {"allow all", {"*"}, "https://x.example", "*", false},
      {"allow all without origin", {"*"}, nullptr, "*", false},
      {"configured lower case, sent mixed case", {"https://shop.example"}, "https://Shop.Example",
       "https://Shop.Example", true},
      {"configured mixed case", {"https://SHOP.example"}, "https://shop.example", "https://shop.example", true},
      {"not configured", {"https://shop.example"}, "https://evil.example", nullptr, false},
      {"no origin header", {"https://shop.example"}, nullptr, nullptr, false},
      {"star as second element", {"https://shop.example", "*"}, "https://other.example", "*", false},
      {"elements after star ignored", {"*", "https://shop.example"}, "https://shop.example", "*", false},
      {"empty list", {}, "https://shop.example", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool reached = false;
    Handler h = CORSWithConfig(CORSConfig{c.origins})([&](Request&, Response& w) {
      reached = true;
      w.writeHeader(204);
    });
    Request r = makeRequest("GET", "/api/v1/orders");
    if (c.requestOrigin) r.headers.add("Origin", c.requestOrigin);
    Response w;
    h(r, w);
    EXPECT_TRUE(reached);
    EXPECT_EQ(w.status, 204);
    if (c.allowOrigin) EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), c.allowOrigin);
    else EXPECT_FALSE(w.headers.has("Access-Control-Allow-Origin"));
    EXPECT_EQ(w.headers.get("Vary") == "Origin", c.varyOrigin);
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS, PATCH");
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(w.headers.get("Access-Control-Max-Age"), "86400");
  }
}

// OPTIONS gets 200 with an empty body for any path and any origin, and next is not called; an
// unmatched origin still gets no Allow-Origin.
TEST(CORS, OptionsIsAnsweredWithoutReachingNext) {
  bool reached = false;
  Handler h = CORSWithConfig(CORSConfig{{"https://shop.example"}})([&](Request&, Response&) { reached = true; });
  for (const char* path : {"/api/v1/orders", "/nowhere"}) {
    Request r = makeRequest("OPTIONS", path);
    r.headers.add("Origin", "https://evil.example");
    Response w;
    h(r, w);
    EXPECT_FALSE(reached);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.headers.has("Access-Control-Allow-Origin"));
    EXPECT_EQ(w.headers.get("Access-Control-Max-Age"), "86400");
  }
  Request lower = makeRequest("options", "/x");  // the method test is exact
  Response w;
  h(lower, w);
  EXPECT_TRUE(reached);
}

// Only the first Accept-Encoding value is searched for the lower-case substring gzip, so q=0 still
// compresses and GZIP does not. When compressing, Accept-Encoding is appended to the existing Vary
// values. A body written in two pieces must decompress to the joined text.
TEST(Gzip, CompressesWhenTheFirstAcceptEncodingNamesGzip) {
  struct Case {
    std::vector<const char*> acceptEncoding;
    bool compressed;
  };
  const Case cases[] = {
      {{"gzip, deflate"}, true},
      {{"br;q=1, gzip;q=0"}, true},  // plain substring test
      {{"GZIP"}, false},
      {{}, false},
      {{"deflate", "gzip"}, false},  // only the first value counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding.empty() ? "none" : c.acceptEncoding[0]);
    Handler h = Gzip([](Request&, Response& w) {
      w.headers.set("Content-Type", "application/json");
      w.writeHeader(201);
      w.write("{\"id\":");
      w.write("1}\n");
    });
    Request r = makeRequest("POST", "/api/v1/orders");
    for (auto v : c.acceptEncoding) r.headers.add("Accept-Encoding", v);
    Response w;
    w.headers.add("Vary", "Origin");
    h(r, w);
    EXPECT_EQ(w.status, 201);
    if (c.compressed) {
      EXPECT_EQ(w.headers.get("Content-Encoding"), "gzip");
      EXPECT_EQ(w.headers.values("Vary"), (std::vector<std::string_view>{"Origin", "Accept-Encoding"}));
      auto plain = gzip::decompress(w.body);
      ASSERT_TRUE(plain.ok());
      EXPECT_EQ(*plain, "{\"id\":1}\n");
    } else {
      EXPECT_FALSE(w.headers.has("Content-Encoding"));
      EXPECT_EQ(w.headers.values("Vary"), (std::vector<std::string_view>{"Origin"}));
      EXPECT_EQ(w.body, "{\"id\":1}\n");
    }
  }
}

// A bodyless answer still becomes an empty gzip stream when its status allows a body, and writing
// nothing at all ends as 200. For 204 and 304, Content-Encoding is still set but the body stays
// empty.
TEST(Gzip, EmptyAndBodilessAnswers) {
  struct Case {
    int status;  // 0: the handler writes nothing at all
    int wantStatus;
    bool wantStream;
  };
  const Case cases[] = {{401, 401, true}, {0, 200, true}, {204, 204, false}, {304, 304, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Handler h = Gzip([&](Request&, Response& w) {
      if (c.status) w.writeHeader(c.status);
    });
    Request r = makeRequest("GET", "/api/v1/orders");
    r.headers.add("Accept-Encoding", "gzip");
    Response w;
    h(r, w);
    EXPECT_EQ(w.status, c.wantStatus);
    EXPECT_EQ(w.headers.get("Content-Encoding"), "gzip");
    if (c.wantStream) {
      // 18 bytes is the 10-byte gzip header plus the 8-byte trailer; the first three bytes are the
      // gzip magic number and the deflate method.
      ASSERT_GE(w.body.size(), 18u);
      EXPECT_EQ(w.body.substr(0, 3), std::string("\x1f\x8b\x08", 3));
      auto plain = gzip::decompress(w.body);
      ASSERT_TRUE(plain.ok());
      EXPECT_EQ(*plain, "");
    } else {
      EXPECT_EQ(w.body, "");
    }
  }
}

// Runs f with the process's standard error going to a temporary file and
// returns what was written.
template <class F>
std::string captureStderr(F&& f) {
  // Flushing first sends any buffered output to the old target before the swap; the second flush
  // lands f's output in the file.
  std::fflush(stderr);
  // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
  char path[] = "/tmp/kestrova-log-XXXXXX";
  int fd = mkstemp(path);
  // Keeps a copy of the original descriptor so standard error can be restored afterwards.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  f();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  // The offset sits at the end after the writes through the redirected descriptor, so it is
  // rewound before reading.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(path);
  return out;
}

// The expected line is a date and time, the method, the decoded path with no query, and the
// elapsed time in ms or s. The target's %20 must appear as a real space, and secret=1 must not
// appear.
TEST(Logger, WritesMethodDecodedPathAndElapsedTime) {
  Handler h = Logger([](Request&, Response& w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    w.writeHeader(418);
  });
  Request r = makeRequest("PATCH", "/api/v1/orders/a b/status");
  r.target = "/api/v1/orders/a%20b/status?secret=1";
  r.rawQuery = "secret=1";
  Response w;
  std::string out = captureStderr([&] { h(r, w); });
  EXPECT_EQ(w.status, 418);
  static const std::regex line(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} PATCH /api/v1/orders/a b/status (\d+(\.\d+)?ms|\d+(\.\d+)?s)\n$)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(Chain, FirstWrapperIsOutermost) {
  std::string trace;
  auto tag = [&](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](Request& r, Response& w) {
        trace += name + ">";
        next(r, w);
        trace += "<" + name;
      };
    };
  };
  // chain makes the first middleware the outermost, so each tag enters in list order and exits in
  // reverse around the handler.
  Handler h = chain([&](Request&, Response&) { trace += "h"; }, {tag("log"), tag("gzip"), tag("auth")});
  Request r;
  Response w;
  h(r, w);
  EXPECT_EQ(trace, "log>gzip>auth>h<auth<gzip<log");
}

}  // namespace
}  // namespace kestrova::http::middleware
