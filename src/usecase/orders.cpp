// The cart and order operations of the business service.
#include "usecase/orders.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "domain/money.h"
#include "platform/log.h"
#include "usecase/paging.h"

namespace kestrova::usecase {

namespace {

// Messages of the errors the service returns; kMissingBuyer is shared by BuyerOf and CreateOrder,
// so both refusals read the same.
constexpr std::string_view kMissingBuyer = "missing buyer context";
constexpr std::string_view kNoCompany = "the caller belongs to no company";
constexpr std::string_view kOrderForOther = "cannot place orders for another company";
constexpr std::string_view kListOther = "cannot list orders of another company";
constexpr std::string_view kNotParty = "order belongs to other companies";
constexpr std::string_view kPaidBySeller = "only the seller company can mark an order as paid";
constexpr std::string_view kQuantity = "quantity must be greater than zero";
constexpr std::string_view kCartStock = "insufficient stock for requested quantity";
constexpr std::string_view kCartRange = "cart total out of range";
// A subtotal of at least kDiscountFrom cents gets kDiscountRate off, truncated: 123457 cents gives
// 6172.85, kept as 6172, so the total is 117285.
constexpr std::string_view kDiscountReason = "5% B2B volume discount";
constexpr std::string_view kStatusChurn = "order status keeps changing, try again";
// How many times UpdateOrderStatus reads the order again after losing a race before it gives up
// with kStatusChurn.
constexpr int kStatusAttempts = 8;
constexpr std::int64_t kDiscountFrom = 100000;
constexpr double kDiscountRate = 0.05;

// One row of the status machine: the targets `from` may move to, and the message used when the
// target is none of them.
struct Transition {
  std::string_view from;
  std::array<std::string_view, 3> to;  // empty entries unused
  std::string_view refusal;
};

// One row per status, seven in all; Completed and Cancelled have no targets, so every change from
// them is refused with "order is in terminal state". Pending to Shipped, for example, is refused
// with "invalid transition from Pending".
constexpr std::array<Transition, 7> kTransitions{{
    {domain::kStatusPending, {domain::kStatusPaid, domain::kStatusCancelled}, "invalid transition from Pending"},
    {domain::kStatusPaid,
     {domain::kStatusInvoiced, domain::kStatusShipped, domain::kStatusCancelled},
     "invalid transition from Paid"},
    {domain::kStatusInvoiced, {domain::kStatusShipped, domain::kStatusCancelled}, "invalid transition from Invoiced"},
    {domain::kStatusShipped, {domain::kStatusDelivered}, "invalid transition from Shipped"},
    {domain::kStatusDelivered, {domain::kStatusCompleted}, "invalid transition from Delivered"},
    {domain::kStatusCompleted, {}, "order is in terminal state"},
    {domain::kStatusCancelled, {}, "order is in terminal state"},
}};

// The error message passes through log::escape before it is written.
void logFailure(const Uuid& orderId, const Error& err) {
  log::println("order announcement failed for order " + orderId.str() + ": " + log::escape(err.message));
}

void logDropped(const Uuid& orderId) {
  log::println("order announcement dropped for order " + orderId.str() + ": too many announcements pending");
}

// The outcomes sink is optional; without one, outcomes are not reported anywhere.
void tell(const std::shared_ptr<Outcomes>& outcomes, AnnouncementOutcome outcome) {
  if (outcomes) outcomes->Announcement(outcome);
}

// The end of an announcement that reached the notification service.
void announced(const std::shared_ptr<Outcomes>& outcomes, const Uuid& orderId, const Status& st) {
  // Success reports Written; a failure is logged, then reports Failed.
  if (st.ok()) return tell(outcomes, AnnouncementOutcome::Written);
  logFailure(orderId, st.error());
  tell(outcomes, AnnouncementOutcome::Failed);
}

}  // namespace

// The first row whose `from` matches decides. The change passes when `to` is one of that row's
// non-empty targets; otherwise it fails Conflict with the row's refusal.
Status checkTransition(std::string_view from, std::string_view to) {
  for (const auto& t : kTransitions) {
    if (t.from != from) continue;
    for (std::string_view allowed : t.to)
      if (!allowed.empty() && allowed == to) return {};
    return Error(std::string(t.refusal), ErrorKind::Conflict);
  }
  // A `from` with no row lets any `to` pass, which is what lets UpdateOrderStatus loop on such
  // statuses.
  return {};  // a stored status outside the machine is not checked
}

// An absent list leaves the subtotal, discount and total at 0 and Items absent.
domain::CartSummary summarizeCart(std::optional<std::vector<domain::CartItem>> items) {
  domain::CartSummary out;
  // Additions never store a cart past the range; one stored before that rule
  // (or by two additions racing) is shown held at the bound, not wrapped.
  if (items) out.SubtotalCents = money::saturatingLinesTotal(*items);
  // The discount is taken on the saturated subtotal.
  if (out.SubtotalCents >= kDiscountFrom) {
    out.DiscountCents = money::truncateCents(static_cast<double>(out.SubtotalCents) * kDiscountRate);
    out.DiscountReason = std::string(kDiscountReason);
  }
  // The subtraction is held at the int64 bounds rather than wrapping.
  out.TotalCents = money::saturatingSub(out.SubtotalCents, out.DiscountCents);
  out.Items = std::move(items);
  return out;
}

// ---- status policies -------------------------------------------------------

// The machine's statuses are those its table has a row for.
bool StatusMachine::Accepts(std::string_view status) const {
  // Only the seven statuses that head a row are accepted.
  return std::any_of(kTransitions.begin(), kTransitions.end(), [&](const Transition& t) { return t.from == status; });
}

// A refused change fails before anything is written. A permitted one is written only while the
// stored status still equals `from`; false means it changed in between.
Result<bool> StatusMachine::Apply(const Context& ctx, OrderStore& orders, const Uuid& orderId, const std::string& from,
                                  const domain::OrderStatus& to) const {
  if (Status st = checkTransition(from, to); !st.ok()) return st.error();
  return orders.UpdateOrderStatusFrom(ctx, orderId, from, to);
}

// Only these four are accepted, so Shipped, Completed and Cancelled cannot be asked for under this
// policy.
bool StatusesAsAsked::Accepts(std::string_view status) const {
  constexpr std::string_view kStatuses[] = {domain::kStatusPending, domain::kStatusPaid, domain::kStatusInvoiced,
                                            domain::kStatusDelivered};
  return std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses);
}

// Any status follows any other: there is no race to lose.
Result<bool> StatusesAsAsked::Apply(const Context& ctx, OrderStore& orders, const Uuid& orderId, const std::string&,
                                    const domain::OrderStatus& to) const {
  // The write is unconditional, so success is always true and UpdateOrderStatus makes a single
  // pass; store errors such as "order not found" pass through.
  if (Status st = orders.UpdateOrderStatus(ctx, orderId, to); !st.ok()) return st.error();
  return true;
}

// An administrator without a company is refused here too.
Result<Uuid> OrderService::BuyerOf(const Caller& caller) {
  if (!caller.CompanyID) return Error(std::string(kMissingBuyer), ErrorKind::Invalid);
  return *caller.CompanyID;
}

// ---- orders ----------------------------------------------------------------

Status OrderService::CreateOrder(const Context& ctx, const Caller& caller, domain::Order& order) const {
  // An administrator without a company passes this check, but only gets further by naming a buyer;
  // a nil BuyerID sends it to BuyerOf, which refuses it.
  if (!caller.CompanyID && !caller.isAdmin()) return Error(std::string(kMissingBuyer), ErrorKind::Invalid);
  if (order.BuyerID.isNil()) {
    auto buyer = BuyerOf(caller);
    if (!buyer) return buyer.error();
    order.BuyerID = *buyer;
  } else if (!caller.mayActFor(order.BuyerID)) {
    return Error(std::string(kOrderForOther), ErrorKind::Forbidden);
  }
  // An absent line list skips the check. A zero or negative quantity refuses the whole order
  // before anything is stored.
  if (order.Items) {
    for (const auto& item : *order.Items)
      if (item.Quantity <= 0) return Error(std::string(kQuantity), ErrorKind::Invalid);
  }

  // The id and the Pending status replace whatever the request carried; the store fills in prices,
  // the total and the timestamps.
  order.ID = Uuid::v7();
  order.Status = std::string(domain::kStatusPending);
  if (Status st = orders_->CreateOrder(ctx, order); !st.ok()) return st;
  // Announced only once the store has succeeded; Created neither waits nor fails the order.
  announcer_->Created(order);
  return {};
}

// The filter is taken by value so that PartyID can be narrowed here. Administrators list with the
// filter as given.
Result<domain::OrderPage> OrderService::ListOrders(const Context& ctx, const Caller& caller, domain::OrderFilter filter,
                                                   std::int64_t page, std::int64_t pageSize) const {
  if (!caller.isAdmin()) {
    // A caller other than an administrator who names any party must be a member of each one named,
    // else Forbidden.
    if (filter.BuyerID || filter.SellerID || filter.PartyID) {
      for (const auto* id : {&filter.BuyerID, &filter.SellerID, &filter.PartyID})
        if (*id && !caller.memberOf(**id)) return Error(std::string(kListOther), ErrorKind::Forbidden);
    } else if (caller.CompanyID) {
      // Without a named party the list is narrowed to the caller's company on either side of the
      // order; a caller with no company is refused.
      filter.PartyID = *caller.CompanyID;
    } else {
      return Error(std::string(kNoCompany), ErrorKind::Forbidden);
    }
  }
  // Paging is done by listPage, with the store's ListOrders as the source of each page.
  return listPage<domain::OrderPage>(std::move(filter), page, pageSize,
                                     [&](const domain::OrderFilter& f) { return orders_->ListOrders(ctx, f); });
}

// Store errors, NoRows included, pass through unchanged; an order the caller is no party to is
// Forbidden.
Result<domain::Order> OrderService::readForParty(const Context& ctx, const Caller& caller, const Uuid& id) const {
  auto order = orders_->GetOrder(ctx, id);
  if (!order) return order.error();
  if (!caller.partyTo(*order)) return Error(std::string(kNotParty), ErrorKind::Forbidden);
  return order;
}

Result<domain::Order> OrderService::GetOrder(const Context& ctx, const Caller& caller, const Uuid& id) const {
  return readForParty(ctx, caller, id);
}

// The status is written only while it is still the one checked. A change
// that loses a race with another reads the order again and is checked
// against the status that won, so it answers as if it had come after it.
Status OrderService::UpdateOrderStatus(const Context& ctx, const Caller& caller, const Uuid& id,
                                       const domain::OrderStatus& status) const {
  // Each pass reads the order again, so the party check, the payment rule and the transition all
  // see the status as stored now.
  for (int attempt = 0;; ++attempt) {
    auto order = readForParty(ctx, caller, id);
    if (!order) return order.error();
    // Only an administrator or a member of the seller company may set Paid.
    if (status == domain::kStatusPaid && !caller.isAdmin() && !caller.memberOf(order->SellerID))
      return Error(std::string(kPaidBySeller), ErrorKind::Forbidden);
    auto applied = statuses_->Apply(ctx, *orders_, id, order->Status, status);
    if (!applied) return applied.error();
    // The write held, so the loop ends.
    if (*applied) break;
    // Every change, payments included, follows the table, which never
    // returns to a status, so this bound is reached only through stored
    // statuses outside it.
    if (attempt + 1 == kStatusAttempts) return Error(std::string(kStatusChurn), ErrorKind::Conflict);
  }
  // The announcement carries only the id; its task reads the order when it runs.
  announcer_->StatusChanged(id);
  return {};
}

// Only a party to the order, or an administrator, may delete it.
Status OrderService::DeleteOrder(const Context& ctx, const Caller& caller, const Uuid& id) const {
  auto order = readForParty(ctx, caller, id);
  if (!order) {
    // A missing order is reported with the message "order not found", keeping the NoRows kind;
    // other errors, Forbidden included, pass unchanged.
    if (order.error().is(ErrorKind::NoRows)) return Error("order not found", ErrorKind::NoRows);
    return order.error();
  }
  // The store removes the reviews, shipment, lines and order together.
  return orders_->DeleteOrder(ctx, id);
}

// ---- announcements ---------------------------------------------------------

namespace {

// Announces the new orders of one batch: the newest users of all their
// parties are read together, then each order goes to the notification
// service as it would alone.
void announceCreated(const Context& ctx, const std::vector<domain::Order>& batch, AccountStore& accounts,
                     NotificationService& notify, const std::shared_ptr<Outcomes>& outcomes) {
  // The distinct companies of the batch in first-seen order, found by linear search. Orders
  // A-from-B and C-from-B give [A, B, C] and parties [(0,1), (2,1)].
  std::vector<Uuid> companies;
  const auto indexOf = [&](const Uuid& id) {
    const auto at = std::find(companies.begin(), companies.end(), id);
    if (at != companies.end()) return static_cast<std::size_t>(at - companies.begin());
    companies.push_back(id);
    return companies.size() - 1;
  };
  std::vector<std::pair<std::size_t, std::size_t>> parties;
  parties.reserve(batch.size());
  for (const domain::Order& order : batch) {
    // The buyer is indexed in its own statement because the evaluation order of emplace_back's
    // arguments is unspecified, and that would change the order of companies.
    const std::size_t buyer = indexOf(order.BuyerID);
    parties.emplace_back(buyer, indexOf(order.SellerID));
  }
  // One read for every company; each entry of users belongs to the company at the same index.
  const auto users = accounts.NewestUsers(ctx, companies);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    const domain::Order& order = batch[k];
    const auto& buyer = users.at(parties[k].first);
    // When the buyer cannot be read, the order is logged, reported as Failed and skipped.
    if (!buyer) {
      logFailure(order.ID, buyer.error());
      tell(outcomes, AnnouncementOutcome::Failed);
      continue;
    }
    // A buyer company without users is skipped and no outcome is reported for it.
    if (!*buyer) continue;  // nobody to tell
    const auto& seller = users.at(parties[k].second);
    if (!seller) logFailure(order.ID, seller.error());
    domain::User to;
    if (seller && *seller) {
      to = **seller;
    } else {
      to.Name = "Seller";
      to.Email = std::string(kPlaceholderSellerEmail);
    }
    announced(outcomes, order.ID, notify.NotifyOrderCreated(ctx, order, **buyer, to));
  }
}

}  // namespace

// created_ is initialized after background_ by declaration order, so it receives the stored queue
// rather than the moved-from parameter. Its handler keeps its own copies of the pointers.
QueuedOrderAnnouncer::QueuedOrderAnnouncer(std::shared_ptr<OrderStore> orders, std::shared_ptr<AccountStore> accounts,
                                           std::shared_ptr<NotificationService> notify,
                                           std::shared_ptr<TaskQueue> background, std::shared_ptr<Outcomes> outcomes)
    : orders_(std::move(orders)),
      accounts_(std::move(accounts)),
      notify_(std::move(notify)),
      background_(std::move(background)),
      outcomes_(std::move(outcomes)),
      created_(background_, kCreatedBatch,
               [accounts = accounts_, notify = notify_, outcomes = outcomes_](const Context& ctx,
                                                                              std::vector<domain::Order>& batch) {
                 announceCreated(ctx, batch, *accounts, *notify, outcomes);
               },
               kCreatedLinger) {}

// When post refuses the order because the queue is full, the announcement is logged and reported
// as Dropped.
void QueuedOrderAnnouncer::Created(const domain::Order& order) const {
  if (created_.post(order)) return;
  logDropped(order.ID);
  tell(outcomes_, AnnouncementOutcome::Dropped);
}

// The task captures the pointers and the id by value because it runs later, on the background
// queue.
void QueuedOrderAnnouncer::StatusChanged(const Uuid& orderId) const {
  auto task = [orders = orders_, accounts = accounts_, notify = notify_, outcomes = outcomes_,
               orderId](const Context& ctx) {
    // The status stored by now, which a later change may already have replaced.
    auto order = orders->GetOrder(ctx, orderId);
    // When the order cannot be read (it may have been deleted since), the failure is logged and
    // reported as Failed.
    if (!order) {
      logFailure(orderId, order.error());
      return tell(outcomes, AnnouncementOutcome::Failed);
    }
    auto buyer = accounts->NewestUser(ctx, order->BuyerID);
    if (!buyer) {
      logFailure(orderId, buyer.error());
      return tell(outcomes, AnnouncementOutcome::Failed);
    }
    // A buyer company without users gets no announcement and no outcome.
    if (!*buyer) return;
    announced(outcomes, orderId, notify->NotifyOrderStatusChanged(ctx, *order, **buyer));
  };
  // A full queue refuses the task, and the change is logged and reported as Dropped.
  if (!background_->post(std::move(task))) {
    logDropped(orderId);
    tell(outcomes_, AnnouncementOutcome::Dropped);
  }
}

// ---- carts -----------------------------------------------------------------

Result<domain::CartSummary> OrderService::cartSummary(const Context& ctx, const Uuid& buyer) const {
  // Every cart operation ends by reading the cart again, so the summary shows the line as the
  // store merged it.
  auto items = orders_->ListCartItems(ctx, buyer);
  if (!items) return items.error();
  return summarizeCart(std::move(items).value());
}

Result<domain::CartSummary> OrderService::ListCart(const Context& ctx, const Caller& caller) const {
  auto buyer = BuyerOf(caller);
  if (!buyer) return buyer.error();
  return cartSummary(ctx, *buyer);
}

Result<domain::CartSummary> OrderService::AddItemToCart(const Context& ctx, const Caller& caller,
                                                        const Uuid& productId, std::int64_t quantity) const {
  auto buyer = BuyerOf(caller);
  if (!buyer) return buyer.error();
  // The quantity is checked before any read.
  if (quantity <= 0) return Error(std::string(kQuantity), ErrorKind::Invalid);
  auto product = catalogue_->GetProduct(ctx, productId);
  if (!product) return product.error();
  auto lines = orders_->ListCartItems(ctx, *buyer);
  if (!lines) return lines.error();
  // Sums every line of this product, however many the cart holds.
  std::int64_t inCart = 0;
  if (*lines) {
    for (const auto& line : **lines)
      if (line.ProductID == productId) inCart += line.Quantity;
  }
  std::int64_t wanted = 0;
  // The stock must cover the whole amount in the cart. With stock 10 and 7 already in the cart,
  // adding 4 wants 11 and is refused; an overflowing sum is refused the same way.
  if (__builtin_add_overflow(quantity, inCart, &wanted) || product->Stock < wanted)
    return Error(std::string(kCartStock), ErrorKind::Invalid);
  // The cart as the addition would leave it (this product's line merged at
  // the current price) must have every line and its total within range.
  std::vector<domain::CartItem> after = lines->value_or(std::vector<domain::CartItem>{});
  auto merged = std::find_if(after.begin(), after.end(),
                             [&](const domain::CartItem& line) { return line.ProductID == productId; });
  // A product not yet in the cart gets a blank line appended; the merged line takes the summed
  // quantity and the current price.
  if (merged == after.end()) merged = after.insert(after.end(), domain::CartItem{});
  merged->Quantity = wanted;
  merged->UnitCents = product->PriceCents;
  // An out-of-range line or total refuses the addition before anything is stored.
  if (!money::checkedLinesTotal(after)) return Error(std::string(kCartRange), ErrorKind::Invalid);

  domain::CartItem item;
  item.ID = Uuid::v7();
  item.BuyerID = *buyer;
  item.ProductID = productId;
  // Only the added quantity is sent; the store sums it into an existing line of the product, which
  // keeps that line's id.
  item.Quantity = quantity;
  item.UnitCents = product->PriceCents;
  item.Batch = product->Batch;
  item.ExpiresAt = product->ExpiresAt;
  if (auto stored = orders_->AddCartItem(ctx, item); !stored) return stored.error();
  return cartSummary(ctx, *buyer);
}

Result<domain::CartSummary> OrderService::RemoveCartItem(const Context& ctx, const Caller& caller,
                                                         const Uuid& itemId) const {
  auto buyer = BuyerOf(caller);
  if (!buyer) return buyer.error();
  // Removal is limited to the caller's company: another buyer's line id gives "cart item not
  // found".
  if (Status st = orders_->DeleteCartItem(ctx, itemId, *buyer); !st.ok()) return st.error();
  return cartSummary(ctx, *buyer);
}

}  // namespace kestrova::usecase
