/*
 * POSIX helpers for the test support classes: temporary directories, whole-file reads and writes,
 * port probing, a listener that never answers, and running a child program with its combined
 * output captured. The functions are independent of each other apart from makeTempDir reading
 * TMPDIR through envOr.
 */
#include "support/util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrova::testing {

namespace fs = std::filesystem;

std::string makeTempDir(std::string_view prefix) {
  std::string base = envOr("TMPDIR", "/tmp");
  std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable NUL-terminated buffer rather than
  // the string's const data.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  return buf.data();
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes any failure, a missing path included, pass silently instead of
  // throwing.
  fs::remove_all(path, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Nothing checks that the file opened, so a missing file yields an empty string instead of an
  // exception.
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose; the socket is closed before returning, so another process may
  // take the port before the caller binds it.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(err));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool portAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A blocking connect succeeds only when a listener completed the handshake; the socket is closed
  // right away.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

SilentServer::SilentServer() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The socket listens but never accepts, so the kernel completes connections and queues them up
  // to the backlog of 64.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(err));
  }
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { close(fd_); }

bool SilentServer::waitForClient(std::chrono::milliseconds timeout) {
  // A completed connection waiting in the backlog makes the socket readable.
  pollfd pfd{fd_, POLLIN, 0};
  // poll returns 0 on timeout and -1 on error, and both give false.
  return poll(&pfd, 1, static_cast<int>(timeout.count())) > 0;
}

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

int decodeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A killed child maps to 128 + signal, so SIGKILL (9) gives 137; a stopped or otherwise reported
  // status gives -1.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty()) throw std::invalid_argument("runCommand: empty argv");
  std::vector<char*> args;
  // execvp wants a nullptr-terminated char* array; the pointers stay valid because argv outlives
  // the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipeFds[2];
  // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on stdout and stderr
  // lack the flag and survive it.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // stdout and stderr share one pipe, so the captured output keeps the order of the child's
    // writes.
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    // stdin comes from /dev/null, so a child that reads input sees end of file instead of waiting.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // Exit 126 marks a failed chdir and 127 a program that could not be executed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file.
  close(pipeFds[1]);
  CommandResult result;
  char buf[4096];
  // Reads until every writer has closed the pipe, retrying on EINTR; any other read error stops
  // reading.
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int ws = 0;
  // waitpid is retried on EINTR so the child is always reaped.
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  result.status = decodeWaitStatus(ws);
  return result;
}

}  // namespace kestrova::testing
