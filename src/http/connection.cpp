#include "http/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "http/draining_read.h"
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
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // its fiber is being destroyed: not a failure of the handler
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
  leaveIdle(c);
  std::lock_guard lock(mu_);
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

void ConnectionRegistry::setLoops(std::size_t n) {
  idle_.clear();
  for (std::size_t i = 0; i < n; ++i) idle_.push_back(std::make_unique<IdleList>());
}

ConnectionRegistry::IdleList& ConnectionRegistry::idleListOf(Connection* c) { return *idle_[c->loop_->index]; }

void ConnectionRegistry::enterIdle(Connection* c) {
  IdleList& l = idleListOf(c);
  std::lock_guard lock(l.mu);
  if (c->idleListed_) return;
  c->idleListed_ = true;
  c->idleSince_ = Connection::nowNanos();
  c->idlePrev_ = l.tail;
  c->idleNext_ = nullptr;
  if (l.tail) l.tail->idleNext_ = c;
  else l.head = c;
  l.tail = c;
  ++l.count;
}

void ConnectionRegistry::leaveIdle(Connection* c) {
  IdleList& l = idleListOf(c);
  std::lock_guard lock(l.mu);
  l.unlink(c);
}

void ConnectionRegistry::IdleList::unlink(Connection* c) {
  if (!c->idleListed_) return;
  if (c->idlePrev_) c->idlePrev_->idleNext_ = c->idleNext_;
  else head = c->idleNext_;
  if (c->idleNext_) c->idleNext_->idlePrev_ = c->idlePrev_;
  else tail = c->idlePrev_;
  c->idlePrev_ = c->idleNext_ = nullptr;
  c->idleListed_ = false;
  --count;
}

std::size_t ConnectionRegistry::idleCount() {
  std::size_t n = 0;
  for (auto& l : idle_) {
    std::lock_guard lock(l->mu);
    n += l->count;
  }
  return n;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::takeOldestIdle(std::size_t n) {
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(idle_.size());
  for (auto& l : idle_) locks.emplace_back(l->mu);  // always in the same order
  std::vector<std::shared_ptr<Connection>> out;
  while (out.size() < n) {
    // The oldest of the lists' heads.
    IdleList* from = nullptr;
    for (auto& l : idle_)
      if (l->head && (!from || l->head->idleSince_ < from->head->idleSince_)) from = l.get();
    if (!from) break;
    Connection* c = from->head;
    from->unlink(c);
    // A connection whose last reference is gone is being destroyed: it
    // closes its socket by itself.
    if (auto ref = c->weak_from_this().lock()) out.push_back(std::move(ref));
  }
  return out;
}

// --- connection ----------------------------------------------------------------

namespace {

// A connection waiting for its next request keeps a read buffer up to this
// size (what a request with a token and a dozen headers takes), so that
// reading the next one allocates nothing; a larger one is given back.
constexpr std::size_t kIdleBufferKeep = 1024;

// Room for the next read into the connection's buffer (up to 64 KiB at a
// time); a read that does not fill it has emptied the socket.
DrainingBuffer readSpace(boost::beast::flat_buffer& buffer) {
  return DrainingBuffer{buffer.prepare(boost::beast::read_size(buffer, 65536))};
}

}  // namespace

Connection::Connection(ConnectionShared* shared, LoopShared* loop, Socket socket)
    : shared_(shared), loop_(loop), socket_(std::move(socket)) {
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
  // Answers are first written directly (see send); the socket never blocks.
  socket_.non_blocking(true, ec);
  if (ec) {
    close();
    return;
  }
  readHeader();  // the header time limit of the first request runs from accept
}

void Connection::closeIfIdle() {
  if (state_ == State::Idle) close();
}

void Connection::closeNow() { close(); }

// The idle read is cancelled rather than the socket closed: bytes it has
// already taken (its completion is then on its way) are a request arriving,
// and onIdleRead serves it.
void Connection::evictIfIdle() {
  if (state_ != State::Idle) return;
  char byte;
  const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return;  // the next request is arriving: the connection is no longer idle
  error_code ec;
  socket_.cancel(ec);
  if (ec) close();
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

// Waiting for the next request is a read like any other: the read that took
// the last request left the socket drained (draining_read.h), so it costs no
// system call until the client sends, and the header time limit starts with
// the first bytes (onIdleRead).
void Connection::waitForRequest() {
  if (shared_->shuttingDown.load()) {
    gracefulClose();
    return;
  }
  if (buffer_.size() > 0) {  // a pipelined request is already here
    readHeader();
    return;
  }
  if (buffer_.capacity() > kIdleBufferKeep) buffer_.shrink_to_fit();
  state_ = State::Idle;
  shared_->registry.enterIdle(this);
  socket_.async_read_some(readSpace(buffer_),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->onIdleRead(ec, n);
                          });
}

void Connection::onIdleRead(const error_code& ec, std::size_t n) {
  buffer_.commit(n);
  // An error, the end of the stream, or the read cancelled by an eviction:
  // the connection ends without an answer.
  if (ec || state_ != State::Idle) {
    close();
    return;
  }
  shared_->registry.leaveIdle(this);
  readHeader();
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
  const error_code ec = parseBuffered(Until::Header);
  if (ec == bhttp::error::need_more) readMore(Until::Header, nullptr);
  else onHeader(ec);
}

// Feeds the buffered bytes to the parser until the header or the whole
// message is in; need_more when more bytes are wanted.
error_code Connection::parseBuffered(Until until) {
  while (!(until == Until::Header ? parser_->is_header_done() : parser_->is_done())) {
    if (buffer_.size() == 0) return bhttp::error::need_more;
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec) return ec;
    if (used == 0) return bhttp::error::need_more;
  }
  return {};
}

// One read from the socket, then parsing; the errors are Beast's own for
// reading a message: end_of_stream when the stream ends before a message
// begins, the parser's verdict on a message cut short.
void Connection::readMore(Until until, const std::shared_ptr<Exchange>& ex) {
  socket_.async_read_some(readSpace(buffer_),
                          [self = shared_from_this(), until, ex](const error_code& ec, std::size_t n) {
                            self->buffer_.commit(n);
                            self->onRead(until, ex, ec);
                          });
}

void Connection::onRead(Until until, const std::shared_ptr<Exchange>& ex, error_code ec) {
  if (state_ != State::Reading) return;
  if (ec == asio::error::eof) {
    if (parser_->got_some()) {
      ec = {};
      parser_->put_eof(ec);
    } else {
      ec = bhttp::error::end_of_stream;
    }
  } else if (!ec) {
    ec = parseBuffered(until);
    if (ec == bhttp::error::need_more) {
      readMore(until, ex);
      return;
    }
  }
  if (until == Until::Header) onHeader(ec);
  else onBody(ec, ex);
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
  for (std::size_t i = 0; i < req.headers.size(); ++i)
    if (text::equalFoldAscii(req.headers.at(i).name, "Host")) ++hosts;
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
  if (sendContinue) {
    state_ = State::Writing;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue),
                      [self = shared_from_this(), ex](const error_code& ec, std::size_t) {
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->state_ = State::Reading;
                        self->readBody(ex);
                      });
    return;
  }
  readBody(ex);
}

void Connection::readBody(const std::shared_ptr<Exchange>& ex) {
  const error_code ec = parseBuffered(Until::Message);
  if (ec == bhttp::error::need_more) readMore(Until::Message, ex);
  else onBody(ec, ex);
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
  const auto& wantsFiber = shared_->opts.onFiber;
  if (wantsFiber && wantsFiber(ex->req) && startFiber(ex)) return;
  asio::post(*shared_->pool, [self = shared_from_this(), ex] {
    runHandler(*ex, self->shared_->handler, self->remote_, self->shared_->opts.metrics.get());
    asio::post(self->socket_.get_executor(), [self, ex] { self->writeResponse(ex); });
  });
}

// On a fiber of this loop: a handler waiting on the database suspends it;
// what blocks a thread the handler hands to the workers itself. False when
// no fiber may be made (as many as maxFibers are alive, or no memory for a
// stack): the request then runs on the workers, where it may block.
bool Connection::startFiber(const std::shared_ptr<Exchange>& ex) {
  std::atomic<std::size_t>& alive = shared_->fibers;
  if (alive.fetch_add(1, std::memory_order_relaxed) >= shared_->opts.maxFibers) {
    alive.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  try {
    auto fiber = std::make_shared<LoopFiber>(socket_.get_executor(), shared_->stacks, *shared_->pool,
                                            loop_->kept ? &*loop_->kept : nullptr);
    ex->req.ctx = ex->req.ctx.with<Suspender>(fiber);
    fiber->start(
        [self = shared_from_this(), ex] {
          runHandler(*ex, self->shared_->handler, self->remote_, self->shared_->opts.metrics.get());
        },
        [self = shared_from_this(), ex] {
          self->shared_->fibers.fetch_sub(1, std::memory_order_relaxed);
          self->writeResponse(ex);
        });
    return true;
  } catch (const std::bad_alloc&) {
    alive.fetch_sub(1, std::memory_order_relaxed);
    ex->req.ctx = ex->req.ctx.with<Suspender>(nullptr);
    return false;
  }
}

// While a handler runs on the pool, a client that goes away (end of
// stream or an error on the socket) ends the request's context, which
// cancels its running statement. The watch is a read that peeks at one
// byte: it waits for the socket like any read (with no system call when the
// request's last read emptied it, draining_read.h) and leaves the bytes of a
// pipelined request for the next read.
void Connection::watchClient() {
  const std::uint64_t gen = ++watchGen_;
  socket_.async_receive(asio::buffer(&watchByte_, 1), tcp::socket::message_peek,
                        [self = shared_from_this(), gen](const error_code& ec, std::size_t n) {
                          if (gen != self->watchGen_ || !self->busy_ || ec == asio::error::operation_aborted) return;
                          // Asio retries an interrupted peek and waits on after one
                          // that finds nothing; what comes here is an answer.
                          if (!ec && n > 0) return;  // a pipelined request: the client is still there
                          self->busy_->req.ctx.cancel();  // the end of the stream, or the socket failed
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
  const bool sendBody =
      wire::writeHead(loop_->head, resp, wire::Framing{ex->req.method == "HEAD", close, ex->version}, &loop_->headCache);
  send(loop_->head, sendBody ? std::string_view(resp.body) : std::string_view(), ex);
}

// Head and body go out in one writev, at once when the socket takes them
// (the usual case); what it does not take is written asynchronously, the
// head's part from a copy (the loop's head is the next answer's) and the
// body's from the exchange, which the write keeps alive.
void Connection::send(std::string_view head, std::string_view body, const std::shared_ptr<Exchange>& ex) {
  state_ = State::Writing;
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(head.data(), head.size()),
                                               asio::buffer(body.data(), body.size())};
  error_code ec;
  std::size_t n = socket_.write_some(bufs, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
    ec = {};
    n = 0;
  }
  if (ec) {
    close();
    return;
  }
  if (n == head.size() + body.size()) {
    afterWrite();
    return;
  }
  unsent_.assign(head.substr(std::min(n, head.size())));
  body.remove_prefix(n > head.size() ? n - head.size() : 0);
  const std::array<asio::const_buffer, 2> rest{asio::buffer(unsent_), asio::buffer(body.data(), body.size())};
  asio::async_write(socket_, rest, [self = shared_from_this(), ex](const error_code& ec, std::size_t) {
    self->unsent_ = std::string();
    if (ec) {
      self->close();
      return;
    }
    self->afterWrite();
  });
}

void Connection::afterWrite() {
  if (closeAfterWrite_) {
    gracefulClose();
    return;
  }
  if (buffer_.size() > 0) {
    // A pipelined request is served from the loop rather than from here, so
    // that a client sending many at once does not deepen the stack.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::Writing) self->waitForRequest();
    });
    return;
  }
  waitForRequest();
}

void Connection::writeRawAndClose(std::string raw) {
  parser_.reset();
  closeAfterWrite_ = true;
  send(raw, {}, nullptr);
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
