// Start-up shared by the two programs: each entry point names its edition.
#include "server/run.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/context.h"
#include "platform/log.h"
#include "platform/scheduling.h"
#include "server/server.h"

namespace kestrova::server {

[[noreturn]] void run(config::Edition edition) {
  // Block SIGINT/SIGTERM in every thread; one thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const config::Config cfg = config::Load(edition);
  // The local zone (TZ, possibly from ./.env) is read once, here; log stamps
  // and clock values use it for the life of the process.
  tzset();
  if (cfg.JWTSecret.empty()) log::fatal("JWT_SECRET is required but not set");
  // Before the first thread starts, so that every thread inherits it.
  if (cfg.BatchScheduling) {
    if (Status st = scheduling::useBatchPolicy(); !st.ok()) {
      log::println("scheduling policy left as it was: " + st.error().message);
    }
  }

  auto srv = New(cfg);
  if (!srv) log::fatal("boot failure: " + srv.error().message);
  Server& s = **srv;

  // The first signal cancels start-up, or once listening stops accepting and
  // lets requests in progress finish for up to ten seconds.
  Context ctx;
  std::thread([signals, ctx, &s]() mutable {
    int sig = 0;
    sigwait(&signals, &sig);
    ctx.cancel();
    s.Shutdown(std::chrono::seconds(10));
  }).detach();

  Status err = s.Start(ctx);
  log::println("server stopped: " + (err.ok() ? std::string("http: Server closed") : err.error().message));
  std::_Exit(1);
}

}  // namespace kestrova::server
