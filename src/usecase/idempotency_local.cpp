/*
 * Keeps keyed requests in a map from user and key, guarded by one mutex. ClaimKey purges expired
 * answers, waits on a condition variable while another claim on the key is unanswered, then
 * returns the earlier request or inserts an unanswered record and hands out a Claim. Keep, Release
 * or the Claim's destruction calls finish, which stores the answer or erases the record and wakes
 * the waiters.
 */
#include "usecase/idempotency_local.h"

#include <algorithm>

namespace kestrova::usecase {

class LocalIdempotencyStore::Claim final : public IdempotencyClaim {
 public:
  Claim(LocalIdempotencyStore& store, Key key, Context ctx)
      : store_(store), key_(std::move(key)), ctx_(std::move(ctx)) {}
  // A claim dropped without Keep frees its key, so the next request acts again.
  ~Claim() override { Release(); }

  const Context& Work() const override { return ctx_; }
  Status Keep(const KeptAnswer& answer) override {
    // done_ makes the first Keep or Release the only one: a second Keep is an error and a later
    // Release does nothing.
    if (done_) return Error("the claim has already ended");
    done_ = true;
    store_.finish(key_, &answer);
    return {};
  }
  void Release() override {
    if (done_) return;
    done_ = true;
    store_.finish(key_, nullptr);
  }

 private:
  LocalIdempotencyStore& store_;
  Key key_;
  Context ctx_;
  bool done_ = false;
};

Result<KeyClaim> LocalIdempotencyStore::ClaimKey(const Context& ctx, const KeyedRequest& request,
                                                 std::chrono::milliseconds wait) {
  const auto now = std::chrono::steady_clock::now();
  const auto keepFrom = now - kIdempotencyRetention;
  Key key{request.UserID, request.Key};
  std::unique_lock lock(mu_);
  // Only answered records expire by age; unanswered ones stay until their claim ends.
  std::erase_if(records_, [&](const auto& r) { return r.second.answered && r.second.at < keepFrom; });
  // A claim in progress is waited for; its end (kept or released) wakes us.
  const auto until = now + wait;
  auto it = records_.find(key);
  while (it != records_.end() && !it->second.answered) {
    if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
    // Once the deadline has passed, the key is looked up again: a claim that ended in the meantime
    // ends the wait instead of causing a Conflict.
    if (changed_.wait_until(lock, until) == std::cv_status::timeout && std::chrono::steady_clock::now() >= until) {
      it = records_.find(key);
      if (it != records_.end() && !it->second.answered)
        return Error("a request with this Idempotency-Key is still in progress", ErrorKind::Conflict);
      break;
    }
    it = records_.find(key);
  }
  if (it != records_.end() && it->second.at >= keepFrom) return KeyClaim{nullptr, it->second.request};
  // Replaces any record left for the key with a fresh unanswered one.
  records_.insert_or_assign(key, Record{KeptRequest{request.Target, request.BodyDigest, {}}, now, false});
  return KeyClaim{std::make_unique<Claim>(*this, std::move(key), ctx), std::nullopt};
}

void LocalIdempotencyStore::finish(const Key& key, const KeptAnswer* answer) {
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(key);
    if (it == records_.end()) return;
    if (answer) {
      it->second.request.Answer = *answer;
      it->second.answered = true;
    } else {
      // A released claim removes its record, so a waiter or retry claims the key anew.
      records_.erase(it);
    }
  }
  // Waiters are woken after the lock is released.
  changed_.notify_all();
}

}  // namespace kestrova::usecase
