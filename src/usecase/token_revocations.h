#pragma once
// Revocation of access tokens: when a user is deleted or its role or company
// changes at instant T, its access tokens issued before T are refused. An
// access token carries no issue time; it is taken as its expiry minus the
// configured token lifetime.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

// What a process knows of one user's revocation.
struct RevocationLookup {
  // False while the view may be missing changes (its source was lost and is
  // not reloaded yet): nothing can be said about any token then.
  bool current = true;
  // The latest change of the user; nullopt when none is known.
  std::optional<Timestamp> changedAt;
};

// The users whose earlier access tokens are refused, as this process sees
// them. Read on every authenticated request: lookups never wait for I/O.
class TokenRevocations {
 public:
  virtual ~TokenRevocations() = default;
  virtual RevocationLookup Lookup(const Uuid& user) const = 0;
  // A change that this process has just committed: effective here at once,
  // whatever the view hears from elsewhere later.
  virtual void Record(const Uuid& user, const Timestamp& changedAt) = 0;
};

// Whether an access token with the given expiry (whole Unix seconds; nullopt
// for a token without "exp") was issued before changedAt, for tokens that
// live tokenTTL nanoseconds. The issue time is exp - tokenTTL, which is never
// later than the real issue instant (exp is truncated to the second), so a
// token signed before changedAt is always refused. The reverse does not hold
// by itself: a token signed in the same second after the change may also
// compare as earlier; the issuing side waits that second out (see
// AccountService). A token without expiry has no issue time and counts as
// issued before any change.
bool issuedBefore(std::optional<std::int64_t> expiresAt, std::int64_t tokenTTL, const Timestamp& changedAt);

// The first instant at which a token issued compares as not earlier than
// changedAt: ceil(changedAt + tokenTTL) to the second, minus tokenTTL.
Timestamp firstIssueAfter(const Timestamp& changedAt, std::int64_t tokenTTL);

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    // Version-7 ids begin with their time: the random tail hashes better.
    std::uint64_t tail;
    std::memcpy(&tail, id.bytes.data() + 8, sizeof tail);
    return static_cast<std::size_t>(tail);
  }
};

// A thread-safe map user -> latest change, the in-memory part of every view
// (header-only: the views of both the business layer and the store use it).
// Lookups take no lock while the map is empty.
class RevocationTable {
 public:
  std::optional<Timestamp> find(const Uuid& user) const {
    if (size_.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::shared_lock lock(mu_);
    auto it = entries_.find(user);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the later of the stored and the given instant.
  void record(const Uuid& user, const Timestamp& changedAt) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = entries_.try_emplace(user, changedAt);
    if (!inserted && it->second < changedAt) it->second = changedAt;
    size_.store(entries_.size(), std::memory_order_release);
  }
  // Replaces the whole content (a full reload).
  void replace(std::unordered_map<Uuid, Timestamp, UuidHash> entries) {
    std::unique_lock lock(mu_);
    entries_.swap(entries);
    size_.store(entries_.size(), std::memory_order_release);
  }
  // Drops the entries before cutoff: every token issued before them has expired.
  void pruneBefore(const Timestamp& cutoff) {
    std::unique_lock lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.second < cutoff; });
    size_.store(entries_.size(), std::memory_order_release);
  }
  std::size_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<Uuid, Timestamp, UuidHash> entries_;
  std::atomic<std::size_t> size_{0};
};

// The view of a process that alone knows the changes it made (the earlier
// build, whose schema has no table for them): always current, kept in memory
// only, so a change made by another instance is not seen here. Entries older
// than the token lifetime are dropped as changes are recorded.
class LocalTokenRevocations final : public TokenRevocations {
 public:
  explicit LocalTokenRevocations(std::int64_t tokenTTL) : tokenTTL_(tokenTTL) {}
  RevocationLookup Lookup(const Uuid& user) const override { return {true, table_.find(user)}; }
  void Record(const Uuid& user, const Timestamp& changedAt) override;

 private:
  std::int64_t tokenTTL_;
  RevocationTable table_;
};

}  // namespace kestrova::usecase
