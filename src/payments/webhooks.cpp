/*
 * Verifies incoming payment-provider webhooks. Mercado Pago and Stripe are checked by an
 * HMAC-SHA256 of a signed string, compared against hex digests from a signature header; Asaas is
 * checked by a shared token. Every refusal is an Unauthorized error whose message begins "webhook
 * verification failed: ". The check functions take the current time as an argument, and
 * ProviderWebhookVerifier binds the configured secrets and a clock and forwards to them.
 */
#include "payments/webhooks.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/text.h"

namespace kestrova::payments {

namespace {

constexpr ErrorKind kRefused = ErrorKind::Unauthorized;

Error refused(std::string_view reason) {
  return Error("webhook verification failed: " + std::string(reason), kRefused);
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "k1=v1,k2=v2,..." with blanks around keys and values allowed.
struct Pair {
  std::string_view key;
  std::string_view value;
};
std::optional<std::vector<Pair>> splitPairs(std::string_view header) {
  std::vector<Pair> out;
  std::size_t start = 0;
  // The <= lets the text after the last comma be handled too. An empty element, such as the one
  // after a trailing comma, has no '=' and fails the whole header.
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view part = text::trimSpace(header.substr(start, comma - start));
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Only the first '=' splits a pair, so a value may contain more. Example: "ts=12, v1=ab" gives
    // {ts, 12} and {v1, ab}.
    out.push_back({text::trimSpace(part.substr(0, eq)), text::trimSpace(part.substr(eq + 1))});
    start = comma + 1;
  }
  return out;
}

// Unix seconds of a timestamp of digits only; 13 digits or more are milliseconds.
std::optional<std::int64_t> unixSeconds(std::string_view ts) {
  if (ts.empty()) return std::nullopt;
  for (char c : ts) {
    // The digit check rejects signs and blanks, so from_chars can then fail only on overflow.
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), v);
  if (ec != std::errc() || ptr != ts.data() + ts.size()) return std::nullopt;
  // Example: "1234567890123" (13 digits) gives 1234567890.
  return ts.size() >= 13 ? v / 1000 : v;
}

bool withinTolerance(std::int64_t ts, std::int64_t now) {
  const std::int64_t diff = ts > now ? ts - now : now - ts;  // both non-negative: no overflow
  return diff <= kWebhookToleranceSeconds;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = text::hexValue(text[2 * i]), lo = text::hexValue(text[2 * i + 1]);
    // A negative hexValue for either digit rejects the whole text.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Whether hexDigest is the hex form of mac; constant time in the digest bytes.
bool digestMatches(const std::string& mac, std::string_view hexDigest) {
  const auto given = unhex(hexDigest);
  return given && crypto::constantTimeEqual(mac, *given);
}

std::int64_t systemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string mercadoPagoDataID(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    // Any non-alphanumeric byte makes the function return the id unchanged. Otherwise the id comes
    // back lower case, so "AB12" becomes "ab12".
    if (!isAlnum(c)) return std::string(id);
    c = text::lowerAscii(c);
  }
  return out;
}

std::string mercadoPagoManifest(std::string_view dataId, std::string_view requestId, std::string_view ts) {
  std::string m;
  // Each part is written only when it is non-empty. Example: "id:ab12;request-id:r1;ts:12;". When
  // all three are empty, the manifest is empty.
  if (!dataId.empty()) m.append("id:").append(dataId).append(";");
  if (!requestId.empty()) m.append("request-id:").append(requestId).append(";");
  if (!ts.empty()) m.append("ts:").append(ts).append(";");
  return m;
}

Result<usecase::VerifiedMercadoPagoNotice> checkMercadoPagoSignature(std::string_view secret,
                                                                     const usecase::MercadoPagoNotice& notice,
                                                                     std::int64_t nowUnix) {
  if (secret.empty()) return refused("not configured");
  if (notice.Signature.empty()) return refused("missing signature");
  const auto pairs = splitPairs(notice.Signature);
  if (!pairs) return refused("malformed signature");
  std::optional<std::string_view> ts, v1;
  for (const auto& p : *pairs) {
    std::optional<std::string_view>* slot = p.key == "ts" ? &ts : p.key == "v1" ? &v1 : nullptr;
    if (!slot) continue;
    // A repeated ts or v1 rejects the header, and other keys are ignored.
    if (*slot) return refused("malformed signature");
    *slot = p.value;
  }
  if (!ts || !v1) return refused("malformed signature");
  const auto seconds = unixSeconds(*ts);
  if (!seconds) return refused("malformed signature");
  // Without a request id a notice could not be told from its replay, and
  // without data.id it would not be bound to a payment.
  if (notice.RequestID.empty()) return refused("missing request id");
  if (notice.DataID.empty()) return refused("missing data.id");

  const std::string dataId = mercadoPagoDataID(notice.DataID);
  // The manifest is signed with the normalised data id and with the timestamp text exactly as
  // received, so a millisecond timestamp is signed in its millisecond form.
  const std::string mac = crypto::hmacSha256(secret, mercadoPagoManifest(dataId, notice.RequestID, *ts));
  if (!digestMatches(mac, *v1)) return refused("signature mismatch");
  // The timestamp is checked only after the signature has matched.
  if (!withinTolerance(*seconds, nowUnix)) return refused("timestamp outside the tolerance");

  usecase::VerifiedMercadoPagoNotice out;
  out.RequestID = notice.RequestID;
  out.DataID = dataId;
  // This is the last moment at which the same timestamp would still pass withinTolerance.
  out.ExpiresAt = *seconds + kWebhookToleranceSeconds;
  return out;
}

Status checkStripeSignature(std::string_view secret, std::string_view header, std::string_view body,
                            std::int64_t nowUnix) {
  if (secret.empty()) return refused("not configured");
  if (header.empty()) return refused("missing signature");
  const auto pairs = splitPairs(header);
  if (!pairs) return refused("malformed signature");
  std::optional<std::string_view> t;
  std::vector<std::string_view> v1;
  for (const auto& p : *pairs) {
    if (p.key == "t") {
      if (t) return refused("malformed signature");
      t = p.value;
    } else if (p.key == "v1") {
      // Every v1 entry is kept, so a header that carries more than one signature matches if any
      // one of them does.
      v1.push_back(p.value);
    }  // other schemes (v0, ...) are not ours to check
  }
  if (!t || v1.empty()) return refused("malformed signature");
  const auto seconds = unixSeconds(*t);
  if (!seconds) return refused("malformed signature");

  std::string payload;
  payload.reserve(t->size() + 1 + body.size());
  // The signed string is the timestamp text, a dot, and then the raw body.
  payload.append(*t).append(".").append(body);
  const std::string mac = crypto::hmacSha256(secret, payload);
  bool matched = false;
  for (std::string_view candidate : v1) matched |= digestMatches(mac, candidate);  // no early exit
  if (!matched) return refused("signature mismatch");
  if (!withinTolerance(*seconds, nowUnix)) return refused("timestamp outside the tolerance");
  return {};
}

Status checkAsaasToken(std::string_view configuredToken, std::string_view token) {
  if (configuredToken.empty()) return refused("not configured");
  if (token.empty()) return refused("missing token");
  // Digests of equal length, so that the comparison tells nothing of the length either.
  if (!crypto::constantTimeEqual(crypto::sha256(token), crypto::sha256(configuredToken))) {
    return refused("invalid token");
  }
  return {};
}

ProviderWebhookVerifier::ProviderWebhookVerifier(WebhookSecrets secrets, Clock now)
    : secrets_(std::move(secrets)), now_(now ? std::move(now) : Clock(systemUnixSeconds)) {}

Result<usecase::VerifiedMercadoPagoNotice> ProviderWebhookVerifier::VerifyMercadoPago(
    const usecase::MercadoPagoNotice& notice) const {
  return checkMercadoPagoSignature(secrets_.MercadoPago, notice, now_());
}

bool ProviderWebhookVerifier::MercadoPagoPaymentMatches(const usecase::VerifiedMercadoPagoNotice& notice,
                                                        std::string_view paymentId) const {
  // The payment id is normalised the same way as DataID, so "AB12" matches a notice for "ab12". An
  // empty id never matches.
  return !paymentId.empty() && mercadoPagoDataID(paymentId) == notice.DataID;
}

Status ProviderWebhookVerifier::VerifyStripe(std::string_view header, std::string_view body) const {
  return checkStripeSignature(secrets_.Stripe, header, body, now_());
}

Status ProviderWebhookVerifier::VerifyAsaas(std::string_view token) const {
  return checkAsaasToken(secrets_.Asaas, token);
}

}  // namespace kestrova::payments
