#pragma once
// Pooled access to PostgreSQL: a bounded, thread-safe pool of pqxx
// connections, RAII leases and transactions, and the conversion of pqxx
// exceptions into Error values. Nothing here throws.
//
// Every parameterised statement is prepared once per connection, under a
// name of the connection's own, and executed by that name afterwards; each
// connection keeps a bounded number of them, dropping the least recently
// used. Without prepared statements (PoolOptions::preparedStatements false,
// for a transaction-mode pooler, which hands each transaction whatever
// server session is free) every statement goes through the unnamed
// statement of the extended protocol instead, its values still bound
// parameters, and nothing outlives the statement on the server.
//
// An idle connection that the server closed (a restart, a terminated
// backend) is discarded when it is taken from the pool, before a statement
// is sent on it; a statement that failed on a broken connection is never
// sent again.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pqxx/pqxx>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/metrics.h"
#include "platform/suspend.h"
#include "postgres/connection.h"

namespace kestrova::postgres {

// Positional statement parameters ($1, $2, ...) as text; nullopt is SQL NULL.
using Params = std::vector<std::optional<std::string>>;

struct PoolOptions {
  std::size_t maxConnections = 32;          // upper bound of open connections
  std::size_t maxPreparedStatements = 256;  // per connection; 0 means the default
  // Idle connections kept for reuse (beyond them a returned connection is
  // closed), and how long one may stay idle before it is closed; nullopt:
  // no bound.
  std::optional<std::size_t> maxIdle = std::nullopt;
  std::optional<std::chrono::nanoseconds> maxIdleTime = std::nullopt;
  // False: no statement is prepared by name (see the top of this file).
  bool preparedStatements = true;
  // At most this many connections are held by fibers at once (0: no bound
  // but maxConnections); more fibers wait, suspended, as for a full pool.
  // Bounds how many statements of the requests served on the io threads the
  // server runs at once, as the worker threads bound the others.
  std::size_t maxFiberConnections = 0;
  // Batches sent from fibers outside a session go through one connection per
  // thread kept in pipeline mode (pipeline.h: ReadPipe), one more than
  // maxConnections for each thread that sends them. Needs prepared statements.
  bool readPipes = false;
};

// What the pool counts; every handle may be empty.
struct PoolMetrics {
  metrics::Counter waits;            // acquisitions that found every connection busy and waited
  metrics::Histogram waitSeconds;    // how long each such wait lasted
  metrics::Counter statementHits;    // statements found prepared on their connection
  metrics::Counter statementMisses;  // statements prepared on their connection first
};

// The connections of a pool at one moment.
struct PoolState {
  std::size_t inUse = 0;  // leased, or being opened for a lease
  std::size_t idle = 0;
};

// Whether an idle connection is still open on the server's side: the
// server sent nothing on it (an idle session gets no unsolicited messages).
bool stillUsable(Connection& conn);

// "sql: no rows in result set" with ErrorKind::NoRows.
Error noRowsError();
// The error of a caught exception: for a server error
// "ERROR: <primary message> (SQLSTATE <code>)", otherwise the library's
// message without trailing newlines.
Error databaseError(const std::exception& e);
// "context canceled" (Canceled) / "context deadline exceeded" (Timeout), or nothing.
Status contextError(const Context& ctx);

class Database;
class Session;
class ReadPipe;

// The statements prepared on one connection, by SQL text, with their
// order of use. Not thread-safe: it belongs to its connection.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity, metrics::Counter hits = {}, metrics::Counter misses = {})
      : capacity_(capacity), hits_(hits), misses_(misses) {}

  // The name under which `sql` is prepared on `conn`. A new text is defined
  // under a fresh name (pqxx sends it to the server on first execution);
  // beyond the capacity the least recently used statement is deallocated
  // first. Throws what pqxx throws.
  const std::string& nameFor(pqxx::connection_base& conn, const std::string& sql);

  // Whether `sql` has a name on the connection (and is prepared once used).
  bool contains(const std::string& sql) const { return byText_.count(sql) != 0; }
  std::size_t size() const { return byText_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::string name;
    std::list<const std::string*>::iterator use;  // position in uses_
  };
  std::size_t capacity_;
  metrics::Counter hits_, misses_;
  std::unordered_map<std::string, Entry> byText_;
  std::list<const std::string*> uses_;  // keys of byText_, most recently used first
  std::uint64_t counter_ = 0;
};

// A connection of the pool together with its prepared statements.
struct PooledConnection {
  PooledConnection(std::unique_ptr<Connection> c, std::size_t maxStatements, const PoolMetrics& metrics)
      : conn(std::move(c)), statements(maxStatements, metrics.statementHits, metrics.statementMisses) {}
  std::unique_ptr<Connection> conn;
  StatementCache statements;
  std::chrono::steady_clock::time_point idleSince;
};

// One pooled connection, returned to the pool when the lease ends. A lease
// marked broken (or whose connection closed) is discarded instead.
class Lease {
 public:
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&& o) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Connection& conn() { return *conn_->conn; }
  StatementCache& statements() { return conn_->statements; }
  void markBroken() { broken_ = true; }

 private:
  friend class Database;
  friend class Transaction;
  friend class Session;
  friend class Pipeline;
  Lease() = default;  // none: a transaction that runs on its session's
  Lease(std::shared_ptr<Database> db, std::unique_ptr<PooledConnection> conn, bool onFiber = false);
  void release();

  std::shared_ptr<Database> db_;
  std::unique_ptr<PooledConnection> conn_;
  bool broken_ = false;
  bool onFiber_ = false;  // counted in PoolOptions::maxFiberConnections
};

// A database transaction on one leased connection; rolled back when
// destroyed without a successful commit(). Begun inside a Session it is a
// savepoint of the session's transaction instead: its commit releases the
// savepoint (the writes become durable only with the session's commit) and
// its rollback undoes its own statements only.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&& o) noexcept;
  ~Transaction();

  // One statement with positional parameters.
  Result<pqxx::result> exec(const std::string& sql, const Params& params = {});
  // A text of one or more statements, sent as is without parameters.
  Result<pqxx::result> execScript(const std::string& sql);
  Status commit();
  void rollback();

 private:
  friend class Database;
  Transaction(Lease lease, Context ctx);
  Transaction(Session& session, Context ctx);
  // The connection the transaction runs on: its own, or its session's.
  Lease& lease() { return session_ ? *session_ : lease_; }

  // The transaction statements go to: its own, or while its savepoint is
  // open the session's; nullptr once ended.
  pqxx::transaction_base* current();

  Lease lease_;  // empty inside a session
  Lease* session_ = nullptr;  // the session's lease, when begun inside one
  pqxx::work* outer_ = nullptr;  // the session's transaction, when begun inside one
  Session* owner_ = nullptr;     // the session, when begun inside one
  bool savepointOpen_ = false;
  Context ctx_;
  std::unique_ptr<pqxx::work> work_;  // declared last: destroyed before the lease
};

// One transaction on one leased connection that every statement of a unit
// of work joins while the unit's context carries the session (see
// Database::openSession): Database::begin then opens a savepoint in it and
// Database::exec runs its statement in a savepoint of its own, so a failed
// statement undoes only itself. Nothing is durable before commit(); a
// session destroyed without one is rolled back, and so is everything done
// in it. Keeps nothing on the server connection beyond its transaction, so
// it works through a pooler that lends connections per transaction. Used by
// one thread at a time, like the request it belongs to.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // One statement with positional parameters, directly in the session's
  // transaction (a failure aborts the whole session).
  Result<pqxx::result> exec(const std::string& sql, const Params& params = {});
  Status commit();
  void rollback();
  // Whether the session's transaction is still open.
  bool open() const { return work_ != nullptr; }

 private:
  friend class Database;
  friend class Transaction;
  Session(Database& db, Lease lease, Context ctx) : db_(&db), lease_(std::move(lease)), ctx_(std::move(ctx)) {}

  Database* db_;
  Lease lease_;
  Context ctx_;
  // A savepoint could not be rolled back: the transaction must not commit.
  bool failed_ = false;
  std::unique_ptr<pqxx::work> work_;  // declared last: destroyed before the lease
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // How long the thread that cancels statements whose context ended keeps
  // looking after the last statement ended, before it sleeps (see Watch).
  static constexpr std::chrono::milliseconds kWatcherLinger{1000};

  // Connects to nothing: connections are made on demand, so a malformed or
  // unreachable URL shows at the first use.
  static Result<std::shared_ptr<Database>> open(std::string url, PoolOptions opts = {}, PoolMetrics metrics = {});
  ~Database();

  Status ping(const Context& ctx);
  // Whether a pooled connection answers "SELECT 1" before ctx ends. Unlike
  // a statement, the probe sends no cancel request when ctx ends (a server
  // that does not answer would not answer that either): its connection is
  // discarded instead, so the probe never outlasts ctx's deadline by more
  // than a poll interval and leaves no connection of the pool behind.
  Status probe(const Context& ctx);

  // Waits while all connections are busy; gives up when ctx is cancelled or expires.
  Result<Lease> acquire(const Context& ctx);
  // A transaction; inside the session that ctx carries (see Session), a
  // savepoint of it.
  Result<Transaction> begin(const Context& ctx);
  // One statement in autocommit mode; inside the session that ctx carries,
  // in a savepoint of it.
  Result<pqxx::result> exec(const Context& ctx, const std::string& sql, const Params& params = {});
  // Opens a session on a connection of its own. Its statements (and those
  // of every store call made with a context that carries it,
  // ctx.with(session)) commit or roll back together.
  Result<std::shared_ptr<Session>> openSession(const Context& ctx);

  std::size_t openConnections() const;
  std::size_t idleConnections() const;
  PoolState state() const;
  const std::string& url() const { return url_; }

 private:
  friend class Lease;
  friend class Transaction;
  friend class Session;
  friend class StatementWatch;
  friend class Pipeline;
  friend class ReadPipe;
  // The open session of this database that ctx carries, or nullptr.
  Session* sessionOf(const Context& ctx);
  Database(std::string url, PoolOptions opts, PoolMetrics metrics);
  void giveBack(std::unique_ptr<PooledConnection> conn, bool broken, bool onFiber);
  // Moves the idle connections past maxIdleTime out of idle_ (caller holds mu_).
  void takeExpired(std::vector<std::unique_ptr<PooledConnection>>& out);
  Result<std::unique_ptr<PooledConnection>> connect(const Context& ctx);
  // One parameterised statement, prepared or unnamed as the options say (throws).
  pqxx::result run(pqxx::transaction_base& tx, StatementCache& statements, const std::string& sql,
                   const Params& params) const;

  // While a statement runs, a watcher thread asks the server to cancel it
  // once its context is cancelled or past its deadline. The watcher looks
  // every few milliseconds while statements run and for kWatcherLinger
  // after the last one ended; only then does it sleep until the next one
  // starts, which wakes it. Between the statements of a busy server it is
  // thus never woken: it wakes on its own, at its pace.
  struct Watch {
    Context ctx;
    Connection* conn = nullptr;
    bool fired = false;
  };
  std::uint64_t watch(const Context& ctx, Connection& conn);
  void unwatch(std::uint64_t id);
  void watchLoop();

  std::mutex watchMu_;
  std::condition_variable watchCv_;
  std::map<std::uint64_t, Watch> watches_;
  std::uint64_t nextWatch_ = 0;
  std::uint64_t cancelling_ = 0;  // the watch whose cancel is being sent, 0 for none
  bool watcherAsleep_ = false;    // the watcher waits for a statement to start
  bool stopping_ = false;
  std::thread watcher_;

  std::string url_;
  PoolOptions opts_;
  PoolMetrics metrics_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PooledConnection>> idle_;
  std::size_t open_ = 0;
  std::size_t fiberHeld_ = 0;  // connections leased by fibers
  // Fibers waiting for a connection (acquire on a fiber), first come first.
  std::deque<Suspender::Waker> fiberWaiters_;
  // The ReadPipe of the calling thread, made on its first use; null
  // without PoolOptions::readPipes.
  ReadPipe* readPipe();
  std::mutex pipesMu_;
  std::unordered_map<std::thread::id, std::unique_ptr<ReadPipe>> pipes_;
  // Wakes a thread and a fiber waiting for a connection (caller holds mu_).
  void wakeWaiter();
};

// Runs one parameterised statement inside any pqxx transaction, through the
// statement prepared for `sql` on the transaction's connection (throws).
pqxx::result execPrepared(pqxx::transaction_base& tx, StatementCache& statements, const std::string& sql,
                          const Params& params);

// The same through the unnamed statement: parsed, bound and executed in one
// round trip, leaving nothing prepared on the connection (throws).
pqxx::result execUnnamed(pqxx::transaction_base& tx, const std::string& sql, const Params& params);

}  // namespace kestrova::postgres
