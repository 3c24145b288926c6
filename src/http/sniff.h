#pragma once
#include <string_view>

namespace kestrova::http {

// The media type of a body judged from its first 512 bytes by the content
// sniffing signatures (HTML tags, XML, PDF, images, archives, text without
// binary bytes, ...); "application/octet-stream" when nothing fits.
std::string_view detectContentType(std::string_view body);

}  // namespace kestrova::http
