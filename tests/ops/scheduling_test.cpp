// The scheduling policy of the real program's threads: batch unless
// SCHED_BATCH switches it off, in both programs.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace kestrova::testing {
namespace {

// The policy (field 41 of /proc/<pid>/task/<tid>/stat) of every thread of `pid`.
std::vector<int> threadPolicies(pid_t pid) {
  std::vector<int> policies;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string stat = readFile(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;  // the thread ended meanwhile
    std::istringstream fields(stat.substr(close + 2));  // from field 3 on
    std::string field;
    for (int i = 3; i <= 41 && fields >> field; ++i) {
      if (i == 41) policies.push_back(std::stoi(field));
    }
  }
  return policies;
}

TEST(Scheduling, EveryThreadRunsUnderTheBatchPolicyUnlessSwitchedOff) {
  const struct {
    bool legacy;
    const char* value;  // nullptr: unset
    int policy;
  } cases[] = {{false, nullptr, SCHED_BATCH}, {false, "off", SCHED_OTHER}, {false, "on", SCHED_BATCH},
               {true, nullptr, SCHED_BATCH},  {true, "0", SCHED_OTHER}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.legacy ? "api-legacy" : "api") + " SCHED_BATCH=" + (c.value ? c.value : "(unset)"));
    ApiOptions options;
    options.binary = c.legacy ? legacyApiBinary() : defaultApiBinary();
    options.env = {{"DATABASE_URL", PgCluster::instance().createDatabase("scheduling", !c.legacy)},
                   {"JWT_SECRET", "test-secret"}};
    if (c.value) options.env.emplace_back("SCHED_BATCH", c.value);
    auto api = ApiProcess::startReady(options);
    // A request on the workers and one on the loop, so that every kind of
    // thread has started.
    HttpClient http(api->baseUrl());
    EXPECT_EQ(http.get("/ready").status, 200);
    EXPECT_EQ(http.get("/health").status, 200);
    const std::vector<int> policies = threadPolicies(api->pid());
    EXPECT_GT(policies.size(), 3u);
    for (int policy : policies) EXPECT_EQ(policy, c.policy);
  }
}

}  // namespace
}  // namespace kestrova::testing
