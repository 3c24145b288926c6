#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::duration {

// Parses a duration such as "300ms", "-1.5h" or "2h45m" into nanoseconds.
// Units: ns, us, µs, μs, ms, s, m, h. A bare "0" is zero; any other number
// needs a unit. Empty input and values beyond the int64 range are refused.
std::optional<std::int64_t> parse(std::string_view text);

// Formats nanoseconds as "1h2m3.5s", "1.5ms", "0s" and so on.
std::string format(std::int64_t ns);

}  // namespace kestrova::duration
