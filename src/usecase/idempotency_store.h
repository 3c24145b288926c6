#pragma once
// The record of keyed requests (the Idempotency-Key of an ordering request):
// per user and key, the request the key was first used for and the answer
// given to it, kept for kIdempotencyRetention.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

// How long an answer is kept; a key whose record is older acts again.
inline constexpr std::chrono::seconds kIdempotencyRetention{24 * 60 * 60};

// A request carrying a key: whose key, and what the request was.
struct KeyedRequest {
  Uuid UserID;
  std::string Key;
  std::string Target;      // method and target ("POST /api/v1/orders")
  std::string BodyDigest;  // SHA-256 of the body, hexadecimal
};

// An answer as the client received it.
struct KeptAnswer {
  int Status = 0;
  std::string ContentType;  // empty when the answer had none
  std::string Body;
};

// The record found for a key claimed before.
struct KeptRequest {
  std::string Target;
  std::string BodyDigest;
  KeptAnswer Answer;
};

// The claim of a key by the request that carries it. Whatever the request
// stores with Work() becomes durable together with the answer, when Keep
// succeeds, or not at all (in a store that shares the action's database;
// see each implementation). A claim destroyed without Keep is released.
class IdempotencyClaim {
 public:
  virtual ~IdempotencyClaim() = default;
  // The context the request's action must run with.
  virtual const Context& Work() const = 0;
  // Keeps the answer under the key; an error means that neither the answer
  // nor (where the store shares the action's database) the action's writes
  // were kept.
  virtual Status Keep(const KeptAnswer&) = 0;
  // Gives the key up without an answer; a later request with it acts again.
  virtual void Release() = 0;
};

// What claiming a key found: either the claim, or the record of the request
// that claimed it first.
struct KeyClaim {
  std::unique_ptr<IdempotencyClaim> Claim;
  std::optional<KeptRequest> Earlier;
};

class IdempotencyStore {
 public:
  virtual ~IdempotencyStore() = default;
  // Claims the request's key for its user, or finds the record of the
  // request that used it first. A key held by a request still in progress
  // is waited for, up to `wait`; past that the answer is a Conflict error.
  // Records older than kIdempotencyRetention count as absent (their key is
  // claimed anew) and are pruned on the way.
  virtual Result<KeyClaim> ClaimKey(const Context&, const KeyedRequest&, std::chrono::milliseconds wait) = 0;
};

}  // namespace kestrova::usecase
