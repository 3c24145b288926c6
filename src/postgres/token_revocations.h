#pragma once
// The revocations of access tokens as every instance of the api shares them:
// the table token_revocations, read in full at start and after every loss of
// the listening connection, and kept current between reads by the
// notifications that the account store sends when it records a change.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/context.h"
#include "platform/error.h"
#include "usecase/token_revocations.h"

namespace kestrova::postgres {

class Connection;

class TokenRevocationListener final : public usecase::TokenRevocations {
 public:
  // tokenTTL: the access token lifetime (nanoseconds); rows older than that
  // refuse nothing any more and are deleted.
  TokenRevocationListener(std::string url, std::int64_t tokenTTL);
  // Stops listening and waits for the listening thread.
  ~TokenRevocationListener() override;
  TokenRevocationListener(const TokenRevocationListener&) = delete;
  TokenRevocationListener& operator=(const TokenRevocationListener&) = delete;

  // Connects, listens, reads the table, then keeps listening on a thread of
  // its own until destroyed. Fails when the first connection or read fails.
  Status Start(const Context& ctx);

  // Not current from a loss of the listening connection until the table has
  // been read again on a new one: changes may have been missed meanwhile.
  usecase::RevocationLookup Lookup(const Uuid& user) const override {
    return {current_.load(std::memory_order_acquire), table_.find(user)};
  }
  void Record(const Uuid& user, const Timestamp& changedAt) override { table_.record(user, changedAt); }

 private:
  struct Session;
  // A new connection that listens, then the table read in full.
  Result<std::unique_ptr<Session>> open(const Context& ctx);
  void run(std::unique_ptr<Session> session);
  // Deletes the rows that refuse nothing any more and drops them from memory.
  void prune(Session& session);

  std::string url_;
  std::int64_t tokenTTL_;
  usecase::RevocationTable table_;
  std::atomic<bool> current_{false};
  Context stop_;  // cancelled when the listener is destroyed
  int wakeFd_ = -1;  // written to wake the thread for stopping
  std::thread thread_;
};

}  // namespace kestrova::postgres
