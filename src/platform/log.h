#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::log {

// "YYYY/MM/DD HH:MM:SS" in the server's local time zone.
std::string stamp();

// Writes stamp() + " " + line + "\n" to stderr in a single write, so lines
// from concurrent threads never interleave.
void println(std::string_view line);

// Text that a client set (directly or through what it stored), made safe
// for one log line: CR, LF and tab as \r, \n, \t, the other C0 controls
// (NUL included) and DEL as \xHH; every other byte as it stands, so text
// without control characters is unchanged. A client cannot start a line.
void appendEscaped(std::string& out, std::string_view text);
std::string escape(std::string_view text);

// println, then exit(1). What the calling thread holds (Holding) is written
// first.
[[noreturn]] void fatal(std::string_view line);

// While one lives on a thread, that thread's entries are held and written
// together, one write for many: println appends the entry (stamped when
// called) to the thread's held entries, and the first of them asks
// `schedule` to have flushHeld() called on this thread soon (on an event
// loop: once the work it has ready has run, before it waits again). Held
// entries past 64 KiB are written at once; the Holding's end writes what is
// left. For threads that write many entries in a burst (an event loop
// answering many connections in one pass). Inside another Holding on the
// same thread it changes nothing.
class Holding {
 public:
  explicit Holding(std::function<void()> schedule);
  ~Holding();
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  bool outermost_;
};

// Writes the entries the calling thread holds, if any.
void flushHeld();

}  // namespace kestrova::log
