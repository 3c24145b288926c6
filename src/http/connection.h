#pragma once
// One client connection of the HTTP server: reads requests, hands them to the
// worker pool, writes the answers, keeps the connection alive or closes it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/message.h"
#include "http/server.h"

namespace kestrova::http {

class Connection;

// The connections alive at a moment, each registered by itself.
class ConnectionRegistry {
 public:
  void add(const std::shared_ptr<Connection>& c);
  void remove(Connection* c);
  bool empty();
  // References to every registered connection.
  std::vector<std::shared_ptr<Connection>> snapshot();
  // References to the connections whose deadline (see Connection::deadline)
  // is set and not after now.
  std::vector<std::shared_ptr<Connection>> due(std::int64_t now);

 private:
  std::mutex mu_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns_;
};

// What the connections of one server share. It outlives them all.
struct ConnectionShared {
  ServerOptions opts;
  Handler handler;
  Handler tooLarge;
  // The threads running handlers, a fixed number of them, while serving.
  // Its queue is bounded by the connections: each has at most one request
  // in progress.
  std::optional<boost::asio::thread_pool> pool;
  std::atomic<bool> shuttingDown{false};
  ConnectionRegistry registry;
};

struct Exchange;

// One client connection. Every member is used on the connection's strand
// only (the socket's executor), except deadline().
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionShared* shared, boost::asio::ip::tcp::socket socket);
  ~Connection();

  // Registers the connection and reads its first request.
  void start();

  // Shutdown: closes the connection unless a request is in progress.
  void closeIfIdle();
  void closeNow();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

  // The time by which the current header read (or closing drain) must be
  // over, in steady-clock nanoseconds; 0 when none. Read by the deadline
  // sweep on another thread, which then calls onDeadline on the strand.
  std::int64_t deadline() const { return deadline_.load(std::memory_order_relaxed); }
  void onDeadline();
  static std::int64_t nowNanos();

 private:
  enum class State { Reading, Busy, Writing, Idle, Closing, Closed };

  void waitForRequest();
  void armTimer(std::chrono::steady_clock::duration d);
  void disarmTimer();
  void readHeader();
  void onHeader(const boost::system::error_code& ec);
  void onBody(const boost::system::error_code& ec, const std::shared_ptr<Exchange>& ex);
  void bodyTooLarge(const std::shared_ptr<Exchange>& ex);
  void dispatch(const std::shared_ptr<Exchange>& ex);
  void watchClient();
  void stopWatching();
  void writeResponse(const std::shared_ptr<Exchange>& ex);
  void writeRawAndClose(std::string raw);
  void gracefulClose();
  void drain();
  void close();

  ConnectionShared* shared_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string head_;
  std::string remote_;
  std::atomic<std::int64_t> deadline_{0};
  State state_ = State::Reading;
  bool closeAfterWrite_ = false;
  std::shared_ptr<Exchange> busy_;  // the exchange whose handler runs on the pool
  std::uint64_t watchGen_ = 0;      // tells the current client watch from stale ones
};

}  // namespace kestrova::http
