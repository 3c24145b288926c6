#include "http/listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/log.h"

namespace kestrova::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs the loop on the calling thread until it stops. The log entries that
// its handlers write (a request's line, say) are held and written once per
// pass of the loop, one write for all the requests answered in it.
void runLoop(asio::io_context& loop) {
  log::Holding holding([&loop] { asio::post(loop, [] { log::flushHeld(); }); });
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      log::println(std::string("http: connection error: ") + e.what());
    }
  }
}

// The system's text of an error, its first letter lower case unless the
// word is an abbreviation ("address already in use").
std::string listenErrorText(const error_code& ec) {
  std::string msg = ec.category() == boost::system::system_category() ? std::strerror(ec.value()) : ec.message();
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' && !(msg.size() > 1 && msg[1] >= 'A' && msg[1] <= 'Z'))
    msg[0] = static_cast<char>(msg[0] + 32);
  return msg;
}

// Raises the soft open file limit to the hard one and returns the limit in
// force afterwards (1024, the usual default, when it cannot be read).
std::size_t raiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    log::println(std::string("http: reading the open file limit: ") + std::strerror(errno));
    return 1024;
  }
  if (rl.rlim_cur < rl.rlim_max) {
    const rlim_t soft = rl.rlim_cur;
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      log::println(std::string("http: raising the open file limit: ") + std::strerror(errno));
      rl.rlim_cur = soft;
    }
  }
  if (rl.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(rl.rlim_cur);
}

// Descriptors left out of the connection cap: the standard streams, the log,
// the listening socket, each event loop's own descriptors, the database pool
// (up to 32 connections in the api, 15 by default in api-legacy) and the
// files that handlers and libraries open while serving.
constexpr std::size_t kDescriptorReserve = 128;

// The connection cap for an open file limit: the limit less the reserve, or
// half the limit when the limit is below twice the reserve.
std::size_t connectionCap(std::size_t fileLimit) {
  return fileLimit >= 2 * kDescriptorReserve ? fileLimit - kDescriptorReserve : std::max<std::size_t>(1, fileLimit / 2);
}

// Idle connections closed at a time to admit new ones at the cap (as nginx
// does): an eighth of the idle ones, at least what is needed, at most 32 more.
std::size_t evictionBatch(std::size_t needed, std::size_t idle) {
  return std::max(needed, std::min<std::size_t>(32, idle / 8));
}

}  // namespace

Listener::Listener(ServerOptions opts, Handler handler, Handler tooLarge)
    : loops_(makeLoops(opts.ioThreads)), ioc_(*loops_.front()), acceptStrand_(asio::make_strand(ioc_)) {
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    loopShared_.push_back(std::make_unique<LoopShared>());
    loopShared_.back()->index = i;
    loopShared_.back()->kept.emplace(loops_[i]->get_executor());
  }
  shared_.registry.setLoops(loops_.size());
  shared_.opts = std::move(opts);
  shared_.handler = std::move(handler);
  shared_.tooLarge = std::move(tooLarge);
}

Listener::~Listener() {
  stopPool();
  // Kept descriptors leave their loops while the loops still exist.
  for (auto& l : loopShared_) l->kept.reset();
}

std::vector<std::unique_ptr<Listener::Loop>> Listener::makeLoops(int n) {
  std::vector<std::unique_ptr<Loop>> v;
  for (int i = 0; i < std::max(1, n); ++i) v.push_back(std::make_unique<Loop>(1));
  return v;
}

void Listener::stopLoops() {
  for (auto& l : loops_) l->stop();
}

// Lets the handlers running finish, joins the threads and drops the queued
// tasks (and the connections they hold).
void Listener::stopPool() {
  if (!shared_.pool) return;
  shared_.pool->stop();
  shared_.pool->join();
  shared_.pool.reset();
}

Status Listener::listen() {
  listenAddr_ = ":" + shared_.opts.port;
  unsigned long port = 0;
  {
    const std::string& p = shared_.opts.port;
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (port = std::stoul(p)) > 65535)
      return Error("listen tcp " + listenAddr_ + ": unknown port");
  }
  const std::size_t fileLimit = raiseFileLimit();
  maxConnections_ = connectionCap(fileLimit);
  auto attempt = [&](const tcp::endpoint& ep, std::string& stage) -> error_code {
    error_code ec;
    acceptor_.emplace(acceptStrand_);
    stage = "socket";
    acceptor_->open(ep.protocol(), ec);
    if (ec) return ec;
    if (ep.protocol() == tcp::v6()) acceptor_->set_option(asio::ip::v6_only(false), ec);
    acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
    stage = "bind";
    acceptor_->bind(ep, ec);
    if (ec) return ec;
    stage = "listen";
    acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  };
  std::string stage;
  error_code ec = attempt(tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port)), stage);
  if (ec && stage == "socket") {
    ec = attempt(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), stage);
  }
  if (ec) {
    acceptor_.reset();
    return Error("listen tcp " + listenAddr_ + ": " + stage + ": " + listenErrorText(ec));
  }
  error_code e2;
  port_ = acceptor_->local_endpoint(e2).port();
  return {};
}

Status Listener::serve() {
  if (!acceptor_) {
    if (Status st = listen(); !st.ok()) return st;
  }
  if (shared_.shuttingDown.load()) return Error("http: Server closed");
  shared_.pool.emplace(static_cast<std::size_t>(std::max(1, shared_.opts.workers)));
  std::vector<asio::executor_work_guard<Loop::executor_type>> guards;
  for (auto& l : loops_) guards.push_back(asio::make_work_guard(*l));
  asio::post(acceptStrand_, [this] {
    acceptRetry_.emplace(acceptStrand_);
    doAccept();
    sweepTimer_.emplace(acceptStrand_);
    sweepDeadlines();
  });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { runLoop(*loops_[i]); });
  runLoop(ioc_);
  for (auto& t : threads) t.join();
  stopPool();
  if (acceptError_ && !shared_.shuttingDown.load()) {
    return Error("accept tcp " + listenAddr_ + ": " + listenErrorText(acceptError_));
  }
  return Error("http: Server closed");
}

void Listener::shutdown(std::chrono::milliseconds grace) {
  if (shared_.shuttingDown.exchange(true)) return;
  shutdownDeadline_ = std::chrono::steady_clock::now() + grace;
  asio::post(acceptStrand_, [this] {
    error_code ec;
    if (acceptor_) acceptor_->close(ec);
    if (acceptRetry_) acceptRetry_->cancel();
    shutdownTimer_.emplace(acceptStrand_);
    watchShutdown();
  });
}

// Runs on the accept strand. At the connection cap nothing is accepted
// (new connections wait in the listen queue) until room is made.
void Listener::doAccept() {
  if (shared_.shuttingDown.load()) return;
  const std::size_t open = shared_.openSockets.load(std::memory_order_relaxed);
  if (open >= maxConnections_) {
    retryAccept(evictIdle(open - maxConnections_ + 1) > 0 ? std::chrono::milliseconds(1)
                                                          : std::chrono::milliseconds(50));
    return;
  }
  const std::size_t loop = pickLoop();
  acceptor_->async_accept(*loops_[loop], [this, loop](const error_code& ec, Socket socket) {
    if (ec) {
      if (shared_.shuttingDown.load() || ec == asio::error::operation_aborted) return;
      const bool outOfDescriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
      const bool temporary = outOfDescriptors || ec == asio::error::no_buffer_space ||
                             ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                             ec.value() == EPROTO;
      if (temporary) {
        // Out of descriptors below the cap (something else holds them): idle
        // connections give theirs up as they would at the cap.
        if (outOfDescriptors) evictIdle(1);
        acceptBackoff_ = acceptBackoff_.count() == 0 ? std::chrono::milliseconds(5)
                                                     : std::min(acceptBackoff_ * 2, std::chrono::milliseconds(1000));
        log::println("http: Accept error: " + listenErrorText(ec) + "; retrying in " +
                     std::to_string(acceptBackoff_.count()) + "ms");
        retryAccept(acceptBackoff_);
        return;
      }
      acceptError_ = ec;
      stopLoops();
      return;
    }
    acceptBackoff_ = std::chrono::milliseconds(0);
    if (shared_.shuttingDown.load()) return;
    shared_.socketOpened();
    auto conn = std::make_shared<Connection>(&shared_, loopShared_[loop].get(), std::move(socket));
    shared_.registry.add(conn);
    asio::dispatch(conn->executor(), [conn] { conn->start(); });
    doAccept();
  });
}

void Listener::retryAccept(std::chrono::milliseconds after) {
  acceptRetry_->expires_after(after);
  acceptRetry_->async_wait([this](const error_code& e) {
    if (!e && !shared_.shuttingDown.load()) doAccept();
  });
}

// Closes the connections idle the longest (see evictionBatch), each on its
// own loop, where one whose next request has begun to arrive is spared.
// Connections with a request in progress are never among them. Returns how
// many were asked to close.
std::size_t Listener::evictIdle(std::size_t needed) {
  std::vector<std::shared_ptr<Connection>> idle =
      shared_.registry.takeOldestIdle(evictionBatch(needed, shared_.registry.idleCount()));
  for (auto& c : idle) asio::post(c->executor(), [c] { c->evictIfIdle(); });
  return idle.size();
}

void Listener::sweepDeadlines() {
  // The references are dropped outside the registry's lock: the last one may
  // destroy a connection, which unregisters itself under the same lock.
  std::vector<std::shared_ptr<Connection>> due = shared_.registry.due(Connection::nowNanos());
  for (auto& c : due) asio::post(c->executor(), [c] { c->onDeadline(); });
  due.clear();
  sweepTimer_->expires_after(std::chrono::milliseconds(100));
  sweepTimer_->async_wait([this](const error_code& ec) {
    if (!ec) sweepDeadlines();
  });
}

void Listener::closeIdle() {
  for (auto& c : shared_.registry.snapshot()) asio::post(c->executor(), [c] { c->closeIfIdle(); });
}

void Listener::watchShutdown() {
  closeIdle();
  const bool empty = shared_.registry.empty();
  if (empty || std::chrono::steady_clock::now() >= shutdownDeadline_) {
    for (auto& c : shared_.registry.snapshot()) asio::post(c->executor(), [c] { c->closeNow(); });
    // Give the closes a moment to run, then stop the loop.
    shutdownTimer_->expires_after(std::chrono::milliseconds(empty ? 0 : 20));
    shutdownTimer_->async_wait([this](const error_code&) { stopLoops(); });
    return;
  }
  shutdownTimer_->expires_after(std::chrono::milliseconds(20));
  shutdownTimer_->async_wait([this](const error_code& ec) {
    if (!ec) watchShutdown();
  });
}

}  // namespace kestrova::http
