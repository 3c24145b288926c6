/*
 * Reads and writes the HTTP/1.1 wire format as plain functions over strings: status phrases,
 * header-name canonicalisation, token lists, cached HTTP dates, request-target splitting and
 * canned error answers. writeHead brings these together. It renders the handler's fields through
 * renderFields (canonical names, sorted, CR and LF blanked) and then adds the framing fields it
 * writes itself. A HeadCache lets consecutive answers with identical fields reuse the rendered
 * lines. The token table and the two canonical-name helpers must agree, because isCanonicalKey
 * decides whether appendCanonicalKey has to run.
 */
#include "http/wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include <boost/container/small_vector.hpp>

#include "http/sniff.h"
#include "platform/text.h"

namespace kestrova::http::wire {

namespace {

// Built at compile time. It is true for the token characters of HTTP field names (letters, digits
// and the listed symbols) and false for every other byte, including all bytes above 0x7F.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

template <class Chars>
void appendCanonicalKey(Chars& out, std::string_view key) {
  // A name with any non-token byte is appended unchanged, before any letter's case is touched.
  for (unsigned char c : key)
    if (!isTokenChar(c)) {
      out.insert(out.end(), key.begin(), key.end());
      return;
    }
  bool upper = true;
  for (unsigned char c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    out.push_back(static_cast<char>(c));
    // The next letter is upper case only right after a hyphen, judged on the byte already
    // converted. Example: "x-request-ID" becomes "X-Request-Id".
    upper = c == '-';
  }
}

template <class Int>
void appendNumber(std::string& out, Int n) {
  char digits[24];
  const auto r = std::to_chars(std::begin(digits), std::end(digits), n);
  out.append(digits, r.ptr);
}

void appendHeaderValue(std::string& out, std::string_view v) {
  const std::size_t start = out.size();
  out.append(v);
  // Most values hold neither CR nor LF, so the scan of the appended copy is skipped for them.
  // Otherwise each CR or LF becomes a blank, so a value can never end its header line and start
  // another.
  if (!std::memchr(v.data(), '\r', v.size()) && !std::memchr(v.data(), '\n', v.size())) return;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

}  // namespace

std::string_view statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Unknown codes give an empty view, and writeHead then writes "status code N" as the phrase.
    default: return {};
  }
}

bool bodyAllowedForStatus(int code) {
  return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

bool isCanonicalKey(std::string_view key) {
  bool upper = true;
  for (unsigned char c : key) {
    // This mirrors appendCanonicalKey: a name that it would copy unchanged counts as canonical, so
    // renderFields never rewrites it.
    if (!isTokenChar(c)) return true;  // kept as it is
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    upper = c == '-';
  }
  return true;
}

std::string canonicalKey(std::string_view key) {
  std::string out;
  appendCanonicalKey(out, key);
  return out;
}

bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    // Each comma-separated element is trimmed of spaces and tabs and compared without regard to
    // case. Example: the value "keep-alive, Upgrade" with the token "upgrade" gives true; an empty
    // value gives false.
    auto comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (text::equalFoldAscii(part, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view httpDate() {
  // The formatted date is cached per thread, so threads need no lock. len == 0 forces formatting
  // on the first call, and again after a failed snprintf.
  thread_local std::time_t cachedSecond = 0;
  thread_local char buf[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond || len == 0) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                          months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    len = n > 0 ? static_cast<std::size_t>(n) : 0;
    cachedSecond = now;
  }
  return {buf, len};
}

bool parseTarget(std::string_view target, Request& req) {
  if (target == "*") {
    // Not assigned from a one-character literal: g++ 12 at -O2 takes that for
    // an overlapping copy (-Wrestrict, a false alarm).
    req.path = std::string(1, '*');
    return true;
  }
  std::string_view rest = target;
  if (rest.empty()) return false;
  if (rest[0] != '/') {
    auto scheme = rest.find("://");
    // A target with no "://", or with one at its very start, has no scheme and is rejected.
    if (scheme == std::string_view::npos || scheme == 0) return false;
    for (std::size_t i = 0; i < scheme; ++i) {
      char c = rest[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return false;
    }
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  std::string_view rawPath = rest;
  // Only the first '?' splits the target. Without one, req.rawQuery is left as it was.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    req.rawQuery.assign(rest.substr(q + 1));
  }
  // The path is decoded after the query is split off, so an encoded "%3F" ends up in the path. A
  // failed decode rejects the target and leaves req.path untouched.
  auto decoded = unescape(rawPath, false);
  if (!decoded) return false;
  req.path = std::move(*decoded);
  return true;
}

std::string rawError(std::string_view statusAndText) {
  // The body is delimited by the connection closing, so no Content-Length is written. Example:
  // "400 Bad Request" forms both the status line and the whole body.
  std::string out = "HTTP/1.1 ";
  out.append(statusAndText);
  out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  out.append(statusAndText);
  return out;
}

std::uint32_t parserHeaderLimit(std::size_t headerLimit) {
  // Example: the default limit of 1 << 20 gives 1 052 672. min keeps a huge size_t from wrapping
  // when it is cast to 32 bits.
  return static_cast<std::uint32_t>(std::min<std::size_t>(headerLimit + 4096, UINT32_MAX));
}

namespace {

// The header lines of fields (see writeHead), sorted and canonical, into
// block.
void renderFields(const Headers& fields, bool notModified, FieldLines& block) {
  // The values of one name keep the order in which they were added.
  struct Line {
    std::string_view key;
    std::string_view value;
    // An offset is kept because rewritten may reallocate as it grows, which would leave earlier
    // views dangling; the offset stays valid across that.
    std::size_t rewrittenAt;  // where the key is in rewritten, or npos
  };
  // Names that are not canonical yet are rewritten into owned storage (the
  // views into it are taken once it is complete); the common case points at
  // the handler's own strings.
  boost::container::small_vector<char, 256> rewritten;
  boost::container::small_vector<Line, 24> lines;
  // The flags are reset because block may be a HeadCache's lines left over from an earlier answer.
  block.haveType = block.haveDate = block.haveEncoding = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Headers::Entry e = fields.at(i);
    std::string_view key = e.name;
    std::size_t rewrittenAt = std::string_view::npos;
    if (!isCanonicalKey(key)) {
      rewrittenAt = rewritten.size();
      appendCanonicalKey(rewritten, key);
      // This view is used only for the comparisons below, before the next append can move
      // rewritten.
      key = std::string_view(rewritten.data() + rewrittenAt, key.size());
    }
    // These three fields are dropped because writeHead writes its own framing fields. The checks
    // use the canonical name, so "content-length" is dropped too.
    if (key == "Content-Length" || key == "Transfer-Encoding" || key == "Connection") continue;
    if (notModified && key == "Content-Type") continue;
    if (key == "Content-Type") block.haveType = true;
    if (key == "Date") block.haveDate = true;
    if (key == "Content-Encoding" && !e.value.empty()) block.haveEncoding = true;
    lines.push_back(Line{key, e.value, rewrittenAt});
  }
  // Once rewritten has stopped growing, the rewritten keys are pointed again at its final storage.
  for (Line& l : lines)
    if (l.rewrittenAt != std::string_view::npos) l.key = std::string_view(rewritten.data() + l.rewrittenAt, l.key.size());
  // A dozen lines: a stable insertion sort beats a general sort here.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    Line l = lines[i];
    std::size_t j = i;
    // The strict < keeps equal names in their original order. It compares bytes, so
    // "Cache-Control" sorts before "Content-Type".
    for (; j > 0 && l.key < lines[j - 1].key; --j) lines[j] = lines[j - 1];
    lines[j] = l;
  }
  block.text.clear();
  for (const auto& l : lines) {
    block.text.append(l.key).append(": ");
    appendHeaderValue(block.text, l.value);
    block.text.append("\r\n");
  }
}

}  // namespace

bool writeHead(std::string& out, const Response& resp, const Framing& framing, HeadCache* cache) {
  const int status = resp.status == 0 ? 200 : resp.status;
  const bool bodyAllowed = bodyAllowedForStatus(status);
  const bool notModified = status == 304;

  FieldLines local;
  const FieldLines* fields = &local;
  if (!cache) {
    renderFields(resp.headers, notModified, local);
  } else {
    // The cached lines are reused only when both this answer and the cached one are 304, or
    // neither is, and the headers are identical to the stored ones. Otherwise the lines are
    // rendered into the cache, and the headers are stored for the next comparison.
    if (!cache->valid || cache->notModified != notModified || !cache->fields.identical(resp.headers)) {
      renderFields(resp.headers, notModified, cache->lines);
      cache->fields = resp.headers;
      cache->notModified = notModified;
      cache->valid = true;
    }
    fields = &cache->lines;
  }
  const bool haveType = fields->haveType, haveDate = fields->haveDate, haveEncoding = fields->haveEncoding;

  out.clear();
  out.reserve(fields->text.size() + 160);
  out.append("HTTP/1.1 ");
  appendNumber(out, status);
  out.push_back(' ');
  if (auto text = statusText(status); !text.empty()) out.append(text);
  else appendNumber(out.append("status code "), status);
  out.append("\r\n");
  out.append(fields->text);
  if (!haveDate) out.append("Date: ").append(httpDate()).append("\r\n");
  // A HEAD answer with an empty body gets no Content-Length, while a HEAD answer with a body gets
  // its length but not the body. A 204, a 304 or a 1xx answer never gets one.
  if (bodyAllowed && !(framing.headRequest && resp.body.empty())) {
    out.append("Content-Length: ");
    appendNumber(out, resp.body.size());
    out.append("\r\n");
  }
  // Only a body that may be sent and holds bytes is sniffed. A Content-Type or Content-Encoding
  // set by the handler turns sniffing off.
  if (bodyAllowed && !haveType && !haveEncoding && !resp.body.empty())
    out.append("Content-Type: ").append(detectContentType(resp.body)).append("\r\n");
  // Connection is written only where it differs from the version's default: close for 1.1 and
  // keep-alive for 1.0. For example, an HTTP/1.0 answer that closes gets no Connection field.
  if (framing.close) {
    if (framing.version >= 11) out.append("Connection: close\r\n");
  } else if (framing.version == 10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  return bodyAllowed && !framing.headRequest && !resp.body.empty();
}

}  // namespace kestrova::http::wire
