/*
 * Unit tests for the HTTP wire helpers: header-name canonicalisation, request-target parsing, and
 * serialisation of a response head by writeHead. Each test runs a table of cases through one
 * function and compares exact strings, with SCOPED_TRACE naming the failing case. The head tests
 * build a Response, sometimes write it through a shared HeadCache, and check both the bytes
 * written and writeHead's return value, which tells whether a body should follow.
 */
#include "http/wire.h"

#include <gtest/gtest.h>

namespace kestrova::http::wire {
namespace {

TEST(Wire, CanonicalKey) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-request-id", "X-Request-Id"},
      {"Content-Type", "Content-Type"},
      {"Www-Authenticate", "Www-Authenticate"},
      {"x_forwarded-for", "X_forwarded-For"},
      {"-lead--dash", "-Lead--Dash"},
      {"1abc-2def", "1abc-2def"},
      {"bad name", "bad name"},  // outside the token set: kept
      {"bad:Name", "bad:Name"},
      {"", ""},
  };
  // The table shows that only ASCII letters starting the name or following a hyphen are uppercased
  // and every other letter is lowercased: an underscore or digit does not start a new word
  // ("x_forwarded-for" becomes "X_forwarded-For"), and a name holding a space or colon comes back
  // unchanged rather than rejected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalKey(c.in), c.want);
    // The shortcut never lets through a name that needs rewriting.
    if (isCanonicalKey(c.in)) {
      EXPECT_EQ(c.in, c.want);
    }
  }
}

TEST(Wire, ParseTarget) {
  const struct {
    std::string_view target;
    bool ok;
    std::string_view path, query;
  } cases[] = {
      {"*", true, "*", ""},
      {"/", true, "/", ""},
      {"/a%20b/c?x=1&y=%41", true, "/a b/c", "x=1&y=%41"},
      {"/a+b?", true, "/a+b", ""},
      {"/p?q?r", true, "/p", "q?r"},
      {"http://example.com/p?q=1", true, "/p", "q=1"},
      {"h2c+x-y.z://host", true, "", ""},
      {"HTTP://host?q", true, "", "q"},
      {"", false, "", ""},
      {"p", false, "", ""},
      {"://host/p", false, "", ""},
      {"1http://host/p", false, "", ""},
      {"ht_tp://host/p", false, "", ""},
      {"/a%zz", false, "", ""},
      {"/a%2", false, "", ""},
  };
  // The accepted cases show that an absolute-form target keeps only its path and query, so an
  // authority-only target yields an empty path. The query starts at the first '?', and percent
  // escapes are decoded in the path but left as they are in the query.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request req;
    ASSERT_EQ(parseTarget(c.target, req), c.ok);
    // After a refused target the contents of req are not asserted, so no case depends on what
    // parseTarget leaves there on failure.
    if (!c.ok) continue;
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.rawQuery, c.query);
  }
}

TEST(Wire, HeadSortsByCanonicalNameKeepsValueOrderAndNeutralisesLineBreaks) {
  Response resp;
  resp.headers.add("x-b", "2");
  resp.headers.add("Date", "Tue, 15 Dec 2026 10:00:00 GMT");
  resp.headers.add("X-A", "first");
  resp.headers.add("content-length", "999");
  resp.headers.add("x-a", "second");
  resp.headers.add("X-Evil", "a\r\nSet-Cookie: x=1");
  resp.headers.add("connection", "keep-alive");
  resp.writeHeader(201);
  resp.write("{}");
  std::string out;
  // A 201 with a body under a default Framing returns true. The expected text shows the handler's
  // fields sorted by canonical name, with repeated names kept in insertion order and CR and LF
  // each turned into a space. The handler's Content-Length and Connection are dropped:
  // Content-Length: 2 comes from the two-byte body, and no Connection field is written for a
  // kept-alive 1.1 answer. Content-Type is filled in because the handler set none.
  EXPECT_TRUE(writeHead(out, resp, Framing{}));
  EXPECT_EQ(out,
            "HTTP/1.1 201 Created\r\n"
            "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n"
            "X-A: first\r\n"
            "X-A: second\r\n"
            "X-B: 2\r\n"
            "X-Evil: a  Set-Cookie: x=1\r\n"
            "Content-Length: 2\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n");
}

TEST(Wire, HeadFraming) {
  const std::string date = "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const struct {
    const char* name;
    int status;
    bool typed;  // the handler set Content-Type: application/json
    std::string_view body;
    // Going by the case names, the braced values mark a HEAD request, then a connection that will
    // close, then the version as 10 or 11.
    Framing framing;
    bool sendBody;
    std::string want;  // after the status line
  } cases[] = {
      {"sniffed type", 200, false, "ok", {}, true, date + "Content-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
      {"no status is 200", 0, true, "", {}, false, json + date + "Content-Length: 0\r\n\r\n"},
      {"head with body", 200, true, "{}", {true, false, 11}, false, json + date + "Content-Length: 2\r\n\r\n"},
      {"head without body", 200, true, "", {true, false, 11}, false, json + date + "\r\n"},
      {"204", 204, true, "x", {}, false, json + date + "\r\n"},
      {"304 drops the type", 304, true, "x", {}, false, date + "\r\n"},
      {"closing", 200, false, "", {false, true, 11}, false, date + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"1.0 kept alive", 200, false, "", {false, false, 10}, false,
       date + "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"1.0 closing", 200, false, "", {false, true, 10}, false, date + "Content-Length: 0\r\n\r\n"},
  };
  // Content-Length is left out for 204, for 304 and for a HEAD with an empty body, and 304 also
  // drops Content-Type. HTTP/1.0 gets Connection: keep-alive only when it stays open, while 1.1
  // gets Connection: close only when closing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response resp;
    resp.headers.set("Date", "Tue, 15 Dec 2026 10:00:00 GMT");
    if (c.typed) resp.headers.set("Content-Type", "application/json");
    resp.status = c.status;
    resp.body = c.body;
    std::string out;
    EXPECT_EQ(writeHead(out, resp, c.framing), c.sendBody);
    const auto lineEnd = out.find("\r\n");
    // Twelve bytes are "HTTP/1.1 " plus a three-digit code, and status 0 is written as 200. The
    // line reads HTTP/1.1 even under 1.0 framing.
    EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status == 0 ? 200 : c.status));
    // lineEnd + 2 skips the status line and its CRLF, so want holds only the fields and the
    // closing blank line.
    EXPECT_EQ(out.substr(lineEnd + 2), c.want);
  }
}

// One cache across answers whose fields repeat, change in place, change in
// length or count, or meet a 304: every head is the one written without it.
TEST(Wire, HeadWithACacheIsTheHeadWithout) {
  // The steps differ only in status, Content-Type and an optional X-Extra field, and a 304 gets an
  // empty body.
  auto response = [](int status, std::string_view type, std::string_view extra) {
    Response resp;
    resp.headers.set("Date", "Tue, 15 Dec 2026 10:00:00 GMT");
    resp.headers.set("x-frame-options", "DENY");
    resp.headers.set("Content-Type", type);
    if (!extra.empty()) resp.headers.add("X-Extra", extra);
    resp.status = status;
    resp.body = status == 304 ? "" : "{}";
    return resp;
  };
  const struct {
    const char* name;
    Response resp;
    Framing framing;
  } steps[] = {
      {"first", response(200, "application/json", ""), {}},
      {"same fields", response(200, "application/json", ""), {}},
      {"same fields, closing", response(200, "application/json", ""), {false, true, 11}},
      {"a value of the same length", response(200, "application/jsom", ""), {}},
      {"a longer value", response(200, "application/problem+json", ""), {}},
      {"one more field", response(200, "application/json", "1"), {}},
      {"304 with the same fields", response(304, "application/json", "1"), {}},
      {"200 again", response(200, "application/json", "1"), {}},
      {"HEAD", response(200, "application/json", "1"), {true, false, 11}},
  };
  HeadCache cache;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::string cached, plain;
    // Each step writes once through the shared cache and once without it. The body decision and
    // the bytes must both agree. The steps run in order because each one meets whatever the
    // previous step left in the cache.
    const bool sendCached = writeHead(cached, s.resp, s.framing, &cache);
    EXPECT_EQ(sendCached, writeHead(plain, s.resp, s.framing));
    EXPECT_EQ(cached, plain);
  }
  // A field set again to another value of the same length after the answer
  // was cached: the cache holds its own copy of the fields.
  Response resp = response(200, "application/json", "");
  std::string first, again;
  writeHead(first, resp, Framing{}, &cache);
  // DENX has the same length as DENY, so this change shows up only when the value itself is
  // compared.
  resp.headers.set("X-Frame-Options", "DENX");
  writeHead(again, resp, Framing{}, &cache);
  EXPECT_NE(again.find("X-Frame-Options: DENX\r\n"), std::string::npos) << again;
}

TEST(Wire, StatusLineOfAnUnnamedCode) {
  Response resp;
  resp.headers.set("Date", "x");
  resp.writeHeader(299);
  std::string out;
  writeHead(out, resp, Framing{});
  // A code with no known reason phrase gets one built from its number.
  EXPECT_EQ(out.substr(0, out.find("\r\n")), "HTTP/1.1 299 status code 299");
}

}  // namespace
}  // namespace kestrova::http::wire
