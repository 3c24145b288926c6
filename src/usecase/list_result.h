#pragma once
// What list operations of the stores return.
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::usecase {

// One page of a list plus the number of all matching rows. `items` is
// absent (nullopt) where the operation reports "nothing found" as null and
// an empty vector where it reports it as [].
template <class T>
struct ListResult {
  std::optional<std::vector<T>> items;
  std::int64_t total = 0;
};

}  // namespace kestrova::usecase
