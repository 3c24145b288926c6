#pragma once
// The one rule by which page numbers become limits and offsets.
#include <cstdint>

namespace kestrova::domain {

inline constexpr int kDefaultPageSize = 20;

struct PageWindow {
  int page;      // corrected page number (1 or more)
  int pageSize;  // corrected page size (1 or more)
  int limit;     // = pageSize
  int offset;    // (page - 1) * pageSize, clamped to the int range
};

// Page size 0 or less becomes 20, page 0 or less becomes 1.
PageWindow pageWindow(int page, int pageSize);

// Number of pages for `total` rows: total / pageSize rounded up, in double
// precision (0 when nothing matches). A pageSize of 0 or less counts as 20.
int totalPages(std::int64_t total, int pageSize);

}  // namespace kestrova::domain
