// End-to-end checks of the HTTP frame: routing answers, the wrappers every
// response passes (security headers, CORS, request log, compression), limits
// of the server, and the documentation route.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/gzip.h"
#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// Drives a running api process over HTTP and checks the frame around the routes: router answers
// from a table, the security and CORS headers on every answer, which requests reach the log, when
// gzip applies, head and body size limits, pipelining order and the documentation routes. Fixture
// classes that override SetUpTestSuite start their api with different settings (configured CORS
// origins and description values, a wildcard origin, a 64-byte body limit). Log checks read only
// what was written after a recorded logSize offset, and wait for a later logged request before
// asserting that something is absent. The header set checked here is the one the default
// configuration puts on every answer, with a plain "*" origin and no Vary: Origin.
void expectFrameHeaders(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(r.header("X-XSS-Protection"), "1; mode=block") << what;
  EXPECT_EQ(r.header("Referrer-Policy"), "strict-origin-when-cross-origin") << what;
  EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'") << what;
  EXPECT_EQ(r.header("Cache-Control"), "no-store, max-age=0") << what;
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS, PATCH") << what;
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Authorization") << what;
  EXPECT_EQ(r.header("Access-Control-Max-Age"), "86400") << what;
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << what;
  EXPECT_FALSE(r.hasHeader("Vary") && r.header("Vary") == "Origin") << what;
}

// Overrides no setup, so its tests use the api as ApiFixture starts it; expectFrameHeaders assumes
// that configuration.
class FrameApi : public ApiFixture {};

// Compared byte for byte; unlike the JSON error bodies in these tests, this one has no trailing
// newline.
TEST_F(FrameApi, RootAnswersTheFixedJsonWithoutNewline) {
  HttpResponse r = http.get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            "{\"message\":\"\xF0\x9F\x92\x8A Kestrova API is running!\",\"docs\":\"/docs\",\"health\":\"/health\","
            "\"version\":\"1.0.0\"}");
}

// An empty location or allow is compared directly against header(), so it expects the header to be
// absent or empty.
struct Route {
  const char* method;
  const char* path;
  long status;
  const char* location;  // expected Location, or ""
  const char* allow;     // expected Allow, or ""
  const char* body;      // expected body, or nullptr to skip
};

TEST_F(FrameApi, RouterAnswersAsATable) {
  // Rows cover not-found, method-not-allowed with its Allow list, trailing-slash redirects even
  // for PUT and DELETE, path cleaning that drops a doubled slash or dot segments while keeping the
  // query, and handler-level refusals; a nullptr body leaves the body unchecked.
  const Route cases[] = {
      {"GET", "/nope", 404, "", "", "404 page not found\n"},
      {"GET", "/api/v1/nope", 404, "", "", "404 page not found\n"},
      {"POST", "/nope", 405, "", "GET, HEAD", "Method Not Allowed\n"},
      {"DELETE", "/api/v1/products", 405, "", "GET, HEAD, POST", "Method Not Allowed\n"},
      {"PUT", "/api/v1/users", 301, "/api/v1/users/", "", nullptr},
      {"DELETE", "/api/v1/cart", 301, "/api/v1/cart/", "", nullptr},
      {"GET", "/docs", 301, "/docs/", "", "<a href=\"/docs/\">Moved Permanently</a>.\n\n"},
      {"GET", "/docs/", 301, "/docs/index.html", "", nullptr},
      {"GET", "//api/v1/companies?page=2", 301, "/api/v1/companies?page=2", "", nullptr},
      {"GET", "/api/v1/./companies/../companies", 301, "/api/v1/companies", "", nullptr},
      {"GET", "/api/v1/companies/me", 401, "", "", ""},
      {"GET", "/api/v1/products/search", 400, "", "", "{\"error\":\"lat and lng query params are required\"}\n"},
      {"GET", "/api/v1/companies/abc", 400, "", "", "{\"error\":\"missing resource id\"}\n"},
      {"PATCH", "/api/v1/companies/x/verify", 401, "", "", ""},
      {"HEAD", "/health", 200, "", "", ""},
  };
  for (const auto& c : cases) {
    // Every failure message names the request, since all rows share one test.
    const std::string what = std::string(c.method) + " " + c.path;
    HttpResponse r = http.request(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.body;
    EXPECT_EQ(r.header("Location"), c.location) << what;
    EXPECT_EQ(r.header("Allow"), c.allow) << what;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << what;
    }
  }
}

TEST_F(FrameApi, EveryAnswerCarriesSecurityAndCorsHeaders) {
  // The cases mix success, router errors, an auth refusal and preflights, including OPTIONS on a
  // path with no route, so the headers must be added outside the router.
  struct Case {
    const char* method;
    const char* path;
    long status;
  } cases[] = {
      {"GET", "/health", 200},          {"GET", "/nope", 404},          {"POST", "/nope", 405},
      {"GET", "/api/v1/companies/me", 401}, {"OPTIONS", "/api/v1/orders", 200}, {"OPTIONS", "/not/routed", 200},
      {"GET", "/api/v1/companies", 200},
  };
  for (const auto& c : cases) {
    HttpResponse r = http.request(c.method, c.path);
    const std::string what = std::string(c.method) + " " + c.path;
    EXPECT_EQ(r.status, c.status) << what;
    expectFrameHeaders(r, what);
  }
}

TEST_F(FrameApi, OptionsIsAnsweredBeforeRoutingAndNotLogged) {
  const std::size_t from = api().logSize();
  // Answered 200 with an empty body even though the path is otherwise routed, and the Origin is
  // not in any configured list.
  HttpResponse r = http.request("OPTIONS", "/api/v1/orders", "", {{"Origin", "https://x.example"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.header("Content-Length"), "0");
  http.get("/api/v1/companies");  // a logged request, to know the log has caught up
  ASSERT_TRUE(api().waitForLog("GET /api/v1/companies ", 5s, from));
  // The search starts at the offset taken before the preflight, so older OPTIONS lines cannot
  // match.
  EXPECT_EQ(api().log().find("OPTIONS", from), std::string::npos);
}

TEST_F(FrameApi, RequestLogLineHasMethodPathAndDuration) {
  const std::size_t from = api().logSize();
  http.get("/api/v1/companies?page=1&search=x");
  ASSERT_TRUE(api().waitForLog("GET /api/v1/companies ", 5s, from));
  const std::string tail = api().log().substr(from);
  // Matches for example "2024/01/02 03:04:05 GET /api/v1/companies 1.5ms", or a minutes form such
  // as "1m2.5s"; the path ends at the space, with no query.
  static const std::regex line(
      R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /api/v1/companies (\d+(\.\d+)?(ns|µs|ms|s)|\d+m[\d.]+s)\n)");
  EXPECT_TRUE(std::regex_search(tail, line)) << tail;
  EXPECT_EQ(tail.find("search=x"), std::string::npos) << "the query is not logged";
  // Routes outside the API are not logged.
  const std::size_t before = api().logSize();
  http.get("/health");
  http.get("/nope");
  http.get("/api/v1/companies");
  // The companies line is waited for last; once it is in, lines for /health and /nope would
  // already be there had they been logged.
  ASSERT_TRUE(api().waitForLog("GET /api/v1/companies ", 5s, before));
  EXPECT_EQ(api().log().find("/health", before), std::string::npos);
  EXPECT_EQ(api().log().find("/nope", before), std::string::npos);
}

TEST_F(FrameApi, GzipCompressesApiAnswersOnlyWhenAsked) {
  HttpResponse plain = http.get("/api/v1/companies");
  ASSERT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.hasHeader("Content-Encoding"));
  // Vary is added only together with compression.
  EXPECT_FALSE(plain.hasHeader("Vary"));

  HttpResponse zipped = http.get("/api/v1/companies", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.header("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped.header("Content-Type"), "application/json");
  auto body = gzip::decompress(zipped.body);
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_EQ(*body, plain.body);

  // The test is a plain, case-sensitive substring test.
  HttpResponse upper = http.get("/api/v1/companies", {{"Accept-Encoding", "GZIP"}});
  EXPECT_FALSE(upper.hasHeader("Content-Encoding"));
  // Since only the substring matters, gzip;q=0 still gets gzip; the q parameter is not read.
  HttpResponse q0 = http.get("/api/v1/companies", {{"Accept-Encoding", "gzip;q=0"}});
  EXPECT_EQ(q0.header("Content-Encoding"), "gzip");

  // Routes outside the API are never compressed.
  HttpResponse health = http.get("/health", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(health.body, "ok");
  EXPECT_FALSE(health.hasHeader("Content-Encoding"));
}

TEST_F(FrameApi, RefusedRequestIsLoggedAndCompressed) {
  const std::size_t from = api().logSize();
  // A request refused by authentication still passes through the compression and log wrappers.
  HttpResponse r = http.get("/api/v1/companies/me", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  auto body = gzip::decompress(r.body);
  // An empty body is still sent as a gzip stream that decompresses to nothing.
  ASSERT_TRUE(body.ok()) << "the body is a complete empty gzip stream";
  EXPECT_EQ(*body, "");
  EXPECT_TRUE(api().waitForLog("GET /api/v1/companies/me ", 5s, from));
}

TEST_F(FrameApi, HeadOfAnApiRouteHasTheHeadersOfGetWithoutBody) {
  HttpResponse get = http.get("/api/v1/companies");
  HttpResponse head = http.request("HEAD", "/api/v1/companies");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // Content-Length matches GET's, so HEAD reports the size of the body it omits.
  EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
  EXPECT_EQ(head.header("Content-Type"), "application/json");
}

TEST_F(FrameApi, OversizedHeadersAreRefusedWith431) {
  // 1100 KiB of header value, over the 1 MiB limit on the head.
  std::string big(1100 * 1024, 'a');
  std::string out = rawRequest(api().port(), "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + big + "\r\n\r\n");
  // rfind with position 0 tests that the reply starts with the status line.
  EXPECT_EQ(out.rfind("HTTP/1.1 431", 0), 0u) << out.substr(0, 200);
  // The server is still serving.
  EXPECT_EQ(http.get("/health").status, 200);
}

// A single field name or value over 65 533 bytes is refused like a head over
// the 1 MiB limit, with the same plain 431 answer.
TEST_F(FrameApi, HeaderFieldSizesAroundTheFieldLimit) {
  // The exact reply: plain text, Connection: close, and a body without trailing newline.
  const std::string refused =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n431 Request Header Fields Too Large";
  // Builds count numbered fields, e.g. fields(2, 3) gives "X-F0: vvv\r\nX-F1: vvv\r\n".
  auto fields = [](int count, std::size_t valueSize) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "X-F" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return out;
  };
  const struct {
    // 65 533 bytes is the largest accepted name or value; blanks around a value don't help it past
    // the limit. 15 × 60 000 = 900 000 bytes stays under 1 048 576, while 20 × 60 000 = 1 200 000
    // is over.
    const char* what;
    std::string fields;
    bool accepted;
  } cases[] = {
      {"value of 65 533 bytes", "X-Big: " + std::string(65533, 'a') + "\r\n", true},
      {"value of 65 534 bytes", "X-Big: " + std::string(65534, 'a') + "\r\n", false},
      {"value of 65 534 bytes between blanks", "X-Big:  " + std::string(65534, 'a') + " \r\n", false},
      {"value of 500 000 bytes", "X-Big: " + std::string(500000, 'a') + "\r\n", false},
      {"name of 65 533 bytes", std::string(65533, 'N') + ": v\r\n", true},
      {"name of 65 534 bytes", std::string(65534, 'N') + ": v\r\n", false},
      {"15 values of 60 000 bytes (within 1 MiB)", fields(15, 60000), true},
      {"20 values of 60 000 bytes (over 1 MiB)", fields(20, 60000), false},
  };
  for (const auto& c : cases) {
    // Connection: close asks the server to end the connection after its one answer.
    const std::string out =
        rawRequest(api().port(), "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + c.fields + "\r\n");
    if (c.accepted) {
      EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << out.substr(0, 200);
    } else {
      EXPECT_EQ(out, refused) << c.what;
    }
  }
  EXPECT_EQ(http.get("/health").status, 200);
}

TEST_F(FrameApi, OversizedBodiesAreRefusedWith413AndAJsonError) {
  // 2 MiB of spaces, refused for its size before any JSON is parsed.
  std::string body(2 * 1024 * 1024, ' ');
  HttpResponse r = http.postJson("/api/v1/companies", body);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"request body too large\"}\n");
  expectFrameHeaders(r, "413");
  // No company row exists afterwards, so the body never reached the handler.
  Rows rows = query("SELECT count(*) FROM companies");
  EXPECT_EQ(*rows[0][0], "0");
}

TEST_F(FrameApi, PipelinedRequestsAreAnsweredInOrder) {
  // All three requests go out in one write; the last carries Connection: close so the exchange
  // ends after its answer.
  std::string out = rawRequest(api().port(),
                               "GET /nope HTTP/1.1\r\nHost: t\r\n\r\n"
                               "GET /health HTTP/1.1\r\nHost: t\r\n\r\n"
                               "POST /nope HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const auto a = out.find("HTTP/1.1 404");
  const auto b = out.find("HTTP/1.1 200");
  const auto c = out.find("HTTP/1.1 405");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  ASSERT_NE(c, std::string::npos) << out;
  // Positions in the single reply stream give the order the answers came in.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(FrameApi, DocumentationPageAndDescription) {
  HttpResponse page = http.get("/docs/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The docs page gets a wider policy than the default 'none', so its scripts, styles and images
  // load.
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' "
            "data:; font-src 'self' data:; connect-src 'self'");
  EXPECT_NE(page.body.find("swagger"), std::string::npos);

  HttpResponse init = http.get("/docs/swagger-initializer.js");
  EXPECT_EQ(init.status, 200);
  EXPECT_NE(init.body.find("/docs/doc.json"), std::string::npos);

  HttpResponse head = http.request("HEAD", "/docs/index.html");
  // Unlike the API routes, the docs files do not answer HEAD.
  EXPECT_EQ(head.status, 405);

  HttpResponse doc = http.get("/docs/doc.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.header("Content-Type"), "application/json; charset=utf-8");
  for (const char* needle : {"\"swagger\":\"2.0\"", "\"title\":\"kestrova-performance-core\"", "\"basePath\":\"/\"",
                             "\"schemes\":[\"http\"]", "\"host\":\"\"", "\"BearerAuth\"", "\"/api/v1/auth/login\"",
                             "\"/api/v1/products/search\"", "\"domain.Product\"", "\"handler.loginRequest\""}) {
    EXPECT_NE(doc.body.find(needle), std::string::npos) << needle;
  }
  // The hash of a password is never part of a record's description.
  EXPECT_EQ(doc.body.find("password_hash"), std::string::npos);
}

class ConfiguredFrameApi : public ApiFixture {
 public:
  static void SetUpTestSuite() {
    // The origin list has blanks, an empty entry and mixed case; entries are trimmed, the empty
    // one is skipped, and matching ignores case.
    startApi({{"CORS_ORIGINS", " https://App.example , ,https://b.example"},
              {"BACKEND_HOST", "api.example:8443"},
              {"SWAGGER_SCHEMES", "https, http"},
              {"APP_NAME", "Kestrova Test"}});
  }
};

TEST_F(ConfiguredFrameApi, ConfiguredOriginsAreMatchedIgnoringCaseAndEchoed) {
  HttpResponse ok = http.get("/health", {{"Origin", "https://APP.example"}});
  // The request's own spelling is echoed, not the configured one, and Vary: Origin marks the
  // answer as depending on it.
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "https://APP.example");
  EXPECT_EQ(ok.header("Vary"), "Origin");

  // An unlisted origin is still served; it only gets no Allow-Origin header.
  HttpResponse other = http.get("/health", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "ok");
  EXPECT_FALSE(other.hasHeader("Access-Control-Allow-Origin"));

  // Vary keeps both values on a compressed API answer.
  HttpResponse both = http.get("/api/v1/companies", {{"Origin", "https://b.example"}, {"Accept-Encoding", "gzip"}});
  // Both values are present, Origin first, when CORS and compression each add one.
  EXPECT_EQ(both.headerValues("Vary"), (std::vector<std::string>{"Origin", "Accept-Encoding"}));
}

TEST_F(ConfiguredFrameApi, DescriptionCarriesTheRunTimeValues) {
  HttpResponse doc = http.get("/docs/doc.json");
  // "https, http" becomes ["https","http"] with the blank trimmed, and the title comes from
  // APP_NAME.
  for (const char* needle : {"\"title\":\"Kestrova Test\"", "\"host\":\"api.example:8443\"", "\"schemes\":[\"https\",\"http\"]",
                             "\"basePath\":\"/\""}) {
    EXPECT_NE(doc.body.find(needle), std::string::npos) << needle << "\n" << doc.body.substr(0, 300);
  }
  // The host only changes the description, not where the server listens.
  EXPECT_EQ(http.get("/health").status, 200);
}

class WildcardSecondOriginApi : public ApiFixture {
 public:
  // The star is the second entry, not the first.
  static void SetUpTestSuite() { startApi({{"CORS_ORIGINS", "https://a.example,*"}}); }
};

TEST_F(WildcardSecondOriginApi, AStarAnywhereAllowsEveryOrigin) {
  HttpResponse r = http.get("/health", {{"Origin", "https://z.example"}});
  // A star anywhere answers "*" rather than echoing the origin, so no Vary is sent.
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(r.hasHeader("Vary"));
}

class SmallBodyLimitApi : public ApiFixture {
 public:
  static void SetUpTestSuite() { startApi({{"MAX_BODY_BYTES", "64"}}); }
};

TEST_F(SmallBodyLimitApi, TheBodyLimitIsASetting) {
  // This body is 32 bytes, under the 64-byte limit, so it reaches the handler and fails login with
  // 401.
  HttpResponse small = http.postJson("/api/v1/auth/login", R"({"email":"a@b.c","password":"x"})");
  EXPECT_EQ(small.status, 401);
  // The 100-character password pushes the body well past 64 bytes, so it is refused with 413
  // before login is tried.
  HttpResponse large = http.postJson("/api/v1/auth/login", R"({"email":"someone@example.com","password":")" +
                                                              std::string(100, 'x') + "\"}");
  EXPECT_EQ(large.status, 413);
}

}  // namespace
}  // namespace kestrova::testing
