#pragma once
// Builders of the filtered list statements. They are pure: the SQL text and
// its positional parameters, numbered in the order the conditions are added.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/filters.h"
#include "domain/records.h"
#include "postgres/db.h"
#include "postgres/statements.h"

namespace kestrova::postgres {

struct Query {
  std::string sql;
  Params params;
};

// A count statement and the page statement over the same conditions.
struct ListQuery {
  Query count;
  Query page;
};

// Conditions joined into a where-clause; "%d" in a condition is replaced by
// the number of the parameter it adds (every occurrence gets the same number).
class Conditions {
 public:
  void add(std::string_view condition, std::optional<std::string> value);
  void addFixed(std::string_view condition);
  // " WHERE a AND b", or "" without conditions.
  std::string where() const;
  const Params& params() const { return params_; }

 private:
  std::vector<std::string> conditions_;
  Params params_;
};

// "%" + text + "%", unescaped: % and _ typed by a client stay wildcards.
std::string likePattern(std::string_view text);

// Page size used where a filter's limit of 0 or less means 20.
std::int64_t pageSize(std::int64_t limit);

// "SELECT count(*) <countFrom> WHERE ..." and "<select> WHERE ... <orderBy>
// LIMIT $n OFFSET $m" over the same conditions.
ListQuery countAndPage(std::string_view countFrom, std::string_view select, const Conditions& c,
                       std::string_view orderBy, std::int64_t limit, std::int64_t offset);

// The list statements select the columns of `fields`.
ListQuery buildListCompanies(const domain::CompanyFilter& f, FieldSet fields);
ListQuery buildListUsers(const domain::UserFilter& f, FieldSet fields);
ListQuery buildListProducts(const domain::ProductFilter& f, FieldSet fields);
// One statement with the window count (column total_count).
Query buildListRecords(const domain::RecordSearchFilter& f, FieldSet fields);
ListQuery buildSearchProducts(const domain::ProductSearchFilter& f, FieldSet fields);
ListQuery buildListInventory(const domain::InventoryFilter& f);

// Whitelisted sort of the record search: "created_at" or "updated_at" (the
// default), and "ASC" or "DESC" (the default).
std::string_view recordSortColumn(std::string_view sortBy);
std::string_view recordSortDirection(std::string_view sortOrder);

}  // namespace kestrova::postgres
