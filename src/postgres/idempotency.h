#pragma once
// Keyed requests in PostgreSQL (table idempotency_keys).
//
// A claim is one database session (Database::openSession): its first
// statement inserts the key's row, the request's action runs with a
// context that carries the session, so every store call of the action
// joins that one transaction (in savepoints), and the answer is written
// into the row before the commit. The row, the action's writes and the
// answer are therefore durable together or not at all: a process killed
// at any point before the commit leaves nothing, and a retry acts as if
// for the first time; after the commit a retry finds the answer.
//
// A second request with the same key blocks on the first one's uncommitted
// row (a unique index entry) until that transaction ends, on any instance,
// up to the claim's wait (a transaction-local lock_timeout); when the first
// commits, the second reads its answer; when it rolls back (a 5xx, a lost
// connection, a killed process), the second claims the key and acts. The
// session holds no lock, setting or statement beyond its transaction, so
// it works through a pooler that lends connections per transaction.
#include <memory>

#include "postgres/db.h"
#include "usecase/idempotency_store.h"

namespace kestrova::postgres {

class PgIdempotencyStore final : public usecase::IdempotencyStore {
 public:
  explicit PgIdempotencyStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<usecase::KeyClaim> ClaimKey(const Context&, const usecase::KeyedRequest&,
                                     std::chrono::milliseconds wait) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::postgres
