#pragma once
// Keyed requests kept in the process, for the earlier build, whose schema
// has no table for them: a retry is recognised by the instance that served
// the first request, while it runs; a claim is not written together with
// the action's writes, so a retry after this process stopped acts again.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "usecase/idempotency_store.h"

namespace kestrova::usecase {

class LocalIdempotencyStore final : public IdempotencyStore {
 public:
  Result<KeyClaim> ClaimKey(const Context&, const KeyedRequest&, std::chrono::milliseconds wait) override;

 private:
  class Claim;
  using Key = std::pair<Uuid, std::string>;  // user, key
  struct Record {
    KeptRequest request;
    std::chrono::steady_clock::time_point at;  // of the claim
    bool answered = false;
  };

  void finish(const Key& key, const KeptAnswer* answer);

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<Key, Record> records_;
};

}  // namespace kestrova::usecase
