// Orders, carts and shipments against a real database: the all-or-nothing
// order with server-side prices, the listing and its lines, deletions, the
// cart merge, shipments, and concurrent orders and cart additions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/seed.h"
#include "postgres/orders.h"

namespace kestrova::postgres::testing {
namespace {

// Each test gets a new database with a seller company and a buyer company, and order() always sets
// that seller.
class OrderStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("orders");
    orders = std::make_unique<PgOrderStore>(db);
    seller = company("seller");
    buyer = company("buyer");
  }

  Uuid company(const std::string& cnpj) {
    domain::Tenant t;
    t.ID = Uuid::v7();
    // The CNPJ has the new id appended, so repeated names such as "other" still give distinct
    // values.
    t.CNPJ = cnpj + t.ID.str();
    t.CorporateName = "Company " + cnpj;
    t.LicenseNumber = "L";
    auto st = accounts->CreateCompany(ctx, t);
    EXPECT_TRUE(st.ok()) << st.error().message;
    return t.ID;
  }

  domain::Product product(const Uuid& sellerId, std::int64_t stock, std::int64_t price = 1000,
                          const std::string& name = "P") {
    domain::Product p;
    p.ID = Uuid::v7();
    p.SellerID = sellerId;
    p.Name = name;
    // The batch ends with the id's characters from position 30 onward, so batches differ between
    // products.
    p.Batch = "B-" + p.ID.str().substr(30);
    p.ExpiresAt = Timestamp::parseRFC3339("2030-06-01T00:00:00Z").value();
    p.PriceCents = price;
    p.Stock = stock;
    auto st = catalogue->CreateProduct(ctx, p);
    EXPECT_TRUE(st.ok()) << st.error().message;
    return p;
  }

  // Sends a wrong price and batch on purpose, and the tests expect the stored line to take both
  // from the product instead.
  static domain::OrderItem line(const domain::Product& p, std::int64_t quantity, std::int64_t sentPrice = 1) {
    domain::OrderItem item;
    item.ProductID = p.ID;
    item.Quantity = quantity;
    item.UnitCents = sentPrice;  // what a client might send; never stored
    item.Batch = "client batch";
    return item;
  }

  domain::Order order(std::vector<domain::OrderItem> items, const Uuid& buyerId) {
    domain::Order o;
    o.ID = Uuid::v7();
    o.BuyerID = buyerId;
    o.SellerID = seller;
    o.Status = "Pendente";
    o.PaymentMethod = "pix";
    // An empty list leaves Items unset, so an order without lines has no Items at all.
    if (!items.empty()) o.Items = std::move(items);
    return o;
  }
  domain::Order order(std::vector<domain::OrderItem> items) { return order(std::move(items), buyer); }

  // Returns stock as text, so several results concatenate, as in "515" for 5, 1 and 5.
  std::string stock(const domain::Product& p) { return scalar("SELECT stock FROM products WHERE id = '" + p.ID.str() + "'"); }
  std::string counts() {
    // Returns the counts of orders and order lines as "orders/lines".
    return scalar("SELECT (SELECT count(*) FROM orders) || '/' || (SELECT count(*) FROM order_items)");
  }

  std::unique_ptr<PgOrderStore> orders;
  Uuid seller;
  Uuid buyer;
};

// Returns the product ids of the lines in their stored order, or an empty list when Items is
// unset.
std::vector<Uuid> productsOf(const domain::Order& o) {
  std::vector<Uuid> out;
  if (o.Items)
    for (const auto& i : *o.Items) out.push_back(i.ProductID);
  return out;
}

TEST_F(OrderStoreTest, AShortLineRefusesTheWholeOrder) {
  const auto a = product(seller, 5), b = product(seller, 1), c = product(seller, 5);
  domain::Order o = order({line(a, 2), line(b, 2), line(c, 2)});
  auto st = orders->CreateOrder(ctx, o);
  // b holds 1 unit but 2 are asked for. The error names b, although a came first and had enough.
  EXPECT_EQ(errorText(st), "insufficient stock for product " + b.ID.str());
  EXPECT_EQ(counts(), "0/0");
  // The concatenated stocks 5, 1 and 5 show that nothing was taken from a when b was refused.
  EXPECT_EQ(stock(a) + stock(b) + stock(c), "515");
}

TEST_F(OrderStoreTest, LinesTakePriceBatchAndExpiryFromTheProductAndKeepTheirOrder) {
  // Product ids made in ascending order, lines placed in descending order:
  // stock is taken by id, the lines stay as placed.
  const auto a = product(seller, 3, 250), b = product(seller, 10, 1000), c = product(seller, 7, 99);
  // The sent prices are 1, -5 and 0, and none of them reaches the total.
  domain::Order o = order({line(c, 7, 1), line(b, 2, -5), line(a, 3, 0)});
  ASSERT_TRUE(orders->CreateOrder(ctx, o).ok()) << errorText(orders->CreateOrder(ctx, o));
  // 7*99 + 2*1000 + 3*250 = 693 + 2000 + 750 = 3443, taken from the products' prices.
  EXPECT_EQ(o.TotalCents, 7 * 99 + 2 * 1000 + 3 * 250);
  EXPECT_EQ(stock(a) + "/" + stock(b) + "/" + stock(c), "0/8/0");  // exactly the remaining stock works
  ASSERT_TRUE(o.Items);
  // Index 1 holds b's line, with price 1000 and b's batch and expiry written back into the
  // caller's order.
  EXPECT_EQ((*o.Items)[1].UnitCents, 1000);
  EXPECT_EQ((*o.Items)[1].Batch, b.Batch);
  EXPECT_EQ((*o.Items)[1].ExpiresAt.dateText(), "2030-06-01");
  EXPECT_EQ((*o.Items)[0].OrderID, o.ID);
  // Sorted by price, the stored lines are c, a and b, each with its own product's batch.
  EXPECT_EQ(scalar("SELECT string_agg(unit_cents::text || ':' || batch, ',' ORDER BY unit_cents) FROM order_items"),
            "99:" + c.Batch + ",250:" + a.Batch + ",1000:" + b.Batch);

  auto got = orders->GetOrder(ctx, o.ID);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // GetOrder returns the lines in the order they were placed, c, b, a, not in id order.
  EXPECT_EQ(productsOf(*got), (std::vector<Uuid>{c.ID, b.ID, a.ID}));
  EXPECT_EQ(got->TotalCents, o.TotalCents);
  EXPECT_EQ(got->Status, "Pendente");
  EXPECT_EQ(got->PaymentMethod, "pix");
}

TEST_F(OrderStoreTest, ProductsOfAnotherSellerOrUnknownAreRefusedAndLeaveNothing) {
  const Uuid other = company("other");
  // A zero-stock product of another seller is refused as not sold by the seller, the same as one
  // that has stock.
  const auto own = product(seller, 5), foreign = product(other, 5), empty = product(other, 0);
  domain::Product ghost;
  // Only the id is set and the product is never created, so it is unknown.
  ghost.ID = Uuid::v7();
  struct Case {
    domain::Product p;
    std::string want;
  } cases[] = {
      {foreign, "product " + foreign.ID.str() + " is not sold by seller " + seller.str()},
      {empty, "product " + empty.ID.str() + " is not sold by seller " + seller.str()},
      {ghost, "product " + ghost.ID.str() + " not found"},
  };
  for (const auto& c : cases) {
    // Each order starts with a valid line of the seller's own, so its refusal must also undo that
    // line.
    domain::Order o = order({line(own, 1), line(c.p, 1)});
    auto st = orders->CreateOrder(ctx, o);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.want);
    EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  }
  EXPECT_EQ(counts(), "0/0");
  EXPECT_EQ(stock(own) + "/" + stock(foreign), "5/5");
}

TEST_F(OrderStoreTest, AnOverflowingTotalIsRefused) {
  // 4e18 per unit times 3 is 1.2e19, past the signed 64-bit maximum of about 9.22e18.
  const auto dear = product(seller, 10, 4'000'000'000'000'000'000);
  domain::Order o = order({line(dear, 3)});
  auto st = orders->CreateOrder(ctx, o);
  EXPECT_EQ(errorText(st), "order total out of range");
  EXPECT_EQ(counts(), "0/0");
  EXPECT_EQ(stock(dear), "10");
}

TEST_F(OrderStoreTest, AnUnknownSellerIsRefusedAndLeavesNothing) {
  const auto own = product(seller, 5);
  for (bool withLines : {false, true}) {
    // The seller is checked both with and without lines, so an empty order is refused too.
    domain::Order o = withLines ? order({line(own, 1)}) : order({});
    o.SellerID = Uuid::v7();
    auto st = orders->CreateOrder(ctx, o);
    ASSERT_FALSE(st.ok()) << withLines;
    EXPECT_EQ(st.error().message, "seller not found");
    EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  }
  EXPECT_EQ(counts(), "0/0");
  EXPECT_EQ(stock(own), "5");
}

// The same for a buyer that is no company (an administrator may name any).
TEST_F(OrderStoreTest, AnUnknownBuyerIsRefusedAndLeavesNothing) {
  const auto own = product(seller, 5);
  domain::Order o = order({line(own, 1)});
  o.BuyerID = Uuid::v7();
  auto st = orders->CreateOrder(ctx, o);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "buyer not found");
  EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  EXPECT_EQ(counts(), "0/0");
  EXPECT_EQ(stock(own), "5");
}

// A seller company deleted while its order is being placed: the order waits
// for the delete and is then refused like any unknown seller.
TEST_F(OrderStoreTest, ASellerDeletedMeanwhileIsRefusedAsUnknown) {
  const Uuid gone = company("gone");
  // A separate connection deletes the company inside an open transaction and holds its row lock
  // until commit.
  pqxx::connection other(url);
  pqxx::work deleting(other);
  deleting.exec("DELETE FROM companies WHERE id = '" + gone.str() + "'");

  Status placed;
  std::thread placing([&] {
    domain::Order o = order({});
    o.SellerID = gone;
    // CreateOrder runs on its own thread because it blocks on the locked company row.
    placed = orders->CreateOrder(ctx, o);
  });
  // Until the order waits on the company's row (generous bound: detects hangs only).
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  // Polls every 10ms, up to 3000 times (30s), until some backend waits on a lock.
  for (int i = 0; i < 3000 && scalar(waiting) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // There is exactly one waiter: the placing order.
  EXPECT_EQ(scalar(waiting), "1");
  // Committing the delete releases the waiter, which must then find no seller.
  deleting.commit();
  placing.join();
  EXPECT_EQ(errorText(placed), "seller not found");
  EXPECT_TRUE(!placed.ok() && placed.error().is(ErrorKind::Invalid));
  EXPECT_EQ(counts(), "0/0");
}

TEST_F(OrderStoreTest, ListingReadsThePageLinesInOneGoAsGetOrderDoes) {
  const Uuid other = company("other");
  const auto a = product(seller, 100), b = product(seller, 100);
  std::vector<domain::Order> placed;
  for (int i = 0; i < 5; ++i) {
    // Order 2 has no lines. Each of the others has one unit of one product and two of the other,
    // and order 4 is bought by other.
    domain::Order o = i == 2 ? order({}) : order({line(i % 2 ? a : b, 1), line(i % 2 ? b : a, 2)}, i == 4 ? other : buyer);
    ASSERT_TRUE(orders->CreateOrder(ctx, o).ok());
    placed.push_back(o);
  }
  ASSERT_TRUE(orders->UpdateOrderStatus(ctx, placed[1].ID, "Pago").ok());
  // The city is cleared directly, so the listing must map a NULL city to an empty string.
  exec("UPDATE orders SET shipping_city = NULL");

  // A default filter returns all five orders.
  auto all = orders->ListOrders(ctx, {});
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_EQ(all->total, 5);
  ASSERT_TRUE(all->items);
  ASSERT_EQ(all->items->size(), 5u);
  for (const auto& listed : *all->items) {
    auto one = orders->GetOrder(ctx, listed.ID);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(productsOf(listed), productsOf(*one));
    // Only order 2, which has no lines, leaves Items unset.
    EXPECT_EQ(listed.Items.has_value(), listed.ID != placed[2].ID);
    EXPECT_EQ(listed.Shipping.City, "");
  }
  EXPECT_EQ(all->items->front().ID, placed[4].ID);  // newest first

  // Builds a filter. PartyID matches either side, as the party cases show: other bought one order
  // and seller sold all five.
  auto filter = [](std::optional<Uuid> buyerId, std::optional<Uuid> sellerId, std::string status,
                   std::optional<Uuid> party, std::int64_t limit = 0, std::int64_t offset = 0) {
    domain::OrderFilter f;
    f.BuyerID = buyerId;
    f.SellerID = sellerId;
    f.Status = std::move(status);
    f.PartyID = party;
    f.Limit = limit;
    f.Offset = offset;
    return f;
  };
  // total counts matches across all pages and rows is the size of the returned page, so limit 2
  // and offset 2 over five orders give 2 rows and a total of 5.
  struct Case {
    const char* name;
    domain::OrderFilter filter;
    std::int64_t total;
    std::size_t rows;
  } cases[] = {
      {"seller and status", filter({}, seller, "Pago", {}), 1, 1},
      {"buyer", filter(buyer, {}, "", {}), 4, 4},
      {"party", filter({}, {}, "", other), 1, 1},
      {"party as seller", filter({}, {}, "", seller), 5, 5},
      {"second page of two", filter({}, {}, "", {}, 2, 2), 5, 2},
      {"nothing", filter({}, {}, "Cancelado", {}), 0, 0},
  };
  for (const auto& c : cases) {
    auto got = orders->ListOrders(ctx, c.filter);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->total, c.total) << c.name;
    ASSERT_TRUE(got->items) << c.name << ": the order list is never absent";
    EXPECT_EQ(got->items->size(), c.rows) << c.name;
  }
}

TEST_F(OrderStoreTest, StatusDeleteAndMissingOrders) {
  const auto a = product(seller, 10);
  domain::Order o = order({line(a, 4)});
  ASSERT_TRUE(orders->CreateOrder(ctx, o).ok());
  // A review and a shipment hang off the order, so deleting the order must remove them too.
  exec("INSERT INTO reviews (id, order_id, buyer_id, seller_id, rating, created_at) VALUES (gen_random_uuid(), '" +
       o.ID.str() + "', '" + buyer.str() + "', '" + seller.str() + "', 5, now())");
  domain::Shipment s;
  s.ID = Uuid::v7();
  s.OrderID = o.ID;
  s.Carrier = "Correios";
  s.Status = "Label gerada";
  ASSERT_TRUE(orders->CreateShipment(ctx, s).ok());

  const Uuid ghost = Uuid::v7();
  EXPECT_EQ(errorText(orders->UpdateOrderStatus(ctx, ghost, "Pago")), "order not found");
  EXPECT_EQ(errorText(orders->DeleteOrder(ctx, ghost)), "order not found");
  auto missing = orders->GetOrder(ctx, ghost);
  ASSERT_FALSE(missing.ok());
  // GetOrder reports a missing order with the generic no-rows message, while the update and the
  // delete say "order not found".
  EXPECT_EQ(missing.error().message, "sql: no rows in result set");

  ASSERT_TRUE(orders->DeleteOrder(ctx, o.ID).ok());
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM reviews) + (SELECT count(*) FROM shipments) + "
                   "(SELECT count(*) FROM order_items) + (SELECT count(*) FROM orders)"),
            "0");
  EXPECT_EQ(stock(a), "6");  // the stock is not given back
}

TEST_F(OrderStoreTest, CartLinesMergeAndBelongToTheirBuyer) {
  const auto p = product(seller, 10, 1000, "Dipirona");
  auto add = [&](const Uuid& who, std::int64_t qty, std::int64_t price, const std::string& batch) {
    domain::CartItem item;
    item.ID = Uuid::v7();
    item.BuyerID = who;
    item.ProductID = p.ID;
    item.Quantity = qty;
    item.UnitCents = price;
    item.Batch = batch;
    item.ExpiresAt = p.ExpiresAt;
    auto stored = orders->AddCartItem(ctx, item);
    EXPECT_TRUE(stored.ok()) << stored.error().message;
    // On failure an empty item comes back, so the checks that follow fail instead of crashing.
    return stored.ok() ? *stored : domain::CartItem{};
  };
  const domain::CartItem first = add(buyer, 2, 1000, "B1");
  // Same buyer and product: the second add merges into the first row. It keeps the id and creation
  // time, adds the quantities 2+3=5, and takes the newer price and batch.
  const domain::CartItem merged = add(buyer, 3, 1200, "B2");
  EXPECT_EQ(merged.ID, first.ID);
  EXPECT_EQ(merged.CreatedAt, first.CreatedAt);
  EXPECT_EQ(merged.Quantity, 5);
  EXPECT_EQ(merged.UnitCents, 1200);
  EXPECT_EQ(merged.Batch, "B2");
  // The check is GE, not GT, because both adds may fall within one second.
  EXPECT_GE(merged.UpdatedAt.unixSeconds, first.UpdatedAt.unixSeconds);

  auto cart = orders->ListCartItems(ctx, buyer);
  ASSERT_TRUE(cart.ok());
  // The outer result is ok, and the inner optional holds the list only when the cart has items.
  ASSERT_TRUE(*cart);
  ASSERT_EQ((*cart)->size(), 1u);
  EXPECT_EQ((*cart)->front().ProductName, "Dipirona");

  const Uuid other = company("other");
  // Another buyer cannot delete the item, and the error reports it as not found.
  EXPECT_EQ(errorText(orders->DeleteCartItem(ctx, first.ID, other)), "cart item not found");
  auto empty = orders->ListCartItems(ctx, other);
  ASSERT_TRUE(empty.ok());
  // An empty cart comes back as an absent list, not an empty one.
  EXPECT_FALSE(*empty);
  ASSERT_TRUE(orders->DeleteCartItem(ctx, first.ID, buyer).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM cart_items"), "0");
}

// Filters shipments for one seller and leaves every other field at its default.
domain::ShipmentFilter shipmentsOf(const Uuid& seller) {
  domain::ShipmentFilter f;
  f.SellerID = seller;
  return f;
}

TEST_F(OrderStoreTest, ShipmentsOnePerOrderListedBySeller) {
  const Uuid other = company("other");
  const auto mine = product(seller, 10), theirs = product(other, 10);
  domain::Order o1 = order({line(mine, 1)});
  domain::Order o2 = order({line(theirs, 1)});
  // o2 is placed for the other company, whose product it carries.
  o2.SellerID = other;
  ASSERT_TRUE(orders->CreateOrder(ctx, o1).ok());
  ASSERT_TRUE(orders->CreateOrder(ctx, o2).ok());
  for (const auto* o : {&o1, &o2}) {
    domain::Shipment s;
    s.ID = Uuid::v7();
    s.OrderID = o->ID;
    s.Carrier = "Correios";
    s.TrackingCode = "BR1";
    s.Status = "Label gerada";
    ASSERT_TRUE(orders->CreateShipment(ctx, s).ok());
  }
  domain::Shipment again;
  again.ID = Uuid::v7();
  again.OrderID = o1.ID;
  again.Carrier = "X";
  again.Status = "Y";
  // A second shipment for o1 breaks uniqueness, and the message carries SQLSTATE 23505.
  EXPECT_NE(errorText(orders->CreateShipment(ctx, again)).find("SQLSTATE 23505"), std::string::npos);

  auto got = orders->GetShipmentByOrderID(ctx, o1.ID);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->TrackingCode, "BR1");
  EXPECT_TRUE(orders->GetShipmentByOrderID(ctx, Uuid::v7()).error().is(ErrorKind::NoRows));

  auto bySeller = orders->ListShipments(ctx, shipmentsOf(seller));
  ASSERT_TRUE(bySeller.ok());
  EXPECT_EQ(bySeller->total, 1);
  ASSERT_TRUE(bySeller->items);
  EXPECT_EQ(bySeller->items->front().OrderID, o1.ID);
  // An empty filter lists the shipments of both sellers.
  EXPECT_EQ(orders->ListShipments(ctx, {})->total, 2);
  // A company without shipments gets an absent list.
  EXPECT_FALSE(orders->ListShipments(ctx, shipmentsOf(buyer))->items);
}

TEST_F(OrderStoreTest, NewestUserOfACompanyForTheAnnouncements) {
  // The users are created out of date order, so the newest must be chosen by creation time, not by
  // insertion order.
  for (const char* at : {"2026-01-01", "2026-03-01", "2026-02-01"}) {
    kestrova::testing::Seed(url).user({.company = buyer.str(),
                                       .role = "Customer",
                                       .name = std::string("U ") + at,
                                       .username = at,
                                       .email = std::string(at) + "@example.com",
                                       .createdAt = at});
  }
  auto newest = accounts->NewestUser(ctx, buyer);
  ASSERT_TRUE(newest.ok()) << newest.error().message;
  ASSERT_TRUE(*newest);
  EXPECT_EQ((*newest)->Name, "U 2026-03-01");
  // The qualified call bypasses PgAccountStore's own NewestUser and runs the usecase::AccountStore
  // one.
  auto listed = accounts->usecase::AccountStore::NewestUser(ctx, buyer);  // the same through the user listing
  ASSERT_TRUE(listed.ok() && *listed);
  EXPECT_EQ((*listed)->ID, (*newest)->ID);
  auto none = accounts->NewestUser(ctx, seller);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // Read together in one batch, each answer as its own read gives it.
  auto both = accounts->NewestUsers(ctx, {seller, buyer, buyer});
  ASSERT_EQ(both.size(), 3u);
  ASSERT_TRUE(both[0].ok() && both[1].ok() && both[2].ok());
  EXPECT_FALSE(*both[0]);
  ASSERT_TRUE(*both[1] && *both[2]);
  EXPECT_EQ((*both[1])->ID, (*newest)->ID);
  EXPECT_EQ((*both[2])->ID, (*newest)->ID);
}

// ---- concurrency -----------------------------------------------------------

TEST_F(OrderStoreTest, SixtyFourOrdersForFortyUnits) {
  // 40 units and 64 one-unit orders: exactly 40 must succeed and 24 must be refused.
  const auto p = product(seller, 40);
  std::atomic<int> stored{0};
  std::mutex mu;
  std::vector<std::string> refusals;
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&] {
      domain::Order o = order({line(p, 1)});
      if (Status st = orders->CreateOrder(ctx, o); !st.ok()) {
        std::lock_guard lock(mu);
        refusals.push_back(st.error().message);
      } else {
        ++stored;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 40);
  // ASSERT here ensures the per-message loop below only runs with the exact count.
  ASSERT_EQ(refusals.size(), 24u);
  for (const auto& r : refusals) EXPECT_EQ(r, "insufficient stock for product " + p.ID.str());
  EXPECT_EQ(stock(p), "0");
  // Every stored order has its one line, and no refused order left a row.
  EXPECT_EQ(counts(), "40/40");
}

// The conditional status write applies only to the status it names, so of
// concurrent changes from one status exactly one applies.
TEST_F(OrderStoreTest, AConditionalStatusWriteAppliesOnlyFromTheNamedStatus) {
  domain::Order o = order({});
  ASSERT_TRUE(orders->CreateOrder(ctx, o).ok());
  auto statusOf = [&] { return scalar("SELECT status FROM orders WHERE id = '" + o.ID.str() + "'"); };
  // The cases run in sequence on the same order, except the unknown id, so after is the status
  // once that call returns.
  struct Case {
    Uuid id;
    const char* from;
    const char* to;
    bool applied;
    const char* after;
  } cases[] = {
      {o.ID, "Pago", "Faturado", false, "Pendente"},
      {o.ID, "Pendente", "Pago", true, "Pago"},
      {o.ID, "Pendente", "Cancelado", false, "Pago"},
      {Uuid::v7(), "Pago", "Faturado", false, "Pago"},
  };
  // Pago to Faturado does not apply while the order is Pendente, and Pendente to Pago does.
  // Pendente to Cancelado then fails because the order is Pago, and an unknown id is not applied
  // rather than an error.
  for (const auto& c : cases) {
    auto applied = orders->UpdateOrderStatusFrom(ctx, c.id, c.from, c.to);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(*applied, c.applied) << c.from << " -> " << c.to;
    EXPECT_EQ(statusOf(), c.after) << c.from << " -> " << c.to;
  }

  const char* targets[] = {"Faturado", "Enviado", "Cancelado"};
  std::atomic<int> applied{0}, failed{0};
  std::mutex mu;
  std::string winner;
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      // 24 threads try to move from Pago to one of three targets, and only the first to change it
      // still sees Pago.
      auto r = orders->UpdateOrderStatusFrom(ctx, o.ID, "Pago", targets[i % 3]);
      if (!r.ok()) {
        ++failed;
      } else if (*r) {
        ++applied;
        std::lock_guard lock(mu);
        winner = targets[i % 3];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(applied.load(), 1);
  // The stored status is the target of the one thread that reported applied.
  EXPECT_EQ(statusOf(), winner);
}

TEST_F(OrderStoreTest, SixtyFourCartAdditionsAddUp) {
  const auto p = product(seller, 1000);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&, i] {
      domain::CartItem item;
      item.ID = Uuid::v7();
      item.BuyerID = buyer;
      item.ProductID = p.ID;
      // Quantities cycle through 1, 2 and 3.
      item.Quantity = 1 + i % 3;
      item.UnitCents = 1000;
      item.Batch = "B";
      item.ExpiresAt = p.ExpiresAt;
      if (!orders->AddCartItem(ctx, item).ok()) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  int want = 0;
  // i%3 over 0..63 gives 22 ones, 21 twos and 21 threes: 22+42+63=127.
  for (int i = 0; i < 64; ++i) want += 1 + i % 3;
  // All 64 adds merged into a single row whose quantity is that sum.
  EXPECT_EQ(scalar("SELECT count(*) || '/' || sum(quantity) FROM cart_items"), "1/" + std::to_string(want));
}

TEST_F(OrderStoreTest, OrdersSharingProductsInOppositeOrderNeverDeadlock) {
  const Uuid other = company("other");
  // Each product has a million units, so no order fails for stock and any failure points at
  // locking.
  const auto a = product(seller, 1'000'000), b = product(seller, 1'000'000), c = product(seller, 1'000'000);
  constexpr int kThreads = 8, kOrders = 40;
  std::mutex mu;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOrders; ++i) {
        // Alternates between a, b, c and c, b, a, so concurrent orders ask for the same rows in
        // opposite order.
        const bool forward = (t + i) % 2 == 0;
        domain::Order o = forward ? order({line(a, 1), line(b, 1), line(c, 1)}, buyer)
                                  : order({line(c, 1), line(b, 1), line(a, 1)}, other);
        if (Status st = orders->CreateOrder(ctx, o); !st.ok()) {
          std::lock_guard lock(mu);
          errors.push_back(st.error().message);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  // 8 threads times 40 orders take 320 units of a.
  EXPECT_EQ(stock(a), std::to_string(1'000'000 - kThreads * kOrders));
  EXPECT_EQ(scalar("SELECT count(*) FROM orders"), std::to_string(kThreads * kOrders));
}

// Orders of two and three lines over three products with little stock,
// placed at once in every order of their lines: never more taken than there
// was, every taken unit in a stored line, every refusal a plain shortage.
TEST_F(OrderStoreTest, ConcurrentOrdersOnFewProductsNeverOversell) {
  const Uuid other = company("other");
  // 80 orders of 3 to 5 units each ask for at least 240 units against the 75 in stock, so refusals
  // are certain.
  const std::vector<domain::Product> ps = {product(seller, 30), product(seller, 25), product(seller, 20)};
  constexpr int kThreads = 4, kOrders = 20;
  std::atomic<int> stored{0};
  std::mutex mu;
  std::vector<std::string> unexpected;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOrders; ++i) {
        const int k = (t * kOrders + i) % 6;  // which lines, in which order
        // For k from 0 to 2 an order has two lines starting at product k%3; for 3 to 5 it has
        // three lines, each a rotation of the three products.
        std::vector<domain::OrderItem> items = {line(ps[k % 3], 1 + i % 2), line(ps[(k + 1) % 3], 2)};
        if (k >= 3) items.push_back(line(ps[(k + 2) % 3], 1));
        domain::Order o = order(std::move(items), t % 2 ? buyer : other);
        if (Status st = orders->CreateOrder(ctx, o); st.ok()) {
          ++stored;
        } else if (st.error().message.rfind("insufficient stock for product ", 0) != 0) {
          std::lock_guard lock(mu);
          unexpected.push_back(st.error().message);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: " << unexpected.front();
  EXPECT_GT(stored.load(), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM orders"), std::to_string(stored.load()));
  const int initial[] = {30, 25, 20};
  for (int i = 0; i < 3; ++i) {
    const std::string id = ps[i].ID.str();
    // Remaining stock plus all units in stored lines must equal the starting stock, so nothing is
    // lost and nothing is oversold.
    EXPECT_EQ(scalar("SELECT p.stock + coalesce((SELECT sum(quantity) FROM order_items WHERE product_id = p.id), 0) "
                     "FROM products p WHERE p.id = '" + id + "'"),
              std::to_string(initial[i]));
    EXPECT_EQ(scalar("SELECT stock >= 0 FROM products WHERE id = '" + id + "'"), "t");
  }
  // Every stored order has all of its lines and the total of them.
  EXPECT_EQ(scalar("SELECT count(*) FROM orders o WHERE total_cents <> (SELECT sum(quantity * unit_cents) FROM "
                   "order_items i WHERE i.order_id = o.id) OR (SELECT count(*) FROM order_items i WHERE i.order_id = "
                   "o.id) NOT IN (2, 3)"),
            "0");
}

// A failure after the stock was taken (here: the order row's id is taken)
// undoes the whole order, and the connection serves the next one.
TEST_F(OrderStoreTest, AFailureAfterTheStockIsTakenLeavesNothingAndTheConnectionServesOn) {
  // A single pooled connection puts every order on the same connection, so a connection left
  // inside a failed transaction would break the next order.
  PoolOptions one;
  one.maxConnections = 1;
  PgOrderStore single(Database::open(url, one).value());
  const auto a = product(seller, 10), b = product(seller, 10);
  domain::Order first = order({line(a, 1), line(b, 2)});
  ASSERT_TRUE(single.CreateOrder(ctx, first).ok());
  domain::Order again = order({line(b, 3), line(a, 4)});
  again.ID = first.ID;
  auto st = single.CreateOrder(ctx, again);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(errorText(st).find("(SQLSTATE 23505)"), std::string::npos) << errorText(st);
  // Only first's units are gone, 10-1=9 and 10-2=8, and again's 3 and 4 units were given back.
  EXPECT_EQ(stock(a) + "/" + stock(b), "9/8");
  EXPECT_EQ(counts(), "1/2");

  // A refusal found among the first answers leaves the connection clean too.
  domain::Order tooMuch = order({line(a, 1), line(b, 9)});
  // b has 8 units left and 9 are asked for.
  EXPECT_EQ(errorText(single.CreateOrder(ctx, tooMuch)), "insufficient stock for product " + b.ID.str());
  domain::Order next = order({line(a, 2), line(b, 2)});
  ASSERT_TRUE(single.CreateOrder(ctx, next).ok()) << errorText(single.CreateOrder(ctx, next));
  // 9-2=7 and 8-2=6 after the next order succeeds on the same connection.
  EXPECT_EQ(stock(a) + "/" + stock(b), "7/6");
  EXPECT_EQ(counts(), "2/4");
}

}  // namespace
}  // namespace kestrova::postgres::testing
