#pragma once
// Fibers of an event loop: a request's handler runs on a fiber of the loop
// that owns its connection, so that a handler waiting on the database
// suspends its fiber (platform/suspend.h) instead of holding up a thread,
// and no thread hands the request to another. Work that blocks a thread
// is offloaded to the worker pool with the fiber suspended meanwhile.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/context/fiber.hpp>

#include "platform/suspend.h"

namespace kestrova::http {

// The stacks of the fibers, reused: each is `size` bytes under a guard
// page that no code may touch (an overflow faults instead of overwriting
// memory); at most `keep` are kept for reuse. Thread-safe.
class StackPool {
 public:
  explicit StackPool(std::size_t size = 256 * 1024, std::size_t keep = 256);
  ~StackPool();
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sc) noexcept;

 private:
  std::size_t size_;   // usable bytes of a stack
  std::size_t guard_;  // bytes of its guard page
  std::size_t keep_;
  std::mutex mu_;
  std::vector<void*> free_;  // bases (guard page first) of stacks for reuse
};

// The descriptors that the fibers of one loop keep registered with it
// (Suspender::awaitKept), by number. Only the loop's thread uses it; the
// owner of the loop destroys it before the loop goes, which takes every
// descriptor out of the loop without closing it.
class KeptDescriptors final : public DescriptorKeeper {
 public:
  explicit KeptDescriptors(boost::asio::io_context::executor_type loop) : loop_(std::move(loop)) {}
  ~KeptDescriptors();
  KeptDescriptors(const KeptDescriptors&) = delete;
  KeptDescriptors& operator=(const KeptDescriptors&) = delete;

  // The registered descriptor of fd, registering it first if need be; null
  // when it cannot be registered.
  boost::asio::posix::stream_descriptor* get(int fd);
  // Takes fd out of the loop without closing it; its waits end.
  void forget(int fd) override;

 private:
  boost::asio::io_context::executor_type loop_;
  std::unordered_map<int, std::unique_ptr<boost::asio::posix::stream_descriptor>> kept_;
};

// One fiber on one event loop. Everything but a Waker's call and the end of
// offloaded work happens on the loop's thread.
class LoopFiber final : public Suspender, public std::enable_shared_from_this<LoopFiber> {
 public:
  using Executor = boost::asio::io_context::executor_type;

  LoopFiber(Executor loop, StackPool& stacks, boost::asio::thread_pool& workers, KeptDescriptors* kept = nullptr);
  ~LoopFiber() override;

  // Runs body on the fiber at once, on the calling thread (the loop's);
  // `done` runs on the loop's thread once body has returned. body must not
  // throw.
  void start(std::function<void()> body, std::function<void()> done);

  bool here() const override;
  void awaitReadable(int fd) override;
  void awaitWritable(int fd) override;
  void awaitKept(int fd, bool writable) override;
  DescriptorKeeper* keeper() const override { return kept_; }
  void awaitWake(std::chrono::steady_clock::time_point until, const std::function<void(Waker)>& arm) override;
  void yield() override;
  void offload(const std::function<void()>& fn) override;

 private:
  // Loop side: switches into the fiber until it suspends or ends.
  void resume();
  // Fiber side: switches back to the loop until resumed.
  void suspend();
  // Suspends until fd is ready for `how`.
  void awaitDescriptor(int fd, boost::asio::posix::stream_descriptor::wait_type how);
  // Suspends until d (registered with the loop) is ready for `how`.
  void waitOn(boost::asio::posix::stream_descriptor& d, boost::asio::posix::stream_descriptor::wait_type how);
  // The Waker of the current wait: resumes the fiber (from its loop) on its
  // first call.
  Waker wakerOfWait();

  Executor loop_;
  StackPool& stacks_;
  boost::asio::thread_pool& workers_;
  KeptDescriptors* kept_;
  boost::context::fiber fiber_;  // the fiber while it is suspended (or not yet started)
  boost::context::fiber back_;   // on the fiber: the way back to the loop
  std::function<void()> done_;
};

}  // namespace kestrova::http
