#include "http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/sniff.h"
#include "http/worker_pool.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kestrova::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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
    default: return {};
  }
}

bool bodyAllowedForStatus(int code) {
  return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

// True when key is already in the form appendCanonicalKey would give it.
bool isCanonicalKey(std::string_view key) {
  bool upper = true;
  for (unsigned char c : key) {
    if (!isTokenChar(c)) return true;  // kept as it is
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    upper = c == '-';
  }
  return true;
}

// Header names as Go writes them: "content-type" -> "Content-Type"; names
// with characters outside the token set stay as they are.
void appendCanonicalKey(std::string& out, std::string_view key) {
  for (unsigned char c : key)
    if (!isTokenChar(c)) {
      out.append(key);
      return;
    }
  bool upper = true;
  for (unsigned char c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    out.push_back(static_cast<char>(c));
    upper = c == '-';
  }
}

std::string canonicalKey(std::string_view key) {
  std::string out;
  appendCanonicalKey(out, key);
  return out;
}

// Whether a comma-separated header value holds token (ignoring case).
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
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

// "Mon, 02 Jan 2006 15:04:05 GMT", cached per thread per second.
std::string_view httpDate() {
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

void appendHeaderValue(std::string& out, std::string_view v) {
  const std::size_t start = out.size();
  out.append(v);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// A raw error answer for requests that could not be parsed.
std::string rawError(std::string_view statusAndText) {
  std::string out = "HTTP/1.1 ";
  out.append(statusAndText);
  out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  out.append(statusAndText);
  return out;
}

// Splits a request target into path and query, like Go's url.ParseRequestURI.
// Returns false when the target is not acceptable.
bool parseTarget(std::string_view target, Request& req) {
  if (target == "*") {
    req.path = "*";
    return true;
  }
  std::string_view rest = target;
  if (rest.empty()) return false;
  if (rest[0] != '/') {
    auto scheme = rest.find("://");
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
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    req.rawQuery.assign(rest.substr(q + 1));
  }
  auto decoded = unescape(rawPath, false);
  if (!decoded) return false;
  req.path = std::move(*decoded);
  return true;
}

std::string listenErrorText(const error_code& ec) {
  std::string msg = ec.category() == boost::system::system_category() ? std::strerror(ec.value()) : ec.message();
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' && !(msg.size() > 1 && msg[1] >= 'A' && msg[1] <= 'Z'))
    msg[0] = static_cast<char>(msg[0] + 32);
  return msg;
}

void raiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

// The request and response of one exchange, handed between threads.
struct Exchange {
  Request req;
  Response resp;
  unsigned version = 11;
  bool keepAlive = true;
  bool closeAfter = false;
};

class Connection;

struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  Handler tooLarge;

  std::mutex connMu;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns;
  WorkerPool pool;
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> serving{false};
  error_code acceptError;
  std::string listenAddr;
  std::atomic<unsigned short> port{0};

  // Declared last among the asio objects' owners so that pending handlers
  // (and the connections they hold) go before the registry above.
  // One event loop per io thread: a connection lives on one loop for its
  // whole life, so the loops never contend for a shared scheduler lock.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  asio::io_context& ioc;  // the first loop: acceptor and timers
  asio::strand<asio::io_context::executor_type> acceptStrand;
  std::atomic<std::size_t> nextLoop{0};

  explicit Impl(int ioThreads) : loops(makeLoops(ioThreads)), ioc(*loops.front()), acceptStrand(asio::make_strand(ioc)) {}

  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (int i = 0; i < std::max(1, n); ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }
  asio::io_context& pickLoop() { return *loops[nextLoop.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }
  void stopLoops() {
    for (auto& l : loops) l->stop();
  }
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;
  std::optional<asio::steady_timer> shutdownTimer;
  std::optional<asio::steady_timer> sweepTimer;
  std::chrono::milliseconds acceptBackoff{0};
  std::chrono::steady_clock::time_point shutdownDeadline;

  ~Impl() { pool.stop(); }

  void registerConn(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(connMu);
    conns.emplace(c.get(), c);
  }
  void unregisterConn(Connection* c) {
    std::lock_guard lock(connMu);
    conns.erase(c);
  }
  std::vector<std::shared_ptr<Connection>> snapshot() {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(connMu);
    out.reserve(conns.size());
    for (auto& [_, weak] : conns)
      if (auto c = weak.lock()) out.push_back(std::move(c));
    return out;
  }

  // A handler that throws is answered 500 with the JSON error body; what it
  // had written is dropped. The request was read whole before the handler
  // ran, so the connection stays usable.
  void runHandler(Exchange& ex, const Handler& h, const std::string& remote) {
    std::string what;
    try {
      h(ex.req, ex.resp);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::println("http: panic serving " + remote + ": " + what);
    ex.resp = Response{};
    ex.resp.headers.set("Content-Type", "application/json");
    ex.resp.writeHeader(500);
    ex.resp.write("{\"error\":\"internal server error\"}\n");
  }

  void doAccept();
  void sweepDeadlines();
  void closeIdle();
  void watchShutdown();
};

// One client connection. Every member is used on the connection's strand
// only (the socket's executor).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl* srv, tcp::socket socket)
      : srv_(srv), socket_(std::move(socket)) {
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
      remote_ = addr.is_v6() ? "[" + addr.to_string() + "]:" + std::to_string(ep.port())
                             : addr.to_string() + ":" + std::to_string(ep.port());
    }
  }
  ~Connection() { srv_->unregisterConn(this); }

  void start() {
    srv_->registerConn(shared_from_this());
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    readHeader();  // the header time limit of the first request runs from accept
  }

  // Shutdown: closes the connection unless a request is in progress.
  void closeIfIdle() {
    if (state_ == State::Idle) close();
  }
  void closeNow() { close(); }
  asio::any_io_executor executor() { return socket_.get_executor(); }

  // The time by which the current header read (or closing drain) must be
  // over, in steady-clock nanoseconds; 0 when none. Read by the deadline
  // sweep on another thread, which then calls onDeadline on the strand.
  std::int64_t deadline() const { return deadline_.load(std::memory_order_relaxed); }
  void onDeadline() {
    const std::int64_t d = deadline();
    if (d != 0 && d <= nowNanos() && (state_ == State::Reading || state_ == State::Closing)) close();
  }
  static std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  enum class State { Reading, Busy, Writing, Idle, Closing, Closed };

  void waitForRequest() {
    if (srv_->shuttingDown.load()) {
      gracefulClose();
      return;
    }
    if (buffer_.size() > 0) {  // a pipelined request is already here
      readHeader();
      return;
    }
    buffer_.shrink_to_fit();  // idle connections hold no buffer
    state_ = State::Idle;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (ec || self->state_ != State::Idle) {
        self->close();
        return;
      }
      self->readHeader();
    });
  }

  // Deadlines are enforced by the server's periodic sweep rather than a
  // timer per request, which keeps the timer queue out of every request.
  void armTimer(std::chrono::steady_clock::duration d) {
    deadline_.store(nowNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                    std::memory_order_relaxed);
  }
  void disarmTimer() { deadline_.store(0, std::memory_order_relaxed); }

  void readHeader() {
    state_ = State::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_->opts.headerLimit + 4096, UINT32_MAX)));
    parser_->body_limit(boost::none);
    armTimer(srv_->opts.headerTimeout);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(const error_code& ec) {
    disarmTimer();
    if (state_ != State::Reading) return;
    if (ec) {
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        writeRawAndClose(rawError("431 Request Header Fields Too Large"));
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream) {
        writeRawAndClose(rawError("400 Bad Request"));
      } else {
        close();
      }
      return;
    }
    auto ex = std::make_shared<Exchange>();
    auto& msg = parser_->get();
    ex->version = msg.version();
    if (ex->version != 10 && ex->version != 11) {
      writeRawAndClose(rawError("505 HTTP Version Not Supported: unsupported protocol version"));
      return;
    }
    Request& req = ex->req;
    req.received = std::chrono::steady_clock::now();
    req.remoteAddr = remote_;
    req.method.assign(msg.method_string());
    req.target.assign(msg.target());
    int hosts = 0;
    for (const auto& f : msg) {
      req.headers.add(f.name_string(), f.value());
      if (text::equalFoldAscii(f.name_string(), "Host")) ++hosts;
    }
    if (ex->version >= 11 && hosts == 0) {
      writeRawAndClose(rawError("400 Bad Request: missing required Host header"));
      return;
    }
    if (hosts > 1) {
      writeRawAndClose(rawError("400 Bad Request: too many Host headers"));
      return;
    }
    if (!parseTarget(req.target, req)) {
      writeRawAndClose(rawError("400 Bad Request"));
      return;
    }
    ex->keepAlive = parser_->keep_alive();
    if (hasToken(req.headers.get("Connection"), "close")) ex->keepAlive = false;

    bool sendContinue = false;
    if (std::string_view expect = req.headers.get("Expect"); ex->version >= 11 && !expect.empty()) {
      if (!text::equalFoldAscii(expect, "100-continue")) {
        ex->resp.headers.set("Connection", "close");
        ex->resp.writeHeader(417);
        ex->closeAfter = true;
        parser_.reset();
        writeResponse(ex);
        return;
      }
      sendContinue = !parser_->is_done();
    }

    if (parser_->is_done()) {
      req.body = std::move(msg.body());
      parser_.reset();
      dispatch(ex);
      return;
    }
    if (auto cl = parser_->content_length(); cl && *cl > srv_->opts.bodyLimit) {
      bodyTooLarge(ex);
      return;
    }
    parser_->body_limit(static_cast<std::uint64_t>(srv_->opts.bodyLimit));
    auto readBody = [self = shared_from_this(), ex]() {
      bhttp::async_read(self->socket_, self->buffer_, *self->parser_,
                        [self, ex](const error_code& ec, std::size_t) { self->onBody(ec, ex); });
    };
    if (sendContinue) {
      state_ = State::Writing;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this(), readBody](const error_code& ec, std::size_t) {
                          if (ec) {
                            self->close();
                            return;
                          }
                          self->state_ = State::Reading;
                          readBody();
                        });
      return;
    }
    readBody();
  }

  void onBody(const error_code& ec, const std::shared_ptr<Exchange>& ex) {
    if (state_ != State::Reading) return;
    if (ec == bhttp::error::body_limit) {
      bodyTooLarge(ex);
      return;
    }
    if (ec) {
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        writeRawAndClose(rawError("400 Bad Request"));
      else
        close();
      return;
    }
    ex->req.body = std::move(parser_->get().body());
    parser_.reset();
    dispatch(ex);
  }

  void bodyTooLarge(const std::shared_ptr<Exchange>& ex) {
    parser_.reset();
    ex->closeAfter = true;
    state_ = State::Busy;
    srv_->runHandler(*ex, srv_->tooLarge, remote_);
    writeResponse(ex);
  }

  void dispatch(const std::shared_ptr<Exchange>& ex) {
    state_ = State::Busy;
    const auto& inlinePred = srv_->opts.runInline;
    if (inlinePred && inlinePred(ex->req)) {
      srv_->runHandler(*ex, srv_->handler, remote_);
      writeResponse(ex);
      return;
    }
    busy_ = ex;
    watchClient();
    srv_->pool.post([self = shared_from_this(), ex] {
      self->srv_->runHandler(*ex, self->srv_->handler, self->remote_);
      asio::post(self->socket_.get_executor(), [self, ex] { self->writeResponse(ex); });
    });
  }

  // While a handler runs on the pool, a client that goes away (end of
  // stream or an error on the socket) ends the request's context, which
  // cancels its running statement. The bytes of a pipelined request are only
  // peeked at and stay for the next read.
  void watchClient() {
    const std::uint64_t gen = ++watchGen_;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](const error_code& ec) {
      if (gen != self->watchGen_ || !self->busy_ || ec == asio::error::operation_aborted) return;
      if (!ec) {
        char byte;
        const ssize_t n = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return;  // a pipelined request: the client is still there
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          self->watchClient();
          return;
        }
      }
      self->busy_->req.ctx.cancel();
    });
  }
  void stopWatching() {
    if (!busy_) return;
    busy_.reset();
    ++watchGen_;
    error_code ec;
    socket_.cancel(ec);
  }

  void writeResponse(const std::shared_ptr<Exchange>& ex) {
    stopWatching();
    if (state_ == State::Closed) return;
    Response& resp = ex->resp;
    const int status = resp.status == 0 ? 200 : resp.status;
    const bool head = ex->req.method == "HEAD";
    const bool bodyAllowed = bodyAllowedForStatus(status);
    if (hasToken(resp.headers.get("Connection"), "close")) ex->closeAfter = true;
    const bool close = ex->closeAfter || !ex->keepAlive || srv_->shuttingDown.load();
    closeAfterWrite_ = close;

    // Handler headers in Go's order: sorted by canonical name, values in order.
    struct Line {
      std::string_view key;
      std::string_view value;
    };
    // Names that are not canonical yet are rewritten into owned storage;
    // the common case points at the handler's own strings.
    std::vector<std::string> rewritten;
    std::vector<Line> lines;
    lines.reserve(resp.headers.entries().size());
    bool haveType = false, haveDate = false, haveEncoding = false;
    for (const auto& e : resp.headers.entries()) {
      std::string_view key = e.name;
      if (!isCanonicalKey(key)) {
        if (rewritten.capacity() == 0) rewritten.reserve(resp.headers.entries().size());
        key = rewritten.emplace_back(canonicalKey(e.name));
      }
      if (key == "Content-Length" || key == "Transfer-Encoding" || key == "Connection") continue;
      if (!bodyAllowed && status == 304 && key == "Content-Type") continue;
      if (key == "Content-Type") haveType = true;
      if (key == "Date") haveDate = true;
      if (key == "Content-Encoding" && !e.value.empty()) haveEncoding = true;
      lines.push_back(Line{key, e.value});
    }
    // A dozen lines: a stable insertion sort beats a general sort here.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      Line l = lines[i];
      std::size_t j = i;
      for (; j > 0 && l.key < lines[j - 1].key; --j) lines[j] = lines[j - 1];
      lines[j] = l;
    }

    std::string& out = head_;
    out.clear();
    out.reserve(256 + 32 * lines.size());
    out.append("HTTP/1.1 ");
    out.append(std::to_string(status));
    out.push_back(' ');
    if (auto text = statusText(status); !text.empty()) out.append(text);
    else out.append("status code ").append(std::to_string(status));
    out.append("\r\n");
    for (const auto& l : lines) {
      out.append(l.key).append(": ");
      appendHeaderValue(out, l.value);
      out.append("\r\n");
    }
    if (!haveDate) out.append("Date: ").append(httpDate()).append("\r\n");
    if (bodyAllowed && !(head && resp.body.empty()))
      out.append("Content-Length: ").append(std::to_string(resp.body.size())).append("\r\n");
    if (bodyAllowed && !haveType && !haveEncoding && !resp.body.empty())
      out.append("Content-Type: ").append(detectContentType(resp.body)).append("\r\n");
    if (close) {
      if (ex->version >= 11) out.append("Connection: close\r\n");
    } else if (ex->version == 10) {
      out.append("Connection: keep-alive\r\n");
    }
    out.append("\r\n");

    const bool sendBody = bodyAllowed && !head && !resp.body.empty();
    state_ = State::Writing;
    auto done = [self = shared_from_this(), ex](const error_code& ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      if (self->closeAfterWrite_) self->gracefulClose();
      else self->waitForRequest();
    };
    if (sendBody) {
      std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(resp.body)};
      asio::async_write(socket_, bufs, std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(head_), std::move(done));
    }
  }

  void writeRawAndClose(std::string raw) {
    parser_.reset();
    state_ = State::Writing;
    head_ = std::move(raw);
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) self->close();
      else self->gracefulClose();
    });
  }

  // Half-closes and drains what the client still sends for a moment, so
  // that the answer is not lost to a reset.
  void gracefulClose() {
    if (state_ == State::Closed) return;
    state_ = State::Closing;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      close();
      return;
    }
    armTimer(std::chrono::milliseconds(500));
    drain();
  }
  void drain() {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec || self->state_ != State::Closing) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    if (busy_) busy_->req.ctx.cancel();  // the handler's work is no longer wanted
    disarmTimer();
    error_code ec;
    socket_.close(ec);
    parser_.reset();
  }

  Server::Impl* srv_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string head_;
  std::string remote_;
  std::atomic<std::int64_t> deadline_{0};
  State state_ = State::Reading;
  bool closeAfterWrite_ = false;
  std::shared_ptr<Exchange> busy_;  // the exchange whose handler runs on the pool
  std::uint64_t watchGen_ = 0;      // tells the current client watch from stale ones
};

void Server::Impl::doAccept() {
  acceptor->async_accept(asio::make_strand(pickLoop()), [this](const error_code& ec, tcp::socket socket) {
    if (ec) {
      if (shuttingDown.load() || ec == asio::error::operation_aborted) return;
      const bool temporary = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                             ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
                             ec == asio::error::connection_aborted || ec.value() == EPROTO;
      if (temporary) {
        acceptBackoff = acceptBackoff.count() == 0 ? std::chrono::milliseconds(5)
                                                   : std::min(acceptBackoff * 2, std::chrono::milliseconds(1000));
        log::println("http: Accept error: " + listenErrorText(ec) + "; retrying in " +
                     std::to_string(acceptBackoff.count()) + "ms");
        acceptRetry.emplace(acceptStrand);
        acceptRetry->expires_after(acceptBackoff);
        acceptRetry->async_wait([this](const error_code& e) {
          if (!e && !shuttingDown.load()) doAccept();
        });
        return;
      }
      acceptError = ec;
      stopLoops();
      return;
    }
    acceptBackoff = std::chrono::milliseconds(0);
    if (shuttingDown.load()) return;
    auto conn = std::make_shared<Connection>(this, std::move(socket));
    asio::dispatch(conn->executor(), [conn] { conn->start(); });
    doAccept();
  });
}

void Server::Impl::sweepDeadlines() {
  const std::int64_t now = Connection::nowNanos();
  // The references are dropped outside the lock: the last one may destroy a
  // connection, which unregisters itself under the same lock.
  std::vector<std::shared_ptr<Connection>> due;
  {
    std::lock_guard lock(connMu);
    for (auto& [conn, weak] : conns) {
      const std::int64_t d = conn->deadline();
      if (d == 0 || d > now) continue;
      if (auto c = weak.lock()) due.push_back(std::move(c));
    }
  }
  for (auto& c : due) asio::post(c->executor(), [c] { c->onDeadline(); });
  due.clear();
  sweepTimer->expires_after(std::chrono::milliseconds(100));
  sweepTimer->async_wait([this](const error_code& ec) {
    if (!ec) sweepDeadlines();
  });
}

void Server::Impl::closeIdle() {
  for (auto& c : snapshot()) asio::post(c->executor(), [c] { c->closeIfIdle(); });
}

void Server::Impl::watchShutdown() {
  closeIdle();
  bool empty;
  {
    std::lock_guard lock(connMu);
    empty = conns.empty();
  }
  if (empty || std::chrono::steady_clock::now() >= shutdownDeadline) {
    for (auto& c : snapshot()) asio::post(c->executor(), [c] { c->closeNow(); });
    // Give the closes a moment to run, then stop the loop.
    shutdownTimer->expires_after(std::chrono::milliseconds(empty ? 0 : 20));
    shutdownTimer->async_wait([this](const error_code&) { stopLoops(); });
    return;
  }
  shutdownTimer->expires_after(std::chrono::milliseconds(20));
  shutdownTimer->async_wait([this](const error_code& ec) {
    if (!ec) watchShutdown();
  });
}

Server::Server(ServerOptions opts, Handler handler, Handler bodyTooLarge)
    : impl_(std::make_shared<Impl>(opts.ioThreads)) {
  impl_->opts = std::move(opts);
  impl_->handler = std::move(handler);
  impl_->tooLarge = std::move(bodyTooLarge);
  if (!impl_->tooLarge) {
    impl_->tooLarge = [](Request&, Response& w) { writePlainError(w, "http: request body too large", 413); };
  }
}

Server::~Server() = default;

Status Server::listen() {
  Impl& im = *impl_;
  im.listenAddr = ":" + im.opts.port;
  unsigned long port = 0;
  {
    const std::string& p = im.opts.port;
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (port = std::stoul(p)) > 65535)
      return Error("listen tcp " + im.listenAddr + ": unknown port");
  }
  raiseFileLimit();
  auto attempt = [&](const tcp::endpoint& ep, std::string& stage) -> error_code {
    error_code ec;
    im.acceptor.emplace(im.acceptStrand);
    stage = "socket";
    im.acceptor->open(ep.protocol(), ec);
    if (ec) return ec;
    if (ep.protocol() == tcp::v6()) im.acceptor->set_option(asio::ip::v6_only(false), ec);
    im.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    stage = "bind";
    im.acceptor->bind(ep, ec);
    if (ec) return ec;
    stage = "listen";
    im.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  };
  std::string stage;
  error_code ec = attempt(tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port)), stage);
  if (ec && stage == "socket") {
    ec = attempt(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), stage);
  }
  if (ec) {
    im.acceptor.reset();
    return Error("listen tcp " + im.listenAddr + ": " + stage + ": " + listenErrorText(ec));
  }
  error_code e2;
  im.port = im.acceptor->local_endpoint(e2).port();
  return {};
}

unsigned short Server::boundPort() const { return impl_->port.load(); }

Status Server::serve() {
  Impl& im = *impl_;
  if (!im.acceptor) {
    if (Status st = listen(); !st.ok()) return st;
  }
  if (im.shuttingDown.load()) return Error("http: Server closed");
  im.serving = true;
  im.pool.start(im.opts.workers);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& l : im.loops) guards.push_back(asio::make_work_guard(*l));
  asio::post(im.acceptStrand, [&im] {
    im.doAccept();
    im.sweepTimer.emplace(im.acceptStrand);
    im.sweepDeadlines();
  });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < im.loops.size(); ++i)
    threads.emplace_back([&im, i] {
      for (;;) {
        try {
          im.loops[i]->run();
          return;
        } catch (const std::exception& e) {
          log::println(std::string("http: connection error: ") + e.what());
        }
      }
    });
  for (;;) {
    try {
      im.ioc.run();
      break;
    } catch (const std::exception& e) {
      log::println(std::string("http: connection error: ") + e.what());
    }
  }
  for (auto& t : threads) t.join();
  im.pool.stop();
  im.serving = false;
  if (im.acceptError && !im.shuttingDown.load()) {
    return Error("accept tcp " + im.listenAddr + ": " + listenErrorText(im.acceptError));
  }
  return Error("http: Server closed");
}

void Server::shutdown(std::chrono::milliseconds grace) {
  Impl& im = *impl_;
  if (im.shuttingDown.exchange(true)) return;
  im.shutdownDeadline = std::chrono::steady_clock::now() + grace;
  asio::post(im.acceptStrand, [&im] {
    error_code ec;
    if (im.acceptor) im.acceptor->close(ec);
    if (im.acceptRetry) im.acceptRetry->cancel();
    im.shutdownTimer.emplace(im.acceptStrand);
    im.watchShutdown();
  });
}

}  // namespace kestrova::http
