#pragma once
// A bounded queue of background tasks run by a fixed set of worker threads.
// Work posted here never holds up the one who posts it: a full queue refuses
// the task at once instead of waiting.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace kestrova {

class TaskQueue {
 public:
  // Each task receives the queue's own context, which no request can
  // cancel; it is cancelled when the queue is destroyed.
  using Task = std::function<void(const Context&)>;

  TaskQueue(std::size_t workers, std::size_t capacity);
  // Cancels the context, drops tasks not yet started and waits for the
  // running ones.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues the task; false (and the task is dropped) when the queue is full.
  bool post(Task task);
  // Blocks until every task posted so far has finished.
  void waitIdle();
  // Tasks waiting for a worker (not those running).
  std::size_t pending();

 private:
  void work();

  Context ctx_;
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kestrova
