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
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/suspend.h"
#include "postgres/db.h"

namespace kestrova::postgres {

// One statement of a batch; the text must outlive the run.
struct Pipelined {
  const std::string* sql;
  Params params;
  // Planned for its values at every execution: sent as the unnamed
  // statement, never prepared by name, for statements whose best plan
  // depends on the values (a generic plan of a prepared statement can be
  // many times slower). Outside a session only; in one, it runs as the
  // session's statements do.
  bool planEach = false;

  // Whether it goes out as a statement prepared by name (when the
  // connection prepares statements at all): one with parameters that is
  // not planned at every execution.
  bool byName() const { return !params.empty() && !planEach; }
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

// Batches of fibers of one thread on one connection that stays in pipeline
// mode (PoolOptions::readPipes): a batch goes out without waiting for the
// batches sent before it, and the answers come back in order to each
// batch's fiber. Under load one wake-up of the server and of the thread
// serves many requests instead of one.
//
// The batches that the loop starts in one pass (the requests that arrived
// together) go out together, closed by one sync: the first lets the loop's
// other ready work run before it sends, and the batches started meanwhile
// join its group. A group is one implicit transaction, so a statement that
// fails in it makes the server skip the rest of the group and roll back
// what the batches before it did: every batch of a failed group except the
// one that failed is turned away (below) and runs again through the pool,
// so that no batch's answer or write depends on another's. Reads fail
// rarely; a group costs one sync and one send instead of one per batch.
//
// One fiber at a time reads for the whole line (the first to find nobody
// reading) until its own batch is answered, then wakes the next waiting
// one; the others wait to be woken. At most kMaxInFlight batches are in
// flight: the pipe turns away more, and those go through the pool. A batch
// at the head of the line is watched as a statement of Database::exec is:
// its context ending sends a cancel request. A cancel that reaches the
// statement of the next batch instead (it started meanwhile), or a statement
// whose preparation failed in an earlier batch, is not that batch's failure:
// such a batch is turned away too, and runs again through the pool.
// Used by one thread only.
class ReadPipe {
 public:
  // The bound of the line: as many reads as may wait behind a slow one.
  // 8 served the shipping calculation at 0.71 of pgbench at 64 clients on
  // 2 cores (bench/shipping.sh), 32 at 1.14: with fewer, the rest went
  // through the pool, one server process each.
  static constexpr std::size_t kMaxInFlight = 32;
  static constexpr std::size_t kMaxPrepared = 256;  // statements prepared on its connection

  // The pipe of the calling thread for a batch of ctx, whose fiber runs
  // now (onFiber): only outside a session, and when the pool has them;
  // else nullptr.
  static ReadPipe* of(Database& db, const Context& ctx);

  explicit ReadPipe(Database& db) : db_(db) {}
  ~ReadPipe();
  ReadPipe(const ReadPipe&) = delete;
  ReadPipe& operator=(const ReadPipe&) = delete;

  // The batch's results (or its failure), or nullopt when the pipe turns it
  // away: the caller then runs it through the pool. `fiber` is here().
  std::optional<BatchResults> run(Suspender& fiber, const Context& ctx, const std::vector<Pipelined>& batch);

 private:
  struct Pending;
  bool connect(Suspender& fiber, const Context& ctx);
  // Reads what has arrived and hands it to the batches; false when the
  // connection failed (every batch has its failure then).
  bool readAvailable();
  // Moves the head of the line, whose statements are answered, to the
  // batches that wait for their group's sync.
  void setAside();
  // At the group's sync (after the head's statements): its batches are done.
  void completeGroup();
  // Hands the reading on to the next batch waiting to be woken.
  void wakeReader();
  void fail(const Error& e);
  // Gives up the connection (the next batch connects again).
  void close();
  // Suspends the fiber until the connection's socket is readable (writable).
  void await(Suspender& fiber, bool writable);
  // Closes what closing_ holds, taking each descriptor out of the loop that
  // keeps it registered first (not when the pipe itself goes: the loops
  // are gone by then, their registries with them).
  void dropClosed(bool forget = true);
  void watchHead();

  Database& db_;
  std::unique_ptr<PooledConnection> conn_;
  std::deque<std::shared_ptr<Pending>> line_;  // batches in flight, oldest first
  // Batches of the group being read whose statements are answered, waiting
  // for the group's sync (they left the line).
  std::vector<std::shared_ptr<Pending>> grouped_;
  const Pending* opener_ = nullptr;  // the batch whose fiber will send the open group's sync
  bool groupFailed_ = false;           // a statement of the group being read failed
  const Pending* failedBatch_ = nullptr;  // the batch that owns that failure
  bool reading_ = false;                       // a fiber reads for the line
  bool connecting_ = false;                    // a fiber connects the pipe
  // Fibers wait on a descriptor of the pipe's own for the connection's
  // socket: libpq closes its descriptor when it finds the connection lost
  // (in any fiber's call), which would silently end a wait registered on it
  // and leave that fiber waiting for good; this one stays open until no
  // fiber waits on it, and shutting the socket down wakes them.
  int fd_ = -1;
  std::size_t onSocket_ = 0;  // fibers waiting on a socket of the pipe
  // The loop that keeps the pipe's descriptors registered across waits
  // (Suspender::awaitKept), or null.
  DescriptorKeeper* keeper_ = nullptr;
  // Given up with their descriptors, closed once no fiber waits on them.
  std::vector<std::pair<std::unique_ptr<PooledConnection>, int>> closing_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> name on the connection
  std::uint64_t names_ = 0;
};

// Runs one batch on a connection of its own outside a transaction: all
// results in order, or the first failure. On a fiber, through the thread's
// ReadPipe when the pool has them.
Result<std::vector<pqxx::result>> runBatch(Database& db, const Context& ctx, const std::vector<Pipelined>& batch);
// The same, with an answer per statement: its result, or the failure that
// ended the batch before or at it (statements after a failed one are
// skipped and share its failure).
std::vector<Result<pqxx::result>> runEach(Database& db, const Context& ctx, const std::vector<Pipelined>& batch);

}  // namespace kestrova::postgres
