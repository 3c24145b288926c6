// End-to-end checks of clients that are slow or go away: the JSON reader's
// time limit and the request log count from the end of the headers, a body
// must be whole 30 seconds after its headers, and a client that disconnects
// has its running statement cancelled.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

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
  RawSocket s(api().port());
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

// One test, so that the two slow bodies take their time side by side.
TEST_F(SlowClientApi, ABodyNotWholeThirtySecondsAfterItsHeadersEndsItsConnectionWithoutAnAnswer) {
  using Clock = std::chrono::steady_clock;
  // Whole after 20 s: the JSON reader's own answer (its 10 s window) still comes.
  const std::string login = R"({"email":"slow@example.com","password":"secret"})";
  RawSocket late(api().port(), 60s);
  ASSERT_TRUE(late.connected());
  late.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(login.size()) + "\r\n\r\n" + login.substr(0, 5));
  std::string lateReply;
  std::thread lateClient([&] {
    std::this_thread::sleep_for(20s);
    late.send(login.substr(5));
    lateReply = late.readResponse().value_or("");
  });

  // One byte a second of a 60-byte body: never whole in time.
  RawSocket trickle(api().port(), 60s);
  ASSERT_TRUE(trickle.connected());
  const auto headersSent = Clock::now();
  trickle.send("POST /api/v1/companies HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Content-Length: 60\r\n\r\n");
  bool closed = false;
  while (!closed && Clock::now() - headersSent < 45s) {
    trickle.send("{");
    closed = trickle.waitClosed(1s);
  }
  const auto closedAfter = Clock::now() - headersSent;
  lateClient.join();

  ASSERT_TRUE(closed) << "the trickling body still held its connection after 45 s";
  EXPECT_GT(closedAfter, 29s) << "closed before its 30 s were over";
  EXPECT_EQ(trickle.readAll(), "") << "closed without an answer";
  EXPECT_EQ(lateReply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << lateReply;
  EXPECT_TRUE(lateReply.ends_with("\r\n\r\n{\"error\":\"context deadline exceeded\"}\n")) << lateReply;
  EXPECT_EQ(http.get("/health").status, 200);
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
    RawSocket s(api().port());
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
