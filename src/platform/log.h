#pragma once
#include <string>
#include <string_view>

namespace kestrova::log {

// "YYYY/MM/DD HH:MM:SS" in the server's local time zone.
std::string stamp();

// Writes stamp() + " " + line + "\n" to stderr in a single write, so lines
// from concurrent threads never interleave.
void println(std::string_view line);

// println, then exit(1).
[[noreturn]] void fatal(std::string_view line);

}  // namespace kestrova::log
