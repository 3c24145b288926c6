#pragma once
// Reading a Prometheus text exposition in tests.
#include <map>
#include <string>

namespace kestrova::testing {

// Every sample of an exposition: the series as written (name and labels,
// e.g. `kestrova_x_total{route="/a"}`) to its value. Throws on a line that is
// no sample.
std::map<std::string, double> samples(const std::string& exposition);

}  // namespace kestrova::testing
