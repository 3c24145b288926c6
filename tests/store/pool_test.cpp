// The connection pool against a real server: bounds, reuse, cancellation.
#include <chrono>
#include <thread>

#include "fixture.h"

namespace kestrova::store::testing {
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
  ASSERT_FALSE(db->ping(ctx));
  ASSERT_FALSE(db->ping(ctx));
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

TEST_F(PoolTest, BrokenConnectionIsDiscarded) {
  auto db = pool(1);
  std::string pid;
  {
    auto lease = db->acquire(ctx);
    ASSERT_TRUE(lease.ok());
    pid = std::to_string(lease->conn().backendpid());
  }
  PgCluster::exec(PgCluster::instance().adminUrl(), "SELECT pg_terminate_backend(" + pid + ")");
  std::this_thread::sleep_for(100ms);
  auto first = db->exec(ctx, "SELECT 1");  // may meet the dead connection
  if (!first.ok()) {
    EXPECT_NE(first.error().message.back(), '\n');
  }
  auto second = db->exec(ctx, "SELECT 1");
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(db->openConnections(), 1u);
}

TEST_F(PoolTest, CancellationAbortsARunningStatement) {
  auto db = pool(1);
  Context call;
  std::thread canceller([call] {
    std::this_thread::sleep_for(200ms);
    call.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = db->exec(call, "SELECT pg_sleep(20)");
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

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
  EXPECT_FALSE(db->ping(ctx));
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
    ASSERT_FALSE(tx->commit());
    EXPECT_TRUE(tx->commit().has_value());  // only once
  }
  EXPECT_EQ(PgCluster::scalar(url, "SELECT string_agg(v::text, ',') FROM t"), "2");
  auto nullParam = db->exec(ctx, "SELECT $1::int IS NULL", {std::nullopt});
  ASSERT_TRUE(nullParam.ok());
  EXPECT_EQ(std::string(nullParam.value()[0][0].c_str()), "t");
}

}  // namespace
}  // namespace kestrova::store::testing
