// Products, stock adjustments and the catalogue searches.
#include <cmath>

#include "domain/distance.h"
#include "postgres/common.h"
#include "postgres/catalogue.h"

namespace kestrova::postgres {

namespace {

// The statements below name no column of a later migration: one text
// serves both field sets.
const std::string kSelectProduct =
    "SELECT " + kProductWithoutCatalogueTexts.list(FieldSet::Current) + " FROM products WHERE id = $1";
// DeleteProduct refuses the delete while any order line still names the product; this count is
// taken before its transaction begins.
const std::string kCountProductOrderItems = "SELECT COUNT(*) FROM order_items WHERE product_id = $1";
// This and the cart-item delete run inside DeleteProduct's transaction before the product row
// goes, so a later failure or a missing product rolls them back together.
const std::string kDeleteProductAdjustments = "DELETE FROM inventory_adjustments WHERE product_id = $1";
const std::string kDeleteProductCartItems = "DELETE FROM cart_items WHERE product_id = $1";
const std::string kDeleteProduct = "DELETE FROM products WHERE id = $1";
// Read with FOR UPDATE inside AdjustInventory's transaction; only the stock-lock columns are
// fetched, and they later fill the returned InventoryItem.
const std::string kLockProduct = "SELECT " + kProductStockLock.list(FieldSet::Current) + " FROM products WHERE id = $1 FOR UPDATE";
// Sets the kProductStock columns of the products row whose id matches; its parameters come from
// updateParams on a Product holding only id, stock and update time.
const std::string kUpdateStock = updateStatement("products", kProductStock.columns(FieldSet::Current), "id");

}  // namespace

// Inserts the product, then copies the timestamps from the first returned row back into p; an
// insert that returns no row is reported as noRowsError.
Status PgCatalogueStore::CreateProduct(const Context& ctx, domain::Product& p) {
  auto r = db_->exec(ctx, kInsertProduct.get(fields_), columnParams(p, kProductInsert, fields_));
  if (!r) return r.error();
  if (r->empty()) return noRowsError();
  return scanRow(r.value()[0], kProductTimestamps, p, fields_);
}

Result<usecase::ListResult<domain::Product>> PgCatalogueStore::ListProducts(const Context& ctx,
                                                                      const domain::ProductFilter& f) {
  return countThenPage<domain::Product>(*db_, ctx, buildListProducts(f, fields_), kProduct, fields_);
}

// One statement yields the page rows, and each row also carries total_count; the total is read
// from the first row only. An empty result returns a present but empty item list with the total
// left at its default.
Result<usecase::ListResult<domain::Product>> PgCatalogueStore::ListRecords(const Context& ctx,
                                                                     const domain::RecordSearchFilter& f) {
  const Query q = buildListRecords(f, fields_);
  auto r = db_->exec(ctx, q.sql, q.params);
  if (!r) return r.error();
  usecase::ListResult<domain::Product> out;
  out.items.emplace();
  if (r->empty()) return out;
  // Column positions are looked up once from the first row and reused for every row of the page.
  const ColumnMap names(r->front());
  for (const auto& row : r.value()) {
    domain::Product p;
    if (Status e = scanRow(row, names, kProduct, p, fields_); !e.ok()) return e.error();
    if (out.items->empty()) {
      if (Status e = scanColumn(row, "total_count", out.total); !e.ok()) return e.error();
    }
    out.items->push_back(std::move(p));
  }
  return out;
}

Result<usecase::ListResult<domain::ProductWithDistance>> PgCatalogueStore::SearchProducts(
    const Context& ctx, const domain::ProductSearchFilter& f) {
  const ListQuery q = buildSearchProducts(f, fields_);
  // The count and the page go out together on one connection.
  auto both = runBatch(*db_, ctx, {{&q.count.sql, q.count.params}, {&q.page.sql, q.page.params}});
  if (!both) return both.error();
  // The batch answers in the order sent: the first result is the count, the last is the page.
  auto total = scalarInt(std::move(both->front()));
  if (!total) return total.error();
  const Result<pqxx::result> page = std::move(both->back());
  usecase::ListResult<domain::ProductWithDistance> out;
  out.total = total.value();
  out.items.emplace();
  if (page->empty()) return out;
  const ColumnMap names(page->front());
  for (const auto& row : page.value()) {
    domain::ProductWithDistance hit;
    if (Status e = scanRow(row, names, kProductWithoutCatalogueTexts, hit.Product, fields_); !e.ok()) return e.error();
    domain::Tenant seller;
    if (Status e = scanRow(row, names, kCompanyPlace, seller, fields_); !e.ok()) return e.error();
    hit.TenantCity = seller.City;
    hit.TenantState = seller.State;
    // Distances are computed for this page only; the count stays as counted.
    hit.DistanceKm = domain::HaversineDistance(f.BuyerLat, f.BuyerLng, seller.Latitude, seller.Longitude);
    // A seller whose stored position is too large to be converted to radians
    // has no distance: its products are left out like those beyond the
    // maximum, and the others are still answered.
    if (!std::isfinite(hit.DistanceKm)) continue;
    // An unset maximum keeps every finite distance; with a maximum of 50 km, a seller 51.2 km away
    // is dropped.
    if (f.MaxDistanceKm && hit.DistanceKm > *f.MaxDistanceKm) continue;
    out.items->push_back(std::move(hit));
  }
  return out;
}

Result<domain::Product> PgCatalogueStore::GetProduct(const Context& ctx, const Uuid& id) {
  return scanOne<domain::Product>(db_->exec(ctx, kSelectProduct, {param(id)}), kProductWithoutCatalogueTexts, fields_);
}

// An update that returns no row means no product has that id; otherwise the new update time is
// read back into p.
Status PgCatalogueStore::UpdateProduct(const Context& ctx, domain::Product& p) {
  auto r = db_->exec(ctx, kUpdateProduct, updateParams(p, kProductChange, fields_));
  if (!r) return r.error();
  if (r->empty()) return Error("product not found");
  return scanRow(r.value()[0], kProductUpdatedAt, p, fields_);
}

Status PgCatalogueStore::DeleteProduct(const Context& ctx, const Uuid& id) {
  auto lines = scalarInt(db_->exec(ctx, kCountProductOrderItems, {param(id)}));
  if (!lines) return lines.error();
  if (lines.value() > 0) return Error("product has related orders");

  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  if (auto r = tx->exec(kDeleteProductAdjustments, {param(id)}); !r) return r.error();
  if (auto r = tx->exec(kDeleteProductCartItems, {param(id)}); !r) return r.error();
  auto r = tx->exec(kDeleteProduct, {param(id)});
  if (!r) return r.error();
  // Zero affected rows means no product with that id; rolling back restores the adjustment and
  // cart-item deletes made before it.
  if (r->affected_rows() == 0) {
    tx->rollback();
    return Error("product not found");
  }
  return tx->commit();
}

// Applies delta to the locked stock, then writes the new stock and an adjustment record in one
// transaction. For example, stock 5 with delta -7 gives -2 and is refused before any write.
Result<domain::InventoryItem> PgCatalogueStore::AdjustInventory(const Context& ctx, const Uuid& productId,
                                                          std::int64_t delta, const std::string& reason) {
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  // The row lock makes concurrent adjustments of one product wait for each other.
  auto product = scanOne<domain::Product>(tx->exec(kLockProduct, {param(productId)}), kProductStockLock, fields_);
  if (!product) return product.error();
  const std::int64_t stock = product->Stock + delta;
  if (stock < 0) return Error("inventory cannot be negative");

  // One instant serves as both the product's update time and the adjustment's creation time.
  const Timestamp now = Timestamp::nowUTC();
  domain::Product changed;
  changed.ID = productId;
  changed.Stock = stock;
  changed.UpdatedAt = now;
  if (auto r = tx->exec(kUpdateStock, updateParams(changed, kProductStock, fields_)); !r) return r.error();
  domain::InventoryAdjustment adj;
  adj.ID = Uuid::v7();
  adj.ProductID = productId;
  adj.Delta = delta;
  adj.Reason = reason;
  adj.CreatedAt = now;
  if (auto r = tx->exec(kInsertAdjustment, columnParams(adj, kAdjustment, fields_)); !r) return r.error();
  if (Status e = tx->commit(); !e.ok()) return e.error();

  // Built after the commit, from the values read under the lock plus the new stock.
  domain::InventoryItem item;
  item.ProductID = productId;
  item.SellerID = product->SellerID;
  item.Name = product->Name;
  item.Batch = product->Batch;
  item.ExpiresAt = product->ExpiresAt;
  item.Quantity = stock;
  item.PriceCents = product->PriceCents;
  item.UpdatedAt = now;
  return item;
}

Result<usecase::ListResult<domain::InventoryItem>> PgCatalogueStore::ListInventory(const Context& ctx,
                                                                             const domain::InventoryFilter& f) {
  // The inventory query is built without the field set; only scanning the rows uses it.
  return countThenPage<domain::InventoryItem>(*db_, ctx, buildListInventory(f), kInventoryItem, fields_);
}

}  // namespace kestrova::postgres
