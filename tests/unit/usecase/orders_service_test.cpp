// The cart and order rules of the business service against small fakes:
// the status machine, the volume discount, the cart's stock check, and the
// announcements that run in the background; and the e-mail-shaped log
// entries of the notification service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notifications/service.h"
#include "support/account_store_stub.h"
#include "support/order_store_stub.h"
#include "usecase/orders.h"

namespace kestrova::usecase {
namespace {

// Returned by fake methods that these tests should never reach, so an unexpected call fails
// visibly.
Error unused() { return Error("not used by these tests"); }

// Everything written to standard error while it lives, read through a pipe.
class StderrCapture {
 public:
  // Points standard error at the pipe's write end, after saving a copy to restore later. A reader
  // thread drains the read end into text_ while the test runs. Without it, a writer larger than
  // the pipe's buffer would block, as the 20000-character entries below would.
  StderrCapture() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fds_[0], buf, sizeof buf);
        // read returns 0 only once every copy of the write end is closed: the stderr descriptor
        // restored by stop() and fds_[1]. That ends the thread.
        if (n <= 0) return;
        std::lock_guard lock(mu_);
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  // Restores standard error even when an ASSERT leaves the test before it calls stop().
  ~StderrCapture() { stop(); }
  // Restores standard error and returns what was written.
  std::string stop() {
    // saved_ is −1 after the first stop(). A second call, such as the destructor after an explicit
    // stop, only returns the captured text.
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      ::close(fds_[1]);
      saved_ = -1;
      // Joined only after both copies of the write end are closed. Otherwise the reader's read
      // never sees end of file and the join hangs.
      reader_.join();
      ::close(fds_[0]);
    }
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

// Splits on '\n' and drops the newlines. A last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text after the "YYYY/MM/DD HH:MM:SS " stamp.
std::string unstamped(const std::string& line) { return line.size() > 20 ? line.substr(20) : line; }

// ---- pure rules --------------------------------------------------------------

TEST(OrderStatusMachine, TransitionTable) {
  // The status names as stored. The refusal messages in the table below depend only on the status
  // being left.
  const std::vector<std::string> all = {"Pendente", "Pago", "Faturado", "Enviado", "Entregue", "Concluído", "Cancelado"};
  const std::map<std::string, std::pair<std::vector<std::string>, std::string>> table = {
      {"Pendente", {{"Pago", "Cancelado"}, "invalid transition from Pending"}},
      {"Pago", {{"Faturado", "Enviado", "Cancelado"}, "invalid transition from Paid"}},
      {"Faturado", {{"Enviado", "Cancelado"}, "invalid transition from Invoiced"}},
      {"Enviado", {{"Entregue"}, "invalid transition from Shipped"}},
      {"Entregue", {{"Concluído"}, "invalid transition from Delivered"}},
      {"Concluído", {{}, "order is in terminal state"}},
      {"Cancelado", {{}, "order is in terminal state"}},
  };
  // All 7 × 7 pairs are checked. Any target outside the from-status's list must give that status's
  // message, and both terminal statuses refuse everything.
  for (const auto& from : all) {
    const auto& [allowed, refusal] = table.at(from);
    for (const auto& to : all) {
      const bool ok = std::find(allowed.begin(), allowed.end(), to) != allowed.end();
      Status st = checkTransition(from, to);
      EXPECT_EQ(st.ok() ? "" : st.error().message, ok ? "" : refusal) << from << " -> " << to;
    }
  }
  // Compared byte for byte; a stored status outside the machine is not checked.
  EXPECT_TRUE(checkTransition("pendente", "Pago").ok());
  // A target that differs only in case, "pago", is not in Pendente's list, so it is refused.
  EXPECT_EQ(checkTransition("Pendente", "pago").error().message, "invalid transition from Pending");
  // "Concluido" lacks the accent of "Concluído", so it is not a status of the machine, and its
  // change is let through unchecked.
  EXPECT_TRUE(checkTransition("Concluido", "Cancelado").ok());
}

// 5 % of the subtotal, truncated, once the subtotal reaches 100000 cents. 99999 gives 0. 3 × 33334
// = 100002 gives 5000.1, so 5000. 100019 gives 5000. 7 × 100001 = 700007 gives 35000.35, so 35000.
TEST(CartSummary, VolumeDiscountFromOneThousandTruncated) {
  auto cart = [](std::int64_t quantity, std::int64_t unit) {
    domain::CartItem item;
    item.Quantity = quantity;
    item.UnitCents = unit;
    return summarizeCart(std::vector<domain::CartItem>{item});
  };
  struct Case {
    std::int64_t quantity, unit, discount;
  } cases[] = {{1, 99999, 0}, {1, 100000, 5000}, {3, 33334, 5000}, {1, 100019, 5000}, {7, 100001, 35000}};
  for (const auto& c : cases) {
    const auto s = cart(c.quantity, c.unit);
    EXPECT_EQ(s.SubtotalCents, c.quantity * c.unit);
    EXPECT_EQ(s.DiscountCents, c.discount) << c.quantity << " x " << c.unit;
    EXPECT_EQ(s.TotalCents, s.SubtotalCents - c.discount);
    EXPECT_EQ(s.DiscountReason, c.discount ? "5% B2B volume discount" : "");
  }
  // With no cart, Items is empty and the subtotal, discount and total are all zero.
  const auto empty = summarizeCart(std::nullopt);
  EXPECT_FALSE(empty.Items);
  EXPECT_EQ(empty.SubtotalCents + empty.DiscountCents + empty.TotalCents, 0);
}

// A cart stored past the range (before additions were checked, or by two
// racing) is shown held at the bound, with its discount, never wrapped.
TEST(CartSummary, AmountsPastTheRangeAreHeldAtTheBound) {
  // kMax × 1000 leaves the range, so the subtotal is held at kMax. Adding the second line's 1 cent
  // keeps it there, and the discount is taken from that held value.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  domain::CartItem wrapped, more;
  wrapped.Quantity = kMax;
  wrapped.UnitCents = 1000;
  more.Quantity = 1;
  more.UnitCents = 1;
  const auto s = summarizeCart(std::vector<domain::CartItem>{wrapped, more});
  EXPECT_EQ(s.SubtotalCents, kMax);
  EXPECT_EQ(s.DiscountCents, 461168601842738816);  // 5 % of 2^63 in double precision
  EXPECT_EQ(s.TotalCents, kMax - 461168601842738816);
  EXPECT_EQ(s.DiscountReason, "5% B2B volume discount");
}

// ---- the service with fakes ------------------------------------------------------

class FakeOrders : public testing::OrderStoreStub {
 public:
  // Guards stored, because the background announcer is given this store and reads it from its
  // worker thread.
  std::mutex mu;
  std::map<Uuid, domain::Order> stored;
  std::vector<domain::CartItem> cart;
  int cartReads = 0;

  // Keeps a copy under the order's ID, which the service has set before this call.
  Status CreateOrder(const Context&, domain::Order& o) override {
    std::lock_guard lock(mu);
    stored[o.ID] = o;
    return {};
  }
  Result<domain::Order> GetOrder(const Context&, const Uuid& id) override {
    std::lock_guard lock(mu);
    auto it = stored.find(id);
    // Imitates the SQL store's missing-row error, with the NoRows kind. Its message surfaces in
    // the race test.
    if (it == stored.end()) return Error("sql: no rows in result set", ErrorKind::NoRows);
    return it->second;
  }
  // An unconditional write that creates a default order if the ID is missing.
  Status UpdateOrderStatus(const Context&, const Uuid& id, const domain::OrderStatus& s) override {
    std::lock_guard lock(mu);
    stored[id].Status = s;
    return {};
  }
  // Runs before each conditional write, as a change that comes first would.
  std::function<void(std::map<Uuid, domain::Order>&)> comesFirst;
  // A compare-and-set that writes only if the order exists and still has status from. comesFirst
  // runs first, under the same lock, to play a rival write that lands between the service's read
  // and this write.
  Result<bool> UpdateOrderStatusFrom(const Context&, const Uuid& id, const domain::OrderStatus& from,
                                     const domain::OrderStatus& to) override {
    std::lock_guard lock(mu);
    if (comesFirst) comesFirst(stored);
    auto it = stored.find(id);
    if (it == stored.end() || it->second.Status != from) return false;
    it->second.Status = to;
    return true;
  }
  // An empty cart comes back as std::nullopt rather than an empty vector.
  Result<std::optional<std::vector<domain::CartItem>>> ListCartItems(const Context&, const Uuid&) override {
    ++cartReads;
    if (cart.empty()) return std::optional<std::vector<domain::CartItem>>{};
    return std::optional<std::vector<domain::CartItem>>{cart};
  }
  // Appends the line as given, without merging, so cart.back() is always the line the service sent
  // last.
  Result<domain::CartItem> AddCartItem(const Context&, domain::CartItem& item) override {
    cart.push_back(item);
    return item;
  }
};

// Only GetProduct works. reads lets a test show that a refusal came before any product was read.
class FakeCatalogue : public CatalogueStore {
 public:
  std::map<Uuid, domain::Product> products;
  int reads = 0;
  Result<domain::Product> GetProduct(const Context&, const Uuid& id) override {
    ++reads;
    auto it = products.find(id);
    if (it == products.end()) return Error("sql: no rows in result set", ErrorKind::NoRows);
    return it->second;
  }
  Status CreateProduct(const Context&, domain::Product&) override { return unused(); }
  Result<ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter&) override {
    return unused();
  }
  Result<ListResult<domain::Product>> ListRecords(const Context&, const domain::RecordSearchFilter&) override {
    return unused();
  }
  Result<ListResult<domain::ProductWithDistance>> SearchProducts(const Context&,
                                                                 const domain::ProductSearchFilter&) override {
    return unused();
  }
  Status UpdateProduct(const Context&, domain::Product&) override { return unused(); }
  Status DeleteProduct(const Context&, const Uuid&) override { return unused(); }
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid&, std::int64_t,
                                                const std::string&) override {
    return unused();
  }
  Result<ListResult<domain::InventoryItem>> ListInventory(const Context&, const domain::InventoryFilter&) override {
    return unused();
  }
};

// The users of each company, newest first; counts the reads of several
// companies' newest users and the companies each asked for.
class FakeAccounts : public testing::AccountStoreStub {
 public:
  // The one user kept for each company, keyed by company ID. A company without an entry has no
  // user.
  std::map<Uuid, domain::User> newest;
  std::mutex mu;
  std::vector<std::size_t> batchReads;
  // Records how many companies each call asked for, then defers to the base class's version.
  std::vector<Result<std::optional<domain::User>>> NewestUsers(const Context& ctx,
                                                               const std::vector<Uuid>& companies) override {
    {
      std::lock_guard lock(mu);
      batchReads.push_back(companies.size());
    }
    return AccountStore::NewestUsers(ctx, companies);
  }
  // Dereferences CompanyID unchecked. It answers with the company's one user, or an empty list
  // with total 0.
  Result<ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter& f) override {
    ListResult<domain::User> out;
    auto it = newest.find(*f.CompanyID);
    if (it != newest.end()) out.items = std::vector<domain::User>{it->second};
    out.total = out.items ? 1 : 0;
    return out;
  }
};

// Records announcements; while `hold` is set each call waits (up to 30 s)
// until the test releases it.
class GatedNotifier : public NotificationService {
 public:
  std::mutex mu;
  std::condition_variable cv;
  // While set, each announcement blocks in record() until release() clears it, or until 30 s pass.
  bool hold = false;
  // Set only by release(), so a test can tell a release from the 30 s timeout.
  bool releasedByTest = false;
  std::vector<std::string> seen;
  std::optional<Error> failWith;
  // Raised before the lock is taken, so a test can see the worker has entered an announcement even
  // while that announcement is held.
  std::atomic<int> entered{0};

  Status NotifyOrderCreated(const Context&, const domain::Order& o, const domain::User& buyer,
                            const domain::User& seller) override {
    return record("created " + o.ID.str() + " " + buyer.Name + " -> " + seller.Name + " <" + seller.Email + ">");
  }
  Status NotifyOrderStatusChanged(const Context&, const domain::Order& o, const domain::User& buyer) override {
    return record("status " + o.Status + " " + buyer.Name);
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    releasedByTest = true;
    cv.notify_all();
  }

 private:
  // Waits at most 30 s so a test that forgets release() cannot hang forever. It then records the
  // entry and answers with failWith when that is set.
  Status record(std::string what) {
    ++entered;
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [this] { return !hold; });
    seen.push_back(std::move(what));
    return failWith ? Status(*failWith) : Status();
  }
};

class OrderServiceTest : public ::testing::Test {
 protected:
  // Every test's service announces through a QueuedOrderAnnouncer over these same fakes and the
  // background queue. A test must therefore call waitIdle() on that queue before it reads
  // notify->seen.
  OrderServiceTest()
      : orders(std::make_shared<FakeOrders>()),
        catalogue(std::make_shared<FakeCatalogue>()),
        accounts(std::make_shared<FakeAccounts>()),
        notify(std::make_shared<GatedNotifier>()),
        background(std::make_shared<TaskQueue>(1, 16)),
        svc(orders, catalogue, std::make_shared<const QueuedOrderAnnouncer>(orders, accounts, notify, background),
            std::make_shared<const StatusMachine>()) {
    buyer.CompanyID = Uuid::v7();
    buyer.Role = "Customer";
    domain::User u;
    u.Name = "Ana";
    u.Email = "ana@example.com";
    accounts->newest[*buyer.CompanyID] = u;
  }

  static Context ctx() { return Context{}; }

  // Only the seller is set. The ID, status and buyer come from CreateOrder.
  domain::Order newOrder() {
    domain::Order o;
    o.SellerID = seller;
    return o;
  }

  std::shared_ptr<FakeOrders> orders;
  std::shared_ptr<FakeCatalogue> catalogue;
  std::shared_ptr<FakeAccounts> accounts;
  std::shared_ptr<GatedNotifier> notify;
  std::shared_ptr<TaskQueue> background;
  OrderService svc;
  Caller buyer;
  Uuid seller = Uuid::v7();
};

TEST_F(OrderServiceTest, CreatedOrderIsVersion7PendingAndAnnouncedWithoutBeingWaitedFor) {
  // Holding the notifier blocks the worker, so CreateOrder returning shows it did not wait for its
  // announcement.
  notify->hold = true;
  domain::Order o = newOrder();
  ASSERT_TRUE(svc.CreateOrder(ctx(), buyer, o).ok());  // returns while the announcement is held
  // The high nibble of byte 6 of a UUID is its version, here 7.
  EXPECT_EQ(o.ID.bytes[6] >> 4, 7);
  EXPECT_EQ(o.Status, "Pendente");
  EXPECT_EQ(o.BuyerID, *buyer.CompanyID);
  notify->release();
  // After release, waitIdle makes sure the announcement has been recorded before seen is read.
  // releasedByTest shows it was the test's release, not the timeout, that let it through.
  background->waitIdle();
  ASSERT_EQ(notify->seen.size(), 1u);
  EXPECT_TRUE(notify->releasedByTest);
  // The seller company has no user: a stand-in is announced.
  EXPECT_EQ(notify->seen[0], "created " + o.ID.str() + " Ana -> Seller <seller@kestrova.local>");
}

// New orders that wait while the worker is busy are announced together,
// with one read of the users of all their parties; each goes to its own.
TEST_F(OrderServiceTest, OrdersWaitingForTheWorkerAreAnnouncedTogether) {
  // The first order's announcement occupies the worker. The loop spins until the worker has
  // entered it, so the next five queue up behind it.
  notify->hold = true;
  domain::Order first = newOrder();
  ASSERT_TRUE(svc.CreateOrder(ctx(), buyer, first).ok());
  while (notify->entered.load() == 0) std::this_thread::yield();  // the worker holds the first

  Caller other{{}, "Customer", Uuid::v7()};
  domain::User bia;
  bia.Name = "Bia";
  accounts->newest[*other.CompanyID] = bia;
  const Uuid otherSeller = Uuid::v7();
  domain::User caio;
  caio.Name = "Caio";
  caio.Email = "caio@example.com";
  accounts->newest[otherSeller] = caio;
  std::vector<domain::Order> later(5);
  for (std::size_t i = 0; i < later.size(); ++i) {
    later[i].SellerID = i % 2 ? otherSeller : seller;
    ASSERT_TRUE(svc.CreateOrder(ctx(), i < 2 ? buyer : other, later[i]).ok());
  }
  notify->release();
  background->waitIdle();

  // The first alone (buyer and seller), then the five: four companies.
  EXPECT_EQ(accounts->batchReads, (std::vector<std::size_t>{2, 4}));
  // The announcements arrive in creation order, each with its own buyer and seller.
  ASSERT_EQ(notify->seen.size(), 6u);
  const auto announced = [&](const domain::Order& o, const std::string& to) {
    return "created " + o.ID.str() + " " + to;
  };
  EXPECT_EQ(notify->seen[0], announced(first, "Ana -> Seller <seller@kestrova.local>"));
  EXPECT_EQ(notify->seen[1], announced(later[0], "Ana -> Seller <seller@kestrova.local>"));
  EXPECT_EQ(notify->seen[2], announced(later[1], "Ana -> Caio <caio@example.com>"));
  EXPECT_EQ(notify->seen[3], announced(later[2], "Bia -> Seller <seller@kestrova.local>"));
  EXPECT_EQ(notify->seen[4], announced(later[3], "Bia -> Caio <caio@example.com>"));
  EXPECT_EQ(notify->seen[5], announced(later[4], "Bia -> Seller <seller@kestrova.local>"));
}

// The notifier fails every announcement, yet both the creation and the status change succeed. The
// failure only shows as a log line naming the order and the error.
TEST_F(OrderServiceTest, AFailingAnnouncementIsLoggedAndNothingElse) {
  notify->failWith = Error("smtp down");
  StderrCapture capture;
  domain::Order o = newOrder();
  ASSERT_TRUE(svc.CreateOrder(ctx(), buyer, o).ok());
  // A caller with the Seller role and the order's seller company moves the order from Pendente to
  // Pago.
  ASSERT_TRUE(svc.UpdateOrderStatus(ctx(), Caller{{}, "Seller", seller}, o.ID, "Pago").ok());
  background->waitIdle();
  const std::string log = capture.stop();
  EXPECT_NE(log.find("order announcement failed for order " + o.ID.str() + ": smtp down"), std::string::npos) << log;
  EXPECT_EQ(orders->stored[o.ID].Status, "Pago");
}

// Counts the announcements by outcome.
class CountedAnnouncements : public Outcomes {
 public:
  // Atomic counters, because written and failed are reported from the worker thread, while dropped
  // is reported on the creating thread before CreateOrder returns.
  std::atomic<int> written{0}, failed{0}, dropped{0};
  void LoginThrottled() override {}
  void PaymentNotification(PaymentProvider, PaymentOutcome) override {}
  void Announcement(AnnouncementOutcome o) override {
    switch (o) {
      case AnnouncementOutcome::Written: ++written; break;
      case AnnouncementOutcome::Failed: ++failed; break;
      case AnnouncementOutcome::Dropped: ++dropped; break;
    }
  }
};

// Each announcement is reported once: written, dropped by the full queue,
// or failed by the notification service.
TEST_F(OrderServiceTest, EachAnnouncementIsReportedWithItsOutcome) {
  auto counted = std::make_shared<CountedAnnouncements>();
  // A queue built with (1, 1) instead of (1, 16). With the first order held by the worker, the
  // second waits in it and the third finds it full.
  auto queue = std::make_shared<TaskQueue>(1, 1);
  OrderService service(orders, catalogue, std::make_shared<const QueuedOrderAnnouncer>(orders, accounts, notify, queue, counted),
                       std::make_shared<const StatusMachine>());
  StderrCapture capture;
  notify->hold = true;
  domain::Order first = newOrder();
  ASSERT_TRUE(service.CreateOrder(ctx(), buyer, first).ok());
  while (queue->pending() != 0) std::this_thread::yield();  // the worker holds the first
  domain::Order second = newOrder(), third = newOrder();
  ASSERT_TRUE(service.CreateOrder(ctx(), buyer, second).ok());  // waits in the queue
  ASSERT_TRUE(service.CreateOrder(ctx(), buyer, third).ok());   // finds it full
  // The drop is counted before anything is released, since the third order's announcement never
  // entered the queue.
  EXPECT_EQ(counted->dropped.load(), 1);
  notify->release();
  queue->waitIdle();
  // The first and second orders are written. The dropped third is never announced.
  EXPECT_EQ(counted->written.load(), 2);

  // From here every announcement fails, so only failed moves, to 1.
  notify->failWith = Error("smtp down");
  domain::Order fourth = newOrder();
  ASSERT_TRUE(service.CreateOrder(ctx(), buyer, fourth).ok());
  queue->waitIdle();
  EXPECT_EQ(counted->failed.load(), 1);
  EXPECT_EQ(counted->written.load(), 2);
  EXPECT_EQ(counted->dropped.load(), 1);
  const std::string log = capture.stop();
  EXPECT_NE(log.find("order announcement dropped for order " + third.ID.str()), std::string::npos) << log;
}

// A change that another one overtakes between its read and its write is
// checked again against the status that came first.
TEST_F(OrderServiceTest, AStatusChangeThatLosesARaceAnswersAsIfItCameAfter) {
  // The rival's status decides each case. "still allowed": Pago fails to match, Faturado is read
  // again, and Faturado → Cancelado applies. "the same change": after the rival's Pago, Pago →
  // Pago is refused. "excluded": Cancelado is terminal. "deleted": the second read finds no row.
  const Caller sells{{}, "Seller", seller};
  struct Case {
    const char* name;
    std::string stored;
    std::string wanted;
    std::string first;  // written by the change that comes first; empty: the order is deleted
    std::string error;  // empty: the change applies after the first one
    std::string result;
  } cases[] = {
      {"still allowed after the winner", "Pago", "Cancelado", "Faturado", "", "Cancelado"},
      {"the same change", "Pendente", "Pago", "Pago", "invalid transition from Paid", "Pago"},
      {"excluded by the winner", "Faturado", "Enviado", "Cancelado", "order is in terminal state", "Cancelado"},
      {"order deleted first", "Pago", "Faturado", "", "sql: no rows in result set", ""},
  };
  for (const auto& c : cases) {
    domain::Order o = newOrder();
    ASSERT_TRUE(svc.CreateOrder(ctx(), buyer, o).ok());
    orders->stored[o.ID].Status = c.stored;
    // The rival acts only before the first conditional write, so the service's retry meets a
    // stable status.
    bool once = true;
    orders->comesFirst = [&](std::map<Uuid, domain::Order>& stored) {
      if (!std::exchange(once, false)) return;
      if (c.first.empty()) {
        stored.erase(o.ID);
      } else {
        stored[o.ID].Status = c.first;
      }
    };
    Status st = svc.UpdateOrderStatus(ctx(), sells, o.ID, c.wanted);
    EXPECT_EQ(st.ok() ? "" : st.error().message, c.error) << c.name;
    background->waitIdle();
    // contains() is checked first because operator[] would recreate a deleted order as an empty
    // entry.
    EXPECT_EQ(orders->stored.contains(o.ID) ? orders->stored[o.ID].Status : "", c.result) << c.name;
  }

  // Payments set "Pago" from any status; a change overtaken every time
  // gives up after a bounded number of attempts.
  domain::Order o = newOrder();
  ASSERT_TRUE(svc.CreateOrder(ctx(), buyer, o).ok());
  orders->stored[o.ID].Status = "Pago";
  int writes = 0;
  // Before every write the status flips between Pago and Faturado. The expected status never
  // matches, and Cancelado is allowed from both, so each round is retried until the limit of 8
  // conditional writes.
  orders->comesFirst = [&](std::map<Uuid, domain::Order>& stored) {
    ++writes;
    stored[o.ID].Status = stored[o.ID].Status == "Pago" ? "Faturado" : "Pago";
  };
  Status st = svc.UpdateOrderStatus(ctx(), sells, o.ID, "Cancelado");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "order status keeps changing, try again");
  EXPECT_TRUE(st.error().is(ErrorKind::Conflict));
  EXPECT_EQ(writes, 8);
}

// Stock 10 with 4 already in the cart: adding 7 would make 11 and is refused, and adding 6 reaches
// exactly 10. The new line carries the product's price and batch at the time it was added.
TEST_F(OrderServiceTest, CartStockCheckCountsWhatIsAlreadyInTheCart) {
  domain::Product p;
  p.ID = Uuid::v7();
  p.Stock = 10;
  p.PriceCents = 1500;
  p.Batch = "L7";
  catalogue->products[p.ID] = p;
  ASSERT_TRUE(svc.AddItemToCart(ctx(), buyer, p.ID, 4).ok());
  auto seven = svc.AddItemToCart(ctx(), buyer, p.ID, 7);
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error().message, "insufficient stock for requested quantity");
  auto six = svc.AddItemToCart(ctx(), buyer, p.ID, 6);
  ASSERT_TRUE(six.ok()) << six.error().message;
  EXPECT_EQ(six->SubtotalCents, 10 * 1500);
  EXPECT_EQ(orders->cart.back().UnitCents, 1500);
  EXPECT_EQ(orders->cart.back().Batch, "L7");

  // Zero units are refused before anything is read, even for an unknown product.
  const int reads = catalogue->reads;
  auto zero = svc.AddItemToCart(ctx(), buyer, Uuid::v7(), 0);
  EXPECT_EQ(zero.error().message, "quantity must be greater than zero");
  EXPECT_EQ(catalogue->reads, reads);
  // The largest quantity is refused for stock, by the message shown, and not as an amount past the
  // range.
  auto huge = svc.AddItemToCart(ctx(), buyer, p.ID, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(huge.error().message, "insufficient stock for requested quantity");

  // A caller with no company has no cart to list.
  auto noCompany = svc.ListCart(ctx(), Caller{{}, "Customer", std::nullopt});
  EXPECT_EQ(noCompany.error().message, "missing buyer context");
}

// The cart as an addition would leave it is checked: its line of the product
// merged at the product's current price, and the sum of all its lines.
TEST_F(OrderServiceTest, ACartLineOrTotalPastTheRangeIsRefusedAndNothingStored) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 2^62. Two lines at this amount sum to 2^63, one past kMax.
  constexpr std::int64_t k2to62 = std::int64_t{1} << 62;
  auto productAt = [&](std::int64_t price, std::int64_t stock) {
    domain::Product p;
    p.ID = Uuid::v7();
    p.Stock = stock;
    p.PriceCents = price;
    catalogue->products[p.ID] = p;
    return p.ID;
  };
  auto lineOf = [&](const Uuid& product, std::int64_t quantity, std::int64_t unit) {
    domain::CartItem item;
    item.ID = Uuid::v7();
    item.BuyerID = *buyer.CompanyID;
    item.ProductID = product;
    item.Quantity = quantity;
    item.UnitCents = unit;
    return item;
  };
  // Three products: one with stock of kMax at 1000 cents, and two at 2^62 cents with stock 10.
  const Uuid cheapInStock = productAt(1000, kMax), dear = productAt(k2to62, 10), dearer = productAt(k2to62, 10);
  struct Case {
    const char* name;
    std::vector<domain::CartItem> before;
    Uuid product;
    std::int64_t quantity;
  } cases[] = {
      {"one line past the range", {}, cheapInStock, kMax},
      {"merged line past the range", {lineOf(dear, 1, k2to62)}, dear, 1},
      {"merged line at the product's new price", {lineOf(dear, 3, 1)}, dear, 1},
      {"lines within, their sum past the range", {lineOf(dearer, 1, k2to62)}, dear, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orders->cart = c.before;
    auto got = svc.AddItemToCart(ctx(), buyer, c.product, c.quantity);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "cart total out of range");
    EXPECT_TRUE(got.error().is(ErrorKind::Invalid));
    EXPECT_EQ(orders->cart.size(), c.before.size());
  }

  // Exactly the bound is a cart like any other.
  orders->cart = {lineOf(dearer, 1, k2to62 - 1)};
  auto full = svc.AddItemToCart(ctx(), buyer, dear, 1);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->SubtotalCents, kMax);
}

// One line of zero or negative quantity refuses the whole order. The check after the loop shows
// neither attempt stored anything.
TEST_F(OrderServiceTest, OrderLinesNeedAPositiveQuantity) {
  for (std::int64_t q : {0, -3}) {
    domain::Order o = newOrder();
    domain::OrderItem good, bad;
    good.Quantity = 1;
    bad.Quantity = q;
    o.Items = std::vector<domain::OrderItem>{good, bad};
    Status st = svc.CreateOrder(ctx(), buyer, o);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "quantity must be greater than zero");
    EXPECT_TRUE(st.error().is(ErrorKind::Invalid));
  }
  EXPECT_TRUE(orders->stored.empty());
}

}  // namespace
}  // namespace kestrova::usecase

namespace kestrova::notifications {
namespace {

using usecase::lines;
using usecase::StderrCapture;
using usecase::unstamped;

TEST(LoggerNotifications, EmailShapedEntries) {
  domain::Order o;
  o.ID = Uuid::parse("01890a5d-ac96-774b-bcce-b302099a8057").value();
  o.TotalCents = 12345;
  // The status text the status-change entry repeats in its body.
  o.Status = "Concluído";
  domain::User buyer, seller;
  buyer.Name = "Ana";
  buyer.Email = "ana@farmacia.com";
  seller.Name = "Distribuidora";
  // An empty address is written as "<>" in the seller's To line.
  seller.Email = "";
  LoggerNotificationService n;
  StderrCapture capture;
  EXPECT_TRUE(n.NotifyOrderCreated(Context{}, o, buyer, seller).ok());
  o.TotalCents = 5;
  EXPECT_TRUE(n.NotifyOrderCreated(Context{}, o, buyer, seller).ok());
  EXPECT_TRUE(n.NotifyOrderStatusChanged(Context{}, o, buyer).ok());
  const auto got = lines(capture.stop());
  ASSERT_EQ(got.size(), 15u);
  const std::string id = "01890a5d-ac96-774b-bcce-b302099a8057";
  const std::vector<std::string> want = {
      "📧 [EMAIL] To: Seller <>",
      "   Subject: Novo Pedido #" + id + " recebido!",
      "   Body: Olá Distribuidora, você recebeu um novo pedido de Ana. Total: R$ 123.45",
      "📧 [EMAIL] To: Buyer <ana@farmacia.com>",
      "   Subject: Pedido #" + id + " confirmado!",
      "   Body: Olá Ana, seu pedido foi recebido e está aguardando processamento.",
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(i % 3 == 0 ? unstamped(got[i]) : got[i], want[i]);
  }
  // The second creation's seller body: 5 cents is shown as "R$ 0.05".
  EXPECT_EQ(got[8], "   Body: Olá Distribuidora, você recebeu um novo pedido de Ana. Total: R$ 0.05");
  EXPECT_EQ(unstamped(got[12]), "📧 [EMAIL] To: Buyer <ana@farmacia.com>");
  EXPECT_EQ(got[13], "   Subject: Atualização do Pedido #" + id);
  EXPECT_EQ(got[14], "   Body: Olá Ana, seu pedido mudou para status: Concluído.");
}

// 8 threads × 10 calls × 2 entries × 3 lines make 480 lines. Each group of three must be To,
// Subject and Body, in that order and with one party's long name, showing that no entry was split
// by another thread's.
TEST(LoggerNotifications, EntriesFromManyThreadsStayWhole) {
  domain::Order o;
  o.ID = Uuid::v7();
  domain::User buyer, seller;
  buyer.Name = std::string(20000, 'b');  // far beyond what one pipe write carries
  seller.Name = std::string(9000, 's');
  LoggerNotificationService n;
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) (void)n.NotifyOrderCreated(Context{}, o, buyer, seller);
    });
  for (auto& t : threads) t.join();
  const auto got = lines(capture.stop());
  ASSERT_EQ(got.size(), 8u * 10 * 2 * 3);
  for (std::size_t i = 0; i < got.size(); i += 3) {
    EXPECT_EQ(unstamped(got[i]).rfind("📧 [EMAIL] To: ", 0), 0u) << i;
    EXPECT_EQ(got[i + 1].rfind("   Subject: ", 0), 0u) << i;
    EXPECT_EQ(got[i + 2].rfind("   Body: Olá ", 0), 0u) << i;
    EXPECT_TRUE(got[i + 2].find(std::string(9000, 's')) != std::string::npos ||
                got[i + 2].find(std::string(20000, 'b')) != std::string::npos)
        << i;
  }
}

}  // namespace
}  // namespace kestrova::notifications
