#pragma once
// The listening side of the HTTP server: the acceptor, one event loop per io
// thread, the registry of live connections, the connection cap, the deadline
// sweep, start and graceful stop.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "http/connection.h"
#include "http/server.h"
#include "platform/error.h"

namespace kestrova::http {

class Listener {
 public:
  Listener(ServerOptions opts, Handler handler, Handler tooLarge);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // As Server::listen, serve, shutdown and boundPort.
  Status listen();
  Status serve();
  void shutdown(std::chrono::milliseconds grace);
  unsigned short boundPort() const { return port_.load(); }

 private:
  using Loop = boost::asio::io_context;

  static std::vector<std::unique_ptr<Loop>> makeLoops(int n);
  std::size_t pickLoop() { return nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size(); }
  void stopLoops();
  void stopPool();
  void doAccept();
  void retryAccept(std::chrono::milliseconds after);
  std::size_t evictIdle(std::size_t needed);
  void sweepDeadlines();
  void closeIdle();
  void watchShutdown();

  ConnectionShared shared_;
  boost::system::error_code acceptError_;
  std::string listenAddr_;
  std::atomic<unsigned short> port_{0};
  // Client connections open at most, from the open file limit (set by
  // listen()); a connection arriving at the cap is admitted by closing the
  // connections idle the longest between two requests.
  std::size_t maxConnections_ = 0;

  // Declared after the shared state above so that pending handlers (and the
  // connections they hold) go before the registry.
  // One event loop per io thread: a connection lives on one loop for its
  // whole life, so the loops never contend for a shared scheduler lock.
  std::vector<std::unique_ptr<LoopShared>> loopShared_;  // one for each loop
  std::vector<std::unique_ptr<Loop>> loops_;
  Loop& ioc_;  // the first loop: acceptor and timers
  boost::asio::strand<Loop::executor_type> acceptStrand_;
  std::atomic<std::size_t> nextLoop_{0};

  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::steady_timer> acceptRetry_;
  std::optional<boost::asio::steady_timer> shutdownTimer_;
  std::optional<boost::asio::steady_timer> sweepTimer_;
  std::chrono::milliseconds acceptBackoff_{0};
  std::chrono::steady_clock::time_point shutdownDeadline_;
};

}  // namespace kestrova::http
