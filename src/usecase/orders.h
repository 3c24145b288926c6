#pragma once
// Carts and orders: who may order and see what, the cart's stock check and
// volume discount, the order status machine, and the announcements of new
// orders and status changes.
#include <chrono>
#include <cstdint>
#include <cstddef>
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

// Which status changes an order takes, and how one is written.
class OrderStatusPolicy {
 public:
  virtual ~OrderStatusPolicy() = default;
  // Whether a change to `status` may be asked for at all.
  virtual bool Accepts(std::string_view status) const = 0;
  // Writes `to` over the order's status, last read as `from`: true when
  // written, false when another change got there first (read it again and
  // retry); a change the policy refuses fails (Conflict).
  virtual Result<bool> Apply(const Context&, OrderStore&, const Uuid& orderId, const std::string& from,
                             const domain::OrderStatus& to) const = 0;
};

// The status machine of checkTransition: its seven statuses, each change
// written only while the status it was checked against is still stored.
class StatusMachine final : public OrderStatusPolicy {
 public:
  bool Accepts(std::string_view status) const override;
  Result<bool> Apply(const Context&, OrderStore&, const Uuid&, const std::string& from,
                     const domain::OrderStatus& to) const override;
};

// The earlier build's statuses: "Pendente", "Pago", "Faturado" and
// "Entregue", any following any other, written as asked.
class StatusesAsAsked final : public OrderStatusPolicy {
 public:
  bool Accepts(std::string_view status) const override;
  Result<bool> Apply(const Context&, OrderStore&, const Uuid&, const std::string& from,
                     const domain::OrderStatus& to) const override;
};

// What is told, and to whom, when an order is placed or changes status.
// Never waits for the telling and never fails the change.
class OrderAnnouncer {
 public:
  virtual ~OrderAnnouncer() = default;
  virtual void Created(const domain::Order&) const = 0;
  virtual void StatusChanged(const Uuid& orderId) const = 0;
};

// Announces to the newest user of the buyer company (a new order also to
// the seller's) through `notify`, on `background`; when the queue is full the
// announcement is dropped (and logged). Failures are logged. What becomes of
// each is told to `outcomes` when given.
//
// New orders are announced in batches (BatchedTasks): the users of all the
// parties of the orders waiting together are read at once, and a new order
// waits up to kCreatedLinger for others to join its batch.
class QueuedOrderAnnouncer final : public OrderAnnouncer {
 public:
  static constexpr std::size_t kCreatedBatch = 64;
  static constexpr std::chrono::milliseconds kCreatedLinger{5};

  QueuedOrderAnnouncer(std::shared_ptr<OrderStore> orders, std::shared_ptr<AccountStore> accounts,
                       std::shared_ptr<NotificationService> notify, std::shared_ptr<TaskQueue> background,
                       std::shared_ptr<Outcomes> outcomes = nullptr);
  void Created(const domain::Order&) const override;
  void StatusChanged(const Uuid& orderId) const override;

 private:
  std::shared_ptr<OrderStore> orders_;
  std::shared_ptr<AccountStore> accounts_;
  std::shared_ptr<NotificationService> notify_;
  std::shared_ptr<TaskQueue> background_;
  std::shared_ptr<Outcomes> outcomes_;
  BatchedTasks<domain::Order> created_;
};

// The earlier build announces nothing.
class SilentOrderAnnouncer final : public OrderAnnouncer {
 public:
  void Created(const domain::Order&) const override {}
  void StatusChanged(const Uuid&) const override {}
};

class OrderService {
 public:
  OrderService(std::shared_ptr<OrderStore> orders, std::shared_ptr<CatalogueStore> catalogue,
               std::shared_ptr<const OrderAnnouncer> announcer, std::shared_ptr<const OrderStatusPolicy> statuses)
      : orders_(std::move(orders)),
        catalogue_(std::move(catalogue)),
        announcer_(std::move(announcer)),
        statuses_(std::move(statuses)) {}

  // Whether a status change to `status` may be asked for at all.
  bool AcceptsStatus(std::string_view status) const { return statuses_->Accepts(status); }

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

  std::shared_ptr<OrderStore> orders_;
  std::shared_ptr<CatalogueStore> catalogue_;
  std::shared_ptr<const OrderAnnouncer> announcer_;
  std::shared_ptr<const OrderStatusPolicy> statuses_;
};

}  // namespace kestrova::usecase
