#pragma once
// The record of accepted payment notifications, shared by every instance of
// the api: the Mercado Pago request ids, each bound to the body it first
// came with, and the Stripe and Asaas event ids, so that a notification is
// settled once however often it is delivered.
#include <chrono>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"

namespace kestrova::usecase {

// How long an event id is kept after it was first recorded; a delivery of
// the same event after that acts again.
inline constexpr std::chrono::seconds kWebhookEventRetention{30 * 24 * 60 * 60};
// An event claimed longer ago than this and neither settled nor released
// (its process stopped half-way) may be claimed by the next delivery.
inline constexpr std::chrono::seconds kWebhookEventClaimLease{5 * 60};

// What a claim of a Mercado Pago request id found.
enum class RequestClaim {
  Claimed,      // new, expired, or released and offered again with the same body
  InUse,        // live and claimed: a replay
  OtherBody,    // live and released, offered with another body than its first
};

class WebhookReplayStore {
 public:
  virtual ~WebhookReplayStore() = default;

  // Claims requestId until expiresAt for the body whose digest is
  // bodyDigest. A released id stays bound to the digest it was first
  // claimed with until it expires. Records that expired before now are
  // dropped on the way.
  virtual Result<RequestClaim> ClaimRequestID(const Context&, const std::string& requestId,
                                              const std::string& bodyDigest, const Timestamp& expiresAt,
                                              const Timestamp& now) = 0;
  // Gives back a claim whose notification could not be settled, so that the
  // provider's retry (with the same body) is accepted.
  virtual Status ReleaseRequestID(const Context&, const std::string& requestId) = 0;

  // Claims a provider's event for settlement at now. False when the event
  // was settled, or is being settled under a claim younger than
  // kWebhookEventClaimLease. Events recorded more than
  // kWebhookEventRetention before now are dropped on the way.
  virtual Result<bool> ClaimEvent(const Context&, const std::string& provider, const std::string& eventId,
                                  const Timestamp& now) = 0;
  // Marks a claimed event as settled: no later delivery claims it again.
  virtual Status SettleEvent(const Context&, const std::string& provider, const std::string& eventId) = 0;
  // Forgets a claim whose settlement failed, so that the provider's retry is accepted.
  virtual Status ReleaseEvent(const Context&, const std::string& provider, const std::string& eventId) = 0;
};

}  // namespace kestrova::usecase
