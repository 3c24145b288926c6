#pragma once
// The HTTP/1.1 server. The network library stays out of this header (see
// listener.h, connection.h and wire.h).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"
#include "http/metrics.h"
#include "platform/error.h"

namespace kestrova::http {

class Listener;

struct ServerOptions {
  std::string port;                          // listens on ":" + port, all interfaces
  std::chrono::seconds headerTimeout{5};     // from a request's first byte to its last header byte
  // From the end of a request's headers to the last byte of its body; a body
  // not complete by then has its connection closed without an answer.
  std::chrono::seconds bodyTimeout{30};
  std::size_t headerLimit = 1 << 20;         // larger headers get 431, as does a field over 65 533 bytes
  std::size_t bodyLimit = 1 << 20;           // larger bodies go to the bodyTooLarge handler
  int ioThreads = 2;                         // threads running the sockets
  int workers = 16;  // threads running handlers (see onFiber)
  // Requests for which this returns true run on a fiber of their
  // connection's io thread (fiber.h), and their handler must not block that
  // thread: it waits through the Suspender its request's context carries,
  // and hands what blocks to the workers with Suspender::offload (a Router
  // does so for its Runs::Workers routes). The others run on a worker thread.
  std::function<bool(const Request&)> onFiber;
  // Fibers alive at most: a request that would need one more runs on a
  // worker thread instead (its handler then blocks as usual), so that many
  // requests at once cost queue entries rather than fiber stacks.
  std::size_t maxFibers = 256;
  // Requests for which this returns true run on the io thread directly,
  // without a fiber; only for handlers that never wait (e.g. "GET /health").
  std::function<bool(const Request&)> runInline;
  // Where requests and connections are counted; null: nowhere.
  std::shared_ptr<const ServerMetrics> metrics;
};

class Server {
 public:
  // handler serves every request; bodyTooLarge answers requests whose body
  // exceeds bodyLimit (its body is then empty), after which the connection
  // is closed.
  Server(ServerOptions opts, Handler handler, Handler bodyTooLarge);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; error like "listen tcp :8214: bind: address already in use".
  Status listen();
  // The port actually bound (useful with port "0"); 0 before listen().
  unsigned short boundPort() const;
  // Serves until shutdown(); always returns an error ("http: Server closed"
  // after shutdown). Calls listen() first when that has not been done.
  Status serve();
  // Thread-safe. Stops accepting, closes idle connections, lets requests in
  // progress finish for up to grace, then closes the rest and ends serve().
  void shutdown(std::chrono::milliseconds grace);

 private:
  std::unique_ptr<Listener> listener_;
};

}  // namespace kestrova::http
