#include "http/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "http/wire.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kestrova::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The request and response of one exchange, handed between threads.
struct Exchange {
  Request req;
  Response resp;
  unsigned version = 11;
  bool keepAlive = true;
  bool closeAfter = false;
};

namespace {

// A handler that throws is answered 500 with the JSON error body; what it
// had written is dropped. The request was read whole before the handler
// ran, so the connection stays usable.
void callHandler(Exchange& ex, const Handler& h, const std::string& remote) {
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

// callHandler, counted under the route that took the request (or, when
// none did, under the request's method).
void runHandler(Exchange& ex, const Handler& h, const std::string& remote, const ServerMetrics* metrics) {
  if (!metrics) return callHandler(ex, h, remote);
  metrics->inFlight.inc();
  callHandler(ex, h, remote);
  metrics->inFlight.dec();
  const RouteMetrics& route = ex.req.route ? *ex.req.route : metrics->unrouted[countedMethod(ex.req.method)];
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - ex.req.start();
  route.record(ex.resp.status == 0 ? 200 : ex.resp.status, took.count());
}

// "192.0.2.1:5000" or "[2001:db8::1]:5000"; an IPv4 peer reached over an
// IPv6 socket is written as IPv4.
std::string peerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr.is_v6() ? "[" + addr.to_string() + "]:" + std::to_string(ep.port())
                      : addr.to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

// --- registry ------------------------------------------------------------------

void ConnectionRegistry::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu_);
  conns_.emplace(c.get(), c);
}

void ConnectionRegistry::remove(Connection* c) {
  std::lock_guard lock(mu_);
  unlinkIdle(c);
  conns_.erase(c);
}

bool ConnectionRegistry::empty() {
  std::lock_guard lock(mu_);
  return conns_.empty();
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::snapshot() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu_);
  out.reserve(conns_.size());
  for (auto& [_, weak] : conns_)
    if (auto c = weak.lock()) out.push_back(std::move(c));
  return out;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::due(std::int64_t now) {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu_);
  for (auto& [conn, weak] : conns_) {
    const std::int64_t d = conn->deadline();
    if (d == 0 || d > now) continue;
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

void ConnectionRegistry::enterIdle(Connection* c) {
  std::lock_guard lock(mu_);
  if (c->idleListed_) return;
  c->idleListed_ = true;
  c->idlePrev_ = idleTail_;
  c->idleNext_ = nullptr;
  if (idleTail_) idleTail_->idleNext_ = c;
  else idleHead_ = c;
  idleTail_ = c;
  ++idleCount_;
}

void ConnectionRegistry::leaveIdle(Connection* c) {
  std::lock_guard lock(mu_);
  unlinkIdle(c);
}

void ConnectionRegistry::unlinkIdle(Connection* c) {
  if (!c->idleListed_) return;
  if (c->idlePrev_) c->idlePrev_->idleNext_ = c->idleNext_;
  else idleHead_ = c->idleNext_;
  if (c->idleNext_) c->idleNext_->idlePrev_ = c->idlePrev_;
  else idleTail_ = c->idlePrev_;
  c->idlePrev_ = c->idleNext_ = nullptr;
  c->idleListed_ = false;
  --idleCount_;
}

std::size_t ConnectionRegistry::idleCount() {
  std::lock_guard lock(mu_);
  return idleCount_;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::takeOldestIdle(std::size_t n) {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu_);
  out.reserve(std::min(n, idleCount_));
  while (out.size() < n && idleHead_) {
    Connection* c = idleHead_;
    unlinkIdle(c);
    // A connection whose last reference is gone is being destroyed: it
    // closes its socket by itself.
    if (auto ref = c->weak_from_this().lock()) out.push_back(std::move(ref));
  }
  return out;
}

// --- connection ----------------------------------------------------------------

Connection::Connection(ConnectionShared* shared, tcp::socket socket) : shared_(shared), socket_(std::move(socket)) {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) remote_ = peerText(ep);
}

Connection::~Connection() {
  shared_->registry.remove(this);
  if (socketCounted_) shared_->socketClosed();
}

void Connection::start() {
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  readHeader();  // the header time limit of the first request runs from accept
}

void Connection::closeIfIdle() {
  if (state_ == State::Idle) close();
}

void Connection::closeNow() { close(); }

void Connection::evictIfIdle() {
  if (state_ != State::Idle) return;
  char byte;
  const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return;  // the next request is arriving: the connection is no longer idle
  close();
}

// A deadline is set while a request's head or body is read (the 100 Continue
// going out included) and while closing; never while a handler runs or an
// answer is written.
void Connection::onDeadline() {
  const std::int64_t d = deadline();
  if (d != 0 && d <= nowNanos() &&
      (state_ == State::Reading || state_ == State::Writing || state_ == State::Closing))
    close();
}

std::int64_t Connection::nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Connection::waitForRequest() {
  if (shared_->shuttingDown.load()) {
    gracefulClose();
    return;
  }
  if (buffer_.size() > 0) {  // a pipelined request is already here
    readHeader();
    return;
  }
  buffer_.shrink_to_fit();  // idle connections hold no buffer
  state_ = State::Idle;
  shared_->registry.enterIdle(this);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    if (ec || self->state_ != State::Idle) {
      self->close();
      return;
    }
    self->shared_->registry.leaveIdle(self.get());
    self->readHeader();
  });
}

// Deadlines are enforced by the listener's periodic sweep rather than a timer
// per request, which keeps the timer queue out of every request.
void Connection::armTimer(std::chrono::steady_clock::duration d) {
  deadline_.store(nowNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                  std::memory_order_relaxed);
}

void Connection::disarmTimer() { deadline_.store(0, std::memory_order_relaxed); }

void Connection::readHeader() {
  state_ = State::Reading;
  parser_.emplace();
  parser_->header_limit(wire::parserHeaderLimit(shared_->opts.headerLimit));
  parser_->body_limit(boost::none);
  armTimer(shared_->opts.headerTimeout);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHeader(ec); });
}

void Connection::onHeader(const error_code& ec) {
  disarmTimer();
  if (state_ != State::Reading) return;
  if (ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      writeRawAndClose(wire::rawError("431 Request Header Fields Too Large"));
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
               ec != bhttp::error::end_of_stream) {
      writeRawAndClose(wire::rawError("400 Bad Request"));
    } else {
      close();
    }
    return;
  }
  auto ex = std::make_shared<Exchange>();
  ex->version = parser_->version();
  if (ex->version != 10 && ex->version != 11) {
    writeRawAndClose(wire::rawError("505 HTTP Version Not Supported: unsupported protocol version"));
    return;
  }
  Request& req = ex->req;
  req.received = std::chrono::steady_clock::now();
  req.remoteAddr = remote_;
  req.method.assign(parser_->method());
  req.target.assign(parser_->target());
  req.headers = std::move(parser_->headers());
  int hosts = 0;
  for (const auto& f : req.headers.entries())
    if (text::equalFoldAscii(f.name, "Host")) ++hosts;
  if (ex->version >= 11 && hosts == 0) {
    writeRawAndClose(wire::rawError("400 Bad Request: missing required Host header"));
    return;
  }
  if (hosts > 1) {
    writeRawAndClose(wire::rawError("400 Bad Request: too many Host headers"));
    return;
  }
  if (!wire::parseTarget(req.target, req)) {
    writeRawAndClose(wire::rawError("400 Bad Request"));
    return;
  }
  ex->keepAlive = parser_->keep_alive();
  if (wire::hasToken(req.headers.get("Connection"), "close")) ex->keepAlive = false;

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
    req.body = std::move(parser_->body());
    parser_.reset();
    dispatch(ex);
    return;
  }
  if (auto cl = parser_->content_length(); cl && *cl > shared_->opts.bodyLimit) {
    bodyTooLarge(ex);
    return;
  }
  parser_->body_limit(static_cast<std::uint64_t>(shared_->opts.bodyLimit));
  // The whole body must be here within bodyTimeout of the end of the
  // headers, however it trickles in; the sweep closes the connection
  // otherwise, without an answer.
  armTimer(shared_->opts.bodyTimeout);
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

void Connection::onBody(const error_code& ec, const std::shared_ptr<Exchange>& ex) {
  if (state_ != State::Reading) return;
  disarmTimer();
  if (ec == bhttp::error::body_limit) {
    bodyTooLarge(ex);
    return;
  }
  if (ec) {
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      writeRawAndClose(wire::rawError("400 Bad Request"));
    else
      close();
    return;
  }
  ex->req.body = std::move(parser_->body());
  parser_.reset();
  dispatch(ex);
}

void Connection::bodyTooLarge(const std::shared_ptr<Exchange>& ex) {
  parser_.reset();
  ex->closeAfter = true;
  state_ = State::Busy;
  runHandler(*ex, shared_->tooLarge, remote_, shared_->opts.metrics.get());
  writeResponse(ex);
}

void Connection::dispatch(const std::shared_ptr<Exchange>& ex) {
  state_ = State::Busy;
  const auto& inlinePred = shared_->opts.runInline;
  if (inlinePred && inlinePred(ex->req)) {
    runHandler(*ex, shared_->handler, remote_, shared_->opts.metrics.get());
    writeResponse(ex);
    return;
  }
  busy_ = ex;
  watchClient();
  asio::post(*shared_->pool, [self = shared_from_this(), ex] {
    runHandler(*ex, self->shared_->handler, self->remote_, self->shared_->opts.metrics.get());
    asio::post(self->socket_.get_executor(), [self, ex] { self->writeResponse(ex); });
  });
}

// While a handler runs on the pool, a client that goes away (end of
// stream or an error on the socket) ends the request's context, which
// cancels its running statement. The bytes of a pipelined request are only
// peeked at and stay for the next read.
void Connection::watchClient() {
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

void Connection::stopWatching() {
  if (!busy_) return;
  busy_.reset();
  ++watchGen_;
  error_code ec;
  socket_.cancel(ec);
}

void Connection::writeResponse(const std::shared_ptr<Exchange>& ex) {
  stopWatching();
  if (state_ == State::Closed) return;
  Response& resp = ex->resp;
  if (wire::hasToken(resp.headers.get("Connection"), "close")) ex->closeAfter = true;
  const bool close = ex->closeAfter || !ex->keepAlive || shared_->shuttingDown.load();
  closeAfterWrite_ = close;
  const bool sendBody = wire::writeHead(head_, resp, wire::Framing{ex->req.method == "HEAD", close, ex->version});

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

void Connection::writeRawAndClose(std::string raw) {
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
void Connection::gracefulClose() {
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

void Connection::drain() {
  buffer_.consume(buffer_.size());
  socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (ec || self->state_ != State::Closing) {
      self->close();
      return;
    }
    self->drain();
  });
}

void Connection::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  if (busy_) busy_->req.ctx.cancel();  // the handler's work is no longer wanted
  disarmTimer();
  shared_->registry.leaveIdle(this);
  error_code ec;
  socket_.close(ec);
  if (socketCounted_) {
    socketCounted_ = false;
    shared_->socketClosed();
  }
  parser_.reset();
}

}  // namespace kestrova::http
