/*
 * Runs a live server over loopback sockets. The ServerTest fixture starts a Server on an OS-chosen
 * port with a 4096-byte header limit, a 64-byte body limit, a one-second body timeout, two
 * workers, "/inline" run inline and a handler whose behaviour is chosen by path. It runs serve()
 * on a thread and shuts down after each test, expecting the "http: Server closed" status. Client
 * writes raw bytes and parses replies from its own buffer, so tests can pipeline, split or
 * half-close requests. Standalone tests build their own servers for bind errors, the fiber bound
 * and graceful stop.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/server.h"
#include "platform/suspend.h"

namespace kestrova::http {
namespace {

// A raw TCP client that reads whole responses.
class Client {
 public:
  // The five-second receive timeout makes a read that gets nothing fail instead of hanging. A
  // failed connect is recorded in connected_, not thrown.
  explicit Client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Loops over partial writes and stops quietly on error. MSG_NOSIGNAL makes writing to a closed
  // peer return an error instead of raising SIGPIPE.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Keys are stored exactly as received, so lookups must use the canonical case the server writes.
  // header() gives the first value, or "" when the header is absent.
  struct Reply {
    std::string statusLine;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& k) const {
      auto it = headers.find(k);
      return it == headers.end() ? "" : it->second;
    }
    bool has(const std::string& k) const { return headers.count(k) > 0; }
  };

  // Reads one response; bodyExpected=false for HEAD (length given but no body).
  std::optional<Reply> read(bool bodyExpected = true) {
    std::size_t end;
    // Bytes past this response stay in buf_, which is how pipelined replies are read one after
    // another.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Reply r;
    std::string head = buf_.substr(0, end);
    // Drops the head and its four-byte blank line.
    buf_.erase(0, end + 4);
    auto lineEnd = head.find("\r\n");
    r.statusLine = head.substr(0, lineEnd);
    // A head with only a status line leaves no header lines to parse.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      // Every header line is assumed to contain ": ".
      auto colon = line.find(": ");
      r.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      pos = next + 2;
    }
    if (!bodyExpected) return r;
    if (r.has("Content-Length")) {
      // Reads exactly Content-Length bytes. A reply that has neither a length nor "Connection:
      // close", such as a 204, gets an empty body.
      std::size_t len = std::stoul(r.header("Content-Length"));
      while (buf_.size() < len)
        if (!fill()) return std::nullopt;
      r.body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else if (r.header("Connection") == "close") {
      // Without a length, a closing reply's body is everything up to EOF.
      while (fill()) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }

  // True when the server closed the connection (EOF with nothing pending).
  bool closedByServer() {
    // EOF counts only with nothing buffered. Data or a receive timeout both give false.
    if (!buf_.empty()) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

  // Returns up to n bytes, fewer if the stream ends or times out. Used for the interim 100
  // Continue line, which has no headers to parse.
  std::string readRaw(std::size_t n) {
    while (buf_.size() < n)
      if (!fill()) break;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }

 private:
  // One recv into a 64 KiB stack buffer. Returns false on EOF, error or timeout.
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions opts;
    // Port "0" lets the OS pick a free port, read back through boundPort after listen. The small
    // limits drive the 431, 413 and body-timeout tests.
    opts.port = "0";
    opts.headerLimit = 4096;
    opts.bodyLimit = 64;
    opts.bodyTimeout = std::chrono::seconds(1);
    opts.workers = 2;
    opts.runInline = [](const Request& r) { return r.path == "/inline"; };
    server_ = std::make_unique<Server>(
        opts,
        [this](Request& r, Response& w) {
          if (r.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(80));
          if (r.path == "/throw") throw std::runtime_error("boom");
          if (r.path == "/wait") {  // until the request's context ends, at most 5 s
            std::unique_lock lock(waitMu_);
            // Notifications on waitCv_ let the test thread see when the handler started and
            // whether it saw cancellation.
            waitStarted_ = true;
            waitCv_.notify_all();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!r.ctx.cancelled() && std::chrono::steady_clock::now() < until)
              waitCv_.wait_for(lock, std::chrono::milliseconds(10));
            waitCancelled_ = r.ctx.cancelled();
            waitCv_.notify_all();
          }
          if (r.path == "/check") {  // whether the context ended while it ran
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            w.headers.set("x-cancelled", r.ctx.cancelled() ? "yes" : "no");
          }
          if (r.path == "/nocontent") {
            // Bytes written after a 204 must not reach the wire, or the next pipelined reply would
            // be preceded by them.
            w.writeHeader(204);
            w.write("ignored");
            return;
          }
          if (r.path == "/json") w.headers.set("Content-Type", "application/json");
          // The query value is decoded with '+' as a space: "q=a+b" echoes "a b".
          w.headers.set("x-echo-query", r.query("q"));
          w.write(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
        },
        [](Request&, Response& w) {
          // The too-large handler answers 413 with a JSON body; the tests check it is used for
          // oversized bodies.
          w.headers.set("Content-Type", "application/json");
          w.writeHeader(413);
          w.write("{\"error\":\"too large\"}\n");
        });
    ASSERT_TRUE(server_->listen().ok());
    port_ = server_->boundPort();
    ASSERT_NE(port_, 0);
    // serve() blocks until shutdown; its status is kept for TearDown to check.
    thread_ = std::thread([this] { result_ = server_->serve(); });
  }
  void TearDown() override {
    // Half a second of grace, after which serve() returns the closed error.
    server_->shutdown(std::chrono::milliseconds(500));
    thread_.join();
    ASSERT_FALSE(result_.ok());
    EXPECT_EQ(result_.error().message, "http: Server closed");
  }

  std::unique_ptr<Server> server_;
  std::thread thread_;
  Status result_;
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool waitStarted_ = false, waitCancelled_ = false;
  unsigned short port_ = 0;
};

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  // "/slow" sleeps 80 ms on a worker while "/inline" is ready sooner, yet the replies come back in
  // request order. "GET /slow" is 9 bytes, and an HTTP/1.1 keep-alive reply sends no Connection
  // header.
  c.send(
      "GET /slow?q=a+b HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /inline HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(a->body, "GET /slow");
  EXPECT_EQ(a->header("X-Echo-Query"), "a b");  // canonical header names
  EXPECT_EQ(a->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a->header("Content-Length"), "9");
  EXPECT_FALSE(a->header("Date").empty());
  EXPECT_FALSE(a->has("Connection"));
  auto b = c.read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "GET /inline");
  auto d = c.read();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, "POST /json hello");
  EXPECT_EQ(d->header("Content-Type"), "application/json");

  // The connection stays open for more.
  c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  auto e = c.read();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body, "GET /again");
}


// Every read that empties the socket leaves the next one waiting for the
// socket to become readable: bytes that arrive after such a read, in pieces,
// after a pause or on an idle connection, must each wake it.
TEST_F(ServerTest, RequestsArrivingInPiecesAfterTheSocketWasEmptiedAreReadWhole) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  struct Case {
    std::vector<std::string> pieces;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"GET /a HTTP/1.1\r\nHo", "st: x\r\n", "\r\n"}, "GET /a"},
      {{"GET /inline HTTP/1.1\r\nHost: x\r\n\r\n"}, "GET /inline"},
      {{"G", "ET /inline HTTP/1.1\r\nHost: x\r", "\n\r\n"}, "GET /inline"},
      {{"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", "he", "llo"}, "POST /b hello"},
      {{"POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"}, "POST /c ok"},
  };
  // Two rounds, so the pieces also arrive on a connection that has already served requests.
  for (int round = 0; round < 2; ++round) {
    for (const auto& tc : cases) {
      for (const auto& piece : tc.pieces) {
        pause();  // the server has read everything sent so far
        c.send(piece);
      }
      auto r = c.read();
      ASSERT_TRUE(r) << tc.body;
      EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
      EXPECT_EQ(r->body, tc.body);
    }
  }
  // Two requests in one piece after the connection idled, then the end of
  // the stream after an idle pause: both answered, then the connection closes.
  pause();
  c.send("GET /d HTTP/1.1\r\nHost: x\r\n\r\nGET /inline HTTP/1.1\r\nHost: x\r\n\r\n");
  auto d = c.read();
  auto e = c.read();
  ASSERT_TRUE(d && e);
  EXPECT_EQ(d->body, "GET /d");
  EXPECT_EQ(e->body, "GET /inline");
  pause();
  ::shutdown(c.fd(), SHUT_WR);
  EXPECT_TRUE(c.closedByServer());
}
TEST_F(ServerTest, HeadGivesTheLengthWithoutTheBody) {
  Client c(port_);
  c.send("HEAD /thing HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  // read(false) leaves any body unread, so stray body bytes would corrupt the next status line.
  auto h = c.read(false);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->statusLine, "HTTP/1.1 200 OK");
  // The HEAD reply gives the length of the body the handler would write.
  EXPECT_EQ(h->header("Content-Length"), "11");  // "HEAD /thing"
  auto g = c.read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->statusLine, "HTTP/1.1 200 OK");  // no stray body bytes before it
  EXPECT_EQ(g->body, "GET /next");
}

TEST_F(ServerTest, NoContentHasNoBodyOrLength) {
  Client c(port_);
  c.send("GET /nocontent HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  // A 204 carries no length, so the body is not read.
  auto r = c.read(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 204 No Content");
  EXPECT_FALSE(r->has("Content-Length"));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /after");
}

TEST_F(ServerTest, OversizedHeadersGet431) {
  Client c(port_);
  // 20000 bytes of header exceed the 4096-byte limit.
  c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
}

TEST_F(ServerTest, MalformedRequestsGet400) {
  const std::pair<const char*, const char*> cases[] = {
      {"GARBAGE\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\n\r\n", "400 Bad Request: missing required Host header"},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& [raw, body] : cases) {
    SCOPED_TRACE(raw);
    // A fresh client per case, since a 400 closes the connection. "%zz" is no valid escape.
    Client c(port_);
    c.send(raw);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, std::string("HTTP/1.1 ") + body);  // the reason carries the detail
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_EQ(r->body, body);
  }
}

TEST_F(ServerTest, LargeBodiesGoToTheTooLargeHandlerAndClose) {
  // The first case declares 100 bytes against the 64-byte limit. The chunked one sends 0x40 = 64
  // bytes, then one more byte that puts it over. A connection closes after a 413.
  for (const std::string& raw : {std::string("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n") +
                                     std::string(100, 'b'),
                                 std::string("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                             "40\r\n") +
                                     std::string(64, 'c') + "\r\n1\r\nd\r\n0\r\n\r\n"}) {
    Client c(port_);
    c.send(raw);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(r->body, "{\"error\":\"too large\"}\n");
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
  Client ok(port_);
  // A three-byte chunked body is under the limit and is served.
  ok.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto r = ok.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /x abc");
}

TEST_F(ServerTest, ExpectContinue) {
  Client c(port_);
  c.send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The 25-byte interim reply comes once the headers are read, before any body is sent.
  EXPECT_EQ(c.readRaw(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("xyz");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /e xyz");
}

TEST_F(ServerTest, ConnectionPersistenceFollowsTheRequest) {
  {
    Client c(port_);
    // HTTP/1.1 with "Connection: close": echoed, then closed.
    c.send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c(port_);
    // HTTP/1.0 without keep-alive needs no Host and closes after the reply, which still says
    // HTTP/1.1 and sends no Connection header.
    c.send("GET /a HTTP/1.0\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(r->has("Connection"));
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c(port_);
    // HTTP/1.0 asking for keep-alive gets it echoed and can send another request.
    c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "keep-alive");
    c.send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r2 = c.read();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "GET /b");
  }
}

TEST_F(ServerTest, ThrowingHandlerGets500WithAJsonBodyAndTheConnectionStaysUsable) {
  Client c(port_);
  // A thrown exception becomes a 500 JSON reply without closing the connection.
  c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"error\":\"internal server error\"}\n");
  EXPECT_FALSE(r->has("Connection"));
  c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(next->body, "GET /after");
}

// Beyond maxFibers alive, a request that would run on a fiber runs on a
// worker instead: many requests at once cost no more fiber stacks.
TEST(FiberServer, ARequestBeyondTheFiberBoundRunsOnAWorker) {
  ServerOptions opts;
  opts.port = "0";
  opts.workers = 2;
  // Every request asks for a fiber, but only one may be alive at a time.
  opts.onFiber = [](const Request&) { return true; };
  opts.maxFibers = 1;
  std::mutex mu;
  Suspender::Waker release;
  Server server(
      opts,
      [&](Request& r, Response& w) {
        // onFiber gives the running fiber's Suspender, or null when the request runs on a worker.
        Suspender* fiber = onFiber(r.ctx);
        if (r.path == "/hold" && fiber != nullptr) {
          // Keeps its fiber, suspended, until released.
          fiber->awaitWake(std::chrono::steady_clock::now() + std::chrono::seconds(10), [&](Suspender::Waker wake) {
            std::lock_guard lock(mu);
            release = std::move(wake);
          });
        }
        w.write(fiber != nullptr ? "fiber" : "worker");
      },
      [](Request&, Response& w) { w.writeHeader(413); });
  ASSERT_TRUE(server.listen().ok());
  Status served;
  std::thread serving([&] { served = server.serve(); });

  Client holder(server.boundPort());
  holder.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  // Polls for up to five seconds until the held request has given up its waker.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (release) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Client other(server.boundPort());
  other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  auto second = other.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "worker");
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(release) << "the first request never held its fiber";
    // Calling the waker resumes the held fiber, which then writes its reply.
    EXPECT_TRUE(release());
  }
  auto first = holder.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "fiber");
  // Its fiber is over: the next request gets one again.
  other.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  auto third = other.read();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "fiber");

  server.shutdown(std::chrono::milliseconds(500));
  serving.join();
}

TEST_F(ServerTest, ClientGoingAwayEndsTheRunningRequestsContext) {
  {
    Client c(port_);
    c.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    std::unique_lock lock(waitMu_);
    ASSERT_TRUE(waitCv_.wait_for(lock, std::chrono::seconds(5), [this] { return waitStarted_; }));
  }  // the client closes its connection while the handler runs
  std::unique_lock lock(waitMu_);
  // Closing the client while the handler waits must cancel its context within five seconds.
  EXPECT_TRUE(waitCv_.wait_for(lock, std::chrono::seconds(5), [this] { return waitCancelled_; }));
}

// The client's next request arriving while a handler runs is no sign that
// the client went away: the context stays, and the request is served next.
TEST_F(ServerTest, APipelinedRequestArrivingWhileAHandlerRunsLeavesItsContextAlone) {
  Client c(port_);
  c.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handler is running
  c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "GET /check");
  EXPECT_EQ(a->header("X-Cancelled"), "no");
  auto b = c.read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "GET /again");
  // Closing its sending side while a handler runs is going away.
  c.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::shutdown(c.fd(), SHUT_WR);
  auto d = c.read();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->header("X-Cancelled"), "yes");
}

TEST_F(ServerTest, IdleConnectionOutlivesTheHeaderTimeoutButAPartialRequestDoesNot) {
  Client idle(port_);
  idle.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.read());
  Client partial(port_);
  partial.send("GET /a HTTP/1.1\r\n");
  // The partial request must be closed within 5.6 seconds of waiting, while the idle connection
  // that sent its request whole stays open.
  std::this_thread::sleep_for(std::chrono::milliseconds(5600));
  EXPECT_TRUE(partial.closedByServer());
  idle.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = idle.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /b");
}

// The body time limit runs from the end of the headers and is not extended
// by bytes that keep arriving; a body in time is served as usual.
TEST_F(ServerTest, ABodyNotWholeWithinTheBodyTimeoutClosesTheConnectionWithoutAnAnswer) {
  const struct {
    const char* what;
    std::string head;
    std::string continueLine;  // expected before the close, or empty
  } cases[] = {
      {"declared length", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", ""},
      {"chunked", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", ""},
      {"100-continue", "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(c.head);
  }
  // 20 bytes, one every 200 ms: still arriving when the second is over.
  Client trickle(port_);
  // Twenty one-byte sends at 200 ms would take about 4 s. The one-second limit counts from the end
  // of the headers, so the close comes mid-trickle.
  trickle.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n");
  bool trickleClosed = false;
  for (int i = 0; i < 15 && !trickleClosed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    trickle.send("t");
    char c;
    // A non-blocking peek: 0 is an end of stream, and an error other than would-block is a reset.
    const ssize_t n = ::recv(trickle.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    trickleClosed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);  // an end or a reset
  }
  EXPECT_TRUE(trickleClosed) << "the trickle kept its connection";

  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (!cases[i].continueLine.empty()) {
      EXPECT_EQ(clients[i]->readRaw(cases[i].continueLine.size()), cases[i].continueLine);
    }
    // Nothing but the optional interim line was sent before the close, so no reply came.
    EXPECT_TRUE(clients[i]->closedByServer());
  }

  // A body that pauses for half the limit is served.
  Client inTime(port_);
  inTime.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabc");
  // A half-second pause stays within the one-second limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  inTime.send("def");
  auto r = inTime.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /x abcdef");
}

ServerOptions onPort(std::string port) {
  ServerOptions o;
  o.port = std::move(port);
  return o;
}

TEST(ServerListen, PortInUse) {
  Server first(onPort("0"), [](Request&, Response&) {}, nullptr);
  ASSERT_TRUE(first.listen().ok());
  const std::string port = std::to_string(first.boundPort());
  Server second(onPort(port), [](Request&, Response&) {}, nullptr);
  auto st = second.listen();
  ASSERT_FALSE(st.ok());
  // The second bind on the same port fails, and listen reports it as an error status instead of
  // throwing.
  EXPECT_EQ(st.error().message, "listen tcp :" + port + ": bind: address already in use");
}

TEST(ServerListen, ShutdownBeforeServe) {
  Server s(onPort("0"), [](Request&, Response&) {}, nullptr);
  ASSERT_TRUE(s.listen().ok());
  // Shutting down before serve() makes serve() return the closed error at once.
  s.shutdown(std::chrono::milliseconds(10));
  auto st = s.serve();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "http: Server closed");
}

// Stopping lets the handler in progress finish and serve() waits for it; a
// request still queued for the workers is dropped without running.
TEST(ServerStop, RunningHandlerFinishesQueuedOneIsDropped) {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, released = false, finished = false, queuedRan = false;
  std::atomic<bool> served{false};
  ServerOptions opts = onPort("0");
  // One worker, so "/queued" waits behind the blocked "/run".
  opts.workers = 1;
  Server s(
      opts,
      [&](Request& r, Response&) {
        std::unique_lock lock(mu);
        if (r.path == "/queued") {
          queuedRan = true;
          return;
        }
        started = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        finished = true;
      },
      nullptr);
  ASSERT_TRUE(s.listen().ok());
  std::thread serving([&] {
    (void)s.serve();
    served = true;
  });
  Client running(s.boundPort()), queued(s.boundPort());
  running.send("GET /run HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return started; }));
  }
  queued.send("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read and queued
  // The 50 ms grace runs out while "/run" is still blocked, yet serve() must not return until that
  // handler finishes.
  s.shutdown(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // grace over, connections closed
  EXPECT_FALSE(served.load());
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  serving.join();
  std::lock_guard lock(mu);
  EXPECT_TRUE(finished);
  // The queued request was dropped without running its handler.
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace kestrova::http
