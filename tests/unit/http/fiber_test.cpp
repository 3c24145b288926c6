// Fibers of an event loop: waits suspend the fiber and leave the loop's
// thread to other work; offloaded work runs on the workers; the router
// sends blocking routes there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/fiber.h"
#include "http/router.h"

namespace kestrova::http {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class FiberTest : public ::testing::Test {
 protected:
  asio::io_context loop;
  asio::thread_pool workers{2};
  StackPool stacks;

  // Starts body on a new fiber of the loop (from the loop's thread); counts
  // the fibers that end.
  std::shared_ptr<LoopFiber> spawn(std::function<void(LoopFiber&)> body) {
    auto fiber = std::make_shared<LoopFiber>(loop.get_executor(), stacks, workers);
    asio::post(loop, [this, fiber, body = std::move(body)] {
      fiber->start([fiber, body] { body(*fiber); }, [this] { ++ended; });
    });
    return fiber;
  }
  // Runs the loop on this thread until every fiber started has ended.
  void runUntilEnded(int fibers) {
    while (ended < fibers) {
      loop.restart();  // a loop without work stops while a fiber waits on another thread
      loop.run_for(10ms);
    }
  }
  ~FiberTest() override { workers.join(); }

  int ended = 0;
};

TEST_F(FiberTest, AFiberWaitingForItsDescriptorLeavesTheLoopToOthers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> order;
  const auto loopThread = std::this_thread::get_id();
  spawn([&](LoopFiber& f) {
    EXPECT_TRUE(f.here());
    order.push_back("reader waits");
    f.awaitReadable(fds[0]);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    order.push_back(std::string("reader read ") + c);
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
  });
  spawn([&](LoopFiber& f) {
    order.push_back("other runs");
    // Wakes the reader from another thread, after this fiber has ended.
    f.offload([&] { EXPECT_EQ(::write(fds[1], "x", 1), 1); });
    order.push_back("writer done");
  });
  runUntilEnded(2);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "reader waits");
  EXPECT_EQ(order[1], "other runs");  // while the reader waits
  EXPECT_NE(std::find(order.begin(), order.end(), "reader read x"), order.end());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(FiberTest, AWakerEndsItsWaitOnceAndTheDeadlineEndsAWaitNobodyEnds) {
  Suspender::Waker kept;
  std::atomic<bool> firstWake{false}, secondWake{true};
  bool timedOut = false;
  std::thread waker;
  spawn([&](LoopFiber& f) {
    f.awaitWake(std::chrono::steady_clock::time_point::max(), [&](Suspender::Waker w) {
      kept = w;
      waker = std::thread([w, &firstWake] { firstWake = w(); });
    });
    secondWake = kept();  // the wait is over: nothing to wake
    const auto start = std::chrono::steady_clock::now();
    f.awaitWake(start + 50ms, [](Suspender::Waker) {});
    timedOut = std::chrono::steady_clock::now() >= start + 50ms;
  });
  runUntilEnded(1);
  waker.join();
  EXPECT_TRUE(firstWake);
  EXPECT_FALSE(secondWake);
  EXPECT_TRUE(timedOut);
}

TEST_F(FiberTest, OffloadedWorkRunsOnAWorkerAndItsExceptionReachesTheFiber) {
  std::thread::id worker;
  bool hereOnWorker = true;
  std::string caught;
  spawn([&](LoopFiber& f) {
    f.offload([&] {
      worker = std::this_thread::get_id();
      hereOnWorker = f.here();
    });
    try {
      f.offload([] { throw std::runtime_error("from the worker"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  runUntilEnded(1);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(hereOnWorker);
  EXPECT_EQ(caught, "from the worker");
}

TEST_F(FiberTest, TheRouterRunsBlockingRoutesOnTheWorkersWithoutTheFiber) {
  Router router;
  struct Seen {
    std::thread::id thread;
    bool suspender = false;
  } blocking, onLoop;
  auto record = [](Seen& seen) {
    return [&seen](Request& r, Response& w) {
      seen.thread = std::this_thread::get_id();
      Suspender* s = r.ctx.get<Suspender>();
      seen.suspender = s != nullptr && s->here();
      w.writeHeader(204);
    };
  };
  router.handle("GET /blocking", record(blocking));
  router.handle("GET /loop", record(onLoop), Runs::Loop);
  std::vector<int> statuses;
  for (const char* path : {"/blocking", "/loop"}) {
    spawn([&, path](LoopFiber& f) {
      Request r;
      r.method = "GET";
      r.target = r.path = path;
      r.ctx = r.ctx.with<Suspender>(f.shared_from_this());
      Response w;
      router.serve(r, w);
      EXPECT_EQ(r.ctx.get<Suspender>(), &f);  // the request has its fiber back
      statuses.push_back(w.status);
    });
  }
  runUntilEnded(2);
  auto get = [](const char* target) {
    Request r;
    r.method = "GET";
    r.target = r.path = target;
    return r;
  };
  EXPECT_EQ(router.runsOf(get("/loop")), Runs::Loop);
  EXPECT_EQ(router.runsOf(get("/blocking")), Runs::Workers);
  EXPECT_EQ(router.runsOf(get("/unknown")), Runs::Workers);
  EXPECT_EQ(router.runsOf(get("/x/../loop")), Runs::Workers);  // redirected first
  EXPECT_EQ(statuses, (std::vector<int>{204, 204}));
  EXPECT_NE(blocking.thread, std::this_thread::get_id());
  EXPECT_FALSE(blocking.suspender);
  EXPECT_EQ(onLoop.thread, std::this_thread::get_id());
  EXPECT_TRUE(onLoop.suspender);
}

}  // namespace
}  // namespace kestrova::http
