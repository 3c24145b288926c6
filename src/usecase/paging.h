#pragma once
// The one way list operations page their results.
#include <cstdint>
#include <utility>

#include "domain/paging.h"
#include "platform/error.h"

namespace kestrova::usecase {

// Sets the filter's limit and offset from the page numbers (after their
// defaults), runs list(filter), and wraps the store's rows and total into a
// page record with the page number and size actually used.
template <class Page, class Filter, class List>
Result<Page> listPage(Filter filter, std::int64_t page, std::int64_t pageSize, List&& list) {
  const domain::PageWindow win = domain::pageWindow(page, pageSize);
  filter.Limit = win.limit;
  filter.Offset = win.offset;
  auto rows = list(filter);
  if (!rows) return rows.error();
  Page out;
  out.Items = std::move(rows->items);
  out.Total = rows->total;
  out.Page = win.page;
  out.PageSize = win.pageSize;
  return out;
}

}  // namespace kestrova::usecase
