#include "usecase/token_revocations.h"


namespace kestrova::usecase {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// floor(a / b) for b > 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
}  // namespace

bool issuedBefore(std::optional<std::int64_t> expiresAt, std::int64_t tokenTTL, const Timestamp& changedAt) {
  if (!expiresAt) return true;
  // exp - ttl < changedAt, compared in whole seconds and nanoseconds so that
  // no far-off exp overflows: issue = exp*1e9 - ttl.
  const std::int64_t ttlSeconds = floorDiv(tokenTTL, kNanosPerSecond);
  const std::int64_t ttlNanos = tokenTTL - ttlSeconds * kNanosPerSecond;  // 0..999'999'999
  // issue = (exp - ttlSeconds - 1) s + (1e9 - ttlNanos) ns, or exp - ttlSeconds s when ttlNanos is 0.
  std::int64_t issueSeconds = *expiresAt - ttlSeconds;
  std::int64_t issueNanos = 0;
  if (ttlNanos != 0) {
    issueSeconds -= 1;
    issueNanos = kNanosPerSecond - ttlNanos;
  }
  return issueSeconds < changedAt.unixSeconds ||
         (issueSeconds == changedAt.unixSeconds && issueNanos < changedAt.nanos);
}

Timestamp firstIssueAfter(const Timestamp& changedAt, std::int64_t tokenTTL) {
  // The smallest whole exp with exp - ttl >= changedAt, then back by ttl.
  const Timestamp earliestExpiry = changedAt.addNanos(tokenTTL);
  const std::int64_t exp = earliestExpiry.unixSeconds + (earliestExpiry.nanos > 0 ? 1 : 0);
  return Timestamp::fromUnix(exp, 0, changedAt.offsetSeconds).addNanos(-tokenTTL);
}

void LocalTokenRevocations::Record(const Uuid& user, const Timestamp& changedAt) {
  table_.record(user, changedAt);
  table_.pruneBefore(Timestamp::nowUTC().addNanos(-tokenTTL_));
}

}  // namespace kestrova::usecase
