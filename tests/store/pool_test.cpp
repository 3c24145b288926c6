// The connection pool against a real server: bounds, reuse, cancellation.
#include <chrono>
#include <thread>
#include <vector>

#include "fixture.h"

namespace kestrova::postgres::testing {
namespace {

using namespace std::chrono_literals;

class PoolTest : public StoreTest {
 protected:
  std::shared_ptr<Database> pool(std::size_t max) {
    url = PgCluster::instance().createDatabase("pool", false);
    auto opened = Database::open(url, PoolOptions{max});
    EXPECT_TRUE(opened.ok());
    return opened.value();
  }
};

TEST_F(PoolTest, ConnectionsAreBoundedAndReused) {
  auto db = pool(2);
  ASSERT_TRUE(db->ping(ctx).ok());
  ASSERT_TRUE(db->ping(ctx).ok());
  EXPECT_EQ(db->openConnections(), 1u);  // the first connection was reused

  auto tz = db->exec(ctx, "SHOW TIME ZONE");
  ASSERT_TRUE(tz.ok());
  EXPECT_EQ(std::string(tz.value()[0][0].c_str()), "UTC");

  auto a = db->acquire(ctx);
  auto b = db->acquire(ctx);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(db->openConnections(), 2u);

  // A third caller waits; its deadline ends the wait.
  Context shortWait = ctx.withDeadline(std::chrono::steady_clock::now() + 100ms);
  auto c = db->acquire(shortWait);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().is(ErrorKind::Timeout));
  EXPECT_EQ(c.error().message, "context deadline exceeded");

  // A waiting caller gets a connection as soon as one is given back.
  std::thread giver([lease = std::move(a).value()]() mutable {
    std::this_thread::sleep_for(50ms);
    Lease done = std::move(lease);
  });
  auto d = db->acquire(ctx);
  giver.join();
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(db->openConnections(), 2u);
}

// The earlier build's pool: at most 15 open connections, 5 kept idle, and
// idle ones closed after a while.
TEST_F(PoolTest, IdleConnectionsAreBoundedInNumberAndAge) {
  url = PgCluster::instance().createDatabase("pool", false);
  PoolOptions opts;
  opts.maxConnections = 15;
  opts.maxIdle = 5;
  opts.maxIdleTime = 200ms;
  auto db = Database::open(url, opts).value();

  std::vector<Lease> leases;
  for (int i = 0; i < 15; ++i) {
    auto lease = db->acquire(ctx);
    ASSERT_TRUE(lease.ok()) << lease.error().message;
    leases.push_back(std::move(lease).value());
  }
  auto sixteenth = db->acquire(ctx.withDeadline(std::chrono::steady_clock::now() + 100ms));
  ASSERT_FALSE(sixteenth.ok());
  EXPECT_TRUE(sixteenth.error().is(ErrorKind::Timeout));
  EXPECT_EQ(db->openConnections(), 15u);

  leases.clear();
  EXPECT_EQ(db->idleConnections(), 5u);
  EXPECT_EQ(db->openConnections(), 5u);

  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(db->ping(ctx).ok());  // the five expired: one new connection
  EXPECT_EQ(db->openConnections(), 1u);
  EXPECT_EQ(db->idleConnections(), 1u);
}

TEST_F(PoolTest, BrokenConnectionIsDiscarded) {
  auto db = pool(1);
  std::string pid;
  {
    auto lease = db->acquire(ctx);
    ASSERT_TRUE(lease.ok());
    pid = std::to_string(lease->conn().backendpid());
  }
  // The server ends the idle session; the pool notices before the next
  // statement is sent, so that statement runs on a new connection.
  PgCluster::exec(PgCluster::instance().adminUrl(), "SELECT pg_terminate_backend(" + pid + ", 10000)");
  auto first = db->exec(ctx, "SELECT pg_backend_pid()");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_NE(std::string(first.value()[0][0].c_str()), pid);
  EXPECT_EQ(db->openConnections(), 1u);
}

// A statement cut off by a lost connection fails and is not sent again: the
// sequence, which no rollback resets, is advanced once.
TEST_F(PoolTest, StatementOnALostConnectionIsNotRepeated) {
  auto db = pool(2);
  ASSERT_TRUE(db->exec(ctx, "CREATE SEQUENCE calls").ok());
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "autocommit");
    ASSERT_TRUE(db->exec(ctx, "SELECT setval('calls', 1, false)").ok());
    std::thread killer([this] {
      const std::string find =
          "SELECT pid FROM pg_stat_activity WHERE query LIKE '%nextval(''calls'')%' AND pid <> pg_backend_pid() "
          "AND state = 'active'";
      for (int i = 0; i < 500; ++i) {
        auto pid = PgCluster::query(url, find);
        if (!pid.empty()) {
          PgCluster::exec(url, "SELECT pg_terminate_backend(" + pid[0][0].value() + ")");
          return;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    Result<pqxx::result> r = Error("not run");
    const std::string statement = "SELECT nextval('calls'), pg_sleep($1)";
    if (inTransaction) {
      auto tx = db->begin(ctx);
      ASSERT_TRUE(tx.ok());
      r = tx->exec(statement, {"30"});
    } else {
      r = db->exec(ctx, statement, {"30"});
    }
    killer.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(PgCluster::scalar(url, "SELECT last_value FROM calls"), "1");
    auto next = db->exec(ctx, "SELECT 1");
    EXPECT_TRUE(next.ok()) << next.error().message;
  }
}

// Each text is prepared once per connection and run by name afterwards; a
// connection keeps at most maxPreparedStatements of them, dropping the least
// recently used.
TEST_F(PoolTest, StatementsArePreparedOncePerConnectionWithinABound) {
  url = PgCluster::instance().createDatabase("pool", false);
  auto opened = Database::open(url, PoolOptions{1, 3});
  ASSERT_TRUE(opened.ok());
  auto db = opened.value();
  const std::string plusOne = "SELECT $1::int + 1", plusTwo = "SELECT $1::int + 2", plusThree = "SELECT $1::int + 3";
  const std::string listed = "SELECT statement FROM pg_prepared_statements ORDER BY statement";
  auto prepared = [&] {
    std::vector<std::string> out;
    auto r = db->exec(ctx, listed);
    EXPECT_TRUE(r.ok()) << r.error().message;
    if (r.ok()) {
      for (const auto& row : r.value()) out.emplace_back(row[0].c_str());
    }
    return out;
  };

  for (int i = 0; i < 3; ++i) {
    auto r = db->exec(ctx, plusOne, {std::to_string(i)});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(std::string(r.value()[0][0].c_str()), std::to_string(i + 1));
  }
  EXPECT_EQ(prepared(), (std::vector<std::string>{plusOne, listed}));
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec(plusOne, {"5"}).ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(prepared(), (std::vector<std::string>{plusOne, listed}));

  // Used in the order plusOne, listed, plusOne: the listing is the oldest when
  // plusThree comes, then plusOne when the listing comes back.
  ASSERT_TRUE(db->exec(ctx, plusTwo, {"1"}).ok());
  ASSERT_TRUE(db->exec(ctx, plusThree, {"1"}).ok());
  EXPECT_EQ(prepared(), (std::vector<std::string>{plusTwo, plusThree, listed}));
  auto again = db->exec(ctx, plusOne, {"41"});
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(std::string(again.value()[0][0].c_str()), "42");
}

// Without prepared statements each statement goes through the unnamed
// statement of the extended protocol: its values stay bound parameters (one
// text per statement, so a text of two statements is refused as it would be
// prepared), and nothing is left prepared on the connection for the next
// transaction, which a transaction-mode pooler may run on another session.
TEST_F(PoolTest, WithoutPreparedStatementsNothingIsPreparedAndValuesStayBound) {
  url = PgCluster::instance().createDatabase("pool", false);
  PoolOptions opts;
  opts.maxConnections = 1;  // every statement below on one connection
  opts.preparedStatements = false;
  auto db = Database::open(url, opts).value();
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (v TEXT)").ok());

  for (int i = 0; i < 3; ++i) {
    auto r = db->exec(ctx, "SELECT $1::int + 1, $2::text, $3::text IS NULL", {std::to_string(i), hostile, std::nullopt});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(std::string(r.value()[0][0].c_str()), std::to_string(i + 1));
    EXPECT_EQ(std::string(r.value()[0][1].c_str()), hostile);
    EXPECT_EQ(std::string(r.value()[0][2].c_str()), "t");
  }
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES ($1)", {hostile}).ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(PgCluster::scalar(url, "SELECT string_agg(v, ',') FROM t"), hostile);

  auto two = db->exec(ctx, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message,
            "ERROR: cannot insert multiple commands into a prepared statement (SQLSTATE 42601)");

  auto left = db->exec(ctx, "SELECT count(*) FROM pg_prepared_statements");
  ASSERT_TRUE(left.ok()) << left.error().message;
  EXPECT_EQ(std::string(left.value()[0][0].c_str()), "0");
  EXPECT_EQ(db->openConnections(), 1u);
}

// A 20 s sleep on db under a context that another thread cancels after
// `after`: its outcome, and how long it took.
std::pair<Result<pqxx::result>, std::chrono::steady_clock::duration> sleepCancelledAfter(Database& db,
                                                                                          std::chrono::milliseconds after) {
  Context call;
  std::thread canceller([call, after] {
    std::this_thread::sleep_for(after);
    call.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = db.exec(call, "SELECT pg_sleep(20)");
  canceller.join();
  return {std::move(r), std::chrono::steady_clock::now() - start};
}

TEST_F(PoolTest, CancellationAbortsARunningStatement) {
  auto db = pool(1);
  const auto start = std::chrono::steady_clock::now();
  auto [r, took] = sleepCancelledAfter(*db, 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_LT(took, 10s);

  // Inside a transaction a deadline does the same, and the connection stays usable.
  Context deadline = ctx.withDeadline(std::chrono::steady_clock::now() + 200ms);
  {
    auto tx = db->begin(deadline);
    ASSERT_TRUE(tx.ok());
    auto slow = tx->exec("SELECT pg_sleep(20)");
    ASSERT_FALSE(slow.ok());
    EXPECT_TRUE(slow.error().is(ErrorKind::Timeout));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(db->ping(ctx).ok());
}

// The watcher that sends the cancel requests keeps looking for a while
// after the last statement ended and sleeps after that: a statement that
// starts in either state is cancelled when its context ends.
TEST_F(PoolTest, CancellationReachesAStatementWhetherTheWatcherLooksOrSleeps) {
  auto db = pool(1);
  const struct {
    const char* name;
    std::chrono::milliseconds idleBefore;
  } cases[] = {
      {"right after another statement", 0ms},
      {"after the watcher went to sleep", Database::kWatcherLinger + 300ms},
      {"again right after another statement", 0ms},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db->exec(ctx, "SELECT 1").ok()) << c.name;
    std::this_thread::sleep_for(c.idleBefore);
    auto [r, took] = sleepCancelledAfter(*db, 100ms);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::Canceled)) << c.name << ": " << r.error().message;
    EXPECT_LT(took, 10s) << c.name;
  }
}

TEST_F(PoolTest, TransactionRollsBackUnlessCommitted) {
  auto db = pool(2);
  ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (v INT)").ok());
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES ($1)", {"1"}).ok());
  }
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES ($1)", {"2"}).ok());
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(tx->commit().ok());  // only once
  }
  EXPECT_EQ(PgCluster::scalar(url, "SELECT string_agg(v::text, ',') FROM t"), "2");
  auto nullParam = db->exec(ctx, "SELECT $1::int IS NULL", {std::nullopt});
  ASSERT_TRUE(nullParam.ok());
  EXPECT_EQ(std::string(nullParam.value()[0][0].c_str()), "t");
}

}  // namespace
}  // namespace kestrova::postgres::testing
