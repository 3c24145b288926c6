#pragma once
// The store of orders, carts and shipments as the business service sees it.
#include <string>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "usecase/list_result.h"

namespace kestrova::usecase {

// Single-row reads report "not found" as an Error of kind ErrorKind::NoRows.
// Database failures carry the server's message.
class OrderStore {
 public:
  virtual ~OrderStore() = default;

  // Stores the order and its lines and takes each line's stock, all in one
  // transaction. Each line's unit price, batch and expiry are read from its
  // product inside the transaction (whatever the record held is replaced),
  // and the order's total is computed from them. Stock rows are taken in
  // product-id order; the lines keep their list order. Sets the order's
  // timestamps and the lines' ids and order ids.
  // Refusals (nothing stored): "seller not found" (Invalid) when no company
  // has the seller's id, "insufficient stock for product <id>",
  // "product <id> not found" (Invalid), "product <id> is not sold by
  // seller <id>" (Invalid), "order total out of range" (Invalid).
  virtual Status CreateOrder(const Context&, domain::Order&) = 0;
  // Newest first; an empty list (never absent) when nothing matches. The
  // lines of the whole page are read with one statement.
  virtual Result<ListResult<domain::Order>> ListOrders(const Context&, const domain::OrderFilter&) = 0;
  virtual Result<domain::Order> GetOrder(const Context&, const Uuid&) = 0;
  // "order not found" when no order has that id. No transition rule here.
  virtual Status UpdateOrderStatus(const Context&, const Uuid&, const domain::OrderStatus&) = 0;
  // Writes `to` only while the order's status is still `from`, in one
  // statement; false when it is not (another change came first) or when no
  // order has that id.
  virtual Result<bool> UpdateOrderStatusFrom(const Context&, const Uuid&, const domain::OrderStatus& from,
                                             const domain::OrderStatus& to) = 0;
  // Removes the order's reviews, shipment, lines and the order in one
  // transaction; "order not found" when there is none.
  virtual Status DeleteOrder(const Context&, const Uuid&) = 0;

  // Adds the line, or merges it into the buyer's line of the same product
  // (quantities summed; price, batch and expiry from the new line; the
  // stored line keeps its id and created_at). Returns the stored line.
  virtual Result<domain::CartItem> AddCartItem(const Context&, domain::CartItem&) = 0;
  // Newest first, each with its product's name; absent when empty.
  virtual Result<std::optional<std::vector<domain::CartItem>>> ListCartItems(const Context&, const Uuid& buyerId) = 0;
  // "cart item not found" when the buyer has no line with that id.
  virtual Status DeleteCartItem(const Context&, const Uuid& itemId, const Uuid& buyerId) = 0;

  virtual Status CreateShipment(const Context&, domain::Shipment&) = 0;
  virtual Result<domain::Shipment> GetShipmentByOrderID(const Context&, const Uuid& orderId) = 0;
  // Newest first; absent list when nothing matches.
  virtual Result<ListResult<domain::Shipment>> ListShipments(const Context&, const domain::ShipmentFilter&) = 0;
};

}  // namespace kestrova::usecase
