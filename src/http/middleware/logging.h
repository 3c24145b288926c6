#pragma once
#include "http/message.h"

namespace kestrova::http::middleware {

// Logs "METHOD PATH ELAPSED" after the next handler has finished.
Handler Logger(Handler next);

// Wraps h so that the first wrapper of the list is the outermost.
Handler chain(Handler h, std::initializer_list<Middleware> wrappers);

}  // namespace kestrova::http::middleware
