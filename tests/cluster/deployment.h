#pragma once
// The deployment that scripts/cluster.sh makes (PostgreSQL, PgBouncer in
// transaction mode, api instances with prepared statements off, HAProxy),
// started once for the test program in a folder of its own under /tmp and
// stopped when the program's tests end.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/util.h"

namespace kestrova::testing {

class Deployment {
 public:
  static constexpr int kInstances = 3;
  static constexpr const char* kAsaasToken = "cluster-asaas-token";

  // Starts it on first use; throws std::runtime_error (with the script's
  // output) when it does not come up.
  static Deployment& instance();
  // Stops it when it was started; prints the logs of every piece when `showLogs`.
  static void shutdown(bool showLogs);

  // The load balancer, "http://127.0.0.1:<port>".
  const std::string& lbUrl() const { return lbUrl_; }
  // PostgreSQL itself, not through PgBouncer.
  std::string directDatabaseUrl() const { return setting("DATABASE_LISTEN_URL"); }
  // Instance i (1..kInstances) without the load balancer.
  std::string instanceUrl(int i) const;
  // The pid of instance i as its pid file gives it.
  pid_t instancePid(int i) const;
  // scripts/cluster.sh with these arguments and the suite's environment.
  CommandResult script(const std::vector<std::string>& args) const;
  // A field of HAProxy's "show stat" for one instance ("scur": its
  // requests in progress; "status": "UP", "DOWN", ...), through its stats
  // socket; throws when HAProxy does not answer.
  std::string instanceStat(int i, const std::string& field) const;

  std::string setting(const std::string& key) const;

  // Stops everything and deletes the folder.
  ~Deployment();

 private:
  Deployment();
  Deployment(const Deployment&) = delete;
  Deployment& operator=(const Deployment&) = delete;

  std::string stateDir_;
  std::string lbUrl_;
  std::map<std::string, std::string> settings_;
};

}  // namespace kestrova::testing
