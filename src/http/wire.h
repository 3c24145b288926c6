#pragma once
// The HTTP/1.1 wire format as the server reads and writes it: pure functions
// of bytes, no sockets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace kestrova::http::wire {

// The reason phrase of a status code; empty for codes without one.
std::string_view statusText(int code);

// Whether answers with this status may carry a body (not 1xx, 204 or 304).
bool bodyAllowedForStatus(int code);

// The canonical form of a header name: its first letter and every letter
// after a hyphen upper case, every other letter lower case
// ("content-type" -> "Content-Type"). A name holding a character outside the
// token set is kept as it is.
std::string canonicalKey(std::string_view key);
// True when key is already in its canonical form.
bool isCanonicalKey(std::string_view key);

// Whether a comma-separated header value holds token (ignoring case and the
// blanks around each element).
bool hasToken(std::string_view value, std::string_view token);

// The current time as an HTTP date, "Mon, 02 Jan 2006 15:04:05 GMT";
// computed once per second per thread.
std::string_view httpDate();

// Splits a request target into req.path (percent-decoded) and req.rawQuery
// (after the first '?', as received). Accepted forms: "*"; an origin form
// starting with '/'; an absolute form "scheme://authority/path?query" whose
// scheme is a letter followed by letters, digits, '+', '-' or '.' (the
// authority is skipped; without '/' or '?' after it the path is empty).
// Returns false for anything else and for a path with a malformed escape.
bool parseTarget(std::string_view target, Request& req);

// A complete answer for a request that could not be parsed:
// "HTTP/1.1 <statusAndText>", plain text, "Connection: close", and
// statusAndText again as the body.
std::string rawError(std::string_view statusAndText);

// The header parser's limit for a configured header limit: the request line
// and the final blank line come on top of it.
std::uint32_t parserHeaderLimit(std::size_t headerLimit);

// How an answer is framed on its connection.
struct Framing {
  bool headRequest = false;  // the request was HEAD: the length is given, no body sent
  bool close = false;        // the connection closes after this answer
  unsigned version = 11;     // the request's HTTP version, 10 or 11
};

// The header lines of an answer's own fields, as writeHead writes them.
struct FieldLines {
  std::string text;  // "Name: value\r\n" for each field written
  bool haveType = false, haveDate = false, haveEncoding = false;
};

// The fields of the answer last written with it and their lines: most
// answers of a route carry the very same fields, whose lines are then not
// built again.
struct HeadCache {
  bool valid = false;
  bool notModified = false;  // the answer was a 304
  Headers fields;
  FieldLines lines;
};

// Writes the status line and header block of resp into out (replacing its
// content) and returns whether resp.body is to be sent after it.
// A status of 0 is 200. The handler's headers come sorted by canonical name,
// the values of one name in the order they were added; values have CR and LF
// replaced by blanks. Content-Length, Transfer-Encoding and Connection set by
// the handler are ignored (as is Content-Type on 304); then come Date unless
// the handler set one, Content-Length where a body is allowed (not for HEAD
// with an empty body), a sniffed Content-Type for a non-empty body without
// Content-Type or Content-Encoding, and "Connection: close" for HTTP/1.1
// when closing or "Connection: keep-alive" for HTTP/1.0 when not. The cache,
// when given, is used and updated.
bool writeHead(std::string& out, const Response& resp, const Framing& framing, HeadCache* cache = nullptr);

}  // namespace kestrova::http::wire
