#pragma once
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

// println, then exit(1).
[[noreturn]] void fatal(std::string_view line);

}  // namespace kestrova::log
