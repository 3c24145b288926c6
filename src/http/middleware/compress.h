#pragma once
#include "http/message.h"

namespace kestrova::http::middleware {

// Gzip-compresses the whole response body when the request's first
// Accept-Encoding value contains "gzip".
Handler Gzip(Handler next);

}  // namespace kestrova::http::middleware
