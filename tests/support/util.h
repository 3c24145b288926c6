#pragma once
// Small process, file and socket helpers shared by the test support classes.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// Creates a fresh directory /tmp/<prefix>-XXXXXX (TMPDIR is honoured) and returns its path.
std::string makeTempDir(std::string_view prefix);

// Deletes a file or directory tree; missing paths are fine.
void removeTree(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// A TCP port that was free on all interfaces a moment ago.
int freePort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool portAccepts(int port);

// A port on 127.0.0.1 where connections are completed by the kernel but never
// read nor answered: a server that hangs.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // Waits until a client has connected; false on timeout.
  bool waitForClient(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Value of an environment variable, or `fallback` when unset or empty.
std::string envOr(const char* name, std::string fallback);

// Result of a finished child program.
struct CommandResult {
  int status = -1;     // exit status; 128 + signal number when killed by a signal
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the current environment and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd = "/");

// Turns a waitpid status into an exit status (128 + signal for a killed process).
int decodeWaitStatus(int waitStatus);

}  // namespace kestrova::testing
