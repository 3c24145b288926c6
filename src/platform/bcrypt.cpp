/*
 * Hashes and checks passwords in the bcrypt format through the re-entrant crypt_rn and
 * crypt_gensalt_rn calls. hash() checks the password and cost, draws 16 random salt bytes, builds
 * a "$2a$" setting and runs crypt over it. verify() checks the password and the stored hash's
 * shape, then runs crypt again with the stored hash as the setting and compares the two results.
 * Both go through checkPassword and run, so a password that hash() refuses never verifies.
 */
#include "platform/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "platform/crypto.h"

namespace kestrova::bcrypt {
namespace {

constexpr std::size_t kMaxPassword = 72;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;

Status checkPassword(std::string_view password) {
  // Longer passwords are refused rather than cut short, and a NUL byte would end the c_str() that
  // crypt reads.
  if (password.size() > kMaxPassword) return Error("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos)
    return Error("bcrypt: password contains a NUL byte");
  return {};
}

// crypt_rn with a zeroed, heap-allocated work area (struct crypt_data is
// about 32 KiB). setting must not point into the work area.
Result<std::string> run(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // crypt_rn reports failure either as null or as a string starting with '*'; both become an
  // error, so a failure string is never returned as a hash.
  if (out == nullptr || out[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(out);
}

bool wellFormed(std::string_view h) {
  // $2a$NN$ + 53 characters of the bcrypt alphabet.
  if (h.size() != kHashLength || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$')
    return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  // Two decimal digits give the cost, e.g. "$2b$12$" gives 12, while "$2a$03$" is refused by the
  // range check below.
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (std::size_t i = 7; i < h.size(); ++i) {
    char c = h[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::string> hash(std::string_view password, int cost) {
  if (Status st = checkPassword(password); !st.ok()) return st.error();
  if (cost < 4 || cost > 31) return Error("bcrypt: cost out of range");
  auto salt = crypto::randomBytes(kSaltBytes);
  if (!salt) return salt.error();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt->data(),
                       static_cast<int>(salt->size()), setting, sizeof setting) == nullptr)
    return Error("bcrypt: cannot make salt");
  auto out = run(std::string(password), std::string(setting));
  if (!out) return out;
  // A well-formed bcrypt result is exactly 60 characters; any other length is treated as failure.
  if (out->size() != kHashLength) return Error("bcrypt: unexpected hash length");
  return out;
}

bool verify(std::string_view password, std::string_view hash) {
  if (!checkPassword(password).ok()) return false;
  if (!wellFormed(hash)) return false;
  // With the stored hash as the setting, crypt reuses its variant, cost and salt, so the right
  // password reproduces the same 60 characters.
  auto out = run(std::string(password), std::string(hash));
  if (!out) return false;
  return crypto::constantTimeEqual(*out, hash);
}

}  // namespace kestrova::bcrypt
