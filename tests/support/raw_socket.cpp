/*
 * A blocking TCP client on loopback with a receive buffer: fill appends what one recv returns to
 * buf_, and readAll and readResponse take from buf_, so bytes read past one answer wait for the
 * next call. The receive timeout set at connect bounds every blocking read, which then ends like a
 * closed connection. closedByServer and waitClosed only peek, so they report a close when the
 * server ended the stream and nothing is left unread.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>

namespace kestrova::testing {

// If socket() fails, fd_ stays negative and connected_ false; after the timeout recv fails, and
// fill treats that as the end.
RawSocket::RawSocket(int port, std::chrono::seconds readTimeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval tv{static_cast<time_t>(readTimeout.count()), 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send(std::string_view data) {
  while (!data.empty()) {
    // Loops over partial writes; MSG_NOSIGNAL turns a write to a closed connection into an error
    // instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One recv per call: false on end-of-stream, error or timeout, true once at least one byte is
// appended.
bool RawSocket::fill() {
  char tmp[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

std::string RawSocket::readAll() {
  while (fill()) {
  }
  std::string out = std::move(buf_);
  buf_.clear();
  return out;
}

std::optional<std::string> RawSocket::readResponse() {
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  std::size_t length = 0;
  // For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", head ends with the last header's CRLF,
  // scanning starts after the status line and finds 2, and the answer is the bytes up to end + 4 +
  // 2. Without Content-Length the body counts as empty.
  const std::string head = buf_.substr(0, end + 2);
  for (std::size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
    static constexpr std::string_view kName = "content-length:";
    std::string line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
    if (line.size() < kName.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i)
      match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
    if (match) length = std::stoul(line.substr(kName.size()));
  }
  while (buf_.size() < end + 4 + length)
    if (!fill()) return std::nullopt;
  std::string out = buf_.substr(0, end + 4 + length);
  // Bytes beyond this answer stay buffered for the next read.
  buf_.erase(0, out.size());
  return out;
}

bool RawSocket::closedByServer() {
  // Unread buffered bytes mean the server still has something to say, so it does not count as
  // closed.
  if (!buf_.empty()) return false;
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;  // a reset counts as closed
    return false;
  }
}

bool RawSocket::waitClosed(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    // poll wakes on readable data and on end-of-stream alike; closedByServer tells them apart. A
    // timeout or poll error gives false.
    const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    return closedByServer();
  }
}

}  // namespace kestrova::testing
