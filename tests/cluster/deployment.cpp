#include "cluster/deployment.h"

#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/api_fixture.h"
#include "support/api_process.h"
#include "support/pg_cluster.h"

namespace kestrova::testing {

namespace {

std::unique_ptr<Deployment>& current() {
  static std::unique_ptr<Deployment> d;
  return d;
}

// The first port the script tries: next to the test cluster's when one is
// named, so that parallel runs of several work trees keep apart.
std::string firstPort() {
  const std::string pg = envOr("KESTROVA_TEST_PG_PORT", "");
  if (!pg.empty()) {
    try {
      return std::to_string(std::stoi(pg) + 1);
    } catch (const std::exception&) {
    }
  }
  return "56480";
}

}  // namespace

Deployment& Deployment::instance() {
  auto& d = current();
  if (!d) d.reset(new Deployment());
  return *d;
}

void Deployment::shutdown(bool showLogs) {
  auto& d = current();
  if (!d) return;
  if (showLogs) {
    for (const std::string name : {"pgbouncer", "haproxy", "api-1", "api-2", "api-3"}) {
      std::cerr << "---- " << name << ".log ----\n" << readFile(d->stateDir_ + "/" + name + ".log");
    }
    std::cerr << "---- end of the deployment's logs ----\n";
  }
  d.reset();
}

Deployment::Deployment() {
  stateDir_ = makeTempDir("kestrova-cluster");
  // PostgreSQL runs as the postgres user when the tests run as root.
  chmod(stateDir_.c_str(), 0755);
  CommandResult started = script({"start", std::to_string(kInstances)});
  if (started.status != 0) {
    const std::string output = started.output;
    script({"stop"});
    removeTree(stateDir_);
    throw std::runtime_error("scripts/cluster.sh start failed:\n" + output);
  }
  // The last line is the load balancer's URL.
  std::string out = started.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  lbUrl_ = out.substr(out.rfind('\n') + 1);

  std::istringstream env(readFile(stateDir_ + "/cluster.env"));
  for (std::string line; std::getline(env, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) settings_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (lbUrl_ != setting("LB_URL")) {
    throw std::runtime_error("the last line of scripts/cluster.sh start is not the load balancer's URL:\n" +
                             started.output);
  }
}

Deployment::~Deployment() {
  CommandResult stopped = script({"stop"});
  if (stopped.status != 0) std::cerr << "scripts/cluster.sh stop failed:\n" << stopped.output;
  removeTree(stateDir_);
}

std::string Deployment::setting(const std::string& key) const {
  auto it = settings_.find(key);
  if (it == settings_.end()) throw std::runtime_error("cluster.env has no " + key);
  return it->second;
}

std::string Deployment::instanceUrl(int i) const {
  return "http://127.0.0.1:" + setting("API_PORT_" + std::to_string(i));
}

pid_t Deployment::instancePid(int i) const {
  return static_cast<pid_t>(std::stol(readFile(stateDir_ + "/api-" + std::to_string(i) + ".pid")));
}

CommandResult Deployment::script(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {
      "env",
      "KESTROVA_CLUSTER_DIR=" + stateDir_,
      "KESTROVA_CLUSTER_PG_MODE=test",
      "KESTROVA_CLUSTER_PORT=" + firstPort(),
      "KESTROVA_API_BINARY=" + defaultApiBinary(),
      // The api's health check for the load balancer until it answers /ready.
      "KESTROVA_CLUSTER_CHECK_PATH=/health",
      std::string("JWT_SECRET=") + ApiFixture::kJwtSecret,
      std::string("ASAAS_WEBHOOK_TOKEN=") + kAsaasToken,
      sourceDir() + "/scripts/cluster.sh",
  };
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, sourceDir());
}

}  // namespace kestrova::testing
