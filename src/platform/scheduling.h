#pragma once
#include "platform/error.h"

namespace kestrova::scheduling {

// Puts the calling thread under Linux's SCHED_BATCH policy; the threads it
// starts afterwards inherit it, so a program calls this first, before it
// starts any thread. A batch thread that wakes up (a request arrived, the
// database answered) does not preempt the thread running on its core; it
// runs when that one blocks or its time slice ends, and then finds more work
// ready at once. Under load this trades a share of a time slice of wake-up
// latency for fewer context switches; on an idle core a batch thread runs
// at once, as any other. Needs no privilege.
Status useBatchPolicy();

}  // namespace kestrova::scheduling
