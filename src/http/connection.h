#pragma once
// One client connection of the HTTP server: reads requests, answers them on
// its event loop (on a fiber of it, which the router suspends while a
// blocking handler runs on the worker pool), writes the answers, keeps the
// connection alive or closes it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/fiber.h"
#include "http/message.h"
#include "http/request_parser.h"
#include "http/server.h"
#include "http/wire.h"

namespace kestrova::http {

class Connection;

// The connections alive at a moment, registered by the acceptor and
// unregistered by their destructor, and among them the idle keep-alive ones
// (between two requests) in the order in which they became idle.
class ConnectionRegistry {
 public:
  // One idle list for each event loop; set before the first connection.
  void setLoops(std::size_t n);

  void add(const std::shared_ptr<Connection>& c);
  void remove(Connection* c);
  bool empty();
  // References to every registered connection.
  std::vector<std::shared_ptr<Connection>> snapshot();
  // References to the connections whose deadline (see Connection::deadline)
  // is set and not after now.
  std::vector<std::shared_ptr<Connection>> due(std::int64_t now);

  // The connection waits for its next request / no longer does.
  void enterIdle(Connection* c);
  void leaveIdle(Connection* c);
  std::size_t idleCount();
  // Takes up to n connections off the idle lists, those idle the longest
  // first, and returns references to them.
  std::vector<std::shared_ptr<Connection>> takeOldestIdle(std::size_t n);

 private:
  // The idle connections of one event loop, linked through the connections
  // themselves so that entering and leaving allocates nothing; oldest at the
  // head. A loop enters and leaves its own list on every request: with a
  // list and a lock of its own, the loops never contend for them (only an
  // eviction takes all the locks).
  struct IdleList {
    std::mutex mu;
    Connection* head = nullptr;
    Connection* tail = nullptr;
    std::size_t count = 0;

    void unlink(Connection* c);  // with mu held
  };
  IdleList& idleListOf(Connection* c);

  std::mutex mu_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns_;
  std::vector<std::unique_ptr<IdleList>> idle_;
};

// A client socket bound to one event loop. Each loop is run by one thread,
// which serializes everything done on its connections.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// What the connections of one event loop share; used on that loop's thread
// only.
struct LoopShared {
  // The status line and headers of the answer being written. An answer the
  // socket takes whole is written from here; the connection keeps its own
  // copy of what is left otherwise.
  std::size_t index = 0;  // of the loop among the server's
  std::string head;
  wire::HeadCache headCache;
  // The descriptors the loop's fibers keep registered with it.
  std::optional<KeptDescriptors> kept;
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
  // The stacks of the fibers requests run on, and how many fibers are alive.
  StackPool stacks;
  std::atomic<std::size_t> fibers{0};
  std::atomic<bool> shuttingDown{false};
  ConnectionRegistry registry;
  // Client sockets open: counted from accept until the socket is closed.
  std::atomic<std::size_t> openSockets{0};

  void socketOpened() {
    openSockets.fetch_add(1, std::memory_order_relaxed);
    if (opts.metrics) opts.metrics->openConnections.inc();
  }
  void socketClosed() {
    openSockets.fetch_sub(1, std::memory_order_relaxed);
    if (opts.metrics) opts.metrics->openConnections.dec();
  }
};

struct Exchange;

// One client connection. Every member is used on the thread of the
// connection's event loop only (the socket's executor), except deadline().
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionShared* shared, LoopShared* loop, Socket socket);
  ~Connection();

  // Reads the first request. The acceptor has registered the connection and
  // counted its socket.
  void start();

  // Shutdown: closes the connection unless a request is in progress.
  void closeIfIdle();
  // Making room for a new connection: closes the connection if it still waits
  // for its next request and none of it has arrived yet.
  void evictIfIdle();
  void closeNow();
  Socket::executor_type executor() { return socket_.get_executor(); }

  // The time by which the current header read, body read (from the end of
  // its headers) or closing drain must be over, in steady-clock nanoseconds;
  // 0 when none. Read by the deadline
  // sweep on another thread, which then calls onDeadline on the strand.
  std::int64_t deadline() const { return deadline_.load(std::memory_order_relaxed); }
  void onDeadline();
  static std::int64_t nowNanos();

 private:
  enum class State { Reading, Busy, Writing, Idle, Closing, Closed };

  enum class Until { Header, Message };

  void waitForRequest();
  void onIdleRead(const boost::system::error_code& ec, std::size_t n);
  void armTimer(std::chrono::steady_clock::duration d);
  void disarmTimer();
  void readHeader();
  boost::system::error_code parseBuffered(Until until);
  void readMore(Until until, const std::shared_ptr<Exchange>& ex);
  void onRead(Until until, const std::shared_ptr<Exchange>& ex, boost::system::error_code ec);
  void onHeader(const boost::system::error_code& ec);
  void readBody(const std::shared_ptr<Exchange>& ex);
  void onBody(const boost::system::error_code& ec, const std::shared_ptr<Exchange>& ex);
  void bodyTooLarge(const std::shared_ptr<Exchange>& ex);
  void dispatch(const std::shared_ptr<Exchange>& ex);
  bool startFiber(const std::shared_ptr<Exchange>& ex);
  void watchClient();
  void stopWatching();
  void writeResponse(const std::shared_ptr<Exchange>& ex);
  void send(std::string_view head, std::string_view body, const std::shared_ptr<Exchange>& ex);
  void afterWrite();
  void writeRawAndClose(std::string raw);
  void gracefulClose();
  void drain();
  void close();

  friend class ConnectionRegistry;

  ConnectionShared* shared_;
  LoopShared* loop_;
  Socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string unsent_;  // what the socket did not take at once of a head, or a raw answer
  std::string remote_;
  std::atomic<std::int64_t> deadline_{0};
  State state_ = State::Reading;
  bool closeAfterWrite_ = false;
  std::shared_ptr<Exchange> busy_;  // the exchange whose handler runs on the pool
  std::uint64_t watchGen_ = 0;      // tells the current client watch from stale ones
  char watchByte_ = 0;              // where the client watch peeks
  bool socketCounted_ = true;       // still counted in shared_->openSockets
  // The registry's idle list of the loop; guarded by that list's lock.
  Connection* idlePrev_ = nullptr;
  Connection* idleNext_ = nullptr;
  bool idleListed_ = false;
  std::int64_t idleSince_ = 0;  // steady-clock nanoseconds
};

}  // namespace kestrova::http
