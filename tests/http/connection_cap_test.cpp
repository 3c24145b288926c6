// End-to-end checks of the connection cap: with a small open file limit, the
// api admits new connections by closing the keep-alive connections idle the
// longest, never one with a request in progress, and keeps serving.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// 512 descriptors: the api holds at most 512 - 128 client connections.
constexpr unsigned long kFileLimit = 512;
constexpr std::size_t kCap = 384;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

bool answered(const std::optional<std::string>& reply, const std::string& statusLine) {
  return reply && reply->rfind(statusLine + "\r\n", 0) == 0;
}

class ConnectionCapApi : public ApiFixture {
 public:
  static void SetUpTestSuite() { startApi({}, "", kFileLimit); }
};

TEST_F(ConnectionCapApi, IdleConnectionsAreClosedOldestFirstToAdmitNewOnes) {
  // The first connection to become idle starts a request and leaves it
  // unfinished: from then on it is not idle, whatever its age.
  RawSocket inProgress(api().port());
  ASSERT_TRUE(inProgress.connected());
  ASSERT_TRUE(inProgress.send(kHealth));
  ASSERT_TRUE(answered(inProgress.readResponse(), "HTTP/1.1 200 OK"));
  const std::string login = R"({"email":"nobody@example.com","password":"wrong"})";
  ASSERT_TRUE(inProgress.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(login.size()) + "\r\n\r\n" + login.substr(0, 10)));

  // Each new connection sends one request and waits for its answer, so each
  // is idle before the next one is opened.
  constexpr std::size_t kCount = 3000;
  std::vector<std::unique_ptr<RawSocket>> conns;
  conns.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    auto& c = conns.emplace_back(std::make_unique<RawSocket>(api().port(), 10s));
    ASSERT_TRUE(c->connected()) << "connection " << i;
    ASSERT_TRUE(c->send(kHealth)) << "connection " << i;
    ASSERT_TRUE(answered(c->readResponse(), "HTTP/1.1 200 OK")) << "connection " << i << " was not admitted";
  }

  // A database read and the health check answer on new connections.
  EXPECT_EQ(http.get("/api/v1/companies").status, 200);
  EXPECT_EQ(HttpClient(baseUrl()).get("/health").status, 200);

  // The closed connections are the oldest ones. The server lists a
  // connection as idle once its answer has gone out, which the client may
  // see (and open the next connection) a moment before: connections that
  // became idle within that moment may be listed in either order, so the
  // boundary between closed and open may be blurred by a few.
  constexpr std::size_t kBlur = 32;
  std::size_t firstOpen = kCount, lastClosed = 0, open = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (conns[i]->closedByServer()) {
      lastClosed = i;
    } else {
      ++open;
      if (firstOpen == kCount) firstOpen = i;
    }
  }
  EXPECT_LT(lastClosed, firstOpen + kBlur) << "connection " << lastClosed << " closed while the older " << firstOpen
                                           << " is open";
  EXPECT_LE(open, kCap) << "more connections open than the cap";
  EXPECT_LT(firstOpen, kCount - 100) << "the newest connections were closed";
  // The open ones still serve.
  ASSERT_TRUE(conns.back()->send(kHealth));
  EXPECT_TRUE(answered(conns.back()->readResponse(), "HTTP/1.1 200 OK"));

  // The request in progress was never closed: it completes and is answered.
  EXPECT_FALSE(inProgress.closedByServer());
  ASSERT_TRUE(inProgress.send(login.substr(10)));
  EXPECT_TRUE(answered(inProgress.readResponse(), "HTTP/1.1 401 Unauthorized"));
}

TEST_F(ConnectionCapApi, AtTheCapWithNothingIdleANewConnectionWaitsUntilOneEnds) {
  // Every connection up to the cap holds an unfinished request.
  const std::string partial =
      "POST /api/v1/companies HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{";
  std::vector<std::unique_ptr<RawSocket>> busy;
  for (std::size_t i = 0; i < kCap; ++i) {
    auto& c = busy.emplace_back(std::make_unique<RawSocket>(api().port(), 10s));
    ASSERT_TRUE(c->connected()) << "connection " << i;
    ASSERT_TRUE(c->send(partial)) << "connection " << i;
  }
  std::this_thread::sleep_for(200ms);  // all of them read by now

  // The kernel completes the next connection, but the api does not take it up.
  RawSocket waiting(api().port(), 10s);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(kHealth));
  EXPECT_FALSE(waiting.waitClosed(1s)) << "answered or closed beyond the cap";

  // One busy connection ends: the waiting one is admitted and answered.
  busy.front().reset();
  EXPECT_TRUE(answered(waiting.readResponse(), "HTTP/1.1 200 OK"));
  // None of the busy ones was closed for it.
  for (std::size_t i = 1; i < busy.size(); ++i) EXPECT_FALSE(busy[i]->closedByServer()) << "connection " << i;
  EXPECT_EQ(api().log().find("Accept error"), std::string::npos) << api().log();
  busy.clear();
  EXPECT_EQ(http.get("/health").status, 200);
}

}  // namespace
}  // namespace kestrova::testing
