// GET /metrics of the real program: the series it promises from the first
// scrape, labels that stay bounded whatever paths clients ask for, the
// format as promtool and a Prometheus server read it, and the switch that
// turns it off.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/uuid.h"
#include "scrape.h"
#include "support/support.h"

// posix_spawn takes an environment array, and environ passes the test's own environment to the
// child.
extern char** environ;

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// A program on PATH, or empty.
std::string onPath(const std::string& name) {
  // If PATH is unset, the search falls back to "/usr/bin:/bin".
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets the last entry, which has no colon after it, be tried. With "a:b", start goes 0,
  // then 2, then 4, which ends the loop after "b/name".
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A child process with arguments, its output in a file; killed when it goes.
class Child {
 public:
  // Stdout goes to the truncated log file and stderr is duplicated onto it, so both streams share
  // one file. posix_spawn does not search PATH, so argv[0] must be a full path, such as the one
  // onPath returns. If spawning fails, pid_ stays -1 and started() is false.
  Child(const std::vector<std::string>& argv, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGKILL then waitpid reaps the child, so no process outlives the object; a failed spawn skips
  // both.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The series that every scrape has from the first one on, and the value
// they have before anything happened (nullopt: present, any value).
struct Expected {
  std::string series;
  std::optional<double> value;
};

// The strings are matched as text against the keys samples() returns, so label order and quoting
// must match the exposition exactly. Each of the three route/method pairs gets all four status
// classes, and each of the three payment providers gets four outcomes.
std::vector<Expected> listedSeries() {
  std::vector<Expected> out;
  for (const char* cls : {"2xx", "3xx", "4xx", "5xx"}) {
    out.push_back({std::string(R"(kestrova_http_requests_total{route="/api/v1/orders/{id}",method="GET",status=")") + cls + "\"}", 0});
    out.push_back({std::string(R"(kestrova_http_requests_total{route="/api/v1/companies",method="POST",status=")") + cls + "\"}", 0});
    out.push_back({std::string(R"(kestrova_http_requests_total{route="unmatched",method="GET",status=")") + cls + "\"}", 0});
  }
  out.push_back({R"(kestrova_http_request_duration_seconds_count{route="/api/v1/orders/{id}"})", 0});
  out.push_back({R"(kestrova_http_request_duration_seconds_bucket{route="/api/v1/orders/{id}",le="+Inf"})", 0});
  out.push_back({R"(kestrova_http_request_duration_seconds_count{route="unmatched"})", 0});
  out.push_back({"kestrova_http_requests_in_flight", std::nullopt});  // the scrape itself
  out.push_back({"kestrova_http_open_connections", std::nullopt});
  out.push_back({R"(kestrova_db_connections{state="in_use"})", std::nullopt});
  out.push_back({R"(kestrova_db_connections{state="idle"})", std::nullopt});
  out.push_back({"kestrova_db_connection_waits_total", 0});
  out.push_back({"kestrova_db_connection_wait_seconds_count", 0});
  out.push_back({R"(kestrova_db_statement_cache_total{result="hit"})", std::nullopt});
  out.push_back({R"(kestrova_db_statement_cache_total{result="miss"})", std::nullopt});
  for (const char* outcome : {"written", "failed", "dropped"})
    out.push_back({std::string(R"(kestrova_announcements_total{outcome=")") + outcome + "\"}", 0});
  out.push_back({"kestrova_announcement_queue_depth", 0});
  out.push_back({"kestrova_login_throttled_total", 0});
  for (const char* provider : {"mercadopago", "stripe", "asaas"})
    for (const char* outcome : {"settled", "refused", "duplicate", "failed"})
      out.push_back({std::string(R"(kestrova_payment_notifications_total{provider=")") + provider +
                         "\",outcome=\"" + outcome + "\"}",
                     0});
  out.push_back({"kestrova_process_resident_memory_bytes", std::nullopt});
  return out;
}

// Both programs: every listed series is there, at zero, on the very first
// request the program serves.
TEST(MetricsFirstScrape, EveryListedSeriesIsPresentAtZero) {
  // Each program gets a fresh process and database, so the scrape below is the first request it
  // serves and no traffic has touched the counters yet.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "api-legacy" : "api");
    ApiOptions options;
    options.binary = legacy ? legacyApiBinary() : defaultApiBinary();
    options.env = {{"DATABASE_URL", PgCluster::instance().createDatabase("first_scrape", !legacy)},
                   {"JWT_SECRET", "test-secret"}};
    auto api = ApiProcess::startReady(options);
    HttpClient http(api->baseUrl());
    const HttpResponse r = http.get("/metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const auto got = samples(r.body);
    for (const Expected& e : listedSeries()) {
      auto it = got.find(e.series);
      if (it == got.end()) {
        ADD_FAILURE() << "missing " << e.series;
        continue;
      }
      if (e.value) {
        EXPECT_EQ(it->second, *e.value) << e.series;
      }
    }
    // Resident memory must exceed 1 << 20, which is 1048576 bytes. Open connections must be at
    // least 1, because the scrape's own connection counts.
    EXPECT_GT(got.at("kestrova_process_resident_memory_bytes"), 1 << 20);
    EXPECT_GE(got.at("kestrova_http_open_connections"), 1);
  }
}

class MetricsApi : public ApiFixture {
 protected:
  std::map<std::string, double> scrape() {
    const HttpResponse r = http.get("/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    return samples(r.body);
  }
  // -1 marks a missing series. A difference taken against it then misses the expected count and
  // fails the test rather than throwing.
  static double value(const std::map<std::string, double>& s, const std::string& series) {
    auto it = s.find(series);
    return it == s.end() ? -1 : it->second;
  }
};

// Ten thousand distinct ids reach one route: they add to its series and make
// no new one; paths of no route all count under one label value.
TEST_F(MetricsApi, LabelsStayBoundedWhateverThePaths) {
  const auto before = scrape();
  const std::string productMiss = R"(kestrova_http_requests_total{route="/api/v1/products/{id}",method="GET",status="4xx"})";
  const std::string unmatchedGet = R"(kestrova_http_requests_total{route="unmatched",method="GET",status="4xx"})";
  const std::string unmatchedOther = R"(kestrova_http_requests_total{route="unmatched",method="other",status="4xx"})";
  constexpr int kIds = 10000;
  for (int i = 0; i < kIds; ++i) {
    const HttpResponse r = http.get("/api/v1/products/" + Uuid::v7().str());
    ASSERT_EQ(r.status, 404) << r.body;
  }
  constexpr int kUnknown = 200;
  for (int i = 0; i < kUnknown; ++i) {
    const std::string id = Uuid::v7().str();
    ASSERT_EQ(http.get("/no/such/" + id).status, 404);
    ASSERT_EQ(http.request("BREW" + std::to_string(i % 7), "/api/v1/products/" + id).status, 405);
  }
  const auto after = scrape();
  std::vector<std::string> added;
  for (const auto& [series, v] : after)
    if (!before.count(series)) added.push_back(series);
  // gtest builds the failure message only when the check fails, so front() is reached only when
  // added is non-empty.
  EXPECT_TRUE(added.empty()) << "new series, first: " << added.front();
  // Equal sizes also catch a series that vanished between the two scrapes.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(value(after, productMiss) - value(before, productMiss), kIds);
  EXPECT_EQ(value(after, unmatchedGet) - value(before, unmatchedGet), kUnknown);
  EXPECT_EQ(value(after, unmatchedOther) - value(before, unmatchedOther), kUnknown);
  const std::string durations = R"(kestrova_http_request_duration_seconds_count{route="/api/v1/products/{id}"})";
  EXPECT_EQ(value(after, durations) - value(before, durations), kIds);
  // The repeated product lookups must raise the statement cache's hit count.
  EXPECT_GT(value(after, R"(kestrova_db_statement_cache_total{result="hit"})"),
            value(before, R"(kestrova_db_statement_cache_total{result="hit"})"));
}

// Each login refused by the failed-login limit counts once; a login merely
// failing does not.
TEST_F(MetricsApi, ThrottledLoginsAreCounted) {
  const double before = value(scrape(), "kestrova_login_throttled_total");
  int throttled = 0;
  // All 14 logins use the same wrong password for one email. Each answer must be 401 or 429, and
  // only the 429s are expected to move the counter.
  for (int i = 0; i < 14; ++i) {
    const HttpResponse r =
        http.postJson("/api/v1/auth/login", R"({"email":"throttled@example.com","password":"wrong"})");
    ASSERT_TRUE(r.status == 401 || r.status == 429) << r.status << " " << r.body;
    throttled += r.status == 429;
  }
  EXPECT_GT(throttled, 0);
  EXPECT_EQ(value(scrape(), "kestrova_login_throttled_total") - before, throttled);
}

// The exposition passes promtool's checks, after traffic of every status class.
TEST_F(MetricsApi, ExpositionPassesPromtool) {
  const std::string promtool = onPath("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian package prometheus): not checked";
  // The requests leave 2xx, 3xx (the trailing-slash redirect) and 4xx samples in the exposition
  // before it is checked.
  http.get("/health");
  http.get("/api/v1/companies");
  http.get("/api/v1/products/" + Uuid::v7().str());
  http.get("/api/v1/companies/");  // a redirect
  http.postJson("/api/v1/auth/login", R"({"email":"nobody@example.com","password":"x"})");
  const HttpResponse r = http.get("/metrics");
  ASSERT_EQ(r.status, 200);
  const std::string dir = makeTempDir("kestrova-promtool");
  writeFile(dir + "/metrics.txt", r.body);
  // The shell feeds the file on stdin and captures promtool's output, which is shown if the exit
  // status is not 0.
  const std::string command = promtool + " check metrics < " + dir + "/metrics.txt > " + dir + "/out.txt 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << readFile(dir + "/out.txt");
  removeTree(dir);
}

// Neither /metrics nor /ready is an API route: no request log line.
TEST_F(MetricsApi, ScrapesAndProbesAreNotLogged) {
  // from limits the search to lines written after this point. Waiting for the later companies line
  // means the earlier /metrics and /ready requests would already have been logged if they were
  // logged at all.
  const size_t from = api().logSize();
  ASSERT_EQ(http.get("/metrics").status, 200);
  ASSERT_EQ(http.get("/ready").status, 200);
  ASSERT_EQ(http.get("/api/v1/companies").status, 200);
  ASSERT_TRUE(api().waitForLog("/api/v1/companies", 10s, from)) << api().log();
  const std::string log = api().log().substr(from);
  EXPECT_EQ(log.find("/metrics"), std::string::npos) << log;
  EXPECT_EQ(log.find("/ready"), std::string::npos) << log;
}

// A counter read back through a real Prometheus server scraping the api.
TEST_F(MetricsApi, PrometheusScrapesTheCounters) {
  const std::string prometheus = onPath("prometheus");
  if (prometheus.empty()) GTEST_SKIP() << "prometheus is not installed (Debian package prometheus): not checked";
  constexpr int kRequests = 7;
  // Seven order reads without a token each get 401, so they add to the GET 4xx series of
  // /api/v1/orders/{id}.
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(http.get("/api/v1/orders/" + Uuid::v7().str()).status, 401);

  const std::string dir = makeTempDir("kestrova-prometheus");
  const int port = freePort();
  // The server scrapes the api's port every second, using Prometheus's default /metrics path.
  writeFile(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kestrova\n"
                                     "    static_configs:\n      - targets: ['127.0.0.1:" +
                                         std::to_string(api().port()) + "']\n");
  {
    // The block scope kills the server before removeTree deletes its data directory.
    Child server({prometheus, "--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
                  "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                 dir + "/prometheus.log");
    ASSERT_TRUE(server.started());
    HttpClient client("http://127.0.0.1:" + std::to_string(port));
    client.setTimeout(5s);
    // This is the URL-encoded PromQL selector of the same 4xx series counted above.
    const std::string query =
        "/api/v1/query?query=kestrova_http_requests_total%7Broute%3D%22%2Fapi%2Fv1%2Forders%2F%7Bid%7D%22%2C"
        "method%3D%22GET%22%2Cstatus%3D%224xx%22%7D";
    std::string seen;
    // Prometheus starts, scrapes once a second; the deadline only detects a hang.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        const HttpResponse r = client.get(query);
        if (r.status == 200) {
          // The query API returns data.result as an array of samples. It stays empty until the
          // first scrape is stored, and each sample's value is [timestamp, "value"], so index 1 is
          // compared as the string "7".
          const auto result = boost::json::parse(r.body).at("data").at("result").as_array();
          if (!result.empty()) {
            seen = std::string(result.at(0).at("value").as_array().at(1).as_string());
            break;
          }
        }
      } catch (const std::exception&) {
        // not listening yet
      }
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(seen, std::to_string(kRequests)) << readFile(dir + "/prometheus.log");
  }
  removeTree(dir);
}

// METRICS_ENABLED=0 or false: /metrics answers as an unknown path does, in
// both programs, and the probe still works.
TEST(MetricsSwitchedOff, MetricsAnswerAsAnUnknownPath) {
  const struct {
    bool legacy;
    const char* value;
  } cases[] = {{false, "0"}, {false, "false"}, {true, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.legacy ? "api-legacy" : "api") + " METRICS_ENABLED=" + c.value);
    ApiOptions options;
    options.binary = c.legacy ? legacyApiBinary() : defaultApiBinary();
    options.env = {{"DATABASE_URL", PgCluster::instance().createDatabase("metrics_off", !c.legacy)},
                   {"JWT_SECRET", "test-secret"},
                   {"METRICS_ENABLED", c.value}};
    auto api = ApiProcess::startReady(options);
    HttpClient http(api->baseUrl());
    const HttpResponse metrics = http.get("/metrics");
    const HttpResponse unknown = http.get("/no-such-path");
    EXPECT_EQ(metrics.status, 404);
    // Equal body, header count and Content-Type make /metrics indistinguishable from any unknown
    // path.
    EXPECT_EQ(metrics.body, unknown.body);
    EXPECT_EQ(metrics.headers.size(), unknown.headers.size());
    EXPECT_EQ(metrics.header("Content-Type"), unknown.header("Content-Type"));
    const HttpResponse ready = http.get("/ready");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, R"({"status":"ready"})");
  }
}

}  // namespace
}  // namespace kestrova::testing
