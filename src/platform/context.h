#pragma once
#include <atomic>
#include <chrono>
#include <memory>

namespace kestrova {

// The cancellable context of one request (or of start-up). Cheap to copy;
// copies share the cancellation flag.
class Context {
 public:
  Context() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_->load(std::memory_order_relaxed); }

  // Optional deadline; time_point::max() when none.
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  Context withDeadline(std::chrono::steady_clock::time_point d) const {
    Context c = *this;
    if (d < c.deadline_) c.deadline_ = d;
    return c;
  }
  bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace kestrova
