#pragma once
// Batches of statements on one leased connection in libpq's pipeline mode:
// a batch goes to the server at once, closed by one sync, and the answers
// are read back in order, so a batch costs one round trip however many
// statements it holds. Parameterised statements run through the
// connection's prepared statements, like Database::exec; every value is a
// bound parameter.
//
// Statements of one batch that are not inside an explicit transaction form
// one implicit transaction that ends with the batch. A statement that fails
// makes the server skip the rest of its batch. An explicit transaction
// (BEGIN in a batch) may span batches; one still open when the pipeline
// ends is rolled back before the connection goes back to the pool.
//
// Inside a session (db.h: a request whose writes must commit with its own
// record) there is no connection of the pipeline's own: the statements run
// one by one on the session's, an explicit transaction as a savepoint, so
// that they commit or roll back with the session.
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "postgres/db.h"

namespace kestrova::postgres {

// One statement of a batch; the text must outlive the run.
struct Pipelined {
  const std::string* sql;
  Params params;
};

// What a batch gave: the results of its statements in order, up to the
// first that failed, and that failure (ok when every statement succeeded).
struct BatchResults {
  std::vector<pqxx::result> results;
  Status status;
};

class Pipeline {
 public:
  // Leases a connection; waits as Database::acquire does.
  static Result<Pipeline> open(Database& db, const Context& ctx);

  Pipeline(Pipeline&& o) noexcept;
  Pipeline& operator=(Pipeline&&) = delete;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Rolls back a transaction left open.
  ~Pipeline();

  // Sends the batch and reads its answers. A cancelled or expired context
  // stops a running statement as for Database::exec; its error is then the
  // context's.
  BatchResults run(const std::vector<Pipelined>& batch);

  // Whether the connection is inside a transaction block (open or failed).
  bool inTransaction() const;

 private:
  Pipeline(Database& db, Lease lease, Context ctx) : db_(&db), lease_(std::move(lease)), ctx_(std::move(ctx)) {}
  Pipeline(Database& db, Context ctx) : db_(&db), ctx_(std::move(ctx)), inSession_(true) {}
  BatchResults send(const std::vector<Pipelined>& batch);
  BatchResults sendInSession(const std::vector<Pipelined>& batch);

  Database* db_;
  Lease lease_;  // none inside a session
  Context ctx_;
  bool live_ = true;  // false once moved from
  bool inSession_ = false;
  std::optional<Transaction> savepoint_;  // inside a session: the explicit transaction
};

// Runs one batch on a connection of its own outside a transaction: all
// results in order, or the first failure.
Result<std::vector<pqxx::result>> runBatch(Database& db, const Context& ctx, const std::vector<Pipelined>& batch);
// The same, with an answer per statement: its result, or the failure that
// ended the batch before or at it (statements after a failed one are
// skipped and share its failure).
std::vector<Result<pqxx::result>> runEach(Database& db, const Context& ctx, const std::vector<Pipelined>& batch);

}  // namespace kestrova::postgres
