// End-to-end checks of clients that are slow or go away: the JSON reader's
// time limit and the request log count from the end of the headers, and a
// client that disconnects has its running statement cancelled.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// A plain TCP connection to the api, closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes the connection.
  std::string readAll() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Polls `done` every 50 ms for up to `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class SlowClientApi : public ApiFixture {};

TEST_F(SlowClientApi, ALoginBodyArrivingOverElevenSecondsGetsTheReadersTimeoutAndIsLoggedWhole) {
  const std::string body = R"({"email":"slow@example.com","password":"secret"})";
  Socket s(api().port());
  ASSERT_TRUE(s.connected());
  s.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body.substr(0, 10));
  std::this_thread::sleep_for(11s);
  s.send(body.substr(10));
  const std::string reply = s.readAll();
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"context deadline exceeded\"}\n")) << reply;

  ASSERT_TRUE(api().waitForLog("POST /api/v1/auth/login ", 5s));
  std::smatch m;
  const std::string log = api().log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(POST /api/v1/auth/login ([0-9.]+)s\n)"))) << log;
  // Counted from the end of the headers, so the 11 s of the slow body are in it. The server sees the
  // headers a little after they were sent (a loaded machine delays it), so allow half a second.
  EXPECT_GE(std::stod(m[1].str()), 10.5) << m[0];
}

TEST_F(SlowClientApi, AClientThatGoesAwayHasItsRunningStatementCancelled) {
  // Another session holds the companies table, so the list's statement waits for it.
  std::thread holder([url = databaseUrl()] {
    try {
      PgCluster::exec(url, "BEGIN; LOCK TABLE companies IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60); COMMIT;");
    } catch (const std::exception&) {
      // cancelled at the end of the test
    }
  });
  auto count = [](const std::string& select) { return query(select).at(0).at(0).value_or(""); };
  const std::string locked =
      "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
      "WHERE c.relname = 'companies' AND l.mode = 'AccessExclusiveLock' AND l.granted";
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' "
      "AND wait_event_type = 'Lock' AND query LIKE '%companies%'";
  EXPECT_TRUE(eventually([&] { return count(locked) == "1"; }));
  {
    Socket s(api().port());
    ASSERT_TRUE(s.connected());
    s.send("GET /api/v1/companies HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return count(waiting) == "1"; })) << "the list's statement never waited";
  }  // the client goes away while its statement waits
  EXPECT_TRUE(eventually([&] { return count(waiting) == "0"; })) << "the statement is still running";

  query("SELECT pg_cancel_backend(pid) FROM pg_stat_activity "
        "WHERE datname = current_database() AND query LIKE 'BEGIN; LOCK TABLE companies%'");
  holder.join();
  EXPECT_EQ(http.get("/api/v1/companies").status, 200);  // serving goes on
}

}  // namespace
}  // namespace kestrova::testing
