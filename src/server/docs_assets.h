#pragma once
#include <string_view>

namespace kestrova::server {

// A static file of the documentation page, compiled into the program.
struct DocsAsset {
  std::string_view name;         // file name below /docs/
  std::string_view contentType;
  std::string_view content;
};

// The asset called name, or nullptr.
const DocsAsset* findDocsAsset(std::string_view name);

}  // namespace kestrova::server
