#pragma once
// A bounded queue of background tasks run by a fixed set of worker threads.
// Work posted here never holds up the one who posts it: a full queue refuses
// the task at once instead of waiting.
#include <algorithm>
#include <chrono>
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
#include "platform/log.h"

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

  // Whom a new task wakes: an idle worker, or nobody, when the poster knows
  // that a running task's worker comes back to the queue for it.
  enum class Wake { AWorker, Nobody };

  // Queues the task; false (and the task is dropped) when the queue is full.
  bool post(Task task, Wake wake = Wake::AWorker);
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
//
// With a `linger`, a task that finds items waiting first lets the oldest of
// them wait that long since it was posted, so that the items posted
// meanwhile go in the same batch. Their tasks are queued without waking a
// worker (the lingering task's worker comes back to the queue for them):
// under a steady stream one hand-over and one wake-up of a worker serve
// many items instead of one each.
template <class T>
class BatchedTasks {
 public:
  using Handle = std::function<void(const Context&, std::vector<T>&)>;

  BatchedTasks(std::shared_ptr<TaskQueue> queue, std::size_t most, Handle handle,
               std::chrono::steady_clock::duration linger = {})
      : queue_(std::move(queue)), state_(std::make_shared<State>(most, linger, std::move(handle))) {}

  // Queues the item. False when the queue refused its task and no running
  // task had taken the item along meanwhile: the item is dropped.
  bool post(T item) const {
    std::uint64_t ticket = 0;
    bool collected = false;
    {
      // The item waits before its task is queued, so that the task finds it.
      std::lock_guard lock(state_->mu);
      ticket = ++state_->tickets;
      state_->waiting.push_back({ticket, std::chrono::steady_clock::now(), std::move(item)});
      collected = state_->lingering > 0;  // a task will take it along
    }
    const auto wake = collected ? TaskQueue::Wake::Nobody : TaskQueue::Wake::AWorker;
    if (queue_->post([state = state_](const Context& ctx) { state->run(ctx); }, wake)) return true;
    std::lock_guard lock(state_->mu);
    auto& waiting = state_->waiting;
    const auto at =
        std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& entry) { return entry.ticket == ticket; });
    if (at == waiting.end()) return true;  // taken along by a running task: it is handled
    waiting.erase(at);
    return false;
  }

 private:
  struct Waiting {
    std::uint64_t ticket;
    std::chrono::steady_clock::time_point posted;
    T item;
  };

  struct State {
    State(std::size_t most, std::chrono::steady_clock::duration linger, Handle handle)
        : most(most == 0 ? 1 : most), linger(linger), handle(std::move(handle)) {}

    void run(const Context& ctx) {
      bool lingered = false;
      if (linger > std::chrono::steady_clock::duration::zero()) {
        std::chrono::steady_clock::time_point until;
        {
          std::lock_guard lock(mu);
          if (waiting.empty()) return;  // taken along by an earlier task
          until = waiting.front().posted + linger;
          ++lingering;
          lingered = true;
        }
        // Not past the queue's end: a cancelled context hands over at once.
        while (!ctx.cancelled() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + kLingerStep));
      }
      std::vector<T> batch;
      {
        std::lock_guard lock(mu);
        if (lingered) --lingering;
        const std::size_t n = std::min(waiting.size(), most);
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) batch.push_back(std::move(waiting[i].item));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (batch.empty()) return;
      // What the batch logs goes out in one write when it is done.
      log::Holding held([] {});
      handle(ctx, batch);
    }

    static constexpr std::chrono::milliseconds kLingerStep{10};
    std::mutex mu;
    std::deque<Waiting> waiting;  // by ticket, oldest first
    std::uint64_t tickets = 0;
    std::size_t lingering = 0;  // tasks lingering before they take their batch
    const std::size_t most;
    const std::chrono::steady_clock::duration linger;
    const Handle handle;
  };

  std::shared_ptr<TaskQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
