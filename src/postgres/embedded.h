#pragma once
#include <string_view>
#include <vector>

namespace kestrova::postgres {

// A migration file compiled into the program.
struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

// Every file of the migrations folder, in file-name order.
const std::vector<EmbeddedFile>& embeddedMigrations();

}  // namespace kestrova::postgres
