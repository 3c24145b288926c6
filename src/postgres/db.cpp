#include "postgres/db.h"

#include <poll.h>

#include <string_view>
#include <utility>

#include "postgres/pipeline.h"

namespace kestrova::postgres {

namespace {

// libpq's messages may span lines ("...failed: Connection refused\n\tIs the
// server running..."); a log line and an error body want one line.
std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') {
      while (i + 1 < s.size() && (s[i + 1] == '\t' || s[i + 1] == ' ' || s[i + 1] == '\n' || s[i + 1] == '\r')) ++i;
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr auto kWatchSlice = std::chrono::milliseconds(10);

}  // namespace

// Registers a running statement with the database's watcher for its scope.
class StatementWatch {
 public:
  StatementWatch(Database& db, const Context& ctx, Connection& conn) : db_(db), id_(db.watch(ctx, conn)) {}
  ~StatementWatch() { db_.unwatch(id_); }
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

 private:
  Database& db_;
  std::uint64_t id_;
};

namespace {

// The error of a failed statement: a cancelled or expired context wins over
// the server's "canceling statement" message that the watcher provoked.
Error statementError(const Context& ctx, const std::exception& e) {
  if (Status c = contextError(ctx); !c.ok()) return c.error();
  return databaseError(e);
}

}  // namespace

Error noRowsError() { return Error("sql: no rows in result set", ErrorKind::NoRows); }

namespace {

// SQLSTATEs that say the server is gone or not taking sessions rather than
// that a statement failed: connection exceptions (class 08), shutdowns and
// "the database system is starting up".
bool unreachableState(std::string_view state) {
  return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03";
}

Error unreachableError(std::string detail) {
  Error e(std::move(detail));
  e.unreachable = true;
  return e;
}

}  // namespace

Error databaseError(const std::exception& e) {
  if (const auto* se = dynamic_cast<const pqxx::sql_error*>(&e); se && !se->sqlstate().empty()) {
    std::string_view text = se->what();
    text = text.substr(0, text.find('\n'));
    std::string message;
    // libpq prefixes the severity: "ERROR:  message".
    if (auto colon = text.find(':'); colon != std::string_view::npos && colon < 10) {
      std::string_view severity = text.substr(0, colon);
      std::string_view rest = text.substr(colon + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      message = std::string(severity) + ": " + std::string(rest) + " (SQLSTATE " + se->sqlstate() + ")";
    } else {
      message = "ERROR: " + std::string(text) + " (SQLSTATE " + se->sqlstate() + ")";
    }
    if (unreachableState(se->sqlstate())) return unreachableError(std::move(message));
    return Error(std::move(message));
  }
  if (dynamic_cast<const pqxx::broken_connection*>(&e)) return unreachableError(trimTrailingNewlines(e.what()));
  return Error(trimTrailingNewlines(e.what()));
}

Status contextError(const Context& ctx) {
  if (ctx.cancelled()) return Error("context canceled", ErrorKind::Canceled);
  if (ctx.expired()) return Error("context deadline exceeded", ErrorKind::Timeout);
  return {};
}

namespace {

// The parameters as libpq takes them: text, or a null pointer for NULL.
std::vector<const char*> paramValues(const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

pqxx::result execPrepared(pqxx::transaction_base& tx, StatementCache& statements, const std::string& sql,
                          const Params& params) {
  const std::string& name = statements.nameFor(tx.conn(), sql);
  const std::vector<const char*> values = paramValues(params);
  return tx.exec_prepared(name, pqxx::prepare::make_dynamic_params(values));
}

pqxx::result execUnnamed(pqxx::transaction_base& tx, const std::string& sql, const Params& params) {
  const std::vector<const char*> values = paramValues(params);
  return tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
}

// ---- StatementCache ----

const std::string& StatementCache::nameFor(pqxx::connection_base& conn, const std::string& sql) {
  if (auto it = byText_.find(sql); it != byText_.end()) {
    hits_.inc();
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.name;
  }
  misses_.inc();
  while (capacity_ > 0 && byText_.size() >= capacity_) {
    auto oldest = byText_.find(*uses_.back());
    conn.unprepare(oldest->second.name);  // DEALLOCATE; on failure the entry stays
    uses_.pop_back();
    byText_.erase(oldest);
  }
  std::string name = std::string("k").append(std::to_string(++counter_));  // not "k" + text: a -Wrestrict false alarm of g++ 12
  conn.prepare(name, sql);
  auto [it, inserted] = byText_.emplace(sql, Entry{std::move(name), {}});
  uses_.push_front(&it->first);
  it->second.use = uses_.begin();
  return it->second.name;
}

// ---- Lease ----

Lease::Lease(std::shared_ptr<Database> db, std::unique_ptr<PooledConnection> conn, bool onFiber)
    : db_(std::move(db)), conn_(std::move(conn)), onFiber_(onFiber) {}

Lease::Lease(Lease&& o) noexcept
    : db_(std::move(o.db_)), conn_(std::move(o.conn_)), broken_(o.broken_), onFiber_(o.onFiber_) {}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    db_ = std::move(o.db_);
    conn_ = std::move(o.conn_);
    broken_ = o.broken_;
    onFiber_ = o.onFiber_;
  }
  return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
  if (db_ && conn_) db_->giveBack(std::move(conn_), broken_, onFiber_);
  db_.reset();
  conn_.reset();
}

// ---- Transaction ----

Transaction::Transaction(Lease lease, Context ctx) : lease_(std::move(lease)), ctx_(std::move(ctx)) {}

Transaction::Transaction(Session& session, Context ctx)
    : session_(&session.lease_), outer_(session.work_.get()), owner_(&session), ctx_(std::move(ctx)) {}

namespace {
// One name serves every level: PostgreSQL releases and rolls back to the
// innermost savepoint of a name.
constexpr const char* kSavepoint = "SAVEPOINT kestrova_unit";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT kestrova_unit";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT kestrova_unit; RELEASE SAVEPOINT kestrova_unit";
}  // namespace

pqxx::transaction_base* Transaction::current() {
  if (work_) return work_.get();
  return savepointOpen_ ? outer_ : nullptr;
}

// A moved-from transaction owns neither its connection nor its savepoint.
Transaction::Transaction(Transaction&& o) noexcept
    : lease_(std::move(o.lease_)),
      session_(o.session_),
      outer_(o.outer_),
      owner_(o.owner_),
      savepointOpen_(std::exchange(o.savepointOpen_, false)),
      ctx_(std::move(o.ctx_)),
      work_(std::move(o.work_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    rollback();
    work_ = std::move(o.work_);
    lease_ = std::move(o.lease_);
    session_ = o.session_;
    outer_ = o.outer_;
    owner_ = o.owner_;
    savepointOpen_ = std::exchange(o.savepointOpen_, false);
    ctx_ = std::move(o.ctx_);
  }
  return *this;
}

Transaction::~Transaction() { rollback(); }

namespace {

// Runs `statement` on the lease's connection under the database's watch (a
// context that ends cancels it). A lost connection marks the lease broken;
// a failure is the context's error when it ended, else the driver's.
template <class Statement>
Result<pqxx::result> watched(Database& db, Lease& lease, const Context& ctx, Statement&& statement) {
  try {
    StatementWatch watch(db, ctx, lease.conn());
    return statement();
  } catch (const pqxx::broken_connection& e) {
    lease.markBroken();
    return statementError(ctx, e);
  } catch (const std::exception& e) {
    return statementError(ctx, e);
  }
}

// Commits `work`, gone afterwards. A lost connection, or a commit whose
// outcome is unknown, marks the lease broken.
Status commitWork(std::unique_ptr<pqxx::work>& work, Lease& lease) {
  try {
    work->commit();
    work.reset();
    return {};
  } catch (const pqxx::broken_connection& e) {
    lease.markBroken();
    work.reset();
    return databaseError(e);
  } catch (const pqxx::in_doubt_error& e) {
    lease.markBroken();
    work.reset();
    return databaseError(e);
  } catch (const std::exception& e) {
    work.reset();
    return databaseError(e);
  }
}

}  // namespace

Result<pqxx::result> Transaction::exec(const std::string& sql, const Params& params) {
  if (!current()) return Error("transaction has already been committed or rolled back");
  if (Status e = contextError(ctx_); !e.ok()) return e.error();
  Database& db = *lease().db_;
  return watched(db, lease(), ctx_, [&] { return db.run(*current(), lease().statements(), sql, params); });
}

Result<pqxx::result> Transaction::execScript(const std::string& sql) {
  if (!current()) return Error("transaction has already been committed or rolled back");
  if (Status e = contextError(ctx_); !e.ok()) return e.error();
  return watched(*lease().db_, lease(), ctx_, [&] { return current()->exec(sql); });
}

Status Transaction::commit() {
  if (!current()) return Error("transaction has already been committed or rolled back");
  if (Status e = contextError(ctx_); !e.ok()) {
    rollback();
    return e.error();
  }
  if (!work_) {
    // A savepoint: its writes now belong to the session's transaction.
    try {
      outer_->exec(kReleaseSavepoint);
      savepointOpen_ = false;
      return {};
    } catch (const pqxx::broken_connection& e) {
      lease().markBroken();
      savepointOpen_ = false;
      return databaseError(e);
    } catch (const std::exception& e) {
      rollback();
      return databaseError(e);
    }
  }
  return commitWork(work_, lease());
}

void Transaction::rollback() {
  if (savepointOpen_) {
    savepointOpen_ = false;
    try {
      outer_->exec(kRollbackToSavepoint);
    } catch (...) {
      // The session's transaction cannot go on: its commit must fail.
      owner_->failed_ = true;
      lease().markBroken();
    }
    return;
  }
  if (!work_) return;
  try {
    work_->abort();
  } catch (...) {
    lease().markBroken();
  }
  work_.reset();
}

// ---- Session ----

Session::~Session() { rollback(); }

Result<pqxx::result> Session::exec(const std::string& sql, const Params& params) {
  if (!work_) return Error("transaction has already been committed or rolled back");
  if (Status e = contextError(ctx_); !e.ok()) return e.error();
  return watched(*db_, lease_, ctx_, [&] { return db_->run(*work_, lease_.statements(), sql, params); });
}

Status Session::commit() {
  if (!work_) return Error("transaction has already been committed or rolled back");
  if (Status e = contextError(ctx_); !e.ok()) {
    rollback();
    return e.error();
  }
  if (failed_) {
    rollback();
    return Error("transaction rolled back: a savepoint could not be undone");
  }
  return commitWork(work_, lease_);
}

void Session::rollback() {
  if (!work_) return;
  try {
    work_->abort();
  } catch (...) {
    lease_.markBroken();
  }
  work_.reset();
}

// ---- Database ----

Database::Database(std::string url, PoolOptions opts, PoolMetrics metrics)
    : url_(std::move(url)), opts_(opts), metrics_(std::move(metrics)) {
  if (opts_.maxConnections == 0) opts_.maxConnections = PoolOptions{}.maxConnections;
  if (opts_.maxPreparedStatements == 0) opts_.maxPreparedStatements = PoolOptions{}.maxPreparedStatements;
}

Database::~Database() {
  {
    std::lock_guard lk(watchMu_);
    stopping_ = true;
  }
  watchCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::uint64_t Database::watch(const Context& ctx, Connection& conn) {
  std::lock_guard lk(watchMu_);
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watchLoop(); });
  const std::uint64_t id = ++nextWatch_;
  watches_.emplace(id, Watch{ctx, &conn, false});
  if (watcherAsleep_) watchCv_.notify_all();
  return id;
}

void Database::unwatch(std::uint64_t id) {
  // Once this returns no cancel request is sent for the statement: one that
  // is already on its way is waited for.
  std::unique_lock lk(watchMu_);
  watchCv_.wait(lk, [&] { return cancelling_ != id; });
  watches_.erase(id);
}

void Database::watchLoop() {
  std::unique_lock lk(watchMu_);
  auto lastWatched = std::chrono::steady_clock::now();
  while (!stopping_) {
    if (watches_.empty()) {
      if (std::chrono::steady_clock::now() - lastWatched < kWatcherLinger) {
        watchCv_.wait_for(lk, kWatchSlice);
        continue;
      }
      // Idle: sleep without a timeout; the next statement wakes the watcher.
      watcherAsleep_ = true;
      watchCv_.wait(lk, [this] { return stopping_ || !watches_.empty(); });
      watcherAsleep_ = false;
      continue;
    }
    lastWatched = std::chrono::steady_clock::now();
    // A cancel request is a round trip to the server: it is sent with the
    // lock released, so that statements starting and ending elsewhere do not
    // wait for it. Only its own statement's unwatch waits.
    Connection* conn = nullptr;
    for (auto& [id, w] : watches_) {
      if (w.fired || !(w.ctx.cancelled() || w.ctx.expired())) continue;
      w.fired = true;
      cancelling_ = id;
      conn = w.conn;
      break;
    }
    if (conn == nullptr) {
      watchCv_.wait_for(lk, kWatchSlice);
      continue;
    }
    lk.unlock();
    try {
      conn->cancel_query();
    } catch (...) {
      // The statement ends on its own; nothing else to do.
    }
    lk.lock();
    cancelling_ = 0;
    watchCv_.notify_all();
  }
}

Result<std::shared_ptr<Database>> Database::open(std::string url, PoolOptions opts, PoolMetrics metrics) {
  return std::shared_ptr<Database>(new Database(std::move(url), opts, std::move(metrics)));
}

// An idle connection is usable while it is open and the server has sent
// nothing on it: an idle session gets no unsolicited messages, so pending
// input or a hang-up means the server ended it (a shutdown, a terminated
// backend, a closed socket).
bool stillUsable(Connection& conn) {
  if (!conn.is_open()) return false;
  pollfd p{};
  p.fd = conn.sock();
  if (p.fd < 0) return false;
  p.events = POLLIN;
  return ::poll(&p, 1, 0) == 0;
}

Result<std::unique_ptr<PooledConnection>> Database::connect(const Context& ctx) {
  try {
    auto conn = std::make_unique<Connection>(url_, ctx);
    // The pool replaces broken connections itself; pqxx must not reconnect
    // one silently (losing the session's settings and statements).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    conn->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    pqxx::nontransaction tx(*conn);
    tx.exec("SET TIME ZONE 'UTC'");
    tx.commit();
    return std::make_unique<PooledConnection>(std::move(conn), opts_.maxPreparedStatements, metrics_);
  } catch (const std::exception& e) {
    return statementError(ctx, e);
  }
}

void Database::takeExpired(std::vector<std::unique_ptr<PooledConnection>>& out) {
  if (!opts_.maxIdleTime) return;
  const auto oldest = std::chrono::steady_clock::now() - *opts_.maxIdleTime;
  // idle_ is in order of return: the expired ones are at its front.
  auto end = idle_.begin();
  while (end != idle_.end() && (*end)->idleSince <= oldest) ++end;
  if (end == idle_.begin()) return;
  const auto count = static_cast<std::size_t>(end - idle_.begin());
  for (auto it = idle_.begin(); it != end; ++it) out.push_back(std::move(*it));
  idle_.erase(idle_.begin(), end);
  open_ -= count;
}

namespace {

// Counts a wait for a connection from its first slice to the end of its scope.
class WaitTimer {
 public:
  explicit WaitTimer(const PoolMetrics& metrics) : metrics_(metrics) {}
  ~WaitTimer() {
    if (waiting_) {
      metrics_.waitSeconds.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count());
    }
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  void waiting() {
    if (waiting_) return;
    waiting_ = true;
    since_ = std::chrono::steady_clock::now();
    metrics_.waits.inc();
  }

 private:
  const PoolMetrics& metrics_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

Result<Lease> Database::acquire(const Context& ctx) {
  // On a fiber, a wait for a connection suspends the fiber, not its thread.
  Suspender* fiber = onFiber(ctx);
  for (;;) {
    std::unique_ptr<PooledConnection> idle;
    std::vector<std::unique_ptr<PooledConnection>> expired;  // closed outside the lock
    {
      WaitTimer wait(metrics_);
      std::unique_lock lk(mu_);
      takeExpired(expired);
      for (;;) {
        if (Status e = contextError(ctx); !e.ok()) return e.error();
        const bool fibersFull = fiber != nullptr && opts_.maxFiberConnections != 0 &&
                                fiberHeld_ >= opts_.maxFiberConnections;
        if (!fibersFull && !idle_.empty()) {
          idle = std::move(idle_.back());
          idle_.pop_back();
          if (fiber != nullptr) ++fiberHeld_;
          break;
        }
        if (!fibersFull && open_ < opts_.maxConnections) {
          ++open_;
          if (fiber != nullptr) ++fiberHeld_;
          break;
        }
        wait.waiting();
        if (fiber == nullptr) {
          cv_.wait_for(lk, kWaitSlice);
          continue;
        }
        fiber->awaitWake(std::chrono::steady_clock::now() + kWaitSlice, [&](Suspender::Waker wake) {
          fiberWaiters_.push_back(std::move(wake));
          lk.unlock();
        });
        lk.lock();
      }
    }
    if (idle) {
      if (stillUsable(*idle->conn)) return Lease(shared_from_this(), std::move(idle), fiber != nullptr);
      idle.reset();  // closed outside the lock
      std::lock_guard lk(mu_);
      --open_;
      if (fiber != nullptr) --fiberHeld_;
      wakeWaiter();
      continue;
    }
    // Connecting blocks: on a fiber it happens on a worker thread.
    Result<std::unique_ptr<PooledConnection>> conn = Error("not connected");
    if (fiber != nullptr) fiber->offload([&] { conn = connect(ctx); });
    else conn = connect(ctx);
    if (!conn) {
      std::lock_guard lk(mu_);
      --open_;
      if (fiber != nullptr) --fiberHeld_;
      wakeWaiter();
      return conn.error();
    }
    return Lease(shared_from_this(), std::move(conn).value(), fiber != nullptr);
  }
}

void Database::giveBack(std::unique_ptr<PooledConnection> conn, bool broken, bool onFiber) {
  std::vector<std::unique_ptr<PooledConnection>> closing;  // closed outside the lock
  const bool usable = !broken && conn && conn->conn->is_open();
  std::lock_guard lk(mu_);
  if (onFiber) --fiberHeld_;
  takeExpired(closing);
  if (usable && (!opts_.maxIdle || idle_.size() < *opts_.maxIdle)) {
    conn->idleSince = std::chrono::steady_clock::now();
    idle_.push_back(std::move(conn));
  } else {
    closing.push_back(std::move(conn));
    --open_;
  }
  if (!closing.empty()) {
    cv_.notify_all();
    for (auto& wake : fiberWaiters_) wake();
    fiberWaiters_.clear();
  } else {
    wakeWaiter();
  }
}

void Database::wakeWaiter() {
  cv_.notify_one();
  // Wakers of fibers whose wait is over already are passed over.
  while (!fiberWaiters_.empty()) {
    Suspender::Waker wake = std::move(fiberWaiters_.front());
    fiberWaiters_.pop_front();
    if (wake()) break;
  }
}

ReadPipe* Database::readPipe() {
  if (!opts_.readPipes || !opts_.preparedStatements) return nullptr;
  std::lock_guard lk(pipesMu_);
  std::unique_ptr<ReadPipe>& pipe = pipes_[std::this_thread::get_id()];
  if (!pipe) pipe = std::make_unique<ReadPipe>(*this);
  return pipe.get();
}

Session* Database::sessionOf(const Context& ctx) {
  Session* s = ctx.get<Session>();
  return s != nullptr && s->db_ == this && s->open() ? s : nullptr;
}

Result<std::shared_ptr<Session>> Database::openSession(const Context& ctx) {
  auto lease = acquire(ctx);
  if (!lease) return lease.error();
  std::shared_ptr<Session> s(new Session(*this, std::move(lease).value(), ctx));
  try {
    s->work_ = std::make_unique<pqxx::work>(s->lease_.conn());
  } catch (const pqxx::broken_connection& e) {
    s->lease_.markBroken();
    return databaseError(e);
  } catch (const std::exception& e) {
    return databaseError(e);
  }
  return s;
}

Result<Transaction> Database::begin(const Context& ctx) {
  if (Session* session = sessionOf(ctx)) {
    Transaction tx(*session, ctx);
    try {
      StatementWatch watch(*this, ctx, tx.lease().conn());
      session->work_->exec(kSavepoint);
      tx.savepointOpen_ = true;
    } catch (const pqxx::broken_connection& e) {
      tx.lease().markBroken();
      return statementError(ctx, e);
    } catch (const std::exception& e) {
      return statementError(ctx, e);
    }
    return tx;
  }
  auto lease = acquire(ctx);
  if (!lease) return lease.error();
  Transaction tx(std::move(lease).value(), ctx);
  try {
    tx.work_ = std::make_unique<pqxx::work>(tx.lease_.conn());
  } catch (const pqxx::broken_connection& e) {
    tx.lease_.markBroken();
    return databaseError(e);
  } catch (const std::exception& e) {
    return databaseError(e);
  }
  return tx;
}

Result<pqxx::result> Database::exec(const Context& ctx, const std::string& sql, const Params& params) {
  if (sessionOf(ctx) != nullptr) {
    auto tx = begin(ctx);
    if (!tx) return tx.error();
    auto r = tx->exec(sql, params);
    if (!r) return r;
    if (Status st = tx->commit(); !st.ok()) return st.error();
    return r;
  }
  if (onFiber(ctx) != nullptr) {
    // On a fiber the statement goes out as a batch of one, whose answer the
    // fiber waits for suspended (pipeline.h).
    auto r = runBatch(*this, ctx, {{&sql, params}});
    if (!r) return r.error();
    return std::move(r->front());
  }
  auto lease = acquire(ctx);
  if (!lease) return lease.error();
  try {
    pqxx::nontransaction tx(lease->conn());
    StatementWatch watch(*this, ctx, lease->conn());
    auto r = run(tx, lease->statements(), sql, params);
    tx.commit();
    return r;
  } catch (const pqxx::broken_connection& e) {
    lease->markBroken();
    return statementError(ctx, e);
  } catch (const std::exception& e) {
    return statementError(ctx, e);
  }
}

pqxx::result Database::run(pqxx::transaction_base& tx, StatementCache& statements, const std::string& sql,
                           const Params& params) const {
  if (opts_.preparedStatements) return execPrepared(tx, statements, sql, params);
  return execUnnamed(tx, sql, params);
}

Status Database::ping(const Context& ctx) {
  auto r = exec(ctx, "SELECT 1");
  if (!r) return r.error();
  return {};
}

Status Database::probe(const Context& ctx) {
  auto lease = acquire(ctx);
  if (!lease) return lease.error();
  Status answered = lease->conn().answers(ctx);
  if (!answered.ok()) lease->markBroken();
  return answered;
}

PoolState Database::state() const {
  std::lock_guard lk(mu_);
  return PoolState{open_ - idle_.size(), idle_.size()};
}

std::size_t Database::openConnections() const {
  std::lock_guard lk(mu_);
  return open_;
}

std::size_t Database::idleConnections() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

}  // namespace kestrova::postgres
