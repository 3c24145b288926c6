#pragma once
// The real api program, started as a child process for end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// The api program built with the tests.
std::string defaultApiBinary();
// The earlier build, api-legacy, built with the tests.
std::string legacyApiBinary();

struct ApiOptions {
  // Variables on top of a minimal environment (PATH, TZ, sanitizer options of
  // the test process). A later entry for the same name wins; an empty value is
  // exported as empty. Without BACKEND_PORT a free port is chosen.
  Env env;
  // Working directory; empty means a fresh empty folder, so no stray .env is read.
  std::string workdir;
  std::string binary = defaultApiBinary();
  // When not 0, the program's open file limit, soft and hard alike (so it
  // cannot raise it).
  unsigned long fileLimit = 0;
};

class ApiProcess {
 public:
  // Starts the program; does not wait for it to be ready.
  explicit ApiProcess(ApiOptions options = {});
  // Kills the whole process group (SIGKILL) if it still runs and deletes the scratch folder.
  ~ApiProcess();
  ApiProcess(const ApiProcess&) = delete;
  ApiProcess& operator=(const ApiProcess&) = delete;

  // Starts the program and waits until it logged "starting " and its port
  // accepts connections; throws std::runtime_error (with the log) otherwise.
  static std::unique_ptr<ApiProcess> startReady(ApiOptions options,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

  pid_t pid() const { return pid_; }
  // The port from BACKEND_PORT (0 when that is not a number).
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  const std::string& workdir() const { return workdir_; }

  // Everything the program wrote to standard output and standard error so far.
  std::string log() const;
  size_t logSize() const;
  // Waits until the log, from byte offset `from` on, contains `needle`. Returns
  // false on timeout or when the program exited without writing it.
  bool waitForLog(std::string_view needle, std::chrono::milliseconds timeout, size_t from = 0);
  // Waits until the port accepts connections (false on timeout or exit).
  bool waitForPort(std::chrono::milliseconds timeout);

  bool running();
  // Sends `signal` and waits for the exit; after `timeout` the process group is
  // killed. Returns the exit status (128 + signal number when killed by one).
  int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit; returns its status, or -1 when it still runs after `timeout`.
  int waitExit(std::chrono::milliseconds timeout);
  void signal(int signal);

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int port_ = 0;
  bool exited_ = false;
  int status_ = -1;
  std::string scratch_;
  std::string workdir_;
  std::string logPath_;
};

}  // namespace kestrova::testing
