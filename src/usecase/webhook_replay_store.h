#pragma once
// The record of accepted payment-notification request ids, shared by every
// instance of the api, with which replayed notifications are refused.
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"

namespace kestrova::usecase {

class WebhookReplayStore {
 public:
  virtual ~WebhookReplayStore() = default;

  // Records requestId as accepted until expiresAt. False when it is already
  // recorded with a later expiry (a replay). Records that expired before
  // now are dropped on the way.
  virtual Result<bool> ClaimRequestID(const Context&, const std::string& requestId, const Timestamp& expiresAt,
                                      const Timestamp& now) = 0;
  // Forgets a claim whose notification could not be settled, so that the
  // provider's retry is accepted.
  virtual Status ReleaseRequestID(const Context&, const std::string& requestId) = 0;
};

}  // namespace kestrova::usecase
