#pragma once
#include <string>
#include <vector>

#include "http/message.h"

namespace kestrova::http::middleware {

struct CORSConfig {
  std::vector<std::string> AllowedOrigins;  // "*" allows every origin
};

// Sets the CORS headers on every response and answers OPTIONS itself.
Middleware CORSWithConfig(CORSConfig cfg);

}  // namespace kestrova::http::middleware
