#include "platform/scheduling.h"

#include <sched.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kestrova::scheduling {

Status useBatchPolicy() {
  sched_param param{};
  param.sched_priority = 0;  // the only priority of the batch policy
  // pid 0: the calling thread (Linux applies the policy per thread).
  if (sched_setscheduler(0, SCHED_BATCH, &param) != 0) {
    return Error("SCHED_BATCH: " + std::system_category().message(errno));
  }
  return {};
}

}  // namespace kestrova::scheduling
