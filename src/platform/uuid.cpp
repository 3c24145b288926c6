#include "platform/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include "platform/text.h"

namespace kestrova {
namespace {

// State for ids made within one millisecond: the 12-bit rand_a field is a
// counter, seeded randomly at each new millisecond (top bit clear, leaving
// room to count up). When it runs out, the timestamp moves ahead by one ms.
struct V7State {
  std::mutex mu;
  std::uint64_t lastMs = 0;
  std::uint16_t counter = 0;
};

V7State& v7State() {
  static V7State s;
  return s;
}

void fillRandom(std::uint8_t* p, int n) {
  if (RAND_bytes(p, n) != 1) {
    // The CSPRNG failing is not something to limp on with predictable ids.
    std::abort();
  }
}

}  // namespace

bool Uuid::isNil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

std::string Uuid::str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

namespace {

// The value of each byte as a hex digit, -1 for a byte that is none.
constexpr std::array<std::int8_t, 256> kHexDigit = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(text::hexValue(static_cast<char>(c)));
  return t;
}();

// Reads n bytes written as 2n hex digits at p into out; false when a
// character is not a hex digit. Without a branch per digit: ids are read
// by the hundred from every page of rows.
bool readHexBytes(const char* p, std::uint8_t* out, std::size_t n) {
  int all = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = kHexDigit[static_cast<unsigned char>(p[2 * i])];
    const int lo = kHexDigit[static_cast<unsigned char>(p[2 * i + 1])];
    all |= hi | lo;  // negative once any of them is -1
    out[i] = static_cast<std::uint8_t>((hi << 4 | lo) & 0xFF);
  }
  return all >= 0;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() >= 9 && text::equalFoldAscii(text.substr(0, 9), "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  Uuid u;
  const char* p = text.data();
  std::uint8_t* b = u.bytes.data();
  if (text.size() == 36) {
    // 8-4-4-4-12 digits: bytes 0-3, 4-5, 6-7, 8-9, 10-15.
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return std::nullopt;
    const bool ok = readHexBytes(p, b, 4) & readHexBytes(p + 9, b + 4, 2) & readHexBytes(p + 14, b + 6, 2) &
                    readHexBytes(p + 19, b + 8, 2) & readHexBytes(p + 24, b + 10, 6);
    if (!ok) return std::nullopt;
    return u;
  }
  if (text.size() == 32) {
    if (!readHexBytes(p, b, 16)) return std::nullopt;
    return u;
  }
  return std::nullopt;
}

Uuid Uuid::v7() {
  using namespace std::chrono;
  Uuid u;
  fillRandom(u.bytes.data(), 16);
  auto now = static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());

  std::uint64_t ms;
  std::uint16_t counter;
  {
    V7State& s = v7State();
    std::lock_guard lock(s.mu);
    if (now > s.lastMs) {
      s.lastMs = now;
      // Random start in the lower half of the 12-bit space.
      s.counter = static_cast<std::uint16_t>(((u.bytes[6] << 8) | u.bytes[7]) & 0x07FF);
    } else if (s.counter < 0x0FFF) {
      // Same millisecond (or the clock stepped back): count up.
      ++s.counter;
    } else {
      // Counter exhausted: borrow the next millisecond.
      ++s.lastMs;
      s.counter = static_cast<std::uint16_t>(((u.bytes[6] << 8) | u.bytes[7]) & 0x07FF);
    }
    ms = s.lastMs;
    counter = s.counter;
  }

  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 8) & 0x0F));
  u.bytes[7] = static_cast<std::uint8_t>(counter & 0xFF);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace kestrova
