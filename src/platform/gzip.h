#pragma once
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova::gzip {

// A complete gzip (RFC 1952) stream at zlib's default level; an empty input
// yields a valid empty stream.
std::string compress(std::string_view data);

// Inflates a gzip stream (one or more members); errors on corrupt,
// truncated or trailing non-gzip input.
Result<std::string> decompress(std::string_view data);

}  // namespace kestrova::gzip
