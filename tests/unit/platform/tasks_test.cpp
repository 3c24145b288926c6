// The bounded background queue: a full queue refuses at once, and its
// context is cancelled when the queue goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tasks.h"

namespace kestrova {
namespace {

TEST(TaskQueue, AFullQueueRefusesInsteadOfWaiting) {
  TaskQueue queue(1, 1);
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<int> ran{0};
  ASSERT_TRUE(queue.post([&](const Context&) {
    started = true;
    while (!release) std::this_thread::yield();
    ++ran;
  }));
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(queue.post([&](const Context&) { ++ran; }));   // waits in the queue
  EXPECT_FALSE(queue.post([&](const Context&) { ++ran; }));  // no room: dropped
  release = true;
  queue.waitIdle();
  EXPECT_EQ(ran.load(), 2);
}

TEST(TaskQueue, ItsContextEndsWithTheQueue) {
  std::atomic<bool> started{false};
  std::atomic<bool> sawCancel{false};
  {
    TaskQueue queue(1, 4);
    ASSERT_TRUE(queue.post([&](const Context& ctx) {
      started = true;
      while (!ctx.cancelled()) std::this_thread::yield();
      sawCancel = true;
    }));
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(sawCancel.load());
}

// Items that wait while the worker is busy are handed over together, at
// most `most` at a time and oldest first; an item whose task the full queue
// refuses is dropped unless a task took it along.
TEST(BatchedTasks, ItemsWaitingForTheWorkerAreHandledTogether) {
  auto queue = std::make_shared<TaskQueue>(1, 7);
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  ASSERT_TRUE(queue->post([&](const Context&) {
    started = true;
    while (!release) std::this_thread::yield();
  }));
  while (!started) std::this_thread::yield();
  std::vector<std::vector<int>> batches;  // only the one worker touches it
  BatchedTasks<int> tasks(queue, 3, [&](const Context&, std::vector<int>& batch) { batches.push_back(batch); });
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(tasks.post(i)) << i;
  EXPECT_FALSE(tasks.post(8));  // seven tasks wait behind the busy one: no room, and nobody took 8
  release = true;
  queue->waitIdle();
  EXPECT_EQ(batches, (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
}

// With a linger, items posted shortly after one another go in one batch even
// when a worker is free for each: the first task waits for the others.
TEST(BatchedTasks, ItemsPostedWithinTheLingerGoTogether) {
  auto queue = std::make_shared<TaskQueue>(2, 16);
  std::mutex mu;
  std::vector<std::vector<int>> batches;
  BatchedTasks<int> tasks(
      queue, 64,
      [&](const Context&, std::vector<int>& batch) {
        std::lock_guard lock(mu);
        batches.push_back(batch);
      },
      std::chrono::milliseconds(300));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tasks.post(i)) << i;
  queue->waitIdle();
  EXPECT_EQ(batches, (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
}

// A queue that stops does not wait out the linger: the items are handed over
// at once, under the queue's cancelled context.
TEST(BatchedTasks, AStoppingQueueHandsOverWithoutWaitingOutTheLinger) {
  auto queue = std::make_shared<TaskQueue>(1, 4);
  std::vector<int> got;
  bool cancelled = false;
  {
    BatchedTasks<int> tasks(
        queue, 64,
        [&](const Context& ctx, std::vector<int>& batch) {
          got = batch;
          cancelled = ctx.cancelled();
        },
        std::chrono::hours(1));
    ASSERT_TRUE(tasks.post(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the task is lingering
  }
  const auto start = std::chrono::steady_clock::now();
  queue.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  EXPECT_EQ(got, std::vector<int>{7});
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace kestrova
