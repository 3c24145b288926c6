#pragma once
#include "http/message.h"

namespace kestrova::http::middleware {

// Sets the fixed security headers before the next handler runs.
Handler SecurityHeaders(Handler next);

}  // namespace kestrova::http::middleware
