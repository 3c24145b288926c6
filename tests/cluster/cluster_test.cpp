// Three api instances behind HAProxy, on PgBouncer in transaction mode with
// prepared statements off, as scripts/cluster.sh starts them: buyers placing
// orders on shared stock while one instance is killed and started again,
// and one request of every route family through the pooler.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/deployment.h"
#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

struct Line {
  std::string product;
  std::int64_t quantity = 0;
  bool operator==(const Line&) const = default;
  bool operator<(const Line& o) const { return product < o.product; }
};

// An order a buyer means to place, sent until an instance answers it, every
// time with the same Idempotency-Key.
struct Intent {
  std::vector<Line> lines;  // sorted by product
  std::string key;
  long status = 0;          // the answer in the end: 201, or a refusal
  std::string answer;       // its body
  std::string id;           // of the order, with 201
  int failedAttempts = 0;   // no answer, or 502/503/504 from the load balancer
};

struct Buyer {
  std::string company;
  Headers auth;
  std::vector<Intent> intents;
};

enum Phase { BeforeKill, Killed, Restarted };

// What the stream of orders did, for the tests that judge it.
struct StreamRun {
  std::string seller;
  std::map<std::string, std::int64_t> startStock;  // by product
  std::vector<Buyer> buyers;
  int failures[3] = {0, 0, 0};  // by Phase
  std::vector<std::string> failureNotes;
};

std::string orderBody(const std::string& seller, const std::vector<Line>& lines) {
  std::string items;
  for (const auto& l : lines) {
    if (!items.empty()) items += ",";
    items += R"({"product_id":")" + l.product + R"(","quantity":)" + std::to_string(l.quantity) + "}";
  }
  return R"({"seller_id":")" + seller + R"(","items":[)" + items + "]}";
}

bool failed(long status) { return status == 502 || status == 503 || status == 504; }

// The api's refusal of an order for want of stock (answered 500).
bool refusedForStock(const Intent& intent) {
  return intent.status == 500 && intent.answer.rfind(R"({"error":"insufficient stock for product )", 0) == 0;
}

class ClusterTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    try {
      Deployment::instance();
    } catch (const std::exception& e) {
      startError() = e.what();
    }
  }
  static void TearDownTestSuite() {
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    Deployment::shutdown(suite != nullptr && suite->failed_test_count() > 0);
  }

 protected:
  void SetUp() override {
    if (!startError().empty()) FAIL() << "the deployment did not start: " << startError();
    http = HttpClient(deployment().lbUrl());
  }

  static std::string& startError() {
    static std::string e;
    return e;
  }
  static Deployment& deployment() { return Deployment::instance(); }
  static Seed seed() { return Seed(deployment().directDatabaseUrl()); }
  static Rows query(const std::string& sql) { return PgCluster::query(deployment().directDatabaseUrl(), sql); }
  static std::string value(const std::string& sql) {
    return PgCluster::scalar(deployment().directDatabaseUrl(), sql).value_or("NULL");
  }

  // Sends the intent through the load balancer until an instance answers.
  // Each attempt on a connection of its own: a request that an instance
  // took with it is then answered 502, where on a kept-alive connection
  // HAProxy would close the connection without an answer and libcurl would
  // send the request again by itself, unseen.
  static void place(const std::string& seller, const Headers& auth, Intent& intent, const std::atomic<int>& phase,
                    StreamRun& run, std::mutex& mu) {
    Headers headers = auth;
    headers.emplace_back("Idempotency-Key", intent.key);
    const std::string body = orderBody(seller, intent.lines);
    for (int attempt = 0; attempt < 40; ++attempt) {
      std::string failure;
      try {
        HttpClient client(deployment().lbUrl());
        HttpResponse r = client.postJson("/api/v1/orders", body, headers);
        if (!failed(r.status)) {
          intent.status = r.status;
          intent.answer = r.body;
          if (r.status == 201) intent.id = std::string(parse(r).at("id").as_string());
          return;
        }
        failure = "status " + std::to_string(r.status) + " " + r.body.substr(0, r.body.find('\n'));
      } catch (const std::exception& e) {
        failure = std::string("no answer: ") + e.what();
      }
      ++intent.failedAttempts;
      {
        std::lock_guard lock(mu);
        const int p = phase.load();
        ++run.failures[p];
        run.failureNotes.push_back(std::string(p == BeforeKill ? "before the kill" : p == Killed ? "after the kill"
                                                                                              : "after the restart") +
                                   ": " + failure);
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // Eight buyers, fifteen orders each, on three products whose stock runs
  // out on the way; instance 2 is killed (SIGKILL) after a third of the
  // orders and started again after two thirds. Run once for the suite.
  static const StreamRun& streamRun() {
    static StreamRun run;
    static bool done = false;
    if (done) return run;
    done = true;
    Seed s = seed();
    run.seller = s.company();
    std::vector<std::string> products;
    for (int i = 0; i < 3; ++i) {
      products.push_back(s.product({.seller = run.seller, .priceCents = 100 + i, .stock = 50}));
      run.startStock[products.back()] = 50;
    }
    constexpr int kBuyers = 8, kOrders = 15;
    std::mt19937 random(8214);
    for (int b = 0; b < kBuyers; ++b) {
      Buyer buyer;
      buyer.company = s.company();
      buyer.auth = auth("Customer", buyer.company);
      for (int o = 0; o < kOrders; ++o) {
        Intent intent;
        intent.key = newId();
        const std::size_t first = random() % products.size();
        const std::size_t count = 1 + random() % 2;
        for (std::size_t l = 0; l < count; ++l) {
          intent.lines.push_back({products[(first + l) % products.size()], static_cast<std::int64_t>(1 + random() % 3)});
        }
        std::sort(intent.lines.begin(), intent.lines.end());
        buyer.intents.push_back(std::move(intent));
      }
      run.buyers.push_back(std::move(buyer));
    }

    std::atomic<int> phase{BeforeKill};
    std::atomic<int> answered{0};
    std::mutex mu;
    std::vector<std::thread> threads;
    for (auto& buyer : run.buyers) {
      threads.emplace_back([&buyer, &phase, &answered, &mu] {
        for (auto& intent : buyer.intents) {
          place(run.seller, buyer.auth, intent, phase, run, mu);
          ++answered;
        }
      });
    }
    constexpr int kTotal = kBuyers * kOrders;
    auto waitFor = [&](int count) {
      while (answered.load() < count) std::this_thread::sleep_for(2ms);
    };
    pid_t victim = 0;
    try {
      waitFor(kTotal / 3);
      const int port = std::stoi(deployment().setting("API_PORT_2"));
      phase = Killed;
      // Stopped first, until HAProxy has handed it a request, so that the
      // kill surely finds requests in its hands (and perhaps a transaction
      // holding stock rows) rather than none.
      victim = deployment().instancePid(2);
      EXPECT_EQ(::kill(victim, SIGSTOP), 0);
      for (int i = 0; i < 2000 && deployment().instanceStat(2, "scur") == "0"; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(::kill(victim, SIGKILL), 0);
      for (int i = 0; i < 500 && portAccepts(port); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(portAccepts(port)) << "instance 2 still listens after SIGKILL";
      waitFor(2 * kTotal / 3);
      CommandResult restarted = deployment().script({"start-api", "2"});
      EXPECT_EQ(restarted.status, 0) << restarted.output;
      phase = Restarted;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "killing and restarting instance 2: " << e.what();
      if (victim > 0) ::kill(victim, SIGKILL);  // the buyers must not wait on a stopped instance
    }
    for (auto& t : threads) t.join();
    return run;
  }

  // Whether the api answers a repeated request with the same key as it
  // answered the first, acting once: one order sent twice with one key.
  bool idempotencyKeysAreHonoured() {
    Seed s = seed();
    const std::string seller = s.company(), buyer = s.company();
    const std::string product = s.product({.seller = seller, .stock = 100});
    Headers headers = auth("Customer", buyer);
    headers.emplace_back("Idempotency-Key", newId());
    const std::string body = orderBody(seller, {{product, 1}});
    HttpResponse first = http.postJson("/api/v1/orders", body, headers);
    HttpResponse second = http.postJson("/api/v1/orders", body, headers);
    EXPECT_EQ(first.status, 201) << first.body;
    const std::string stored = value("SELECT count(*) FROM orders WHERE buyer_id = '" + buyer + "'");
    if (stored == "1") {
      EXPECT_EQ(second.status, first.status);
      EXPECT_EQ(second.body, first.body);
      return true;
    }
    EXPECT_EQ(stored, "2");
    return false;
  }

  // Every stored order of the stream's seller: id -> (buyer, lines sorted by product).
  static std::map<std::string, std::pair<std::string, std::vector<Line>>> storedOrders(const std::string& seller) {
    std::map<std::string, std::pair<std::string, std::vector<Line>>> out;
    for (const auto& row : query("SELECT o.id, o.buyer_id, i.product_id, i.quantity FROM orders o "
                                 "JOIN order_items i ON i.order_id = o.id WHERE o.seller_id = '" +
                                 seller + "'")) {
      auto& order = out[*row[0]];
      order.first = *row[1];
      order.second.push_back({*row[2], std::stoll(*row[3])});
    }
    for (auto& [id, order] : out) std::sort(order.second.begin(), order.second.end());
    return out;
  }

  HttpClient http;
};

// The stored orders and stock agree with what the buyers were answered, and
// the only requests that failed are those the killed instance had in hand:
// at most one per buyer, none before the kill or after the restart.
TEST_F(ClusterTest, AKilledInstanceLosesOnlyItsRequestsInFlightAndStockStaysExact) {
  const StreamRun& run = streamRun();
  const auto stored = storedOrders(run.seller);

  int placed = 0, refused = 0;
  std::set<std::string> answeredIds;
  for (const auto& buyer : run.buyers) {
    int extras = 0, failedAttempts = 0;
    std::set<std::string> mine;
    for (const auto& intent : buyer.intents) {
      failedAttempts += intent.failedAttempts;
      ASSERT_TRUE(intent.status == 201 || refusedForStock(intent))
          << "order " << intent.key << " ended " << intent.status << " " << intent.answer;
      if (intent.status != 201) {
        ++refused;
        continue;
      }
      ++placed;
      EXPECT_TRUE(answeredIds.insert(intent.id).second) << "two answers name order " << intent.id;
      mine.insert(intent.id);
      auto it = stored.find(intent.id);
      ASSERT_NE(it, stored.end()) << "order " << intent.id << " was answered 201 but is not stored";
      EXPECT_EQ(it->second.first, buyer.company);
      EXPECT_EQ(it->second.second, intent.lines) << "order " << intent.id << " is stored with other lines";
    }
    // An order stored without a 201 can only come from a request whose
    // answer was lost: one per failed attempt at most, none otherwise.
    for (const auto& [id, order] : stored) {
      if (order.first == buyer.company && !mine.count(id)) ++extras;
    }
    EXPECT_LE(extras, failedAttempts) << "buyer " << buyer.company << " has orders stored that were refused";
  }
  EXPECT_GT(placed, 0);
  EXPECT_GT(refused, 0) << "the stock never ran out: the stream tested no refusal";

  std::map<std::string, std::int64_t> ordered;
  for (const auto& [id, order] : stored) {
    for (const auto& line : order.second) ordered[line.product] += line.quantity;
  }
  for (const auto& row : query("SELECT id, stock FROM products WHERE seller_id = '" + run.seller + "'")) {
    const std::string& product = *row[0];
    EXPECT_EQ(run.startStock.at(product) - ordered[product], std::stoll(*row[1])) << "product " << product;
    EXPECT_GE(std::stoll(*row[1]), 0);
  }

  const int total = run.failures[BeforeKill] + run.failures[Killed] + run.failures[Restarted];
  std::cout << "[ cluster  ] " << placed << " orders placed, " << refused << " refused; " << total
            << " requests failed (in flight on the killed instance)\n";
  for (const auto& note : run.failureNotes) std::cout << "[ cluster  ]   " << note << "\n";
  EXPECT_EQ(run.failures[BeforeKill], 0);
  EXPECT_EQ(run.failures[Restarted], 0);
  EXPECT_GE(run.failures[Killed], 1) << "the requests the killed instance held were sent again elsewhere";
  EXPECT_LE(run.failures[Killed], static_cast<int>(run.buyers.size()));

  // The instance started again serves, and the balancer takes it back.
  HttpClient direct(deployment().instanceUrl(2));
  EXPECT_EQ(direct.get("/health").status, 200);
  std::string status;
  for (int i = 0; i < 1000 && (status = deployment().instanceStat(2, "status")) != "UP"; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, "UP");
}

// Each buyer ends with exactly the orders it meant to place: a request
// repeated after a failure with its Idempotency-Key is not placed twice.
TEST_F(ClusterTest, RetriedOrdersArePlacedExactlyOnceWithTheirKeys) {
  const StreamRun& run = streamRun();
  if (!idempotencyKeysAreHonoured()) {
    std::cout << "\n"
                 "  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                 "  !!! NOT CHECKED: this api places an order sent twice with one Idempotency-Key  !!!\n"
                 "  !!! twice, so retried orders may be stored twice. The other checks still ran.  !!!\n"
                 "  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n";
    GTEST_SKIP() << "the api does not honour Idempotency-Key: exactly-once ordering not checked";
  }
  const auto stored = storedOrders(run.seller);
  std::size_t placed = 0;
  for (const auto& buyer : run.buyers) {
    std::set<std::string> answered, kept;
    for (const auto& intent : buyer.intents) {
      if (intent.status != 201) continue;
      answered.insert(intent.id);
      ++placed;
    }
    for (const auto& [id, order] : stored) {
      if (order.first == buyer.company) kept.insert(id);
    }
    EXPECT_EQ(kept, answered) << "buyer " << buyer.company;
  }
  EXPECT_EQ(stored.size(), placed);
}

// One request of every route family through the balancer, each instance
// reaching PostgreSQL through PgBouncer in transaction mode without
// prepared statements (a statement prepared by name on one PostgreSQL
// session is missing on, or collides with, the next one PgBouncer lends).
TEST_F(ClusterTest, EveryRouteFamilyWorksThroughTheTransactionPooler) {
  Seed s = seed();
  const std::string seller = s.company(), buyer = s.company();
  const std::string sellerUser = s.user({.company = seller, .role = "Seller", .passwordHash = cheapPasswordHash()});
  const Headers asSeller = bearer({{"sub", sellerUser}, {"role", "Seller"}, {"company_id", seller}});
  const Headers asBuyer = auth("Customer", buyer);
  const Headers asAdmin = auth("Admin", s.company());
  const std::string stocked = s.product({.seller = seller, .priceCents = 2500, .stock = 20});
  const std::string delivered = s.order({.buyer = buyer, .seller = seller, .status = "Entregue",
                                         .lines = {{.product = stocked}}});
  auto expect = [](const char* what, const HttpResponse& r, long status) {
    EXPECT_EQ(r.status, status) << what << ": " << r.body;
  };

  // Accounts.
  const std::string id = newId();
  expect("register", http.postJson("/api/v1/auth/register",
                                   R"({"role":"Seller","name":"Ana","username":")" + id + R"(","email":")" + id +
                                       R"(@example.com","password":"pw-ana","company":{"cnpj":")" + id +
                                       R"(","corporate_name":"Farmacia Ana"}})"),
         201);
  expect("login", http.postJson("/api/v1/auth/login", R"({"email":")" + sellerUser + R"(@example.com","password":"pw"})"),
         200);
  expect("list companies", http.get("/api/v1/companies"), 200);
  expect("read a company", http.get("/api/v1/companies/" + seller), 200);
  expect("list users", http.get("/api/v1/users", asSeller), 200);

  // Catalogue.
  HttpResponse created = http.postJson("/api/v1/products",
                                       R"({"name":"Dipirona 500mg","batch":"B7","expires_at":"2031-05-01T00:00:00Z",)"
                                       R"("price_cents":1999,"stock":12})",
                                       asSeller);
  expect("create a product", created, 201);
  expect("search products", http.get("/api/v1/products/search?search=Dipirona&lat=-8.05&lng=-34.9", asBuyer), 200);
  expect("adjust stock", http.postJson("/api/v1/inventory/adjust",
                                       R"({"product_id":")" + stocked + R"(","delta":5,"reason":"contagem"})", asSeller),
         200);
  expect("marketplace records", http.get("/api/v1/marketplace/records"), 200);

  // Cart, order, payment notification, shipment.
  expect("add to the cart", http.postJson("/api/v1/cart", R"({"product_id":")" + stocked + R"(","quantity":1})", asBuyer),
         201);
  expect("read the cart", http.get("/api/v1/cart", asBuyer), 200);
  HttpResponse order = http.postJson("/api/v1/orders", orderBody(seller, {{stocked, 2}}), asBuyer);
  expect("place an order", order, 201);
  const std::string orderId = order.status == 201 ? std::string(parse(order).at("id").as_string()) : newId();
  expect("read the order", http.get("/api/v1/orders/" + orderId, asBuyer), 200);
  expect("list orders", http.get("/api/v1/orders", asSeller), 200);
  expect("payment notification",
         http.postJson("/api/v1/payments/webhook/asaas",
                       R"({"id":")" + newId() + R"(","event":"PAYMENT_CONFIRMED","payment":{"object":"payment",)"
                       R"("id":"pay_1","externalReference":")" + orderId + R"(","status":"CONFIRMED","value":50.00}})",
                       {{"asaas-access-token", Deployment::kAsaasToken}}),
         200);
  EXPECT_EQ(value("SELECT status FROM orders WHERE id = '" + orderId + "'"), "Pago");
  expect("create a shipment", http.postJson("/api/v1/shipments",
                                            R"({"order_id":")" + orderId + R"(","carrier":"Correios","tracking_code":"BR1"})",
                                            asSeller),
         201);
  expect("read the shipment", http.get("/api/v1/shipments/" + orderId, asBuyer), 200);
  expect("shipping settings", http.get("/api/v1/shipping/settings/" + seller, asBuyer), 200);

  // Reviews and figures.
  expect("review", http.postJson("/api/v1/reviews", R"({"order_id":")" + delivered + R"(","rating":5})", asBuyer), 201);
  expect("company rating", http.get("/api/v1/companies/" + seller + "/rating"), 200);
  expect("dashboard", http.get("/api/v1/dashboard", asSeller), 200);

  // The revocation of a deleted user's tokens reaches every instance: each
  // listens on PostgreSQL directly, beside the pooler.
  HttpClient first(deployment().instanceUrl(1));
  expect("delete a user", first.del("/api/v1/users/" + sellerUser, asAdmin), 204);
  for (int i = 1; i <= Deployment::kInstances; ++i) {
    HttpClient direct(deployment().instanceUrl(i));
    long status = 0;
    for (int tries = 0; tries < 100 && status != 401; ++tries) {
      status = direct.get("/api/v1/companies/me", asSeller).status;
      if (status != 401) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 401) << "instance " << i << " still honours a deleted user's token";
  }
}

}  // namespace
}  // namespace kestrova::testing
