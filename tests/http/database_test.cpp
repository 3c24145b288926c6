// The api against its database in operation: several processes sharing one
// database from the start, and a PostgreSQL server that goes away and
// comes back while the api keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "platform/uuid.h"
#include "support/support.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// Four processes started at once on an empty database migrate it together:
// every one comes up serving, and every version is recorded once.
TEST(SeveralInstances, StartedTogetherOnAnEmptyDatabaseAllServe) {
  const std::string url = PgCluster::instance().createDatabase("instances", false);
  std::vector<std::unique_ptr<ApiProcess>> apis;
  for (int i = 0; i < 4; ++i) {
    ApiOptions options;
    options.env = {{"DATABASE_URL", url}, {"JWT_SECRET", "test-secret"}};
    apis.push_back(std::make_unique<ApiProcess>(std::move(options)));
  }
  for (auto& api : apis) {
    ASSERT_TRUE(api->waitForLog("starting ", 60s)) << api->log();
    ASSERT_TRUE(api->waitForPort(10s)) << api->log();
    HttpClient client(api->baseUrl());
    HttpResponse r = client.get("/api/v1/companies");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(api->log().find("server stopped"), std::string::npos) << api->log();
  }
  std::set<int> versions;  // of the migration files ("0004_x.sql" is 4)
  for (const auto& f : std::filesystem::directory_iterator(sourceDir() + "/src/postgres/migrations")) {
    versions.insert(std::stoi(f.path().filename().string()));
  }
  std::string expected;
  for (int v : versions) expected += (expected.empty() ? "" : ",") + std::to_string(v);
  EXPECT_EQ(PgCluster::scalar(url, "SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations"),
            expected);
}

// An api on a cluster of this test alone, which the tests stop and restart.
class DatabaseOutage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PrivateCluster();
    url_ = cluster_->createDatabase("kestrova");
    ApiOptions options;
    options.env = {{"DATABASE_URL", url_}, {"JWT_SECRET", "test-secret"}};
    api_ = ApiProcess::startReady(std::move(options)).release();
  }
  static void TearDownTestSuite() {
    if (api_ != nullptr && ::testing::UnitTest::GetInstance()->current_test_suite()->failed_test_count() > 0) {
      std::cerr << "api log:\n" << api_->log();
    }
    delete api_;
    delete cluster_;
    api_ = nullptr;
    cluster_ = nullptr;
  }

  // Statuses of `n` GET requests for the company list sent at the same
  // moment, each on a connection of its own (0: no answer).
  static std::vector<long> concurrentLists(int n) {
    std::vector<long> statuses(n, 0);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&statuses, &ready, n, i] {
        HttpClient client(api_->baseUrl());
        client.setTimeout(60s);
        ++ready;
        while (ready.load() < n) std::this_thread::yield();
        try {
          statuses[i] = client.get("/api/v1/companies").status;
        } catch (const std::exception&) {
          statuses[i] = 0;
        }
      });
    }
    for (auto& t : threads) t.join();
    return statuses;
  }

  // Brings the api's pool to at least `n` (<= 16) open connections: the
  // requests wait on a table lock until that many wait on the server, then
  // finish. Each of the two io threads lines up to 32 reads on its shared
  // pipelined connection (postgres::ReadPipe), where only the first waits on
  // the lock, so 64 more requests are sent than the pool is to hold.
  static void fillPool(int n) {
    constexpr int kInPipes = 2 * 32;
    pqxx::connection locker(url_);
    pqxx::work tx(locker);
    tx.exec("LOCK TABLE companies IN ACCESS EXCLUSIVE MODE");
    std::vector<long> statuses;
    std::thread load([&statuses, n] { statuses = concurrentLists(n + kInPipes); });
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE datname = " + tx.quote("kestrova") +
                                " AND wait_event_type = 'Lock'";
    bool filled = false;
    for (int i = 0; i < 3000 && !filled; ++i) {
      filled = std::stoi(PgCluster::scalar(cluster_->adminUrl(), waiting).value_or("0")) >= n;
      if (!filled) std::this_thread::sleep_for(10ms);
    }
    tx.commit();
    load.join();
    ASSERT_TRUE(filled);
    EXPECT_EQ(statuses, std::vector<long>(n + kInPipes, 200));
  }

  static int apiConnections() {
    return std::stoi(PgCluster::scalar(cluster_->adminUrl(),
                                       "SELECT count(*) FROM pg_stat_activity WHERE datname = 'kestrova'")
                         .value());
  }

  static inline PrivateCluster* cluster_ = nullptr;
  static inline ApiProcess* api_ = nullptr;
  static inline std::string url_;
};

// Every pooled connection dies with the restart; the first requests
// afterwards get fresh ones instead of failing on the dead ones.
TEST_F(DatabaseOutage, FullPoolAfterARestartServesEveryRequest) {
  ASSERT_NO_FATAL_FAILURE(fillPool(16));
  EXPECT_GE(apiConnections(), 16);
  cluster_->restart();
  EXPECT_EQ(concurrentLists(16), std::vector<long>(16, 200));
  EXPECT_TRUE(api_->running());
}

// While the server is down requests are answered 500 with a JSON error;
// once it is back the api serves again by itself.
TEST_F(DatabaseOutage, RequestsDuringTheOutageFailThenServingResumes) {
  ASSERT_NO_FATAL_FAILURE(fillPool(4));
  cluster_->stop();
  HttpClient client(api_->baseUrl());
  client.setTimeout(60s);
  const size_t from = api_->logSize();
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = client.get("/api/v1/companies");
    EXPECT_EQ(r.status, 500);
    // Where the database lives stays in the log.
    EXPECT_EQ(r.body, "{\"error\":\"database unavailable\"}\n");
  }
  // The same on a route that answers a failed read with another status.
  HttpResponse product = client.get("/api/v1/products/" + Uuid::v7().str());
  EXPECT_EQ(product.body, "{\"error\":\"database unavailable\"}\n");
  EXPECT_TRUE(api_->waitForLog("database unavailable: connection to server", 10s, from)) << api_->log().substr(from);
  cluster_->start();
  EXPECT_EQ(concurrentLists(16), std::vector<long>(16, 200));
}

// A restart in the middle of a steady load: every request gets an answer
// (200, or 500 while the server is away), and every request sent once the
// server is back succeeds.
TEST_F(DatabaseOutage, RestartUnderLoad) {
  constexpr int kClients = 8;
  std::atomic<bool> stop{false}, back{false};
  std::atomic<int> ok{0}, failed{0}, failedAfterBack{0}, other{0}, lost{0};
  std::vector<long> last(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client(api_->baseUrl());
      client.setTimeout(60s);
      while (!stop.load()) {
        long status = 0;
        const bool serverBack = back.load();
        try {
          status = client.get("/api/v1/companies").status;
        } catch (const std::exception&) {
          ++lost;
          client = HttpClient(api_->baseUrl());
          continue;
        }
        last[i] = status;
        if (status == 200) {
          ++ok;
        } else if (status == 500) {
          ++failed;
          if (serverBack) ++failedAfterBack;
        } else {
          ++other;
        }
      }
    });
  }
  auto waitForSuccesses = [&ok](int more) {
    const int target = ok.load() + more;
    for (int i = 0; i < 6000 && ok.load() < target; ++i) std::this_thread::sleep_for(10ms);
    return ok.load() >= target;
  };
  EXPECT_TRUE(waitForSuccesses(50));
  cluster_->restart();
  back = true;
  EXPECT_TRUE(waitForSuccesses(200));
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(failedAfterBack.load(), 0) << failed.load() << " failed in all";
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(last, std::vector<long>(kClients, 200));
  EXPECT_EQ(concurrentLists(16), std::vector<long>(16, 200));
  EXPECT_TRUE(api_->running());
}

}  // namespace
}  // namespace kestrova::testing
