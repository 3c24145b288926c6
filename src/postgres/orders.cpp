// Orders with their lines, buyers' carts and shipments.
#include "postgres/orders.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "domain/money.h"
#include "postgres/columns.h"
#include "postgres/common.h"
#include "postgres/pipeline.h"

namespace kestrova::postgres {

namespace {

// Apart from those of orders, the statements below name no column of a
// later migration: one text serves both field sets.

// Takes the stock of one line and reads the terms it is sold at.
const std::string kTakeStock = "UPDATE products SET stock = stock - $1, updated_at = $2 WHERE id = $3 AND stock >= $1 "
                               "RETURNING " + kProductSaleTerms.list(FieldSet::Current);
// The same without taking stock.
const std::string kReadProduct = "SELECT " + kProductSaleTerms.list(FieldSet::Current) + " FROM products WHERE id = $1";
// The seller ($1) and buyer ($2) companies, kept from being deleted until the
// order is committed (a delete that came first is waited for, and then the
// row is gone).
const std::string kLockParties = "SELECT id FROM companies WHERE id = $1 OR id = $2 FOR KEY SHARE";
const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
// Null shipping columns read as empty texts (scan.h).
const PerFieldSet<std::string> kInsertOrder([](FieldSet set) { return insertStatement("orders", kOrder.columns(set)); });
const PerFieldSet<std::string> kSelectOrders([](FieldSet set) { return "SELECT " + kOrder.list(set) + " FROM orders"; });
const PerFieldSet<std::string> kSelectOrder(
    [](FieldSet set) { return kSelectOrders.get(set) + " WHERE id = $1"; });
const std::string kInsertOrderItem = insertStatement("order_items", kOrderItem.columns(FieldSet::Current));
// Line ids are time-ordered and made in list order, so ordering by id
// returns the lines in the order they were placed.
const std::string kSelectOrderItems =
    "SELECT " + kOrderItem.list(FieldSet::Current) + " FROM order_items WHERE order_id = $1 ORDER BY id";
const std::string kSelectOrderItemsOfPage =
    "SELECT " + kOrderItem.list(FieldSet::Current) + " FROM order_items WHERE order_id = ANY($1::uuid[]) ORDER BY order_id, id";
const std::string kUpdateOrderStatus = "UPDATE orders SET status = $1, updated_at = $2 WHERE id = $3";
const std::string kUpdateOrderStatusFrom =
    "UPDATE orders SET status = $1, updated_at = $2 WHERE id = $3 AND status = $4";
const std::string kDeleteOrderReviews = "DELETE FROM reviews WHERE order_id = $1";
const std::string kDeleteOrderShipments = "DELETE FROM shipments WHERE order_id = $1";
const std::string kDeleteOrderItems = "DELETE FROM order_items WHERE order_id = $1";
const std::string kDeleteOrder = "DELETE FROM orders WHERE id = $1";

// A product already in the cart adds to its quantity and takes the new terms;
// the line keeps its id and creation time.
const std::string kUpsertCartItem = insertStatement("cart_items", kCartItemStored.columns(FieldSet::Current)) +
                                    " ON CONFLICT (buyer_id, product_id) DO UPDATE "
                                    "SET quantity = cart_items.quantity + EXCLUDED.quantity, unit_cents = "
                                    "EXCLUDED.unit_cents, batch = EXCLUDED.batch, expires_at = EXCLUDED.expires_at, "
                                    "updated_at = EXCLUDED.updated_at RETURNING " +
                                    kCartItemStored.list(FieldSet::Current);
const std::string kSelectCartItems = "SELECT " + kCartItemStored.listOf("ci", FieldSet::Current) +
                                     ", p.name AS product_name "
                                     "FROM cart_items ci JOIN products p ON p.id = ci.product_id "
                                     "WHERE ci.buyer_id = $1 ORDER BY ci.created_at DESC";
const std::string kDeleteCartItem = "DELETE FROM cart_items WHERE id = $1 AND buyer_id = $2";

const std::string kInsertShipment = insertStatement("shipments", kShipment.columns(FieldSet::Current));
const std::string kSelectShipmentByOrder = "SELECT " + kShipment.list(FieldSet::Current) + " FROM shipments WHERE order_id = $1";

ListQuery buildListOrders(const domain::OrderFilter& f, FieldSet fields) {
  Conditions c;
  if (f.BuyerID) c.add("buyer_id = $%d", param(*f.BuyerID));
  if (f.SellerID) c.add("seller_id = $%d", param(*f.SellerID));
  if (!f.Status.empty()) c.add("status = $%d", f.Status);
  if (f.PartyID) c.add("(buyer_id = $%d OR seller_id = $%d)", param(*f.PartyID));
  return countAndPage("FROM orders", kSelectOrders.get(fields), c,
                      "ORDER BY created_at DESC", pageSize(f.Limit), f.Offset);
}

ListQuery buildListShipments(const domain::ShipmentFilter& f) {
  Conditions c;
  std::string source = "FROM shipments s";
  if (f.SellerID) {
    source += " JOIN orders o ON s.order_id = o.id";
    c.add("o.seller_id = $%d", param(*f.SellerID));
  }
  return countAndPage(source, "SELECT " + kShipment.listOf("s", FieldSet::Current) + " " + source, c, "ORDER BY s.created_at DESC", pageSize(f.Limit), f.Offset);
}

// The ids of the orders, as one uuid[] parameter.
std::string uuidArray(const std::vector<domain::Order>& orders) {
  std::vector<Uuid> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(o.ID);
  return postgres::uuidArray(ids);
}

Error notSoldBy(const Uuid& product, const Uuid& seller) {
  return Error("product " + product.str() + " is not sold by seller " + seller.str(), ErrorKind::Invalid);
}

}  // namespace

// ---- orders ----------------------------------------------------------------

Pipelined TakeStock::lineStatement(const domain::OrderItem& item, const Timestamp& now) const {
  return {&kTakeStock, {param(item.Quantity), param(now), param(item.ProductID)}};
}

Pipelined LeaveStock::lineStatement(const domain::OrderItem& item, const Timestamp&) const {
  return {&kReadProduct, {param(item.ProductID)}};
}

Status PgOrderStore::CreateOrder(const Context& ctx, domain::Order& o) {
  const Timestamp now = Timestamp::nowUTC();
  o.CreatedAt = now;
  o.UpdatedAt = now;
  std::vector<domain::OrderItem> none;
  std::vector<domain::OrderItem>& items = o.Items ? *o.Items : none;
  for (auto& item : items) {
    item.ID = Uuid::v7();
    item.OrderID = o.ID;
  }

  // The transaction goes out in two batches (pipeline.h): the first opens
  // it, locks the parties and takes the stock of every line; the second,
  // sent once the lines' terms are known, stores the order and its lines
  // and commits. A refusal found in the first batch's answers leaves the
  // transaction to be rolled back when the pipeline ends.
  auto pipeline = Pipeline::open(*db_, ctx);
  if (!pipeline) return pipeline.error();

  // Stock rows are locked in product-id order whatever the order of the
  // lines, so two orders sharing products never wait on each other in a
  // cycle. The statement that takes the stock also reads the price, batch
  // and expiry that the line is sold at.
  std::vector<std::size_t> byProduct(items.size());
  std::iota(byProduct.begin(), byProduct.end(), std::size_t{0});
  std::stable_sort(byProduct.begin(), byProduct.end(),
                   [&](std::size_t a, std::size_t b) { return items[a].ProductID < items[b].ProductID; });
  std::vector<Pipelined> opening;
  opening.reserve(2 + items.size());
  opening.push_back({&kBegin, {}});
  opening.push_back({&kLockParties, {param(o.SellerID), param(o.BuyerID)}});
  for (std::size_t i : byProduct) {
    const domain::OrderItem& item = items[i];
    opening.push_back(stock_->lineStatement(item, now));
  }
  BatchResults opened = pipeline->run(opening);
  // The answers are judged in the order the statements were sent, as if
  // each had been awaited: the first refusal or failure decides.
  const auto answer = [&](std::size_t k) -> const pqxx::result* {
    return k < opened.results.size() ? &opened.results[k] : nullptr;
  };
  if (!answer(1)) return opened.status.error();
  bool sellerFound = false, buyerFound = false;
  for (const auto& row : *answer(1)) {
    Uuid id;
    if (Status st = scanValue(row["id"], id); !st.ok()) return st.error();
    sellerFound = sellerFound || id == o.SellerID;
    buyerFound = buyerFound || id == o.BuyerID;
  }
  if (!sellerFound) return Error("seller not found", ErrorKind::Invalid);
  if (!buyerFound) return Error("buyer not found", ErrorKind::Invalid);

  for (std::size_t k = 0; k < byProduct.size(); ++k) {
    domain::OrderItem& item = items[byProduct[k]];
    const pqxx::result* taken = answer(2 + k);
    if (!taken) return opened.status.error();
    if (taken->empty()) {
      BatchResults read = pipeline->run({{&kReadProduct, {param(item.ProductID)}}});
      const Result<pqxx::result> row =
          read.status.ok() ? Result<pqxx::result>(read.results.front()) : Result<pqxx::result>(read.status.error());
      auto product = scanOne(row, kProductSaleTerms, fields_);
      if (!product) {
        if (product.error().is(ErrorKind::NoRows))
          return Error("product " + item.ProductID.str() + " not found", ErrorKind::Invalid);
        return product.error();
      }
      if (product->SellerID != o.SellerID) return notSoldBy(item.ProductID, o.SellerID);
      return Error("insufficient stock for product " + item.ProductID.str(), ErrorKind::Conflict);
    }
    domain::Product terms;
    if (Status e = scanRow((*taken)[0], kProductSaleTerms, terms, fields_); !e.ok()) return e;
    if (terms.SellerID != o.SellerID) return notSoldBy(item.ProductID, o.SellerID);
    item.UnitCents = terms.PriceCents;
    item.Batch = std::move(terms.Batch);
    item.ExpiresAt = terms.ExpiresAt;
  }
  if (!opened.status.ok()) return opened.status.error();

  auto total = money::checkedLinesTotal(items);
  if (!total) return Error("order total out of range", ErrorKind::Invalid);
  o.TotalCents = *total;

  std::vector<Pipelined> closing;
  closing.reserve(2 + items.size());
  closing.push_back({&kInsertOrder.get(fields_), columnParams(o, kOrder, fields_)});
  for (const auto& item : items) closing.push_back({&kInsertOrderItem, columnParams(item, kOrderItem, fields_)});
  closing.push_back({&kCommit, {}});
  return pipeline->run(closing).status;
}

Result<usecase::ListResult<domain::Order>> PgOrderStore::ListOrders(const Context& ctx, const domain::OrderFilter& f) {
  auto out = countThenPage<domain::Order>(*db_, ctx, buildListOrders(f, fields_), kOrder, fields_);
  if (!out) return out;
  // An empty page is an empty list here, not an absent one.
  if (!out->items) {
    out->items.emplace();
    return out;
  }
  // The lines of the whole page in one statement, handed to their orders.
  std::vector<domain::Order>& orders = *out->items;
  auto lines = db_->exec(ctx, kSelectOrderItemsOfPage, {uuidArray(orders)});
  if (!lines) return lines.error();
  auto items = scanAll<domain::OrderItem>(lines.value(), kOrderItem, fields_);
  if (!items) return items.error();
  std::map<Uuid, std::vector<domain::OrderItem>> byOrder;
  for (auto& item : items.value()) byOrder[item.OrderID].push_back(std::move(item));
  for (auto& o : orders) {
    auto it = byOrder.find(o.ID);
    if (it != byOrder.end()) o.Items = std::move(it->second);
  }
  return out;
}

Result<domain::Order> PgOrderStore::GetOrder(const Context& ctx, const Uuid& id) {
  auto order = scanOne<domain::Order>(db_->exec(ctx, kSelectOrder.get(fields_), {param(id)}), kOrder, fields_);
  if (!order) return order.error();
  // The lines in their stored order; absent when there is none.
  auto items = scanAllOrAbsent<domain::OrderItem>(db_->exec(ctx, kSelectOrderItems, {param(id)}), kOrderItem, fields_);
  if (!items) return items.error();
  order->Items = std::move(items).value();
  return order;
}

Status PgOrderStore::UpdateOrderStatus(const Context& ctx, const Uuid& id, const domain::OrderStatus& status) {
  return changedSome(db_->exec(ctx, kUpdateOrderStatus, {param(status), param(Timestamp::nowUTC()), param(id)}),
                     Error("order not found", ErrorKind::NoRows));
}

Result<bool> PgOrderStore::UpdateOrderStatusFrom(const Context& ctx, const Uuid& id, const domain::OrderStatus& from,
                                               const domain::OrderStatus& to) {
  auto r = db_->exec(ctx, kUpdateOrderStatusFrom, {param(to), param(Timestamp::nowUTC()), param(id), param(from)});
  if (!r) return r.error();
  return r->affected_rows() != 0;
}

Status PgOrderStore::DeleteOrder(const Context& ctx, const Uuid& id) {
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  for (const std::string* sql : {&kDeleteOrderReviews, &kDeleteOrderShipments, &kDeleteOrderItems}) {
    if (auto r = tx->exec(*sql, {param(id)}); !r) return r.error();
  }
  auto r = tx->exec(kDeleteOrder, {param(id)});
  if (Status st = changedSome(r, Error("order not found", ErrorKind::NoRows)); !st.ok()) return st;
  return tx->commit();
}

// ---- carts -----------------------------------------------------------------

Result<domain::CartItem> PgOrderStore::AddCartItem(const Context& ctx, domain::CartItem& item) {
  const Timestamp now = Timestamp::nowUTC();
  item.CreatedAt = now;
  item.UpdatedAt = now;
  auto r = db_->exec(ctx, kUpsertCartItem, columnParams(item, kCartItemStored, fields_));
  if (!r) return r.error();
  if (r->empty()) return Error("failed to persist cart item");
  domain::CartItem stored;
  if (Status e = scanRow(r.value()[0], kCartItemStored, stored, fields_); !e.ok()) return e.error();
  return stored;
}

Result<std::optional<std::vector<domain::CartItem>>> PgOrderStore::ListCartItems(const Context& ctx,
                                                                               const Uuid& buyerId) {
  return scanAllOrAbsent<domain::CartItem>(db_->exec(ctx, kSelectCartItems, {param(buyerId)}), kCartItem, fields_);
}

Status PgOrderStore::DeleteCartItem(const Context& ctx, const Uuid& itemId, const Uuid& buyerId) {
  return changedSome(db_->exec(ctx, kDeleteCartItem, {param(itemId), param(buyerId)}),
                     Error("cart item not found", ErrorKind::NoRows));
}

// ---- shipments -------------------------------------------------------------

Status PgOrderStore::CreateShipment(const Context& ctx, domain::Shipment& s) {
  const Timestamp now = Timestamp::nowUTC();
  s.CreatedAt = now;
  s.UpdatedAt = now;
  auto r = db_->exec(ctx, kInsertShipment, columnParams(s, kShipment, fields_));
  if (!r) return r.error();
  return {};
}

Result<domain::Shipment> PgOrderStore::GetShipmentByOrderID(const Context& ctx, const Uuid& orderId) {
  return scanOne<domain::Shipment>(db_->exec(ctx, kSelectShipmentByOrder, {param(orderId)}), kShipment, fields_);
}

Result<usecase::ListResult<domain::Shipment>> PgOrderStore::ListShipments(const Context& ctx,
                                                                        const domain::ShipmentFilter& f) {
  return countThenPage<domain::Shipment>(*db_, ctx, buildListShipments(f), kShipment, fields_);
}

}  // namespace kestrova::postgres
