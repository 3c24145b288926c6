/*
 * Runs posted tasks on a fixed set of worker threads that share one deque under mu_. post appends
 * a task and may wake one worker; a worker pops the front, runs it unlocked with the queue's
 * context, and counts it in running_. waitIdle returns once the queue is empty and nothing is
 * running.
 */
#include "platform/tasks.h"

#include <exception>
#include <string>

#include "platform/log.h"

namespace kestrova {

TaskQueue::TaskQueue(std::size_t workers, std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  ctx_.cancel();
  ready_.notify_all();
  idle_.notify_all();
  for (auto& t : workers_) t.join();
}

bool TaskQueue::post(Task task, Wake wake) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  if (wake == Wake::AWorker) ready_.notify_one();
  return true;
}

void TaskQueue::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskQueue::pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TaskQueue::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping wins over queued work; the destructor has already cleared the queue by the time
    // this is seen.
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    // An escaping exception is logged, so the worker survives and running_ is still decremented
    // below.
    try {
      task(ctx_);
    } catch (const std::exception& e) {
      log::println(std::string("background task failed: ") + e.what());
    } catch (...) {
      log::println("background task failed");
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace kestrova
