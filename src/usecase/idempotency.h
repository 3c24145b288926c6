#pragma once
// Requests that a retry cannot repeat: the first request with a key is
// carried out and its answer kept; a later one of the same user with the
// same key gets that answer without acting again, provided it is the same
// request (same target, same body); answers of 5xx are not kept.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "usecase/idempotency_store.h"

namespace kestrova::usecase {

// The longest key accepted, in bytes.
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 255;

class IdempotencyService {
 public:
  // `wait`: how long a request waits for another one holding its key.
  explicit IdempotencyService(std::shared_ptr<IdempotencyStore> store,
                              std::chrono::milliseconds wait = std::chrono::seconds(5))
      : store_(std::move(store)), wait_(wait) {}

  // A key is 1 to kMaxIdempotencyKeyBytes bytes of UTF-8 without control
  // characters (C0, DEL, C1); otherwise Invalid.
  static Status CheckKey(std::string_view key);

  // The action carries the request out with the context it is given and
  // returns its answer.
  using Action = std::function<KeptAnswer(const Context&)>;

  struct Outcome {
    KeptAnswer Answer;
    bool Replayed = false;  // the kept answer of an earlier request
  };

  // Runs the action once per user and key and keeps its answer, unless it
  // is a 5xx (then the claim is released and a retry acts again). Errors:
  // Invalid (the key), Mismatch (the key was first used with another target
  // or body), Conflict (the request holding the key is still in progress
  // after the wait), or the store's error (nothing acted on, or nothing of
  // it kept).
  Result<Outcome> Run(const Context&, const KeyedRequest&, const Action&) const;

 private:
  std::shared_ptr<IdempotencyStore> store_;
  std::chrono::milliseconds wait_;
};

}  // namespace kestrova::usecase
