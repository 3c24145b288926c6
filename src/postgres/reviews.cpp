// Reviews, company ratings and the figures of the seller and administrator
// dashboards. Apart from storing reviews everything here only reads.
#include "postgres/reviews.h"

#include <array>
#include <string_view>

#include "postgres/common.h"

namespace kestrova::postgres {

namespace {

// The statements below name no column of a later migration: one text
// serves both field sets.
const std::string kInsertReview = insertStatement("reviews", kReview.columns(FieldSet::Current));
const std::string kSelectCompanyRating =
    "SELECT AVG(rating)::float AS avg, COUNT(*) AS count FROM reviews WHERE seller_id = $1";
// Sums are computed without overflow and held within the int64 range, so
// that no amount of sales can make a dashboard unreadable.
const std::string kSelectSellerSales = "SELECT " + int64Sum({"total_cents"}) +
                                       " AS total, COUNT(*) AS orders "
                                       "FROM orders WHERE seller_id = $1 AND status = ANY($2::text[])";
// Ranked by the exact quantity, whatever the figures shown are held at. The
// columns are named as those of kTopProduct. The lines are summed per product
// first and only the five ranked products are joined to their names: a line
// always has its product (a foreign key), so the join drops nothing, and a
// seller's many lines are never sorted or matched to products one by one.
const std::string kSelectTopProducts =
    "SELECT t.product_id, p.name, t.total_quantity, t.revenue_cents "
    "FROM (SELECT oi.product_id, " + int64Sum({"oi.quantity"}) + " AS total_quantity, " +
    int64Sum({"oi.quantity", "oi.unit_cents"}) +
    " AS revenue_cents, SUM(oi.quantity) AS ranked "
    "FROM order_items oi "
    "JOIN orders o ON o.id = oi.order_id "
    "WHERE o.seller_id = $1 AND o.status = ANY($2::text[]) "
    "GROUP BY oi.product_id "
    "ORDER BY SUM(oi.quantity) DESC "
    "LIMIT 5) t "
    "JOIN products p ON p.id = t.product_id "
    "ORDER BY t.ranked DESC";
const std::string kSelectLowStock = "SELECT " + kProductWithoutCatalogueTexts.list(FieldSet::Current) +
                                    " FROM products WHERE seller_id = $1 AND stock <= 10 "
                                    "ORDER BY stock ASC, updated_at DESC";
const std::string kSelectGMV = "SELECT " + int64Sum({"total_cents"}) + " FROM orders WHERE status = ANY($1::text[])";
const std::string kCountNewCompanies = "SELECT COUNT(*) FROM companies WHERE created_at >= $1";
const std::string kSelectReviews = "SELECT " + kReview.list(FieldSet::Current) + " FROM reviews";

// The order statuses that count as sales.
constexpr std::array<std::string_view, 3> kSalesStatuses = {domain::kStatusPaid, domain::kStatusInvoiced,
                                                            domain::kStatusDelivered};

// A PostgreSQL array literal of texts: {"a","b"} with " and \ escaped.
std::string textArray(const auto& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

const std::string& salesStatuses() {
  static const std::string text = textArray(kSalesStatuses);
  return text;
}

// The lower bound of a timestamptz comparison: the column keeps whole
// microseconds, so a bound between two of them is raised to the next one
// (x >= bound then holds exactly for the instants at or after the bound).
std::optional<std::string> lowerBoundParam(const Timestamp& t) {
  Timestamp up = t;
  if (t.nanos % 1000 != 0) up = t.addNanos(1000 - t.nanos % 1000);
  return param(up);
}

}  // namespace

Status PgReviewStore::CreateReview(const Context& ctx, domain::Review& r) {
  r.CreatedAt = Timestamp::nowUTC();
  auto res = db_->exec(ctx, kInsertReview, columnParams(r, kReview, fields_));
  if (!res) return res.error();
  return {};
}

Result<domain::CompanyRating> PgReviewStore::GetCompanyRating(const Context& ctx, const Uuid& companyId) {
  auto res = db_->exec(ctx, kSelectCompanyRating, {param(companyId)});
  if (!res) return res.error();
  if (res->empty()) return noRowsError();
  domain::CompanyRating out;
  out.CompanyID = companyId;
  // Without reviews the average is NULL, read as 0.
  if (Status st = scanColumn(res.value()[0], "avg", out.AverageScore); !st.ok()) return st.error();
  if (Status st = scanColumn(res.value()[0], "count", out.TotalReviews); !st.ok()) return st.error();
  return out;
}

Result<domain::SellerDashboard> PgReviewStore::SellerDashboard(const Context& ctx, const Uuid& sellerId) {
  domain::SellerDashboard out;
  out.SellerID = sellerId;

  // One round trip. The sums are planned for the seller at hand: the
  // generic plan of either, made for any seller, ran the dashboard at half
  // the rate (bench/reviews.sh).
  auto all = runBatch(*db_, ctx,
                      {{&kSelectSellerSales, {param(sellerId), salesStatuses()}, true},
                       {&kSelectTopProducts, {param(sellerId), salesStatuses()}, true},
                       {&kSelectLowStock, {param(sellerId)}}});
  if (!all) return all.error();
  const pqxx::result& sales = (*all)[0];
  if (sales.empty()) return noRowsError();
  if (Status st = scanColumn(sales[0], "total", out.TotalSalesCents); !st.ok()) return st.error();
  if (Status st = scanColumn(sales[0], "orders", out.OrdersCount); !st.ok()) return st.error();

  auto top = scanAllOrAbsent<domain::TopProduct>(Result<pqxx::result>((*all)[1]), kTopProduct, fields_);
  if (!top) return top.error();
  out.TopProducts = std::move(top).value();

  auto low = scanAllOrAbsent<domain::Product>(Result<pqxx::result>((*all)[2]), kProductWithoutCatalogueTexts, fields_);
  if (!low) return low.error();
  out.LowStockAlerts = std::move(low).value();
  return out;
}

Result<domain::AdminDashboard> PgReviewStore::AdminDashboard(const Context& ctx, const Timestamp& windowStart) {
  domain::AdminDashboard out;
  auto gmv = scalarInt(db_->exec(ctx, kSelectGMV, {salesStatuses()}));
  if (!gmv) return gmv.error();
  auto created = scalarInt(db_->exec(ctx, kCountNewCompanies, {lowerBoundParam(windowStart)}));
  if (!created) return created.error();
  out.GMVCents = gmv.value();
  out.NewCompanies = created.value();
  out.WindowStartAt = windowStart;
  return out;
}

Result<usecase::ListResult<domain::Review>> PgReviewStore::ListReviews(const Context& ctx,
                                                                     const domain::ReviewFilter& f) {
  Conditions c;
  if (f.SellerID) c.add("seller_id = $%d", param(*f.SellerID));
  return countThenPage<domain::Review>(
      *db_, ctx,
      countAndPage("FROM reviews", kSelectReviews, c, "ORDER BY created_at DESC", pageSize(f.Limit), f.Offset),
      kReview, fields_);
}

}  // namespace kestrova::postgres
