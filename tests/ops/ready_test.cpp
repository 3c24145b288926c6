// GET /ready of the real program: it follows the database through an outage,
// and answers in time while the database accepts connections and never
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/support.h"
#include "support/tcp_proxy.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReady = R"({"status":"ready"})";

// Polls /ready until it answers `status`; the deadline only detects a hang.
HttpResponse waitForReady(HttpClient& http, long status, std::chrono::seconds deadline = 60s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  HttpResponse r;
  while (std::chrono::steady_clock::now() < until) {
    r = http.get("/ready");
    if (r.status == status) return r;
    std::this_thread::sleep_for(100ms);
  }
  return r;
}

TEST(ReadyProbe, FollowsTheDatabaseDownAndUpAgain) {
  PrivateCluster cluster;
  ApiOptions options;
  options.env = {{"DATABASE_URL", cluster.createDatabase("kestrova")}, {"JWT_SECRET", "test-secret"}};
  auto api = ApiProcess::startReady(options);
  HttpClient http(api->baseUrl());
  http.setTimeout(10s);  // detects a hang only

  HttpResponse r = http.get("/ready");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kReady);
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  cluster.stop();
  for (int i = 0; i < 3; ++i) {
    r = http.get("/ready");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"status":"unavailable","reason":"database unavailable"})");
  }
  // The liveness check does not look at the database.
  r = http.get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");

  cluster.start();
  r = waitForReady(http, 200);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kReady);
}

// The database behind a relay that stops passing anything on: pooled
// connections and new ones alike get no answer. Every probe is answered 503
// (within its own deadline; the client's limit only detects a hang), more
// probes than the pool has connections too, and once the database answers
// again so does the probe.
TEST(ReadyProbe, AnswersWhileTheDatabaseNeverAnswers) {
  const std::string url = PgCluster::instance().createDatabase("ready_hang", true);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(url, port, std::regex(R"(@[^:/]+:(\d+)/)"))) << url;
  TcpProxy proxy(std::stoi(port[1]));
  const std::string proxied = std::regex_replace(url, std::regex(R"(@[^:/]+:\d+/)"),
                                                 "@127.0.0.1:" + std::to_string(proxy.port()) + "/");
  ApiOptions options;
  options.env = {{"DATABASE_URL", proxied}, {"JWT_SECRET", "test-secret"}};
  auto api = ApiProcess::startReady(options);
  HttpClient http(api->baseUrl());
  http.setTimeout(10s);
  ASSERT_EQ(http.get("/ready").status, 200);
  ASSERT_EQ(http.get("/api/v1/companies").status, 200);  // more pooled connections

  proxy.hang();
  const HttpResponse r = http.get("/ready");
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.body, R"({"status":"unavailable","reason":"database did not answer in time"})");

  // Forty probes at once, more than the pool's 32 connections.
  std::vector<std::thread> probes;
  std::atomic<int> unavailable{0};
  for (int i = 0; i < 40; ++i) {
    probes.emplace_back([&] {
      HttpClient client(api->baseUrl());
      client.setTimeout(30s);  // 16 workers take them in turns
      try {
        if (client.get("/ready").status == 503) ++unavailable;
      } catch (const std::exception&) {
        // no answer: counted as missing below
      }
    });
  }
  for (auto& t : probes) t.join();
  EXPECT_EQ(unavailable.load(), 40);

  proxy.resume();
  const HttpResponse back = waitForReady(http, 200);
  EXPECT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(http.get("/api/v1/companies").status, 200);
}

}  // namespace
}  // namespace kestrova::testing
