#pragma once
// A base for in-memory order stores in unit tests.
#include <optional>
#include <vector>

#include "usecase/order_store.h"

namespace kestrova::testing {

// Every operation fails with "not used by these tests"; a test's fake derives
// from it and overrides only what its service reaches.
class OrderStoreStub : public usecase::OrderStore {
 public:
  Status CreateOrder(const Context&, domain::Order&) override { return unused(); }
  Result<usecase::ListResult<domain::Order>> ListOrders(const Context&, const domain::OrderFilter&) override {
    return unused();
  }
  Result<domain::Order> GetOrder(const Context&, const Uuid&) override { return unused(); }
  Status UpdateOrderStatus(const Context&, const Uuid&, const domain::OrderStatus&) override { return unused(); }
  Result<bool> UpdateOrderStatusFrom(const Context&, const Uuid&, const domain::OrderStatus&,
                                     const domain::OrderStatus&) override {
    return unused();
  }
  Status DeleteOrder(const Context&, const Uuid&) override { return unused(); }
  Result<domain::CartItem> AddCartItem(const Context&, domain::CartItem&) override { return unused(); }
  Result<std::optional<std::vector<domain::CartItem>>> ListCartItems(const Context&, const Uuid&) override {
    return unused();
  }
  Status DeleteCartItem(const Context&, const Uuid&, const Uuid&) override { return unused(); }
  Status CreateShipment(const Context&, domain::Shipment&) override { return unused(); }
  Result<domain::Shipment> GetShipmentByOrderID(const Context&, const Uuid&) override { return unused(); }
  Result<usecase::ListResult<domain::Shipment>> ListShipments(const Context&, const domain::ShipmentFilter&) override {
    return unused();
  }

 private:
  static Error unused() { return Error("not used by these tests"); }
};

}  // namespace kestrova::testing
