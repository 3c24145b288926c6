/*
 * Runs posted tasks on a set of threads that share one queue guarded by a mutex. Setting stopping_
 * makes run exit and makes post discard new tasks.
 */
#include "http/worker_pool.h"

namespace kestrova::http {

void WorkerPool::start(int threads) {
  std::lock_guard lock(mu_);
  stopping_ = false;
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // The queue and the threads are taken out under the lock but joined outside it, because
    // exiting workers need mu_. Queued tasks are destroyed only after the join.
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  dropped.clear();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked before the queue, so nothing that is queued runs after stop.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kestrova::http
