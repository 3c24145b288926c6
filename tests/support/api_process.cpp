/*
 * Starts the api binary as a child process in its own process group, with a built environment, a
 * scratch working folder and its output sent to a log file, and then tracks its exit. The
 * constructor forks and execs without waiting; startReady then polls the log and the TCP port
 * until the program is ready. Every later question about its state goes through reap, which sets
 * exited_ and status_ once, so waitExit, stop and the destructor never wait twice for the same
 * pid.
 */
#include "support/api_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/util.h"

#ifndef KESTROVA_API_BINARY
#define KESTROVA_API_BINARY "api"
#endif
#ifndef KESTROVA_LEGACY_BINARY
#define KESTROVA_LEGACY_BINARY "api-legacy"
#endif

namespace kestrova::testing {

std::string defaultApiBinary() { return KESTROVA_API_BINARY; }
std::string legacyApiBinary() { return KESTROVA_LEGACY_BINARY; }

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

// Passes on only PATH, TZ and the sanitizer settings of the test program; PATH falls back to a
// fixed search path when it is unset.
Env baseEnvironment() {
  Env env;
  for (const char* name : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.emplace_back(name, v);
  }
  if (std::getenv("PATH") == nullptr) env.emplace_back("PATH", "/usr/local/bin:/usr/bin:/bin");
  return env;
}

}  // namespace

ApiProcess::ApiProcess(ApiOptions options) {
  scratch_ = makeTempDir("kestrova-api");
  logPath_ = scratch_ + "/output.log";
  workdir_ = options.workdir;
  if (workdir_.empty()) {
    workdir_ = scratch_ + "/cwd";
    std::filesystem::create_directory(workdir_);
  }

  // Final environment: later entries override earlier ones.
  Env merged = baseEnvironment();
  bool hasPort = false;
  for (auto& kv : options.env) {
    if (kv.first == "BACKEND_PORT") hasPort = true;
    merged.push_back(kv);
  }
  if (!hasPort) merged.emplace_back("BACKEND_PORT", std::to_string(freePort()));
  std::vector<std::string> lines;
  for (size_t i = 0; i < merged.size(); ++i) {
    bool overridden = false;
    // An entry is exported only if no later entry has the same name; e.g. PATH from the base
    // followed by PATH from options keeps only the second.
    for (size_t j = i + 1; j < merged.size(); ++j) overridden = overridden || merged[j].first == merged[i].first;
    if (!overridden) lines.push_back(merged[i].first + "=" + merged[i].second);
    if (merged[i].first == "BACKEND_PORT" && !overridden) {
      const std::string& v = merged[i].second;
      int p = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
      // port_ is set only when the whole value is a decimal number, e.g. "8080" gives 8080 but
      // "8080x" gives 0, and then waitForPort never succeeds.
      port_ = (ec == std::errc() && ptr == v.data() + v.size()) ? p : 0;
    }
  }
  std::vector<char*> envp;
  // envp points into lines and argv into binary; fork copies both, so the pointers stay valid in
  // the child until execve.
  for (auto& l : lines) envp.push_back(l.data());
  envp.push_back(nullptr);
  std::string binary = options.binary;
  const rlim_t fileLimit = options.fileLimit;
  char* argv[] = {binary.data(), nullptr};

  // O_APPEND makes standard output and standard error, both duped from this descriptor, write at
  // the end of the same file.
  int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) throw std::runtime_error("cannot create " + logPath_);
  // Taken before fork so the child can tell whether the parent died before the death signal was
  // armed.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(logFd);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Its own process group lets stop and the destructor kill the api together with anything it
    // spawned, through kill(-pid).
    setpgid(0, 0);
    // Die with the test program, whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent already died between fork and prctl, no death signal will ever come, so the
    // child quits with 125.
    if (getppid() != parent) _exit(125);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored dispositions survive execve, so they are reset here so that
    // SIGTERM from stop ends the api.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    // Closes every inherited descriptor from 3 up, so the api holds none of the test program's
    // sockets or files.
    close_range(3, ~0U, 0);
    if (chdir(workdir_.c_str()) != 0) _exit(126);
    // Distinct exit codes show where the child failed: 124 for the file limit, 125 for a dead
    // parent, 126 for chdir, 127 for exec.
    if (fileLimit != 0) {
      const rlimit rl{fileLimit, fileLimit};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(124);
    }
    execve(argv[0], argv, envp.data());
    const char msg[] = "exec of the api binary failed\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    _exit(127);
  }
  // Also set in the parent, so the group exists before any kill(-pid) whichever process runs
  // first.
  setpgid(pid, pid);
  // The parent reads the log through its path, not this descriptor.
  close(logFd);
  pid_ = pid;
}

ApiProcess::~ApiProcess() {
  // Kills the group and the child itself, then blocks in reap so no zombie remains.
  if (pid_ > 0 && !exited_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap(true);
  }
  removeTree(scratch_);
}

std::unique_ptr<ApiProcess> ApiProcess::startReady(ApiOptions options, std::chrono::milliseconds timeout) {
  auto api = std::make_unique<ApiProcess>(std::move(options));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!api->waitForLog("starting ", timeout)) {
    throw std::runtime_error("the api did not log \"starting \" (port " + std::to_string(api->port()) +
                             "); its output:\n" + api->log());
  }
  // The port wait gets what is left of the shared deadline but at least 2000 ms, e.g. a 60 s
  // timeout with 59.5 s spent on the log leaves 2000 ms, not 500.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!api->waitForPort(std::max(left, std::chrono::milliseconds(2000)))) {
    throw std::runtime_error("the api does not accept connections on port " + std::to_string(api->port()) +
                             "; its output:\n" + api->log());
  }
  return api;
}

std::string ApiProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ApiProcess::log() const { return readFile(logPath_); }

size_t ApiProcess::logSize() const {
  std::error_code ec;
  auto n = std::filesystem::file_size(logPath_, ec);
  // A missing or unreadable log counts as 0 bytes.
  return ec ? 0 : static_cast<size_t>(n);
}

bool ApiProcess::waitForLog(std::string_view needle, std::chrono::milliseconds timeout, size_t from) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checking exit before reading the log means output written just before the exit is still
    // searched once.
    bool gone = !running();
    std::string text = log();
    // Searching from `from` lets a caller pass an earlier logSize() to match only output written
    // since.
    if (text.size() > from && text.find(needle, from) != std::string::npos) return true;
    if (gone || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool ApiProcess::waitForPort(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (port_ > 0 && portAccepts(port_)) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool ApiProcess::reap(bool block) {
  if (exited_) return true;
  int ws = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &ws, block ? 0 : WNOHANG);
    // A wait interrupted by a signal is retried.
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_) {
      exited_ = true;
      status_ = decodeWaitStatus(ws);
    } else if (r < 0) {
      // Any other waitpid failure counts as exited, with status_ left at -1.
      exited_ = true;  // not our child any more; nothing to wait for
    }
    // With WNOHANG, r is 0 while the child runs, so reap returns false.
    return exited_;
  }
}

bool ApiProcess::running() { return !reap(false); }

void ApiProcess::signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

int ApiProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ApiProcess::stop(int sig, std::chrono::milliseconds timeout) {
  if (!reap(false)) {
    kill(pid_, sig);
    // When the signal does not end the program in time, the whole group is killed and reaped with
    // a blocking wait.
    if (waitExit(timeout) < 0 && !exited_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  // Also returned unchanged when the program had already exited before stop.
  return status_;
}

}  // namespace kestrova::testing
