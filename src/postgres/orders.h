#pragma once
// The PostgreSQL store of orders, carts and shipments.
#include <memory>

#include "postgres/db.h"
#include "usecase/order_store.h"

namespace kestrova::postgres {

class PgOrderStore final : public usecase::OrderStore {
 public:
  // `fields`: the field set of the schema the database has. Without
  // takeStock (the earlier build) an order is stored without touching the
  // stock: it may ask for more than is in stock.
  explicit PgOrderStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current, bool takeStock = true)
      : db_(std::move(db)), fields_(fields), takeStock_(takeStock) {}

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
  bool takeStock_;
};

}  // namespace kestrova::postgres
