#include "domain/paging.h"

#include <cmath>
#include <limits>

namespace kestrova::domain {

PageWindow pageWindow(int page, int pageSize) {
  if (pageSize <= 0) pageSize = kDefaultPageSize;
  if (page <= 0) page = 1;
  const std::int64_t offset = (static_cast<std::int64_t>(page) - 1) * pageSize;
  const std::int64_t maxInt = std::numeric_limits<int>::max();
  return PageWindow{page, pageSize, pageSize, static_cast<int>(offset > maxInt ? maxInt : offset)};
}

int totalPages(std::int64_t total, int pageSize) {
  if (pageSize <= 0) pageSize = kDefaultPageSize;
  if (total <= 0) return 0;
  const double pages = std::ceil(static_cast<double>(total) / static_cast<double>(pageSize));
  if (pages >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(pages);
}

}  // namespace kestrova::domain
