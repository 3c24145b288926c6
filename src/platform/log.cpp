#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

namespace kestrova::log {

namespace {

// The length of "YYYY/MM/DD HH:MM:SS".
constexpr std::size_t kStampSize = 19;

// Appends stamp() to out.
void appendStamp(std::string& out) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t clean = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out.append(text.substr(clean, i - clean));
    clean = i + 1;
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\x");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(clean));
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string stamp() {
  std::string out;
  appendStamp(out);
  return out;
}

namespace {

// The entries of a thread under a Holding.
struct Held {
  std::string entries;
  std::function<void()> schedule;
};
thread_local Held* tHeld = nullptr;

constexpr std::size_t kMaxHeld = 64 * 1024;

void appendEntry(std::string& out, std::string_view line) {
  appendStamp(out);
  out.push_back(' ');
  out.append(line);
  out.push_back('\n');
}

// Whole entries to stderr, never interleaved with another thread's.
void writeAll(std::string_view out) {
  const char* p = out.data();
  std::size_t left = out.size();
  // One write(2) normally carries them all; loop only on a short write.
  // The lock keeps the pieces of a short write (a long entry on a pipe)
  // together, so concurrent entries never interleave.
  static std::mutex writing;
  std::lock_guard lock(writing);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void println(std::string_view line) {
  if (Held* held = tHeld) {
    const bool first = held->entries.empty();
    appendEntry(held->entries, line);
    if (held->entries.size() >= kMaxHeld) return flushHeld();
    if (first) held->schedule();
    return;
  }
  // The entry is built in one buffer sized for it up front.
  std::string out;
  out.reserve(kStampSize + 1 + line.size() + 1);
  appendEntry(out, line);
  writeAll(out);
}

void flushHeld() {
  Held* held = tHeld;
  if (held == nullptr || held->entries.empty()) return;
  writeAll(held->entries);
  held->entries.clear();
}

Holding::Holding(std::function<void()> schedule) : outermost_(tHeld == nullptr) {
  if (outermost_) tHeld = new Held{{}, std::move(schedule)};
}

Holding::~Holding() {
  if (!outermost_) return;
  flushHeld();
  delete std::exchange(tHeld, nullptr);
}

void fatal(std::string_view line) {
  flushHeld();
  tHeld = nullptr;  // written now: nothing runs after exit
  println(line);
  std::exit(1);
}

}  // namespace kestrova::log
