/*
 * Runs a loopback TCP relay on a background thread. The constructor binds a kernel-chosen port and
 * starts run(), which polls the listener and every client/server pair each round and copies bytes
 * with pass(). Each round reads hanging_ once: while it is set, new clients are only accepted and
 * held, and no pair is polled, and when it clears every held pair is closed. The destructor sets
 * stop_ and joins; the 20 ms poll timeout bounds how long that waits.
 */
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace kestrova::testing {

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Passes what is readable on `from` to `to`; false when either side ended.
bool pass(int from, int to) {
  char buf[16384];
  const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
  // Zero means the peer closed, so the pair ends; a negative result with EAGAIN, EWOULDBLOCK or
  // EINTR only means nothing is readable yet, so the pair is kept. MSG_DONTWAIT keeps a readiness
  // without data from blocking the relay thread.
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  // send may write less than asked, so this loops until all n bytes are out; MSG_NOSIGNAL makes a
  // closed peer return an error instead of raising SIGPIPE in the test process.
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : target_(targetPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zero-initialised sin_port asks the kernel for a free port, which getsockname then reads
  // back into addr.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("tcp proxy: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after listenFd_ and port_ are set, because run() uses listenFd_ right
  // away.
  thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy() {
  // run() checks stop_ at the top of each round, and a round waits in poll at most 20 ms, so join
  // returns soon after.
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

void TcpProxy::run() {
  struct Pair {
    int client;
    int server;  // -1 for a connection accepted while hanging
  };
  std::vector<Pair> pairs;
  auto closeAll = [&pairs] {
    for (const Pair& p : pairs) {
      ::close(p.client);
      if (p.server >= 0) ::close(p.server);
    }
    pairs.clear();
  };
  bool wasHanging = false;
  while (!stop_) {
    // The flag is read once so the whole round acts on a single value even if hang() or resume()
    // races with it.
    const bool hanging = hanging_;
    // On the switch from hanging back to relaying, every pair is dropped: those held with server
    // -1 and those that were open before hang().
    if (wasHanging && !hanging) closeAll();
    wasHanging = hanging;

    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
    // Held pairs get no poll entries, so nothing is read or sent and their data waits in kernel
    // buffers.
    if (!hanging) {
      for (const Pair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
    }
    // A timeout or a poll error starts the next round, which checks stop_ and hanging_ again.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = hanging ? -1 : connectTo(target_);
        // When the target refuses, the client is closed at once, so it sees its connection end.
        if (!hanging && server < 0) {
          ::close(client);
        } else {
          pairs.push_back({client, server});
        }
      }
    }
    if (hanging) continue;
    // Only the pairs that existed before this round's accept have poll entries; with five pollfds
    // that is (5 - 1) / 2 = 2 pairs.
    const std::size_t polled = (fds.size() - 1) / 2;
    std::vector<Pair> alive;
    for (std::size_t i = 0; i < polled; ++i) {
      const Pair& p = pairs[i];
      const pollfd& c = fds[1 + 2 * i];
      const pollfd& s = fds[2 + 2 * i];
      bool ok = true;
      // POLLHUP and POLLERR also go through pass(), whose recv then reports end of stream or an
      // error, so the pair is closed.
      if (c.revents & (POLLIN | POLLHUP | POLLERR)) ok = pass(p.client, p.server);
      // The server side is skipped once the client side has failed, since the pair is closed
      // either way.
      if (ok && (s.revents & (POLLIN | POLLHUP | POLLERR))) ok = pass(p.server, p.client);
      if (ok) {
        alive.push_back(p);
      } else {
        ::close(p.client);
        ::close(p.server);
      }
    }
    // Pairs accepted during this round have no poll entries yet.
    for (std::size_t i = polled; i < pairs.size(); ++i) alive.push_back(pairs[i]);
    pairs = std::move(alive);
  }
  // Connections still open at shutdown are closed before the thread ends.
  closeAll();
}

}  // namespace kestrova::testing
