// End-to-end checks of the api program: it comes up on a migrated database,
// answers the health route, fails start-up cleanly and stops on a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

class HealthApi : public ApiFixture {};

TEST_F(HealthApi, GetAnswersOkAsPlainText) {
  HttpResponse r = http.get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), "2");
}

TEST_F(HealthApi, HeadAnswersOkWithoutBody) {
  HttpResponse get = http.get("/health");
  HttpResponse head = http.request("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
}

TEST_F(HealthApi, KeepsTheConnectionOpenAcrossRequests) {
  // Two requests written at once on one connection get two answers, in order.
  std::string out = rawRequest(api().port(),
                               "GET /health HTTP/1.1\r\nHost: t\r\n\r\n"
                               "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  auto first = out.find("HTTP/1.1 200");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("HTTP/1.1 200", first + 1), std::string::npos) << out;
}

TEST_F(HealthApi, RunsOnTheMigratedSuiteDatabase) {
  Rows rows = query("SELECT count(*) FROM schema_migrations");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0][0].has_value());
  EXPECT_GT(std::stoi(*rows[0][0]), 0);
}

// Start-up failures: the process logs one "server stopped: " line, never
// listens, and exits with status 1.
struct StartFailure {
  const char* name;
  std::string databaseUrl;
  const char* line = nullptr;  // the expected log line, when fixed
};

class StartUp : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartUp, FailsWithStatusOneWithoutListening) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", GetParam().databaseUrl}, {"JWT_SECRET", "test-secret"}};
  ApiProcess api(options);
  int status = api.waitExit(30s);
  std::string log = api.log();
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("server stopped: "), std::string::npos) << log;
  EXPECT_EQ(log.find("server stopped: "), log.rfind("server stopped: ")) << log;
  EXPECT_EQ(log.find("starting "), std::string::npos) << log;
  EXPECT_EQ(log.find("boot failure"), std::string::npos) << log;
  if (GetParam().line) {
    EXPECT_NE(log.find(std::string(GetParam().line) + "\n"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Database, StartUp,
    ::testing::Values(
        StartFailure{"ClosedPort",
                     "postgres://postgres@127.0.0.1:" + std::to_string(freePort()) + "/kestrova?sslmode=disable"},
        StartFailure{"MalformedUrl", "postgres://postgres@127.0.0.1:notaport/kestrova?sslmode=disable"},
        // A connection string that does not parse is found out when the database is first used.
        StartFailure{"NotAUrl", "not a url", R"(server stopped: missing "=" after "not" in connection info string)"},
        StartFailure{"HttpUrl", "http://127.0.0.1/kestrova",
                     R"(server stopped: missing "=" after "http://127.0.0.1/kestrova" in connection info string)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A database that accepts the connection but never answers: the first signal
// ends the connection attempt and start-up fails like any other.
class SignalDuringFirstConnection : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringFirstConnection, EndsStartUpWithStatusOne) {
  SilentServer silent;
  ApiOptions options;
  options.env = {{"DATABASE_URL", "postgres://postgres@127.0.0.1:" + std::to_string(silent.port()) +
                                      "/kestrova?sslmode=disable"},
                 {"JWT_SECRET", "test-secret"}};
  ApiProcess api(options);
  ASSERT_TRUE(silent.waitForClient(30s)) << api.log();
  int status = api.stop(GetParam());
  std::string log = api.log();
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("server stopped: context canceled\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringFirstConnection, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// The start line comes before listening, so it is there even when the port
// cannot be used.
class StartLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { database = PgCluster::instance().createDatabase("startline", true); }
  static inline std::string database;
};

TEST_F(StartLine, IsWrittenBeforeListeningFails) {
  SilentServer taken;
  const std::string takenPort = std::to_string(taken.port());
  const struct {
    std::string port;
    std::string failure;
  } cases[] = {
      {"abc", "server stopped: listen tcp :abc: unknown port\n"},
      {takenPort, "server stopped: listen tcp :" + takenPort + ": bind: address already in use\n"},
  };
  for (const auto& c : cases) {
    ApiOptions options;
    options.env = {{"DATABASE_URL", database}, {"JWT_SECRET", "test-secret"}, {"BACKEND_PORT", c.port}};
    ApiProcess api(options);
    int status = api.waitExit(60s);
    std::string log = api.log();
    EXPECT_EQ(status, 1) << log;
    const auto start = log.find("starting kestrova-performance-core on :" + c.port + "\n");
    const auto stop = log.find(c.failure);
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(stop, std::string::npos) << log;
    EXPECT_LT(start, stop) << log;
  }
}

// Once listening, SIGINT and SIGTERM stop the server: exit status 1 after the
// line "server stopped: http: Server closed".
class Shutdown : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { database = PgCluster::instance().createDatabase("shutdown", true); }
  static inline std::string database;
};

TEST_P(Shutdown, StopsListeningAndExitsWithStatusOne) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", database}, {"JWT_SECRET", "test-secret"}};
  auto api = ApiProcess::startReady(std::move(options));
  HttpClient client(api->baseUrl());
  ASSERT_EQ(client.get("/health").status, 200);
  int status = api->stop(GetParam());
  std::string log = api->log();
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("server stopped: http: Server closed\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, Shutdown, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// The databases that tests get are separate and start as asked.
TEST(TestDatabases, FreshDatabasesAreEmptyAndSeparate) {
  PgCluster& pg = PgCluster::instance();
  std::string a = pg.createDatabase("plain", false);
  std::string b = pg.createDatabase("plain", false);
  ASSERT_NE(a, b);
  PgCluster::exec(a, "CREATE TABLE t (v text); INSERT INTO t VALUES ('x'), (NULL)");
  Rows rows = PgCluster::query(a, "SELECT v FROM t ORDER BY v NULLS LAST");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "x");
  EXPECT_EQ(rows[1][0], std::nullopt);
  EXPECT_EQ(PgCluster::scalar(b, "SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "0");
  std::string names = "('" + PgCluster::databaseName(a) + "', '" + PgCluster::databaseName(b) + "')";
  std::string count = "SELECT count(*) FROM pg_database WHERE datname IN " + names;
  EXPECT_EQ(PgCluster::scalar(pg.adminUrl(), count), "2");
  pg.dropDatabase(a);
  pg.dropDatabase(b);
  EXPECT_EQ(PgCluster::scalar(pg.adminUrl(), count), "0");
}

}  // namespace
}  // namespace kestrova::testing
