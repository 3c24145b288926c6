#pragma once
// Carts and orders: who may order and see what, the cart's stock check and
// volume discount, the order status machine, and the announcements of new
// orders and status changes.
#include <cstdint>
#include <memory>
#include <string_view>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/tasks.h"
#include "usecase/account_store.h"
#include "usecase/caller.h"
#include "usecase/catalogue_store.h"
#include "usecase/interfaces.h"
#include "usecase/order_store.h"
#include "usecase/outcomes.h"

namespace kestrova::usecase {

// The e-mail address of the stand-in seller announced when the seller
// company has no user.
inline constexpr std::string_view kPlaceholderSellerEmail = "seller@kestrova.local";

// Whether an order in status `from` may move to `to`; the error names why not.
Status checkTransition(std::string_view from, std::string_view to);

// The 5 % volume discount from a subtotal of 100000 cents on, truncated.
// Amounts past the int64 range are shown held at its bounds.
domain::CartSummary summarizeCart(std::optional<std::vector<domain::CartItem>> items);

// The order rules in which the earlier build differs.
struct OrderRules {
  // New orders and status changes are announced.
  bool announce = true;
  // Status changes follow the status machine (checkTransition) and take any
  // of its seven statuses; without it (the earlier build) only "Pendente",
  // "Pago", "Faturado" and "Entregue", written as asked.
  bool statusMachine = true;
  // The order listing takes the "role" query parameter and logs its steps;
  // without (the earlier build) it lists what the caller may see, quietly.
  bool roleListing = true;
};

class OrderService {
 public:
  // Announcements run on `background`; when it is full they are dropped
  // (and logged), never waited for. What becomes of each is told to
  // `outcomes` when given.
  OrderService(std::shared_ptr<OrderStore> orders, std::shared_ptr<CatalogueStore> catalogue,
               std::shared_ptr<AccountStore> accounts, std::shared_ptr<NotificationService> notify,
               std::shared_ptr<TaskQueue> background, OrderRules rules = {},
               std::shared_ptr<Outcomes> outcomes = nullptr);

  const OrderRules& Rules() const { return rules_; }
  // Whether a status change to `status` may be asked for at all.
  bool AcceptsStatus(std::string_view status) const;

  // The buyer company of the caller's cart and orders; Invalid
  // "missing buyer context" when the caller belongs to no company.
  static Result<Uuid> BuyerOf(const Caller&);

  // Orders. The buyer is the caller's company (an administrator may name
  // another); lines take their price, batch and expiry from the product.
  Status CreateOrder(const Context&, const Caller&, domain::Order&) const;
  // Without buyer or seller in the filter, a caller other than an
  // administrator lists the orders of its own company (as either party).
  Result<domain::OrderPage> ListOrders(const Context&, const Caller&, domain::OrderFilter, std::int64_t page,
                                       std::int64_t pageSize) const;
  // Administrators and the order's buyer and seller companies only (Forbidden).
  Result<domain::Order> GetOrder(const Context&, const Caller&, const Uuid&) const;
  Status UpdateOrderStatus(const Context&, const Caller&, const Uuid&, const domain::OrderStatus&) const;
  Status DeleteOrder(const Context&, const Caller&, const Uuid&) const;

  // The caller company's cart. An addition that would take a line's amount
  // or the cart's subtotal past the int64 range is refused (Invalid "cart
  // total out of range") and stores nothing.
  Result<domain::CartSummary> AddItemToCart(const Context&, const Caller&, const Uuid& productId,
                                            std::int64_t quantity) const;
  Result<domain::CartSummary> RemoveCartItem(const Context&, const Caller&, const Uuid& itemId) const;
  Result<domain::CartSummary> ListCart(const Context&, const Caller&) const;

 private:
  Result<domain::CartSummary> cartSummary(const Context&, const Uuid& buyer) const;
  Result<domain::Order> readForParty(const Context&, const Caller&, const Uuid&) const;
  void announceCreated(const domain::Order&) const;
  void announceStatusChanged(const Uuid& orderId) const;

  std::shared_ptr<OrderStore> orders_;
  std::shared_ptr<CatalogueStore> catalogue_;
  std::shared_ptr<AccountStore> accounts_;
  std::shared_ptr<NotificationService> notify_;
  std::shared_ptr<TaskQueue> background_;
  OrderRules rules_;
  std::shared_ptr<Outcomes> outcomes_;
};

}  // namespace kestrova::usecase
