#pragma once
// A bounded queue of background tasks run by a fixed set of worker threads.
// Work posted here never holds up the one who posts it: a full queue refuses
// the task at once instead of waiting.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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

// Items handled in batches on a TaskQueue. Each item queues a task of its
// own, so the queue's bound, its refusals and its count of pending tasks are
// per item; the first of those tasks to run takes every item waiting by
// then (at most `most`, oldest first) and hands them to `handle` together.
// A task whose item an earlier task took along finds nothing to do.
template <class T>
class BatchedTasks {
 public:
  using Handle = std::function<void(const Context&, std::vector<T>&)>;

  BatchedTasks(std::shared_ptr<TaskQueue> queue, std::size_t most, Handle handle)
      : queue_(std::move(queue)), state_(std::make_shared<State>(most, std::move(handle))) {}

  // Queues the item. False when the queue refused its task and no running
  // task had taken the item along meanwhile: the item is dropped.
  bool post(T item) const {
    std::uint64_t ticket = 0;
    {
      // The item waits before its task is queued, so that the task finds it.
      std::lock_guard lock(state_->mu);
      ticket = ++state_->tickets;
      state_->waiting.emplace_back(ticket, std::move(item));
    }
    if (queue_->post([state = state_](const Context& ctx) { state->run(ctx); })) return true;
    std::lock_guard lock(state_->mu);
    auto& waiting = state_->waiting;
    const auto at =
        std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) { return entry.first == ticket; });
    if (at == waiting.end()) return true;  // taken along by a running task: it is handled
    waiting.erase(at);
    return false;
  }

 private:
  struct State {
    State(std::size_t most, Handle handle) : most(most == 0 ? 1 : most), handle(std::move(handle)) {}

    void run(const Context& ctx) {
      std::vector<T> batch;
      {
        std::lock_guard lock(mu);
        const std::size_t n = std::min(waiting.size(), most);
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) batch.push_back(std::move(waiting[i].second));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (!batch.empty()) handle(ctx, batch);
    }

    std::mutex mu;
    std::deque<std::pair<std::uint64_t, T>> waiting;  // by ticket, oldest first
    std::uint64_t tickets = 0;
    const std::size_t most;
    const Handle handle;
  };

  std::shared_ptr<TaskQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
