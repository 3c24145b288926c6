#pragma once
// Reading the JSON answers of the api in end-to-end tests.
#include <boost/json/value.hpp>

#include <string>

#include "support/http_client.h"

namespace kestrova::testing {

// A new version-7 id as text.
std::string newId();

// The body as JSON (a test failure when it is not JSON).
boost::json::value parse(const HttpResponse& r);

// The message of a JSON error body; also checks that it was sent as
// application/json with a trailing newline and is exactly {"error": "<text>"}.
std::string errorOf(const HttpResponse& r);

}  // namespace kestrova::testing
