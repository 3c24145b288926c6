/*
 * Wraps OpenSSL for HMAC, SHA-256, random bytes and timing-independent comparison, and implements
 * base64 (standard and URL-safe alphabets), strict URL-safe decoding and lower-case hex by hand.
 * The three HMAC functions share one helper that differs only in the digest, and both encoders
 * share one routine that differs only in alphabet and padding. Every result is raw bytes held in a
 * std::string.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

namespace kestrova::crypto {
namespace {

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC() with a zero-length key needs a non-null pointer.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  const unsigned char* d =
      data.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.data());
  // On failure an empty string is returned, so callers see an empty digest rather than an error.
  if (HMAC(md, k, static_cast<int>(key.size()), d, data.size(), out, &len) == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::string_view raw, const char* alphabet, bool pad) {
  std::string out;
  // Four output characters per started group of three bytes, e.g. 5 bytes reserve (7 / 3) * 4 = 8.
  out.reserve((raw.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t i = 0;
  // Each full group of three bytes forms 24 bits, written as four 6-bit alphabet indices.
  for (; i + 3 <= raw.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = raw.size() - i;
  // One leftover byte gives two characters and two give three; e.g. "M" encodes to "TQ", or "TQ=="
  // with padding.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

int urlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(EVP_sha256(), key, data);
}
std::string hmacSha384(std::string_view key, std::string_view data) {
  return hmac(EVP_sha384(), key, data);
}
std::string hmacSha512(std::string_view key, std::string_view data) {
  return hmac(EVP_sha512(), key, data);
}

std::string sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string base64UrlEncode(std::string_view raw) { return encode(raw, kUrlAlphabet, false); }
std::string base64StdEncode(std::string_view raw) { return encode(raw, kStdAlphabet, true); }

std::optional<std::string> base64UrlDecode(std::string_view text) {
  // A single leftover character can't carry a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = urlValue(c);
    if (v < 0) return std::nullopt;
    // Only the low `bits` bits of acc are still unread, so higher bits shifted out of the 32-bit
    // word lose nothing.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, so that every byte string has one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; differing lengths return at once.
  if (a.size() != b.size()) return false;
  // Two empty views are equal without passing their pointers, which may be null for an empty view,
  // to CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int length, so a request larger than INT_MAX is filled in chunks.
    std::size_t chunk = std::min<std::size_t>(n - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1)
      return Error("random: RAND_bytes failed");
    done += chunk;
  }
  return out;
}

std::string hex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(raw.size() * 2);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto b = static_cast<unsigned char>(raw[i]);
    // High nibble first, e.g. byte 0xAB gives "ab".
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

}  // namespace kestrova::crypto
