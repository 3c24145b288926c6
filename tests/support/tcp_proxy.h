#pragma once
// A TCP relay on 127.0.0.1 in front of a server, which can be told to stop
// answering: a server that hangs with its connections open, rather than one
// that went away.
#include <atomic>
#include <thread>

namespace kestrova::testing {

class TcpProxy {
 public:
  // Listens on a free port of 127.0.0.1 and relays each connection to
  // 127.0.0.1:targetPort. Throws std::runtime_error when it cannot listen.
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // From now on nothing passes: open connections stay open with nothing
  // read from or sent on them, and new ones are accepted and held the same way.
  void hang() { hanging_ = true; }
  // Relays again; the connections held meanwhile are closed.
  void resume() { hanging_ = false; }

 private:
  void run();

  int target_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> hanging_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kestrova::testing
