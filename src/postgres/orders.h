#pragma once
// The PostgreSQL store of orders, carts and shipments.
#include <memory>

#include "postgres/db.h"
#include "postgres/pipeline.h"
#include "usecase/order_store.h"

namespace kestrova::postgres {

// What storing an order does to the product of each line. The statement
// runs in the order's transaction, the lines in product-id order, and
// returns the product's sale terms (seller, price, batch, expiry); no row
// refuses the line.
class LineStock {
 public:
  virtual ~LineStock() = default;
  virtual Pipelined lineStatement(const domain::OrderItem& item, const Timestamp& now) const = 0;
};

// Takes the line's quantity from the product's stock, guarded: no row when
// the stock is too low.
class TakeStock final : public LineStock {
 public:
  Pipelined lineStatement(const domain::OrderItem& item, const Timestamp& now) const override;
};

// The earlier build: the stock is left as it is, so an order may ask for
// more than is in stock; no row only for a product that does not exist.
class LeaveStock final : public LineStock {
 public:
  Pipelined lineStatement(const domain::OrderItem& item, const Timestamp& now) const override;
};

class PgOrderStore final : public usecase::OrderStore {
 public:
  // `fields`: the field set of the schema the database has; `stock`: what
  // an order does to the stock of its lines.
  explicit PgOrderStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current,
                        std::shared_ptr<const LineStock> stock = std::make_shared<const TakeStock>())
      : db_(std::move(db)), fields_(fields), stock_(std::move(stock)) {}

  Status CreateOrder(const Context&, domain::Order&) override;
  Result<usecase::ListResult<domain::Order>> ListOrders(const Context&, const domain::OrderFilter&) override;
  Result<domain::Order> GetOrder(const Context&, const Uuid&) override;
  Status UpdateOrderStatus(const Context&, const Uuid&, const domain::OrderStatus&) override;
  Result<bool> UpdateOrderStatusFrom(const Context&, const Uuid&, const domain::OrderStatus& from,
                                     const domain::OrderStatus& to) override;
  Status DeleteOrder(const Context&, const Uuid&) override;

  Result<domain::CartItem> AddCartItem(const Context&, domain::CartItem&) override;
  Result<std::optional<std::vector<domain::CartItem>>> ListCartItems(const Context&, const Uuid& buyerId) override;
  Status DeleteCartItem(const Context&, const Uuid& itemId, const Uuid& buyerId) override;

  Status CreateShipment(const Context&, domain::Shipment&) override;
  Result<domain::Shipment> GetShipmentByOrderID(const Context&, const Uuid& orderId) override;
  Result<usecase::ListResult<domain::Shipment>> ListShipments(const Context&,
                                                              const domain::ShipmentFilter&) override;

 private:
  std::shared_ptr<Database> db_;
  FieldSet fields_;
  std::shared_ptr<const LineStock> stock_;
};

}  // namespace kestrova::postgres
