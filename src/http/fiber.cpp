#include "http/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace kestrova::http {

namespace asio = boost::asio;
namespace bctx = boost::context;

namespace {

// The fiber that runs on this thread now, if any: what here() compares
// with. It names where execution is, not state that threads share.
thread_local const LoopFiber* tCurrent = nullptr;

std::size_t pageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// The stack allocator a fiber is made with: its pool's.
struct PooledStack {
  StackPool* pool;
  bctx::stack_context allocate() { return pool->allocate(); }
  void deallocate(bctx::stack_context& sc) noexcept { pool->deallocate(sc); }
};

// Takes a descriptor back from asio without closing it, also when the
// fiber waiting on it is unwound.
struct Released {
  asio::posix::stream_descriptor& d;
  ~Released() {
    if (d.is_open()) d.release();
  }
};

}  // namespace

// --- stacks ----------------------------------------------------------------------

StackPool::StackPool(std::size_t size, std::size_t keep) : guard_(pageSize()), keep_(keep) {
  size_ = (size + guard_ - 1) / guard_ * guard_;
}

StackPool::~StackPool() {
  for (void* base : free_) ::munmap(base, guard_ + size_);
}

bctx::stack_context StackPool::allocate() {
  void* base = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      base = free_.back();
      free_.pop_back();
    }
  }
  if (base == nullptr) {
    // Reserved, not committed: a fiber's stack costs the pages it touches.
    base = ::mmap(nullptr, guard_ + size_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    if (::mprotect(base, guard_, PROT_NONE) != 0) {
      ::munmap(base, guard_ + size_);
      throw std::bad_alloc();
    }
  }
  bctx::stack_context sc;
  sc.size = size_;
  sc.sp = static_cast<char*>(base) + guard_ + size_;  // stacks grow down
  return sc;
}

void StackPool::deallocate(bctx::stack_context& sc) noexcept {
  void* base = static_cast<char*>(sc.sp) - size_ - guard_;
  {
    std::lock_guard lock(mu_);
    if (free_.size() < keep_) {
      free_.push_back(base);
      return;
    }
  }
  ::munmap(base, guard_ + size_);
}

// --- kept descriptors --------------------------------------------------------------

asio::posix::stream_descriptor* KeptDescriptors::get(int fd) {
  auto it = kept_.find(fd);
  if (it != kept_.end()) return it->second.get();
  auto d = std::make_unique<asio::posix::stream_descriptor>(loop_);
  boost::system::error_code ec;
  d->assign(fd, ec);
  if (ec) return nullptr;
  return kept_.emplace(fd, std::move(d)).first->second.get();
}

void KeptDescriptors::forget(int fd) {
  auto it = kept_.find(fd);
  if (it == kept_.end()) return;
  it->second->release();
  kept_.erase(it);
}

KeptDescriptors::~KeptDescriptors() {
  for (auto& [fd, d] : kept_) d->release();
}

// --- fibers ----------------------------------------------------------------------

LoopFiber::LoopFiber(Executor loop, StackPool& stacks, asio::thread_pool& workers, KeptDescriptors* kept)
    : loop_(std::move(loop)), stacks_(stacks), workers_(workers), kept_(kept) {}

LoopFiber::~LoopFiber() = default;

void LoopFiber::start(std::function<void()> body, std::function<void()> done) {
  done_ = std::move(done);
  fiber_ = bctx::fiber(std::allocator_arg, PooledStack{&stacks_},
                       [this, body = std::move(body)](bctx::fiber&& back) mutable {
                         back_ = std::move(back);
                         try {
                           body();
                         } catch (const bctx::detail::forced_unwind&) {
                           throw;  // the fiber is being destroyed while suspended
                         } catch (...) {
                           // body answers its own failures; nothing may leave a fiber
                         }
                         return std::move(back_);
                       });
  resume();
}

void LoopFiber::resume() {
  auto self = shared_from_this();  // alive until the fiber is back
  const LoopFiber* outer = tCurrent;
  tCurrent = this;
  fiber_ = std::move(fiber_).resume();
  tCurrent = outer;
  if (!fiber_ && done_) {
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }
}

void LoopFiber::suspend() {
  back_ = std::move(back_).resume();
}

bool LoopFiber::here() const {
  return tCurrent == this;
}

Suspender::Waker LoopFiber::wakerOfWait() {
  auto waiting = std::make_shared<std::atomic<bool>>(true);
  return [self = shared_from_this(), waiting]() -> bool {
    if (!waiting->exchange(false)) return false;
    asio::post(self->loop_, [self] { self->resume(); });
    return true;
  };
}

void LoopFiber::awaitReadable(int fd) {
  awaitDescriptor(fd, asio::posix::stream_descriptor::wait_read);
}

void LoopFiber::awaitWritable(int fd) {
  awaitDescriptor(fd, asio::posix::stream_descriptor::wait_write);
}

void LoopFiber::awaitDescriptor(int fd, asio::posix::stream_descriptor::wait_type how) {
  asio::posix::stream_descriptor d(loop_);
  boost::system::error_code ec;
  d.assign(fd, ec);
  if (ec) return;  // not watchable: the caller's next read tells what is wrong
  Released released{d};
  waitOn(d, how);
}

void LoopFiber::waitOn(asio::posix::stream_descriptor& d, asio::posix::stream_descriptor::wait_type how) {
  auto waiting = std::make_shared<std::atomic<bool>>(true);
  // Completes on the loop: the fiber is resumed from there directly. It
  // completes also when the wait is aborted (the descriptor released, the
  // loop gone): the caller's next read tells what is wrong.
  d.async_wait(how, [self = shared_from_this(), waiting](const boost::system::error_code&) {
    if (waiting->exchange(false)) self->resume();
  });
  suspend();
}

void LoopFiber::awaitKept(int fd, bool writable) {
  const auto how = writable ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
  asio::posix::stream_descriptor* d = kept_ != nullptr ? kept_->get(fd) : nullptr;
  if (d == nullptr) return awaitDescriptor(fd, how);
  waitOn(*d, how);
}

void LoopFiber::awaitWake(std::chrono::steady_clock::time_point until, const std::function<void(Waker)>& arm) {
  Waker wake = wakerOfWait();
  std::optional<asio::steady_timer> timer;
  if (until != std::chrono::steady_clock::time_point::max()) {
    timer.emplace(loop_, until);
    timer->async_wait([wake](const boost::system::error_code&) { wake(); });
  }
  arm(wake);
  suspend();
  if (timer) timer->cancel();
}

void LoopFiber::yield() {
  // Queued behind what the loop already has to do: the completions its
  // reactor found ready are queued ahead of anything posted while they run.
  asio::post(loop_, [self = shared_from_this()] { self->resume(); });
  suspend();
}

void LoopFiber::offload(const std::function<void()>& fn) {
  Waker wake = wakerOfWait();
  std::exception_ptr failure;
  asio::post(workers_, [&fn, &failure, wake] {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    wake();
  });
  suspend();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrova::http
