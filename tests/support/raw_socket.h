#pragma once
// A plain TCP connection to 127.0.0.1, for tests that write requests byte by
// byte, hold many connections open, or watch when the server closes one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::testing {

class RawSocket {
 public:
  // Connects at once; connected() tells whether it worked. Blocking reads
  // give up after `readTimeout`.
  explicit RawSocket(int port, std::chrono::seconds readTimeout = std::chrono::seconds(30));
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  // Writes all of data; false when the connection refused it.
  bool send(std::string_view data);
  // Everything until the server closes the connection (or the read timeout).
  std::string readAll();
  // One answer (status line, headers, and a Content-Length body), or nothing
  // when the connection ends or times out first.
  std::optional<std::string> readResponse();
  // True when the server has closed the connection, looking without waiting:
  // false while it is open with nothing to read.
  bool closedByServer();
  // Waits up to `limit` for the server to close the connection; true when it
  // did without sending anything more.
  bool waitClosed(std::chrono::milliseconds limit);

 private:
  bool fill();

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

}  // namespace kestrova::testing
