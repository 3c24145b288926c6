/*
 * Routes requests through one segment tree per method: handle builds the trees, and serve and
 * runsOf search them. serve first rebuilds the escaped path and cleans it. It then chooses between
 * dispatching, a 301 to the cleaned or slash-terminated path, and a 404 or 405. Literal segments
 * are stored and compared decoded, and matching backtracks from literal to wildcard to subtree
 * children.
 */
#include "http/router.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "platform/suspend.h"

namespace kestrova::http {

namespace {

// Characters left alone when escaping a path (RFC 3986 unreserved plus the
// reserved characters that paths may carry, except '?').
bool keepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Whether a raw path is a valid escaped form (no character that needs escaping).
bool validEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    // Besides keepInPath's set, '%' and the sub-delimiters ! ' ( ) * [ ] are valid in an already
    // escaped path; anything else, such as a space or '?', makes it invalid.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (!keepInPath(c)) return false;
    }
  }
  return true;
}

// A clean path starts with '/' and has no empty, "." or ".." segment. "/a//b" and "/a/./b" fail at
// their second segment, while "/a/" and "/" pass because only the final segment is empty.
bool isClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  // Walk the segments between slashes; empty, "." or ".." segments are unclean
  // except the empty segment after a trailing slash.
  std::size_t i = 1;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    bool last = j == p.size();
    if (seg.empty() && !last) return false;
    if (seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

void htmlEscapeTo(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

// Percent-decodes a path segment; keeps it unchanged when it does not decode.
std::string_view segmentText(std::string_view seg, std::string& scratch) {
  // Without a '%' there is nothing to decode, so the view is returned without touching scratch.
  if (seg.find('%') == std::string_view::npos) return seg;
  auto d = unescape(seg, false);
  if (!d) return seg;
  scratch = std::move(*d);
  return scratch;
}

// The escaped form of the request path: the received form when it is a valid encoding of the decoded path, else the
// decoded path escaped.
std::string escapedPathOf(const Request& r) {
  // The received escaping is kept where possible: "/a%2Fb" decodes to "/a/b", and only the raw
  // form keeps the escaped slash inside one segment for matching.
  std::string_view raw = r.target;
  if (auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  // A target in absolute form is cut to the part from the first slash after the authority. With no
  // such slash, raw becomes empty and the decoded path is escaped instead.
  if (!raw.empty() && raw[0] != '/') {
    // absolute form: scheme://authority/path
    auto scheme = raw.find("://");
    if (scheme != std::string_view::npos) {
      auto slash = raw.find('/', scheme + 3);
      raw = slash == std::string_view::npos ? std::string_view{} : raw.substr(slash);
    }
  }
  if (!raw.empty() && validEncodedPath(raw)) {
    if (raw.find('%') == std::string_view::npos) {
      if (raw == r.path) return std::string(raw);
    } else if (auto d = unescape(raw, false); d && *d == r.path) {
      return std::string(raw);
    }
  }
  return escapePath(r.path);
}

}  // namespace

std::string escapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (keepInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each escaped byte becomes two uppercase hex digits, high half first: a space (0x20) gives
      // "%20" and '?' gives "%3F", so a path never ends early at a query mark.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Works with a segment stack. For "/a/./b/../c/" it skips ".", pushes a and b, pops b for "..",
// pushes c, and gives "/a/c/". ".." at the root pops nothing, and a relative "a/b" gains a leading
// slash.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string src;
  if (p[0] != '/') {
    src = "/";
    src.append(p);
  } else {
    src.assign(p);
  }
  bool trailing = src.back() == '/';
  // Stack of segments.
  std::vector<std::string_view> segs;
  std::string_view s = src;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == '/') ++i;
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view seg = s.substr(i, j - i);
    i = j;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  out.reserve(src.size());
  for (auto seg : segs) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  if (trailing) out.push_back('/');
  return out;
}

// Each node holds its literal children in registration order, one wildcard child shared by every
// wildcard name, and one subtree child. A node carries a route only when handler is set.
struct Router::Impl {
  struct Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
    std::unique_ptr<Node> wild;   // "{name}": one non-empty segment
    std::unique_ptr<Node> multi;  // trailing "/": the rest of the path
    const Handler* handler = nullptr;
    Runs runs = Runs::Workers;
    // For "GET /users/" this is 2, "users" plus the trailing slash; exactMatch compares it with
    // the number of slashes in a request path.
    std::size_t segments = 0;     // segment count of the pattern ending here
    bool isMulti = false;
    std::string pattern;
    RouteMetrics metrics;

    Node* literal(std::string_view seg) const {
      for (const auto& [text, child] : literals)
        if (text == seg) return child.get();
      return nullptr;
    }

    // Most specific match of an escaped, clean path: literal segment first,
    // then a single wildcard, then the subtree.
    const Node* match(std::string_view path) const {
      // An empty remainder means every segment was consumed, so this node matches only if a route
      // ends here.
      if (path.empty()) return handler ? this : nullptr;
      std::string_view seg, rest;
      if (path == "/") {
        seg = "/";
      } else {
        std::string_view tail = path.substr(1);
        auto slash = tail.find('/');
        if (slash == std::string_view::npos) slash = tail.size();
        seg = tail.substr(0, slash);
        rest = tail.substr(slash);
      }
      std::string scratch;
      std::string_view text = segmentText(seg, scratch);
      // A literal branch that fails further down falls back to the wildcard. With "/users/me" and
      // "/users/{id}/posts" registered, "/users/me/posts" tries "me", finds nothing below it, then
      // matches through {id}.
      if (const Node* c = literal(text)) {
        if (const Node* n = c->match(rest)) return n;
      }
      if (text != "/" && wild) {
        if (const Node* n = wild->match(rest)) return n;
      }
      if (multi && multi->handler) return multi.get();
      return nullptr;
    }
  };

  struct MethodTree {
    std::string method;
    Node root;
  };

  // Handlers sit on the heap so the pointers kept by nodes stay valid as this vector grows.
  std::vector<std::unique_ptr<Handler>> handlerStore;
  std::vector<MethodTree> trees;
  RouteMetricsFactory makeMetrics;

  const MethodTree* tree(std::string_view method) const {
    for (const auto& t : trees)
      if (t.method == method) return &t;
    return nullptr;
  }

  const Node* matchMethod(std::string_view method, std::string_view path) const {
    if (const MethodTree* t = tree(method))
      if (const Node* n = t->root.match(path)) return n;
    if (method == "HEAD")
      if (const MethodTree* t = tree("GET"))
        if (const Node* n = t->root.match(path)) return n;
    return nullptr;
  }

  // For a subtree node, the path must end in '/' and have as many slashes as the pattern has
  // segments. "GET /users/" matches "/users/" exactly, but not "/users/x" or "/users/x/".
  static bool exactMatch(const Node* n, std::string_view path) {
    if (!n) return false;
    if (!n->isMulti) return true;
    if (!path.empty() && path.back() != '/') return false;
    return n->segments == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  }

  // Collects every method whose tree matches the path or the path plus '/', and adds HEAD wherever
  // GET appears. The list is then sorted and de-duplicated, so GET and POST routes give "GET,
  // HEAD, POST"; an empty result leads to 404.
  std::string allowedMethods(std::string_view path) const {
    std::vector<std::string_view> methods;
    std::string withSlash;
    bool addSlash = path.empty() || path.back() != '/';
    if (addSlash) {
      withSlash.assign(path);
      withSlash.push_back('/');
    }
    for (const auto& t : trees) {
      if (t.root.match(path) || (addSlash && t.root.match(withSlash))) {
        methods.push_back(t.method);
        if (t.method == "GET") methods.push_back("HEAD");
      }
    }
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string out;
    for (auto m : methods) {
      if (!out.empty()) out += ", ";
      out.append(m);
    }
    return out;
  }
};

namespace {

// The location with the request's query appended, when it has one.
std::string withQuery(const Request& r, std::string location) {
  if (!r.rawQuery.empty()) {
    location.push_back('?');
    location.append(r.rawQuery);
  }
  return location;
}

}  // namespace

void redirect(Request& r, Response& w, std::string_view location) {
  bool hadType = w.headers.has("Content-Type");
  w.headers.set("Location", location);
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    w.headers.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"";
    htmlEscapeTo(body, location);
    body += "\">Moved Permanently</a>.\n\n";
    w.write(body);
  }
}

namespace {

}  // namespace

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::Router(RouteMetricsFactory metrics) : impl_(std::make_unique<Impl>()) {
  impl_->makeMetrics = std::move(metrics);
}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::handle(std::string_view pattern, Handler h, Runs runs) {
  // A malformed or duplicate pattern prints its reason to stderr and aborts the program at once.
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "http: bad route pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), why);
    std::abort();
  };
  auto space = pattern.find(' ');
  if (space == std::string_view::npos || space == 0) fail("want \"METHOD /path\"");
  std::string_view method = pattern.substr(0, space);
  std::string_view path = pattern.substr(space + 1);
  while (!path.empty() && path[0] == ' ') path.remove_prefix(1);
  if (path.empty() || path[0] != '/') fail("path must start with /");
  if (!h) fail("nil handler");

  Impl::MethodTree* tree = nullptr;
  for (auto& t : impl_->trees)
    if (t.method == method) tree = &t;
  if (!tree) {
    impl_->trees.push_back(Impl::MethodTree{std::string(method), {}});
    tree = &impl_->trees.back();
  }

  Impl::Node* node = &tree->root;
  std::size_t segments = 0;
  std::string_view rest = path;
  bool isMulti = false;
  while (!rest.empty()) {
    // rest starts with '/'
    if (rest == "/") {
      if (!node->multi) node->multi = std::make_unique<Impl::Node>();
      node = node->multi.get();
      ++segments;
      isMulti = true;
      break;
    }
    std::string_view tail = rest.substr(1);
    auto slash = tail.find('/');
    if (slash == std::string_view::npos) slash = tail.size();
    std::string_view seg = tail.substr(0, slash);
    rest = tail.substr(slash);
    ++segments;
    if (seg.empty()) fail("empty segment");
    // Every wildcard at one position shares a child and its name is not kept, so "{id}" and
    // "{name}" there are the same route. "{}" is rejected because it is shorter than three
    // characters.
    if (seg.front() == '{') {
      if (seg.back() != '}' || seg.size() < 3) fail("bad wildcard");
      if (!node->wild) node->wild = std::make_unique<Impl::Node>();
      node = node->wild.get();
    } else {
      std::string scratch;
      // Literals are stored decoded, so "GET /a%20b" is reached by a request whose segment "a%20b"
      // decodes to "a b".
      std::string text(segmentText(seg, scratch));
      Impl::Node* child = node->literal(text);
      if (!child) {
        node->literals.emplace_back(text, std::make_unique<Impl::Node>());
        child = node->literals.back().second.get();
      }
      node = child;
    }
  }
  // Two patterns that end at the same node conflict even when their wildcard names differ.
  if (node->handler) fail(("conflicts with " + node->pattern).c_str());
  impl_->handlerStore.push_back(std::make_unique<Handler>(std::move(h)));
  node->handler = impl_->handlerStore.back().get();
  node->runs = runs;
  node->segments = segments;
  node->isMulti = isMulti;
  node->pattern = std::string(pattern);
  if (impl_->makeMetrics) node->metrics = impl_->makeMetrics(method, path);
}

void Router::serve(Request& r, Response& w) const {
  const Impl& im = *impl_;
  // A target of "*", as in "OPTIONS *", is refused with 400 and the connection is closed.
  if (r.target == "*") {
    w.headers.set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  std::string escaped = escapedPathOf(r);
  std::string cleaned;
  bool clean = isClean(escaped);
  if (!clean) cleaned = cleanPath(escaped);
  std::string_view path = clean ? std::string_view(escaped) : std::string_view(cleaned);

  const Impl::Node* n = im.matchMethod(r.method, path);
  // With only "GET /users/" registered, "/users?x=1" matches nothing, while "/users/" matches
  // exactly, so the answer is a 301 to "/users/?x=1".
  if (!Impl::exactMatch(n, path) && (path.empty() || path.back() != '/')) {
    std::string withSlash(path);
    withSlash.push_back('/');
    const Impl::Node* n2 = im.matchMethod(r.method, withSlash);
    if (Impl::exactMatch(n2, withSlash)) {
      std::string target = cleanPath(r.path);
      target.push_back('/');
      redirect(r, w, withQuery(r, escapePath(target)));
      return;
    }
  }
  // An unclean path is redirected to its cleaned form even when a route would take it, for example
  // "/a//b" to "/a/b".
  if (!clean) {
    redirect(r, w, withQuery(r, escapePath(cleaned)));
    return;
  }
  if (!n) {
    std::string allow = im.allowedMethods(path);
    if (!allow.empty()) {
      w.headers.set("Allow", allow);
      writePlainError(w, "Method Not Allowed", 405);
    } else {
      writePlainError(w, "404 page not found", 404);
    }
    return;
  }
  // The catch-all "/" knows no path but its own.
  if (im.makeMetrics && (!n->isMulti || n->segments > 1 || path == "/")) r.route = &n->metrics;
  const Handler& h = *n->handler;
  // Served on a fiber, a handler that may block its thread runs on the workers.
  if (n->runs == Runs::Workers) return runBlocking(r.ctx, [&] { h(r, w); });
  h(r, w);
}

// Repeats serve's matching without cleaning or trailing-slash checks. An unclean path, which serve
// always redirects, is reported as Workers.
Runs Router::runsOf(const Request& r) const {
  if (r.target == "*") return Runs::Workers;
  const std::string escaped = escapedPathOf(r);
  if (!isClean(escaped)) return Runs::Workers;
  const Impl::Node* n = impl_->matchMethod(r.method, escaped);
  return n ? n->runs : Runs::Workers;
}

Handler Router::asHandler() const {
  return [this](Request& r, Response& w) { serve(r, w); };
}

}  // namespace kestrova::http
