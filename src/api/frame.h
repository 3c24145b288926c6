#pragma once
// The HTTP frame's message types under the names the API code uses. The frame
// (src/http) is generic; the API speaks through its requests and responses.
#include "http/message.h"

namespace kestrova::api {

using http::Claims;
using http::Handler;
using http::Headers;
using http::Middleware;
using http::Request;
using http::Response;

}  // namespace kestrova::api
