#pragma once
// The one rule by which page numbers become limits and offsets.
#include <cstdint>

namespace kestrova::domain {

inline constexpr int kDefaultPageSize = 20;

struct PageWindow {
  std::int64_t page;      // corrected page number (1 or more)
  std::int64_t pageSize;  // corrected page size (1 or more)
  std::int64_t limit;     // = pageSize
  std::int64_t offset;    // (page - 1) * pageSize, at most the int64 maximum
};

// Page size 0 or less becomes 20, page 0 or less becomes 1. Page numbers
// and sizes have no upper bound; an offset beyond the int64 range stays at
// its maximum (such a page is empty).
PageWindow pageWindow(std::int64_t page, std::int64_t pageSize);

// Number of pages for `total` rows: total / pageSize rounded up, in double
// precision (0 when nothing matches). A pageSize of 0 or less counts as 20.
std::int64_t totalPages(std::int64_t total, std::int64_t pageSize);

}  // namespace kestrova::domain
