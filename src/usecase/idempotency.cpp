/*
 * Validates Idempotency-Key values and drives a keyed request through the store. The store's claim
 * either returns an earlier request or a fresh claim; an earlier request is compared by target and
 * body and its answer replayed. A fresh claim runs the action with the claim's context, then keeps
 * the answer or, for a 5xx, releases the key.
 */
#include "usecase/idempotency.h"

#include <string>

namespace kestrova::usecase {

namespace {

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when
// the bytes there are not well-formed UTF-8 (overlong forms and surrogates
// included).
std::size_t utf8At(std::string_view s, std::size_t i, char32_t& cp) {
  // Reads byte k of the sequence as unsigned; continuation bytes are read only after the length
  // check below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  // The smallest code point each length may encode; C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the key is refused before its bytes are read.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// C0 controls, DEL and the C1 range 0x80–0x9F.
bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

Status IdempotencyService::CheckKey(std::string_view key) {
  if (key.empty()) return Error("Idempotency-Key must not be empty", ErrorKind::Invalid);
  if (key.size() > kMaxIdempotencyKeyBytes)
    return Error("Idempotency-Key must not be longer than " + std::to_string(kMaxIdempotencyKeyBytes) + " bytes",
                 ErrorKind::Invalid);
  // Walks one sequence at a time: C3 A9 is U+00E9 and passes, while C2 85 decodes to U+0085, a C1
  // control, and is refused.
  for (std::size_t i = 0; i < key.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8At(key, i, cp);
    if (n == 0 || isControl(cp))
      return Error("Idempotency-Key must be UTF-8 text without control characters", ErrorKind::Invalid);
    i += n;
  }
  return {};
}

Result<IdempotencyService::Outcome> IdempotencyService::Run(const Context& ctx, const KeyedRequest& request,
                                                             const Action& action) const {
  if (Status st = CheckKey(request.Key); !st.ok()) return st.error();
  // May block for up to wait_ while another request holds the same user and key.
  auto found = store_->ClaimKey(ctx, request, wait_);
  if (!found) return found.error();
  if (found->Earlier) {
    const KeptRequest& earlier = *found->Earlier;
    if (earlier.Target != request.Target)
      return Error("Idempotency-Key was first used with another method or path", ErrorKind::Mismatch);
    if (earlier.BodyDigest != request.BodyDigest)
      return Error("Idempotency-Key was first used with another request body", ErrorKind::Mismatch);
    // The replay carries the earlier request's kept answer; the action is not run.
    return Outcome{earlier.Answer, true};
  }
  IdempotencyClaim& claim = *found->Claim;
  KeptAnswer answer = action(claim.Work());
  // Answers below 500, 4xx included, are kept, so a refused request is refused again on retry
  // without acting.
  if (answer.Status >= 500) {
    // A failure is not an answer to keep: the retry acts again.
    claim.Release();
    return Outcome{std::move(answer), false};
  }
  // A failing Keep returns the store's error even though the action has already run.
  if (Status st = claim.Keep(answer); !st.ok()) return st.error();
  return Outcome{std::move(answer), false};
}

}  // namespace kestrova::usecase
