#include "postgres/queries.h"

#include <algorithm>
#include <cctype>

#include "postgres/scan.h"

namespace kestrova::postgres {

namespace {

// A searched product with its seller's place.
constexpr std::string_view kSearchSource = "FROM products p INNER JOIN companies c ON p.seller_id = c.id";
const PerFieldSet<std::string> kSearchSelect([](FieldSet set) {
  return "SELECT " + kProductWithoutCatalogueTexts.listOf("p", set) + ", " + kCompanyPlace.listOf("c", set) + " " +
         std::string(kSearchSource);
});
// An inventory item names no column of a later migration: one text serves
// both field sets.
const std::string kInventorySelect = "SELECT " + kInventoryItem.list(FieldSet::Current) + " FROM products";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Appends " LIMIT $n OFFSET $m" with two new parameters.
Query withPage(std::string sql, Params params, std::int64_t limit, std::int64_t offset) {
  const auto n = params.size();
  sql += " LIMIT $" + std::to_string(n + 1) + " OFFSET $" + std::to_string(n + 2);
  params.push_back(param(limit));
  params.push_back(param(offset));
  return Query{std::move(sql), std::move(params)};
}

}  // namespace

ListQuery countAndPage(std::string_view countFrom, std::string_view select, const Conditions& c,
                       std::string_view orderBy, std::int64_t limit, std::int64_t offset) {
  const std::string where = c.where();
  ListQuery q;
  q.count = Query{"SELECT count(*) " + std::string(countFrom) + where, c.params()};
  q.page = withPage(std::string(select) + where + " " + std::string(orderBy), c.params(), limit, offset);
  return q;
}

void Conditions::add(std::string_view condition, std::optional<std::string> value) {
  params_.push_back(std::move(value));
  const std::string number = std::to_string(params_.size());
  std::string text;
  for (std::size_t i = 0; i < condition.size(); ++i) {
    if (condition[i] == '%' && i + 1 < condition.size() && condition[i + 1] == 'd') {
      text += number;
      ++i;
    } else {
      text += condition[i];
    }
  }
  conditions_.push_back(std::move(text));
}

void Conditions::addFixed(std::string_view condition) { conditions_.emplace_back(condition); }

std::string Conditions::where() const {
  if (conditions_.empty()) return {};
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (i) out += " AND ";
    out += conditions_[i];
  }
  return out;
}

// Appended rather than "%" + text: g++ 12 at -O2 takes a one-character literal
// in front of a string for an overlapping copy (-Wrestrict, a false alarm).
std::string likePattern(std::string_view text) { return std::string("%").append(text).append("%"); }

std::int64_t pageSize(std::int64_t limit) { return limit > 0 ? limit : 20; }

ListQuery buildListCompanies(const domain::CompanyFilter& f, FieldSet fields) {
  Conditions c;
  if (!f.Category.empty()) c.add("category = $%d", f.Category);
  if (!f.Search.empty()) c.add("(corporate_name ILIKE $%d OR cnpj ILIKE $%d)", likePattern(f.Search));
  if (!f.City.empty()) c.add("city = $%d", f.City);
  if (!f.State.empty()) c.add("state = $%d", f.State);
  return countAndPage("FROM companies", "SELECT " + kCompany.list(fields) + " FROM companies", c,
                      "ORDER BY created_at DESC", pageSize(f.Limit), f.Offset);
}

ListQuery buildListUsers(const domain::UserFilter& f, FieldSet fields) {
  Conditions c;
  if (f.CompanyID) c.add("company_id = $%d", param(*f.CompanyID));
  // Limit and offset pass unchanged: callers always give a positive limit.
  return countAndPage("FROM users", "SELECT " + kUser.list(fields) + " FROM users", c,
                      "ORDER BY created_at DESC", f.Limit, f.Offset);
}

ListQuery buildListProducts(const domain::ProductFilter& f, FieldSet fields) {
  Conditions c;
  if (f.SellerID) c.add("seller_id = $%d", param(*f.SellerID));
  if (!f.Search.empty()) c.add("name ILIKE $%d", likePattern(f.Search));
  return countAndPage("FROM products", "SELECT " + kProduct.list(fields) + " FROM products", c,
                      "ORDER BY created_at DESC", pageSize(f.Limit), f.Offset);
}

std::string_view recordSortColumn(std::string_view sortBy) {
  const std::string key = lower(sortBy);
  if (key == "created_at") return "created_at";
  if (key == "updated_at") return "updated_at";
  return "updated_at";
}

std::string_view recordSortDirection(std::string_view sortOrder) {
  return upper(sortOrder) == "ASC" ? "ASC" : "DESC";
}

Query buildListRecords(const domain::RecordSearchFilter& f, FieldSet fields) {
  Conditions c;
  if (!f.Query.empty()) c.add("(name ILIKE $%d OR description ILIKE $%d)", likePattern(f.Query));
  if (f.CreatedAfter) c.add("created_at >= $%d", param(*f.CreatedAfter));
  if (f.CreatedBefore) c.add("created_at <= $%d", param(*f.CreatedBefore));
  // The count of every matching row comes from a subquery of the same
  // statement, so it sees the same rows as the page; the page itself is then
  // read in the order of the sort column's index and stops after one page. A
  // window count (COUNT(*) OVER ()) would instead hold every matching row,
  // with all its columns, before sorting them all. Past the last page no row
  // is returned, and the total reads as 0.
  const std::string where = c.where();
  std::string sql = "SELECT " + kProduct.list(fields) + ", (SELECT count(*) FROM products" + where +
                    ") AS total_count FROM products" + where + " ORDER BY " +
                    std::string(recordSortColumn(f.SortBy)) + " " + std::string(recordSortDirection(f.SortOrder));
  return withPage(std::move(sql), c.params(), pageSize(f.Limit), f.Offset);
}

ListQuery buildSearchProducts(const domain::ProductSearchFilter& f, FieldSet fields) {
  Conditions c;
  if (!f.Search.empty()) c.add("p.name ILIKE $%d", likePattern(f.Search));
  if (f.MinPriceCents) c.add("p.price_cents >= $%d", param(*f.MinPriceCents));
  if (f.MaxPriceCents) c.add("p.price_cents <= $%d", param(*f.MaxPriceCents));
  if (f.ExpiresAfter) c.add("p.expires_at >= $%d", dateParam(*f.ExpiresAfter));
  if (f.ExpiresBefore) c.add("p.expires_at <= $%d", dateParam(*f.ExpiresBefore));
  if (f.ExcludeSellerID) c.add("p.seller_id != $%d", param(*f.ExcludeSellerID));
  c.addFixed("p.stock > 0");
  return countAndPage(kSearchSource, kSearchSelect.get(fields), c, "ORDER BY p.expires_at ASC", pageSize(f.Limit),
                      f.Offset);
}

ListQuery buildListInventory(const domain::InventoryFilter& f) {
  Conditions c;
  if (f.ExpiringBefore) c.add("expires_at <= $%d", dateParam(*f.ExpiringBefore));
  if (f.SellerID) c.add("seller_id = $%d", param(*f.SellerID));
  return countAndPage("FROM products", kInventorySelect, c, "ORDER BY expires_at ASC", pageSize(f.Limit), f.Offset);
}

}  // namespace kestrova::postgres
