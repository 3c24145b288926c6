/*
 * Owns the one cluster deployment the tests share, created on the first call to instance() and
 * kept in a function-local static. The constructor runs scripts/cluster.sh start in a new
 * temporary folder, takes the load balancer's URL from the script's last output line and loads
 * cluster.env into a settings map. Later queries read that map or files the script left in the
 * folder: pid files, logs and HAProxy's stats socket. shutdown() may print the logs, then destroys
 * the object, whose destructor runs stop and deletes the folder.
 */
#include "cluster/deployment.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cerrno>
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

// The first port the script tries: above the kernel's range of ephemeral
// ports, which every outgoing connection and every "any free port" server
// of the machine draws from (so a port found free there may be taken
// before it is bound), in a band of its own for each KESTROVA_TEST_PG_PORT,
// so that the suites of several work trees keep apart.
std::string firstPort() {
  int low = 32768, high = 60999;
  std::istringstream(readFile("/proc/sys/net/ipv4/ip_local_port_range")) >> low >> high;
  int band = 0;
  try {
    // A value that is not a number leaves band at 0.
    band = std::stoi(envOr("KESTROVA_TEST_PG_PORT", "0")) % 100;
  } catch (const std::exception&) {
  }
  // Each band is 20 ports wide. For example, with the range 32768–60999 and
  // KESTROVA_TEST_PG_PORT=5433, band is 33 and first is 61000 + 660 = 61660. When the band would
  // pass 65535, it falls back to high + 1.
  const int first = high + 1 + band * 20;
  return std::to_string(first + 20 <= 65535 ? first : high + 1);
}

}  // namespace

Deployment& Deployment::instance() {
  auto& d = current();
  // If the constructor throws, d stays empty, so a later call tries to start the deployment again.
  if (!d) d.reset(new Deployment());
  return *d;
}

void Deployment::shutdown(bool showLogs) {
  auto& d = current();
  // Nothing was started, so there is nothing to stop or show.
  if (!d) return;
  if (showLogs) {
    std::vector<std::string> names = {"pgbouncer", "haproxy"};
    for (int i = 1; i <= kInstances; ++i) names.push_back("api-" + std::to_string(i));
    for (const auto& name : names) {
      std::cerr << "---- " << name << ".log ----\n" << readFile(d->stateDir_ + "/" + name + ".log");
    }
    std::cerr << "---- end of the deployment's logs ----\n";
  }
  // Destroying the object runs the stop script and removes the state folder.
  d.reset();
}

Deployment::Deployment() {
  stateDir_ = makeTempDir("kestrova-cluster");
  // PostgreSQL runs as the postgres user when the tests run as root.
  chmod(stateDir_.c_str(), 0755);
  CommandResult started = script({"start", std::to_string(kInstances)});
  // No object exists yet whose destructor would clean up, so stop whatever came up and remove the
  // folder here before throwing.
  if (started.status != 0) {
    const std::string output = started.output;
    script({"stop"});
    removeTree(stateDir_);
    throw std::runtime_error("scripts/cluster.sh start failed:\n" + output);
  }
  // The last line is the load balancer's URL.
  std::string out = started.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // If the output has no newline, rfind gives npos, npos + 1 wraps to 0 and the whole output is
  // taken.
  lbUrl_ = out.substr(out.rfind('\n') + 1);

  std::istringstream env(readFile(stateDir_ + "/cluster.env"));
  for (std::string line; std::getline(env, line);) {
    const auto eq = line.find('=');
    // Lines without '=' are skipped. A repeated key keeps its last value.
    if (eq != std::string::npos) settings_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Checks the URL parsed from stdout against the one the script wrote to cluster.env.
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

namespace {

// One command to HAProxy's stats socket; its whole answer.
std::string askHaproxy(const std::string& socketPath, const std::string& command) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + socketPath);
  // The size check above ensures the terminating NUL, copied by size + 1, fits in sun_path.
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("connect " + socketPath + ": " + why);
  }
  const std::string line = command + "\n";
  std::string answer;
  // Reads until HAProxy closes the connection. A short write gives an empty answer, which
  // instanceStat reports as no statistics.
  if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // For example, "a,,b" gives "a", "", "b". The last field is always pushed, so an empty line
  // yields one empty string.
  for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    out.push_back(line.substr(start, comma - start));
  }
  out.push_back(line.substr(start));
  return out;
}

}  // namespace

std::string Deployment::instanceStat(int i, const std::string& field) const {
  std::istringstream csv(askHaproxy(stateDir_ + "/haproxy.sock", "show stat"));
  std::string line;
  // The CSV header starts with "# ", and the column names follow it.
  if (!std::getline(csv, line) || line.rfind("# ", 0) != 0) throw std::runtime_error("no statistics from HAProxy");
  const std::vector<std::string> names = splitCsv(line.substr(2));
  // An unknown field gives column == names.size(). No row is then longer than that, so the loop
  // finds nothing and the method throws below.
  const auto column = std::find(names.begin(), names.end(), field) - names.begin();
  const std::string server = "api" + std::to_string(i);
  while (std::getline(csv, line)) {
    const std::vector<std::string> values = splitCsv(line);
    // Matches only rows of the backend "api" whose server column is "api<i>", e.g. "api2".
    if (values.size() > static_cast<std::size_t>(column) && values[0] == "api" && values[1] == server) {
      return values[static_cast<std::size_t>(column)];
    }
  }
  throw std::runtime_error("HAProxy has no " + field + " for " + server);
}

CommandResult Deployment::script(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {
      "env",
      "KESTROVA_CLUSTER_DIR=" + stateDir_,
      "KESTROVA_CLUSTER_PG_MODE=test",
      "KESTROVA_CLUSTER_PORT=" + firstPort(),
      "KESTROVA_API_BINARY=" + defaultApiBinary(),
      std::string("JWT_SECRET=") + ApiFixture::kJwtSecret,
      std::string("ASAAS_WEBHOOK_TOKEN=") + kAsaasToken,
      sourceDir() + "/scripts/cluster.sh",
  };
  // The caller's arguments follow the script path, e.g. "start-api" "2".
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, sourceDir());
}

}  // namespace kestrova::testing
