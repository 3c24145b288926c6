#include "postgres/pipeline.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pqxx/internal/gates/result-creation.hxx>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace kestrova::postgres {

namespace {

// libpqxx 6 turns a libpq result into a pqxx::result only through a
// factory that it keeps to itself. An explicit instantiation may name a
// private member, so the template below hands its address out; the rows of
// a batch are then read by the same code (scan.h) as any other statement's.
using MakeResult = pqxx::result (*)(PGresult*, const std::string&, pqxx::internal::encoding_group);
MakeResult resultFactory();
template <MakeResult F>
struct ResultFactory {
  friend MakeResult resultFactory() { return F; }
};
template struct ResultFactory<&pqxx::internal::gate::result_creation::create>;

// Takes ownership of r.
pqxx::result wrap(PGresult* r, const std::string& sql) {
  return resultFactory()(r, sql, pqxx::internal::encoding_group::UTF8);
}

// The error of a failed statement in the form pqxx gives it (databaseError).
Error failure(PGconn* conn, PGresult* r, const std::string& sql, const Context& ctx) {
  if (Status c = contextError(ctx); !c.ok()) return c.error();
  if (PQstatus(conn) == CONNECTION_BAD) return databaseError(pqxx::broken_connection(PQerrorMessage(conn)));
  const char* message = r ? PQresultErrorMessage(r) : "";
  if (!message || !*message) message = PQerrorMessage(conn);
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return databaseError(pqxx::sql_error(message, sql, state));
}

// The next result of the connection: on a fiber (waiting not null), the
// fiber is suspended until the answer has arrived; elsewhere libpq blocks
// for it.
PGresult* nextResult(PGconn* conn, Suspender* waiting) {
  if (waiting != nullptr) {
    while (PQisBusy(conn)) {
      waiting->awaitReadable(PQsocket(conn));
      // A failed read leaves the connection bad: PQgetResult reports it.
      if (PQconsumeInput(conn) != 1) break;
    }
  }
  return PQgetResult(conn);
}

// Reads what is left of the current statement's answer up to its end
// (libpq marks it with a null result). False when the connection failed.
bool finishStatement(PGconn* conn, Suspender* waiting) {
  while (PGresult* extra = nextResult(conn, waiting)) {
    PQclear(extra);
    if (PQstatus(conn) == CONNECTION_BAD) return false;
  }
  return true;
}

// Whether every parameterised statement of the batch is prepared on the
// connection already.
bool allPrepared(const StatementCache& statements, const std::vector<Pipelined>& batch) {
  for (const auto& s : batch)
    if (s.byName() && !statements.contains(*s.sql)) return false;
  return true;
}

}  // namespace

Result<Pipeline> Pipeline::open(Database& db, const Context& ctx) {
  if (db.sessionOf(ctx) != nullptr) return Pipeline(db, ctx);
  auto lease = db.acquire(ctx);
  if (!lease) return lease.error();
  return Pipeline(db, std::move(lease).value(), ctx);
}

Pipeline::Pipeline(Pipeline&& o) noexcept
    : db_(o.db_),
      lease_(std::move(o.lease_)),
      ctx_(std::move(o.ctx_)),
      live_(o.live_),
      inSession_(o.inSession_),
      savepoint_(std::move(o.savepoint_)) {
  o.live_ = false;
  o.savepoint_.reset();
}

Pipeline::~Pipeline() {
  if (inSession_) return;  // an open savepoint rolls back with savepoint_
  if (!live_ || !inTransaction()) return;
  // A transaction left open (a refusal, a failed statement) ends here, so
  // that the next user of the connection starts outside any.
  PGresult* r = PQexec(lease_.conn().handle(), "ROLLBACK");
  if (PQresultStatus(r) != PGRES_COMMAND_OK || inTransaction()) lease_.markBroken();
  PQclear(r);
}

bool Pipeline::inTransaction() const {
  if (!live_) return false;
  if (inSession_) return savepoint_.has_value();
  PGconn* conn = const_cast<Lease&>(lease_).conn().handle();
  if (!conn) return false;
  const auto status = PQtransactionStatus(conn);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

BatchResults Pipeline::run(const std::vector<Pipelined>& batch) {
  if (!live_) return {{}, Error("pipeline has no connection")};
  if (Status e = contextError(ctx_); !e.ok()) return {{}, e.error()};
  if (inSession_) return sendInSession(batch);
  BatchResults out = send(batch);
  if (!out.status.ok() && out.status.error().unreachable) lease_.markBroken();
  return out;
}

BatchResults Pipeline::send(const std::vector<Pipelined>& batch) {
  Connection& c = lease_.conn();
  PGconn* conn = c.handle();
  if (!conn) return {{}, databaseError(pqxx::broken_connection("connection is closed"))};

  // Cancelled by the database's watcher once the context ends, as a
  // statement of Database::exec is; preparing a statement waits for the
  // locks of the tables it names, so the watch covers that too.
  const std::uint64_t watchId = db_->watch(ctx_, c);
  auto unwatch = [this, watchId] { db_->unwatch(watchId); };
  struct Unwatch {
    decltype(unwatch)& f;
    ~Unwatch() { f(); }
  } unwatchAtEnd{unwatch};

  // The prepared statements are made (once per connection) before the batch
  // goes out. A batch of more distinct statements than a connection keeps
  // prepared goes out unprepared, as preparing the last would drop the first;
  // so does every batch of a pool without prepared statements (behind a
  // transaction pooler).
  std::unordered_set<const std::string*> distinct;
  for (const auto& s : batch)
    if (s.byName()) distinct.insert(s.sql);
  const std::size_t capacity = lease_.statements().capacity();
  const bool prepared = db_->opts_.preparedStatements && (capacity == 0 || distinct.size() <= capacity);
  // On a fiber, the answers are waited for with the fiber suspended.
  Suspender* fiber = onFiber(ctx_);

  std::vector<const std::string*> names(batch.size(), nullptr);
  std::optional<Error> prepareError;
  auto prepare = [&] {
    try {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].byName()) continue;
        names[i] = &lease_.statements().nameFor(c, *batch[i].sql);
        c.prepare_now(*names[i]);  // a round trip the first time only
      }
    } catch (const std::exception& e) {
      prepareError = databaseError(e);
    }
  };
  if (prepared) {
    // libpqxx prepares blocking; on a fiber that happens on a worker thread
    // (the first use of a statement on a connection), so that the loop goes
    // on meanwhile, and a client that goes away can still cancel it.
    if (fiber != nullptr && !allPrepared(lease_.statements(), batch)) fiber->offload(prepare);
    else prepare();
  }
  if (prepareError) {
    if (Status cancelled = contextError(ctx_); !cancelled.ok()) return {{}, cancelled.error()};
    return {{}, *prepareError};
  }

  BatchResults out;
  out.results.reserve(batch.size());
  if (PQenterPipelineMode(conn) != 1) return {{}, failure(conn, nullptr, "", ctx_)};
  std::vector<const char*> values;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Pipelined& s = batch[i];
    values.clear();
    for (const auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    const int sent = names[i] ? PQsendQueryPrepared(conn, names[i]->c_str(), n, values.data(), nullptr, nullptr, 0)
                              : PQsendQueryParams(conn, s.sql->c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
    if (sent != 1) {
      // Nothing can be read back reliably from a half-sent batch.
      out.status = failure(conn, nullptr, *s.sql, ctx_);
      lease_.markBroken();
      return out;
    }
  }
  if (PQpipelineSync(conn) != 1) {
    out.status = failure(conn, nullptr, "", ctx_);
    lease_.markBroken();
    return out;
  }

  // One answer per statement, each closed by a null result; a failed
  // statement's followers answer "aborted"; then the sync.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PGresult* r = nextResult(conn, fiber);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (out.status.ok()) {
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        out.results.push_back(wrap(r, *batch[i].sql));
        r = nullptr;
      } else {
        out.status = failure(conn, r, *batch[i].sql, ctx_);
      }
    }
    if (r) PQclear(r);
    if (PQstatus(conn) == CONNECTION_BAD || !finishStatement(conn, fiber)) {
      if (out.status.ok()) out.status = failure(conn, nullptr, *batch[i].sql, ctx_);
      lease_.markBroken();
      return out;
    }
  }
  PGresult* sync = nextResult(conn, fiber);
  const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  if (!synced || PQexitPipelineMode(conn) != 1) {
    if (out.status.ok()) out.status = failure(conn, nullptr, "", ctx_);
    lease_.markBroken();
  }
  return out;
}

// One statement at a time on the session's connection. BEGIN and COMMIT
// open and release a savepoint, and a failed statement rolls it back, as
// the server ends a failed transaction block. Statements outside them run
// as Database::exec runs them in a session, each in a savepoint of its own
// (the batches that do so only read); a failure skips the rest.
BatchResults Pipeline::sendInSession(const std::vector<Pipelined>& batch) {
  BatchResults out;
  out.results.reserve(batch.size());
  for (const Pipelined& s : batch) {
    if (*s.sql == "BEGIN") {
      auto tx = db_->begin(ctx_);
      if (!tx) return {std::move(out.results), tx.error()};
      savepoint_.emplace(std::move(tx).value());
      out.results.emplace_back();
      continue;
    }
    if (*s.sql == "COMMIT") {
      if (!savepoint_) return {std::move(out.results), Error("no transaction to commit")};
      Status st = savepoint_->commit();
      savepoint_.reset();
      if (!st.ok()) return {std::move(out.results), st.error()};
      out.results.emplace_back();
      continue;
    }
    auto r = savepoint_ ? savepoint_->exec(*s.sql, s.params) : db_->exec(ctx_, *s.sql, s.params);
    if (!r) {
      // As on the server, a failed statement ends its transaction block.
      savepoint_.reset();
      return {std::move(out.results), r.error()};
    }
    out.results.push_back(std::move(r).value());
  }
  return out;
}

// ---- ReadPipe ----

struct ReadPipe::Pending {
  const std::vector<Pipelined>* batch;
  Context ctx;
  // What was sent for the batch, in order: true for one of its statements,
  // false for the preparation of one (its text in `prepares`).
  std::vector<bool> statements;
  std::vector<std::string> prepares;  // copies: an abandoned batch's texts may be gone
  std::size_t next = 0;     // the command whose answer comes next; statements.size(): the sync
  std::size_t statement = 0;  // the batch's statement that command `next` runs, when one
  BatchResults out;
  bool turnedAway = false;  // failed for another batch's sake: to run again through the pool
  bool synced = false;      // its group's sync has gone out behind it
  bool closesGroup = false;  // the sync follows its statements
  bool done = false;
  bool abandoned = false;   // its fiber left (context ended): the answers are dropped
  Suspender::Waker wake;    // its fiber while it waits to be woken
  std::uint64_t watch = 0;  // its statement watch while at the head of the line
};

ReadPipe* ReadPipe::of(Database& db, const Context& ctx) {
  if (db.sessionOf(ctx) != nullptr) return nullptr;
  return db.readPipe();
}

ReadPipe::~ReadPipe() {
  for (const auto& p : line_)
    if (p->watch) db_.unwatch(p->watch);
  dropClosed(false);
  if (fd_ >= 0) ::close(fd_);
}

bool ReadPipe::connect(Suspender& fiber, const Context& ctx) {
  // The fibers that come meanwhile go through the pool.
  if (connecting_) return false;
  connecting_ = true;
  Result<std::unique_ptr<PooledConnection>> made = Error("not connected");
  fiber.offload([&] { made = db_.connect(ctx); });  // connecting blocks
  connecting_ = false;
  if (!made) return false;
  PGconn* c = (*made)->conn->handle();
  if (!c || PQenterPipelineMode(c) != 1 || PQsetnonblocking(c, 1) != 0) return false;
  const int fd = ::fcntl(PQsocket(c), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  conn_ = std::move(made).value();
  fd_ = fd;
  prepared_.clear();
  return true;
}

std::optional<BatchResults> ReadPipe::run(Suspender& fiber, const Context& ctx, const std::vector<Pipelined>& batch) {
  // Only a fiber waiting to be woken leaves the line early (its context
  // ended); the reading fiber stays until its own batch is answered, and the
  // next batch to come reads for what is left, so a full line always has a
  // reader or empties.
  if (line_.size() >= kMaxInFlight) return std::nullopt;
  // The loop now running on this thread keeps the pipe's descriptor (a
  // loop that came before it, a server started again, went with its registry).
  keeper_ = fiber.keeper();
  // An idle pipe that the server closed (a restart) is replaced before use.
  if (conn_ && line_.empty() && !stillUsable(*conn_->conn)) close();
  if (!conn_ && !connect(fiber, ctx)) return std::nullopt;
  PGconn* c = conn_->conn->handle();

  auto p = std::make_shared<Pending>();
  p->batch = &batch;
  p->ctx = ctx;
  p->out.results.reserve(batch.size());
  std::vector<const char*> values;
  bool sent = true;
  for (const Pipelined& s : batch) {
    values.clear();
    for (const auto& v : s.params) values.push_back(v ? v->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    if (!s.byName()) {
      sent = sent && PQsendQueryParams(c, s.sql->c_str(), n, nullptr, n ? values.data() : nullptr, nullptr,
                                       nullptr, 0) == 1;
    } else {
      auto [it, fresh] = prepared_.try_emplace(*s.sql);
      // Counted as the pool's connections count their statements.
      (fresh ? db_.metrics_.statementMisses : db_.metrics_.statementHits).inc();
      if (fresh && prepared_.size() > kMaxPrepared) {
        // As many as a connection keeps: the rest go unprepared.
        prepared_.erase(it);
        sent = sent && PQsendQueryParams(c, s.sql->c_str(), n, nullptr, values.data(), nullptr, nullptr, 0) == 1;
        p->statements.push_back(true);
        continue;
      }
      if (fresh) {
        // Prepared in the line, ahead of its first use; later batches count
        // on it (see Pending::turnedAway).
        it->second = std::string("p").append(std::to_string(++names_));
        sent = sent && PQsendPrepare(c, it->second.c_str(), s.sql->c_str(), n, nullptr) == 1;
        p->statements.push_back(false);
        p->prepares.push_back(*s.sql);
      }
      sent = sent && PQsendQueryPrepared(c, it->second.c_str(), n, values.data(), nullptr, nullptr, 0) == 1;
    }
    p->statements.push_back(true);
  }
  line_.push_back(p);
  if (line_.size() == 1) watchHead();
  if (!sent) fail(failure(c, nullptr, "", ctx));
  const bool opens = opener_ == nullptr;
  if (opens && !p->done) {
    // The first batch of a group: the batches that the loop's other ready
    // work starts meanwhile (the requests that came with this one) join it,
    // and one sync sends them all, one wake-up of the server for all.
    opener_ = p.get();
    fiber.yield();
    if (opener_ == p.get()) opener_ = nullptr;
    if (!p->done) {
      // The group: this batch and every one after it in the line.
      auto m = std::find_if(line_.begin(), line_.end(), [&](const auto& b) { return b.get() == p.get(); });
      for (; m != line_.end(); ++m) (*m)->synced = true;
      line_.back()->closesGroup = true;
      if (PQpipelineSync(c) != 1) fail(failure(c, nullptr, "", ctx));
    }
  }
  while (opens && !p->done) {
    const int more = PQflush(c);
    if (more == 0) break;
    if (more < 0) {
      fail(failure(c, nullptr, "", ctx));
      break;
    }
    await(fiber, true);
    // The server may wait for its answers to be read before it reads on.
    if (p->done || !readAvailable()) break;
  }

  while (!p->done) {
    if (!reading_) {
      reading_ = true;
      while (!p->done && conn_) {
        await(fiber, false);
        if (p->done || !readAvailable()) break;
      }
      reading_ = false;
      // The next batch in line reads on.
      wakeReader();
      continue;
    }
    fiber.awaitWake(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                    [&](Suspender::Waker w) { p->wake = std::move(w); });
    p->wake = nullptr;
    if (!p->done && (ctx.cancelled() || ctx.expired())) {
      // Its answers are dropped when they come; at the head, its watch has
      // asked the server to cancel it.
      p->abandoned = true;
      return BatchResults{{}, contextError(ctx).error()};
    }
  }
  if (p->turnedAway && contextError(ctx).ok()) return std::nullopt;
  if (!p->out.status.ok()) {
    if (Status e = contextError(ctx); !e.ok()) p->out.status = e;
  }
  return std::move(p->out);
}

bool ReadPipe::readAvailable() {
  PGconn* c = conn_->conn->handle();
  if (PQconsumeInput(c) != 1) {
    fail(failure(c, nullptr, "", Context{}));
    return false;
  }
  while (!line_.empty()) {
    Pending& h = *line_.front();
    if (h.next == h.statements.size()) {
      // Its statements are answered; the group's sync is still to come
      // (not even sent yet while its group is open).
      if (!h.synced) break;
      if (!h.closesGroup) {
        setAside();
        continue;
      }
    }
    if (PQisBusy(c)) break;
    PGresult* r = PQgetResult(c);
    if (h.next == h.statements.size()) {
      // The group's sync: its batches' answers are complete.
      const bool synced = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (!synced) {
        fail(failure(c, nullptr, "", h.ctx));
        return false;
      }
      completeGroup();
      continue;
    }
    if (r == nullptr) {  // the end of command `next`
      if (h.statements[h.next]) ++h.statement;
      ++h.next;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    // The first failure in a group ends it: the server skips the rest, and
    // rolls back what the batches before it did.
    if (!ok && !groupFailed_) {
      groupFailed_ = true;
      failedBatch_ = &h;
    }
    if (!h.statements[h.next]) {
      // A preparation: should it fail, later batches that counted on it fail
      // too (no such statement) and run again through the pool.
      if (!ok) prepared_.erase(h.prepares[h.next - h.statement]);
    }
    if (h.out.status.ok() && !h.abandoned) {
      const std::string& sql = *(*h.batch)[h.statement].sql;
      if (!ok) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string_view code = state ? state : "";
        // Cancelled for another batch, or a statement whose preparation in
        // an earlier batch failed: not this batch's failure.
        if ((code == "57014" && !(h.ctx.cancelled() || h.ctx.expired())) || code == "26000") h.turnedAway = true;
        h.out.status = failure(c, status == PGRES_PIPELINE_ABORTED ? nullptr : r, sql, h.ctx);
      } else if (h.statements[h.next]) {
        h.out.results.push_back(wrap(r, sql));
        r = nullptr;
      }
    }
    if (r) PQclear(r);
  }
  return true;
}

void ReadPipe::setAside() {
  Pending& p = *line_.front();
  if (p.watch) db_.unwatch(p.watch);
  p.watch = 0;
  grouped_.push_back(std::move(line_.front()));
  line_.pop_front();
  watchHead();
}

void ReadPipe::completeGroup() {
  setAside();
  std::vector<std::shared_ptr<Pending>> group;
  group.swap(grouped_);
  for (const auto& p : group) {
    // A failed group committed nothing: its batches but the one that
    // failed run again through the pool (and their fibers may have left).
    if (groupFailed_ && p.get() != failedBatch_ && !p->turnedAway) {
      p->turnedAway = true;
      if (p->out.status.ok()) p->out.status = Error("rolled back with its group");
    }
    p->done = true;
  }
  groupFailed_ = false;
  failedBatch_ = nullptr;
  for (const auto& p : group)
    if (p->wake) p->wake();
}

void ReadPipe::wakeReader() {
  for (const auto& next : grouped_)
    if (next->wake && next->wake()) return;
  for (const auto& next : line_)
    if (next->wake && next->wake()) return;
}

void ReadPipe::fail(const Error& e) {
  for (const auto& p : line_) {
    if (p->watch) db_.unwatch(p->watch);
    p->watch = 0;
  }
  const auto failed = [&](const std::shared_ptr<Pending>& p) {
    if (p->out.status.ok()) p->out.status = e;
    p->done = true;
    if (p->wake) p->wake();
  };
  std::for_each(grouped_.begin(), grouped_.end(), failed);
  std::for_each(line_.begin(), line_.end(), failed);
  line_.clear();
  grouped_.clear();
  close();  // the next batch connects again
}

void ReadPipe::close() {
  opener_ = nullptr;
  groupFailed_ = false;
  failedBatch_ = nullptr;
  if (!conn_) return;
  // A fiber waiting on the socket is woken by the shutdown; the pipe's
  // descriptor is closed only once none waits on it, so that no wait
  // outlives it (nor reaches another socket that gets its number).
  ::shutdown(fd_, SHUT_RDWR);
  closing_.emplace_back(std::move(conn_), std::exchange(fd_, -1));
  if (onSocket_ == 0) dropClosed();
  prepared_.clear();
}

void ReadPipe::await(Suspender& fiber, bool writable) {
  const int fd = fd_;
  ++onSocket_;
  fiber.awaitKept(fd, writable);
  if (--onSocket_ == 0) dropClosed();
}

void ReadPipe::dropClosed(bool forget) {
  for (auto& [conn, fd] : closing_) {
    if (forget && keeper_ != nullptr) keeper_->forget(fd);
    ::close(fd);
  }
  closing_.clear();
}

void ReadPipe::watchHead() {
  if (line_.empty() || line_.front()->watch || !conn_) return;
  line_.front()->watch = db_.watch(line_.front()->ctx, *conn_->conn);
}

namespace {

// A batch outside a transaction: on a fiber through the thread's ReadPipe
// when the pool has them and the pipe takes it, else on a pooled connection.
BatchResults runAlone(Database& db, const Context& ctx, const std::vector<Pipelined>& batch) {
  if (Suspender* fiber = onFiber(ctx)) {
    if (ReadPipe* pipe = ReadPipe::of(db, ctx)) {
      if (std::optional<BatchResults> r = pipe->run(*fiber, ctx, batch)) return std::move(*r);
    }
  }
  auto pipeline = Pipeline::open(db, ctx);
  if (!pipeline) return BatchResults{{}, pipeline.error()};
  return pipeline->run(batch);
}

}  // namespace

Result<std::vector<pqxx::result>> runBatch(Database& db, const Context& ctx, const std::vector<Pipelined>& batch) {
  BatchResults r = runAlone(db, ctx, batch);
  if (!r.status.ok()) return r.status.error();
  return std::move(r.results);
}

std::vector<Result<pqxx::result>> runEach(Database& db, const Context& ctx, const std::vector<Pipelined>& batch) {
  BatchResults r = runAlone(db, ctx, batch);
  std::vector<Result<pqxx::result>> out;
  out.reserve(batch.size());
  for (auto& result : r.results) out.emplace_back(std::move(result));
  while (out.size() < batch.size()) out.emplace_back(r.status.error());
  return out;
}

}  // namespace kestrova::postgres
