// The bounded background queue: a full queue refuses at once, and its
// context is cancelled when the queue goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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

}  // namespace
}  // namespace kestrova
