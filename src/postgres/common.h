#pragma once
// Small helpers shared by the store's source files.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/columns.h"
#include "postgres/db.h"
#include "postgres/pipeline.h"
#include "postgres/queries.h"
#include "postgres/scan.h"
#include "usecase/list_result.h"

namespace kestrova::postgres {

// The first column of the first row as an integer (count(*) and the like).
Result<std::int64_t> scalarInt(const Result<pqxx::result>& r);

// SQL text of SUM over one column expression or the product of two, for
// sums of money and quantities: neither the products nor the sum can
// overflow in the database, and the result is held within the bigint range
// and cast back to bigint (0 over no rows), so it always reads into an int64.
//   int64Sum({"oi.quantity", "oi.unit_cents"})
std::string int64Sum(std::initializer_list<std::string_view> factors);

// A PostgreSQL array literal of ids, {a,b,c}, for one uuid[] parameter.
std::string uuidArray(const std::vector<Uuid>& ids);

// The statement's error, or `none` when it changed no row.
Status changedSome(const Result<pqxx::result>& r, Error none);

// Exactly one row read into a T through `projection`; no row gives the
// no-rows error.
template <class T>
Result<T> scanOne(const Result<pqxx::result>& r, const Projection<T>& projection, FieldSet set) {
  if (!r) return r.error();
  if (r->empty()) return noRowsError();
  T out{};
  if (Status e = scanRow(r.value()[0], projection, out, set); !e.ok()) return e.error();
  return out;
}

// Every row read into a T through `projection`; no row gives an absent list.
template <class T>
Result<std::optional<std::vector<T>>> scanAllOrAbsent(const Result<pqxx::result>& r, const Projection<T>& projection,
                                                          FieldSet set) {
  if (!r) return r.error();
  auto rows = scanAll<T>(r.value(), projection, set);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<std::vector<T>>{};
  return std::optional<std::vector<T>>{std::move(rows).value()};
}

// Count statement and page statement, sent together on one connection
// (pipeline.h), the page read through `projection`; an empty page gives an
// absent list.
template <class T>
Result<usecase::ListResult<T>> countThenPage(Database& db, const Context& ctx, const ListQuery& q,
                                             const Projection<T>& projection, FieldSet set) {
  auto both = runBatch(db, ctx, {{&q.count.sql, q.count.params}, {&q.page.sql, q.page.params}});
  if (!both) return both.error();
  auto total = scalarInt(std::move(both->front()));
  if (!total) return total.error();
  auto page = scanAllOrAbsent<T>(std::move(both->back()), projection, set);
  if (!page) return page.error();
  usecase::ListResult<T> out;
  out.total = total.value();
  out.items = std::move(page).value();
  return out;
}

}  // namespace kestrova::postgres
