#pragma once
// Waiting without holding up a thread. Work that runs on a fiber of an event
// loop finds its Suspender in its context (Context::get<Suspender>()); code
// that would block (a database answer, a free pooled connection) asks it to
// suspend the fiber instead, and the loop's thread serves other work
// meanwhile. Code that finds no Suspender, or one that is not here(), blocks
// as usual.
#include <chrono>
#include <functional>

#include "platform/context.h"

namespace kestrova {

// The registry of the descriptors that the fibers of one loop keep
// registered with it (Suspender::awaitKept). Used on the loop's thread only.
class DescriptorKeeper {
 public:
  // Takes fd out of the loop without closing it; waits on it end.
  virtual void forget(int fd) = 0;

 protected:
  ~DescriptorKeeper() = default;
};

class Suspender {
 public:
  // Wakes a waiting fiber (see awaitWake). Callable from any thread, any
  // number of times, also after the wait has ended: true when this call
  // ended the wait, false when the wait was over already.
  using Waker = std::function<bool()>;

  virtual ~Suspender() = default;

  // Whether the calling code runs on this fiber now; only then may it
  // suspend it.
  virtual bool here() const = 0;

  // Suspends until fd is readable or in error (the caller then reads what
  // is there, or learns of the error, by its own means).
  virtual void awaitReadable(int fd) = 0;
  // The same until fd can take more bytes (or is in error).
  virtual void awaitWritable(int fd) = 0;

  // The same for a descriptor that its owner keeps open across many waits
  // (a connection of its own): the loop registers it on the first wait and
  // keeps it registered, so that a wait costs no registration of its own.
  // Before closing the descriptor the owner has keeper()->forget(fd) called
  // on the loop's thread. Without a keeper, a wait like the ones above.
  virtual void awaitKept(int fd, bool writable) { writable ? awaitWritable(fd) : awaitReadable(fd); }
  // The registry of this fiber's loop (the same for all its fibers), or null.
  virtual DescriptorKeeper* keeper() const { return nullptr; }

  // Calls arm with a Waker on the fiber, then suspends until that Waker is
  // called or `until` has passed. arm may release locks the caller holds:
  // nothing else of the caller's runs on this thread before the suspension.
  virtual void awaitWake(std::chrono::steady_clock::time_point until, const std::function<void(Waker)>& arm) = 0;

  // Suspends until the work already waiting on this fiber's loop has run
  // (the other connections found ready with this one, say), so that what
  // they add can go out together with what this fiber has started. Where
  // there is no loop, returns at once.
  virtual void yield() {}
  // Runs fn on a thread of the worker pool and suspends until it has
  // returned; for work that blocks a thread (bcrypt, a transaction). The
  // work must not use this Suspender.
  virtual void offload(const std::function<void()>& fn) = 0;
};

// The Suspender of the fiber the calling code runs on, when ctx carries
// one and the code runs on it now; otherwise null (the code may block).
inline Suspender* onFiber(const Context& ctx) {
  Suspender* fiber = ctx.get<Suspender>();
  return fiber != nullptr && fiber->here() ? fiber : nullptr;
}

// Runs fn where it may block its thread. On a fiber (ctx carries a
// Suspender that is here()), fn runs on the workers with the fiber
// suspended, and ctx hides the Suspender from it meanwhile; elsewhere fn runs
// right here.
inline void runBlocking(Context& ctx, const std::function<void()>& fn) {
  Suspender* fiber = onFiber(ctx);
  if (fiber == nullptr) return fn();
  struct Restore {
    Context& ctx;
    Context onFiber;
    ~Restore() { ctx = onFiber; }
  } restore{ctx, ctx};
  ctx = ctx.with<Suspender>(nullptr);
  fiber->offload(fn);
}

}  // namespace kestrova
