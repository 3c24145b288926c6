#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A 16-byte UUID (RFC 9562). The default value is the all-zero UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool isNil() const;
  // Canonical text: 36 lower-case characters, 8-4-4-4-12.
  std::string str() const;

  // Accepts the hyphenated form, 32 hex digits, either of them in braces,
  // and either of them after "urn:uuid:"; hex digits in either case.
  static std::optional<Uuid> parse(std::string_view text);
  // A new time-ordered version-7 UUID (random bits from the OS CSPRNG).
  static Uuid v7();

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

}  // namespace kestrova
