/*
 * Turns page numbers and sizes into limits and offsets, and row totals into page counts, using the
 * same default size for both.
 */
#include "domain/paging.h"

#include <cmath>
#include <limits>

namespace kestrova::domain {

PageWindow pageWindow(std::int64_t page, std::int64_t pageSize) {
  if (pageSize <= 0) pageSize = kDefaultPageSize;
  if (page <= 0) page = 1;
  std::int64_t offset = 0;
  // For example, page 3 with size 20 gives offset 40.
  if (__builtin_mul_overflow(page - 1, pageSize, &offset)) offset = std::numeric_limits<std::int64_t>::max();
  return PageWindow{page, pageSize, pageSize, offset};
}

std::int64_t totalPages(std::int64_t total, std::int64_t pageSize) {
  if (pageSize <= 0) pageSize = kDefaultPageSize;
  if (total <= 0) return 0;
  // For example, 41 rows at size 20 give 41 / 20 = 2.05, rounded up to 3.
  const double pages = std::ceil(static_cast<double>(total) / static_cast<double>(pageSize));
  // 2^63 and above do not fit; no count of rows comes near it.
  if (pages >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(pages);
}

}  // namespace kestrova::domain
