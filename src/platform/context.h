#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <typeinfo>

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

  // A copy that also carries `value`, found by its type T. The layer that
  // owns T binds it to the work of one request and reads it back where that
  // work is carried out (the database session a request's statements must
  // share, for one); the context is passed explicitly, so nothing is kept
  // per thread or process-wide. A later value of the same type hides an
  // earlier one.
  template <class T>
  Context with(std::shared_ptr<T> value) const {
    Context c = *this;
    c.values_ = std::make_shared<const Value>(Value{&typeid(T), std::move(value), values_});
    return c;
  }
  // The value of type T bound last, or nullptr.
  template <class T>
  T* get() const {
    for (const Value* v = values_.get(); v != nullptr; v = v->next.get())
      if (*v->type == typeid(T)) return static_cast<T*>(v->value.get());
    return nullptr;
  }

 private:
  struct Value {
    const std::type_info* type;
    std::shared_ptr<void> value;
    std::shared_ptr<const Value> next;
  };

  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::shared_ptr<const Value> values_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace kestrova
