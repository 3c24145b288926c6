#pragma once
#include <string>

#include "platform/error.h"

namespace kestrova::dotenv {

// Loads KEY=VALUE lines from a file into the process environment.
// Variables already present in the environment (even empty) are kept.
// If the file is missing, unreadable or malformed anywhere, nothing is
// applied and an error is returned.
Status load(const std::string& path);

}  // namespace kestrova::dotenv
