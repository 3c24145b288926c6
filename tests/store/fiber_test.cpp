// Statements on fibers of one event loop: a fiber waiting for an answer or
// for a free connection is suspended and the loop's one thread serves the
// other fibers meanwhile; a cancelled context still ends a statement.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "http/fiber.h"
#include "platform/metrics.h"
#include "postgres/pipeline.h"

namespace kestrova::postgres::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class FiberStoreTest : public StoreTest {
 protected:
  void openPool(std::size_t max, std::size_t maxOnFibers = 0, bool readPipes = false) {
    url = PgCluster::instance().createDatabase("fibers", false);
    PoolOptions opts{max};
    opts.maxFiberConnections = maxOnFibers;
    opts.readPipes = readPipes;
    auto opened = Database::open(url, opts);
    ASSERT_TRUE(opened.ok());
    db = opened.value();
  }
  // Runs body on a new fiber of the loop; its context carries the fiber.
  // A deadline keeps a fault from hanging the test.
  void spawn(std::function<void(const Context&)> body, Context base = {}) {
    auto fiber = std::make_shared<http::LoopFiber>(loop.get_executor(), stacks, workers, &kept);
    Context c = base.withDeadline(std::chrono::steady_clock::now() + 20s).with<Suspender>(fiber);
    asio::post(loop, [this, fiber, c, body = std::move(body)] {
      fiber->start([c, body] { body(c); }, [this] { ++ended; });
    });
    ++started;
  }
  void run() {
    while (ended < started) {
      loop.restart();  // a loop without work stops while a fiber waits on another thread
      loop.run_for(10ms);
    }
  }
  // run(), for at most `limit`: false when a fiber is still waiting then.
  bool runWithin(std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ended < started && std::chrono::steady_clock::now() < until) {
      loop.restart();
      loop.run_for(10ms);
    }
    return ended == started;
  }
  // Connects the loop thread's pipe (the batches that come while it
  // connects go through the pool), leaving the pool itself empty.
  void connectPipe() {
    spawn([this](const Context& c) { EXPECT_TRUE(db->exec(c, "SELECT 1").ok()); });
    run();
    ASSERT_EQ(db->openConnections(), 0u);
  }
  ~FiberStoreTest() override { workers.join(); }

  asio::io_context loop;
  http::KeptDescriptors kept{loop.get_executor()};  // the pipe's socket stays registered, as on a server's loop
  asio::thread_pool workers{2};
  http::StackPool stacks;
  int started = 0, ended = 0;
};

TEST_F(FiberStoreTest, AFiberWaitingForItsAnswerLeavesTheThreadToTheOthers) {
  openPool(4);
  std::vector<std::string> done;
  spawn([&](const Context& c) {
    auto r = db->exec(c, "SELECT pg_sleep(0.3)");
    EXPECT_TRUE(r.ok()) << errorText(r);
    done.push_back("slow");
  });
  spawn([&](const Context& c) {
    const std::string plusOne = "SELECT $1::int + 1", two = "SELECT 2";
    for (int i = 0; i < 5; ++i) {
      auto one = db->exec(c, plusOne, {std::string("41")});
      ASSERT_TRUE(one.ok()) << errorText(one);
      EXPECT_EQ(std::string(one.value()[0][0].c_str()), "42");
      auto both = runBatch(*db, c, {{&plusOne, {std::string("1")}}, {&two, {}}});
      ASSERT_TRUE(both.ok()) << errorText(both);
      EXPECT_EQ(std::string((*both)[0][0][0].c_str()) + std::string((*both)[1][0][0].c_str()), "22");
    }
    done.push_back("quick");
  });
  run();
  EXPECT_EQ(done, (std::vector<std::string>{"quick", "slow"}));
}

TEST_F(FiberStoreTest, AFiberWaitingForAConnectionDoesNotHoldUpTheOneThatHasIt) {
  openPool(1);
  std::vector<std::string> done;
  for (const char* name : {"first", "second", "third"}) {
    spawn([&, name](const Context& c) {
      auto r = db->exec(c, "SELECT pg_sleep(0.05)");
      EXPECT_TRUE(r.ok()) << name << ": " << errorText(r);
      done.push_back(name);
    });
  }
  run();
  EXPECT_EQ(done.size(), 3u);
  EXPECT_EQ(db->openConnections(), 1u);
}

TEST_F(FiberStoreTest, FibersHoldNoMoreConnectionsThanTheirBoundAndThreadsAreNotCounted) {
  openPool(4, 1);
  auto held = db->acquire(ctx);  // a thread's lease: outside the fibers' bound
  ASSERT_TRUE(held.ok());
  int done = 0;
  for (int i = 0; i < 3; ++i) {
    spawn([&](const Context& c) {
      auto r = db->exec(c, "SELECT pg_sleep(0.05)");
      EXPECT_TRUE(r.ok()) << errorText(r);
      ++done;
    });
  }
  run();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(db->openConnections(), 2u);  // the thread's and the one the fibers took turns on
}

TEST_F(FiberStoreTest, ACancelledContextEndsAStatementOnAFiber) {
  openPool(2);
  Context cancellable;
  std::string error;
  spawn(
      [&](const Context& c) {
        auto r = db->exec(c, "SELECT pg_sleep(30)");
        error = errorText(r);
      },
      cancellable);
  spawn([&](const Context& c) {
    // Once the statement runs, its context is cancelled from here.
    for (int i = 0; i < 200; ++i) {
      auto running = db->exec(c, "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'");
      if (running.ok() && std::string(running.value()[0][0].c_str()) == "1") break;
    }
    cancellable.cancel();
  });
  run();
  EXPECT_EQ(error, "context canceled");
}

// The batches of many fibers share the thread's pipe: each gets its own
// answers, a failing one fails alone, and beyond the pipe's line the pool
// serves the rest.
TEST_F(FiberStoreTest, BatchesOfManyFibersShareOnePipeAndEachGetsItsOwnAnswers) {
  openPool(4, 0, true);
  connectPipe();
  const std::string twice = "SELECT $1::int * 2", label = "SELECT 'n' || $1::text", broken = "SELECT 1 / $1::int";
  constexpr int kFibers = 3 * static_cast<int>(ReadPipe::kMaxInFlight);
  std::vector<std::string> got(kFibers);
  for (int i = 0; i < kFibers; ++i) {
    spawn([&, i](const Context& c) {
      const std::string n = std::to_string(i);
      if (i % 5 == 3) {  // division by zero, amid the others
        auto r = db->exec(c, broken, {std::string("0")});
        got[i] = errorText(r);
        return;
      }
      auto both = runBatch(*db, c, {{&twice, {n}}, {&label, {n}}});
      if (!both.ok()) {
        got[i] = errorText(both);
        return;
      }
      got[i] = std::string((*both)[0][0][0].c_str()) + "/" + (*both)[1][0][0].c_str();
    });
  }
  run();
  for (int i = 0; i < kFibers; ++i) {
    if (i % 5 == 3) EXPECT_EQ(got[i], "ERROR: division by zero (SQLSTATE 22012)") << i;
    else EXPECT_EQ(got[i], std::to_string(2 * i) + "/n" + std::to_string(i)) << i;
  }
  EXPECT_GE(db->openConnections(), 1u);  // the pipe's line was full for some
}

// The pipe's socket stays registered with the loop across waits; when the
// server ends the pipe's session, the pipe closes its socket (taking it out
// of the loop first) and the next batch connects again, whose socket may
// get the same number.
TEST_F(FiberStoreTest, APipeWhoseSessionTheServerEndedConnectsAgainAndWaitsOnItsNewSocket) {
  openPool(4, 0, true);
  const std::string pidOf = "SELECT pg_backend_pid()::text", twice = "SELECT $1::int * 2";
  for (int round = 0; round < 3; ++round) {
    std::string pid;
    spawn([&](const Context& c) {
      auto r = runBatch(*db, c, {{&pidOf, {}}});
      ASSERT_TRUE(r.ok()) << errorText(r);
      pid = (*r)[0][0][0].c_str();
    });
    ASSERT_TRUE(runWithin(30s));
    if (pid.empty()) continue;  // went through the pool while the pipe connected
    PgCluster::exec(PgCluster::instance().adminUrl(), "SELECT pg_terminate_backend(" + pid + ", 10000)");
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; ++i) {
      spawn([&, i](const Context& c) {
        auto r = runBatch(*db, c, {{&twice, {std::to_string(i)}}});
        got[i] = r.ok() ? std::string((*r)[0][0][0].c_str()) : errorText(r);
      });
    }
    ASSERT_TRUE(runWithin(30s)) << "a batch still waits for its answer, round " << round;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], std::to_string(2 * i)) << "round " << round << ", batch " << i;
  }
}

// A cancelled batch at the head of the line is cancelled on the server; the
// batches behind it still get their answers, on the pipe or the pool.
TEST_F(FiberStoreTest, ACancelledBatchInThePipeLeavesTheOthersTheirAnswers) {
  openPool(2, 0, true);
  connectPipe();
  Context cancellable;
  std::string slow;
  std::vector<std::string> quick(4);
  spawn([&](const Context& c) { slow = errorText(db->exec(c, "SELECT pg_sleep(30)")); }, cancellable);
  for (int i = 0; i < 4; ++i) {
    spawn([&, i](const Context& c) {
      auto r = db->exec(c, "SELECT $1::int + 100", {std::to_string(i)});
      quick[i] = r.ok() ? std::string(r.value()[0][0].c_str()) : errorText(r);
    });
  }
  spawn([&](const Context&) {
    // Asked aside from the pipe (blocking the loop meanwhile): through it,
    // the question would wait behind the sleep.
    for (int i = 0; i < 200; ++i) {
      auto running = PgCluster::scalar(url, "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'");
      if (running.value_or("") == "1") break;
    }
    cancellable.cancel();
  });
  run();
  EXPECT_EQ(slow, "context canceled");
  EXPECT_EQ(quick, (std::vector<std::string>{"100", "101", "102", "103"}));
}

// A statement first prepared in a batch that fails before it is never
// prepared; a later batch that counted on that preparation still gets its
// answer (through the pool), and the failed batch answers per statement.
TEST_F(FiberStoreTest, AStatementWhosePreparationFailedInAnEarlierBatchStillAnswers) {
  openPool(2, 0, true);
  connectPipe();
  const std::string one = "SELECT $1::int + 1", broken = "SELECT 1 / $1::int", fresh = "SELECT $1::int * 3";
  std::vector<std::string> first;
  std::string second, third;
  const auto text = [](const Result<pqxx::result>& r) {
    return r.ok() ? std::string(r.value()[0][0].c_str()) : errorText(r);
  };
  spawn([&](const Context& c) {
    for (const auto& r : runEach(*db, c, {{&one, {"1"}}, {&broken, {"0"}}, {&fresh, {"5"}}})) first.push_back(text(r));
  });
  spawn([&](const Context& c) {
    auto r = runBatch(*db, c, {{&fresh, {"7"}}});
    second = r.ok() ? std::string((*r)[0][0][0].c_str()) : errorText(r);
  });
  spawn([&](const Context& c) { third = text(db->exec(c, fresh, {std::string("9")})); });
  run();
  EXPECT_GE(db->openConnections(), 1u);  // the two went through the pool
  EXPECT_EQ(first, (std::vector<std::string>{"2", "ERROR: division by zero (SQLSTATE 22012)",
                                             "ERROR: division by zero (SQLSTATE 22012)"}));
  EXPECT_EQ(second, "21");
  EXPECT_EQ(third, "27");
}

// The batches that fibers start in one pass of the loop go out as one group
// (one sync, one implicit transaction); a fiber started in a later pass gets
// a group of its own.
TEST_F(FiberStoreTest, BatchesStartedInOnePassGoOutAsOneGroup) {
  openPool(2, 0, true);
  connectPipe();
  const std::string xact = "SELECT pg_current_xact_id()::text";
  std::vector<std::string> together(4);
  std::string later;
  for (int i = 0; i < 4; ++i) {
    spawn([&, i](const Context& c) {
      auto r = db->exec(c, xact);
      together[i] = r.ok() ? std::string(r.value()[0][0].c_str()) : errorText(r);
    });
  }
  run();
  spawn([&](const Context& c) {
    auto r = db->exec(c, xact);
    later = r.ok() ? std::string(r.value()[0][0].c_str()) : errorText(r);
  });
  run();
  EXPECT_EQ(db->openConnections(), 0u);  // all on the pipe
  EXPECT_EQ(together, std::vector<std::string>(4, together[0]));
  EXPECT_NE(later, together[0]);
}

// A statement that fails in a group rolls back what the group's batches did
// before it and makes the server skip the rest; those batches still answer
// as if each had gone out alone: each write lands exactly once, the failure
// is the failed batch's only.
TEST_F(FiberStoreTest, AFailureInAGroupLeavesTheOtherBatchesTheirAnswersAndWrites) {
  openPool(2, 0, true);
  PgCluster::exec(url, "CREATE TABLE marks (n int)");
  connectPipe();
  const std::string mark = "INSERT INTO marks VALUES ($1::int) RETURNING n::text", broken = "SELECT 1 / $1::int";
  std::vector<std::string> got(5);
  for (int i = 0; i < 5; ++i) {
    spawn([&, i](const Context& c) {
      auto r = i == 2 ? db->exec(c, broken, {std::string("0")}) : db->exec(c, mark, {std::to_string(i)});
      got[i] = r.ok() ? std::string(r.value()[0][0].c_str()) : errorText(r);
    });
  }
  run();
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "ERROR: division by zero (SQLSTATE 22012)", "3", "4"}));
  EXPECT_EQ(PgCluster::scalar(url, "SELECT string_agg(n::text, ',' ORDER BY n) FROM marks").value_or(""), "0,1,3,4");
}

// A statement planned for its values at every execution is sent unnamed on
// the pipe and on a pooled connection alike: nothing is prepared for it,
// while a statement of the same batch is prepared as before.
TEST_F(FiberStoreTest, AStatementPlannedAtEachExecutionIsNeverPrepared) {
  metrics::Registry registry;
  PoolMetrics counted;
  counted.statementHits = registry.counter("kestrova_test_hits", "hits");
  counted.statementMisses = registry.counter("kestrova_test_misses", "misses");
  url = PgCluster::instance().createDatabase("fibers", false);
  PoolOptions opts{2};
  opts.readPipes = true;
  auto opened = Database::open(url, opts, counted);
  ASSERT_TRUE(opened.ok());
  db = opened.value();
  const std::string planned = "SELECT $1::int + 1000", prepared = "SELECT $1::int + 2000";
  std::vector<std::string> got;
  const auto both = [&](const Context& c, const std::string& n) {
    auto r = runBatch(*db, c, {{&planned, {n}, true}, {&prepared, {n}}});
    got.push_back(r.ok() ? std::string((*r)[0][0][0].c_str()) + "/" + (*r)[1][0][0].c_str() : errorText(r));
  };
  connectPipe();
  spawn([&](const Context& c) {
    both(c, "1");  // on the pipe
    both(c, "2");
  });
  run();
  both(Context{}, "3");  // off the loop: on a pooled connection
  both(Context{}, "4");
  EXPECT_EQ(got, (std::vector<std::string>{"1001/2001", "1002/2002", "1003/2003", "1004/2004"}));
  // The prepared one: first used on the pipe and on the pooled connection
  // (two misses), then found there (two hits); the planned one: never.
  EXPECT_EQ(counted.statementMisses.value(), 2u);
  EXPECT_EQ(counted.statementHits.value(), 2u);
}

}  // namespace
}  // namespace kestrova::postgres::testing
