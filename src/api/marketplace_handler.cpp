// The marketplace record search: a paged product list with a caller-chosen
// sort and optional creation-time bounds.
#include <optional>
#include <string>

#include "domain/filters.h"
#include "api/dto.h"
#include "api/handler.h"
#include "platform/time.h"

namespace kestrova::api {

Result<domain::PaginationResponse> CatalogueHandler::ListMarketplaceRecords(Request& r) const {
  // Page and page size come from the shared pagination reader and are never refused here.
  const auto [page, pageSize] = parsePagination(r);
  domain::SearchRequest req;
  auto query = queryValue(r, "query");
  // A bad "query" value ends the request with its own error before any other parameter is read.
  if (!query) return query.error();
  req.Query = std::move(*query);
  req.Page = page;
  req.PageSize = pageSize;
  // The sort key and direction are passed on as given; the catalogue service decides what they
  // accept.
  req.SortBy = r.query("sort_by");
  req.SortOrder = r.query("sort_order");

  // An empty bound leaves its field unset. A non-empty one must be RFC 3339, or the request is
  // refused as malformed with the parser's message.
  if (const std::string v = r.query("created_after"); !v.empty()) {
    auto t = Timestamp::parseRFC3339(v);
    if (!t) return malformed(t.error());
    req.CreatedAfter = *t;
  }
  if (const std::string v = r.query("created_before"); !v.empty()) {
    auto t = Timestamp::parseRFC3339(v);
    if (!t) return malformed(t.error());
    req.CreatedBefore = *t;
  }
  // Both bounds go to the service as they are; this method does not compare them.
  return catalogue_->ListRecords(r.ctx, req);
}

}  // namespace kestrova::api
