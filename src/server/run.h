#pragma once
#include "config/config.h"

namespace kestrova::server {

// The whole life of a program: signals, configuration, object graph, start
// and serving, until a signal or a failure ends it. Never returns.
[[noreturn]] void run(config::Edition edition);

}  // namespace kestrova::server
