// End-to-end checks of the cart and order endpoints against the real api
// program and PostgreSQL: carts with their discount, orders priced by the
// server, the status machine through PATCH, who may see and change an order,
// the order listing with its log lines, and the announcements in the log.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Fixture for the order tests. Each test seeds fresh companies, users and products straight into
// the database, then drives the api over HTTP and reads rows back as short texts. Because every
// company id is new, most counts only see the test's own rows. The administrator listing is the
// exception: it sees every order in the shared database.
class OrdersApi : public ApiFixture {
 protected:
  // Returns the id of a newly seeded company. Tests use it as buyer, seller or stranger.
  std::string company() { return seed().company(); }

  // Seeds a Customer member of the company. The name given here is the one the status announcement
  // greets, as in "Olá Caio". The email gets the id appended so that repeated names stay distinct.
  void user(const std::string& companyId, const std::string& name) {
    const std::string id = newId();
    seed().user({.id = id, .company = companyId, .role = "Customer", .name = name, .email = name + "-" + id + "@example.com"});
  }

  // The batch is "L-" plus the id's tail from character 30.
  // OrdersArePricedFromTheProductsForTheCallersCompany compares an order line's batch with this
  // value to show that the client's batch is ignored.
  std::string product(const std::string& seller, long long priceCents, long long stock,
                      const std::string& name = "Dipirona") {
    const std::string id = newId();
    return seed().product(
        {.id = id, .seller = seller, .name = name, .batch = "L-" + id.substr(30), .priceCents = priceCents, .stock = stock});
  }

  // Runs a single-value query. When PgCluster::scalar yields no value, the result is the text
  // "NULL", so comparisons stay plain string equality.
  std::string value(const std::string& select) {
    return PgCluster::scalar(databaseUrl(), select).value_or("NULL");
  }
  // Gives "status/number of lines", for example "Pago/1". When the order row no longer exists, the
  // outer coalesce turns the empty subquery into "gone".
  std::string orderRow(const std::string& id) {
    return value("SELECT coalesce((SELECT status || '/' || (SELECT count(*) FROM order_items WHERE order_id = o.id) "
                 "FROM orders o WHERE id = '" +
                 id + "'), 'gone')");
  }

  // An order placed through the api by a member of `buyer`; returns its id.
  std::string placeOrder(const std::string& buyer, const std::string& seller, const std::string& productId) {
    // Places one unit of the product as a Customer of `buyer`. EXPECT_EQ is used rather than
    // ASSERT_EQ because gtest's ASSERT macros can only appear in functions returning void.
    HttpResponse r = http.postJson("/api/v1/orders",
                                   R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + productId +
                                       R"(","quantity":1}]})",
                                   auth("Customer", buyer));
    EXPECT_EQ(r.status, 201) << r.body;
    return std::string(parse(r).at("id").as_string());
  }
};

// ---- carts -------------------------------------------------------------------

TEST_F(OrdersApi, CartAddsMergesDiscountsAndRemovesOnlyOwnLines) {
  // Three unrelated companies. `stranger` shows that a cart line can be removed only by its own
  // buyer.
  const std::string seller = company(), buyer = company(), stranger = company();
  const std::string p = product(seller, 25000, 10, "Insulina");
  const Headers mine = auth("Customer", buyer);

  // A token without a company is refused on all three cart endpoints with the same 400 text. For
  // the delete, this happens even though the line id is random.
  for (const auto& r : {http.get("/api/v1/cart", auth("Customer", std::nullopt)),
                        http.postJson("/api/v1/cart", "{}", auth("Customer", std::nullopt)),
                        http.del("/api/v1/cart/" + newId(), auth("Customer", std::nullopt))}) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorOf(r), "missing buyer context");
  }
  HttpResponse empty = http.get("/api/v1/cart", mine);
  ASSERT_EQ(empty.status, 200);
  // An empty cart serializes items as null, not [], with zero amounts. The whole body is compared,
  // including the trailing newline.
  EXPECT_EQ(empty.body, "{\"items\":null,\"subtotal_cents\":0,\"discount_cents\":0,\"total_cents\":0}\n");

  // Zero units are refused even for a product id that does not exist. The quantity rule therefore
  // answers before any product lookup shows.
  HttpResponse zero = http.postJson("/api/v1/cart", R"({"product_id":")" + newId() + R"(","quantity":0})", mine);
  EXPECT_EQ(zero.status, 400);
  EXPECT_EQ(errorOf(zero), "quantity must be greater than zero");

  // 3 × 25000 = 75000 cents. This is below the volume discount, so the response carries no
  // discount_reason key at all.
  HttpResponse first = http.postJson("/api/v1/cart", R"({"product_id":")" + p + R"(","quantity":3})", mine);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(parse(first).at("subtotal_cents").as_int64(), 75000);
  EXPECT_FALSE(parse(first).as_object().contains("discount_reason"));
  // Adding the same product again merges into the existing line: 3 + 1 = 4 units. 4 × 25000 =
  // 100000 cents, which crosses into the 5% discount: 5000 off, 95000 total. The discount
  // threshold lies between these two subtotals.
  HttpResponse merged = http.postJson("/api/v1/cart", R"({"product_id":")" + p + R"(","quantity":1})", mine);
  ASSERT_EQ(merged.status, 201) << merged.body;
  bj::value cart = parse(merged);
  ASSERT_EQ(cart.at("items").as_array().size(), 1u);
  const bj::value& line = cart.at("items").as_array()[0];
  EXPECT_EQ(line.at("quantity").as_int64(), 4);
  EXPECT_EQ(line.at("product_name").as_string(), "Insulina");
  EXPECT_EQ(cart.at("subtotal_cents").as_int64(), 100000);
  EXPECT_EQ(cart.at("discount_cents").as_int64(), 5000);
  EXPECT_EQ(cart.at("total_cents").as_int64(), 95000);
  EXPECT_EQ(cart.at("discount_reason").as_string(), "5% B2B volume discount");

  // Seven more units alone would fit the stock of 10, but merged with the 4 already held they make
  // 11. The refusal shows the check is against the merged quantity.
  HttpResponse tooMany = http.postJson("/api/v1/cart", R"({"product_id":")" + p + R"(","quantity":7})", mine);
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_EQ(errorOf(tooMany), "insufficient stock for requested quantity");

  // Another company deleting this line gets "not found" rather than a 403. The count query
  // confirms the row is still stored.
  const std::string lineId(line.at("id").as_string());
  HttpResponse foreign = http.del("/api/v1/cart/" + lineId, auth("Customer", stranger));
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(errorOf(foreign), "cart item not found");
  EXPECT_EQ(value("SELECT count(*) FROM cart_items WHERE id = '" + lineId + "'"), "1");
  // The owner's delete answers with the cart as it now stands, which is empty, so items is null.
  HttpResponse removed = http.del("/api/v1/cart/" + lineId, mine);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(parse(removed).at("items").is_null());
}

// ---- placing orders ------------------------------------------------------------

TEST_F(OrdersApi, OrdersArePricedFromTheProductsForTheCallersCompany) {
  // `other` both sells the foreign product and serves as the buyer id a Customer is not allowed to
  // order for.
  const std::string seller = company(), buyer = company(), other = company();
  user(buyer, "Bia");
  const std::string a = product(seller, 1000, 5), b = product(seller, 250, 5), foreign = product(other, 10, 5);
  // Marks where the log stands now, so waitForLog only scans output written after this point.
  const size_t logFrom = api().logSize();

  // Client prices, batches and a foreign buyer id are not taken.
  const std::string body = R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + b +
                           R"(","quantity":2,"unit_cents":1,"batch":"mine"},{"product_id":")" + a +
                           R"(","quantity":3,"unit_cents":-100}],"shipping":{"city":"Recife"},"payment_method":"pix"})";
  // The server prices each line from the product: 2 × 250 + 3 × 1000 = 3500. It ignores unit_cents
  // of 1 and -100, and the buyer comes from the token. shipping and payment_method are accepted
  // here, whereas total_cents is refused below as an unknown field.
  HttpResponse r = http.postJson("/api/v1/orders", body, auth("Customer", buyer));
  ASSERT_EQ(r.status, 201) << r.body;
  bj::value o = parse(r);
  EXPECT_EQ(o.at("buyer_id").as_string(), buyer);
  EXPECT_EQ(o.at("status").as_string(), "Pendente");
  EXPECT_EQ(o.at("total_cents").as_int64(), 3500);
  const auto& items = o.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("product_id").as_string(), b);  // request order
  EXPECT_EQ(items[0].at("unit_cents").as_int64(), 250);
  // The batch comes from the seeded product, not from the "mine" sent by the client.
  EXPECT_EQ(items[0].at("batch").as_string(), "L-" + b.substr(30));
  EXPECT_EQ(items[0].at("order_id").as_string(), o.at("id").as_string());
  // Product a had 5 units; the order took 3, leaving 2.
  EXPECT_EQ(value("SELECT stock FROM products WHERE id = '" + a + "'"), "2");
  // The announcement reaches the log after the answer.
  EXPECT_TRUE(api().waitForLog("Subject: Pedido #" + std::string(o.at("id").as_string()) + " confirmado!", 10s,
                               logFrom));
  // The seller's copy of the announcement also appears, found by its recipient line.
  EXPECT_TRUE(api().waitForLog("To: Seller <seller@kestrova.local>", 10s, logFrom));

  // Each case is expected to fail without creating an order or touching stock.
  struct Case {
    const char* name;
    Headers who;
    std::string body;
    long status;
    std::string error;
  } cases[] = {
      {"a total is no field of the request", auth("Customer", buyer),
       R"({"seller_id":")" + seller + R"(","total_cents":1})", 400, "json: unknown field \"total_cents\""},
      {"zero units", auth("Customer", buyer),
       R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + a + R"(","quantity":0}]})", 400,
       "quantity must be greater than zero"},
      {"negative units", auth("Customer", buyer),
       R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + a + R"(","quantity":-4}]})", 400,
       "quantity must be greater than zero"},
      {"product of another seller", auth("Customer", buyer),
       R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + foreign + R"(","quantity":1}]})", 400,
       "product " + foreign + " is not sold by seller " + seller},
      {"too little stock", auth("Customer", buyer),
       R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + a + R"(","quantity":3}]})", 500,
       "insufficient stock for product " + a},
      {"for another company", auth("Customer", buyer),
       R"({"buyer_id":")" + other + R"(","seller_id":")" + seller + R"("})", 403,
       "cannot place orders for another company"},
      {"caller without company", auth("Customer", std::nullopt), R"({"seller_id":")" + seller + R"("})", 400,
       "missing buyer context"},
  };
  // Taken after the successful order, so every refused case below must leave this count unchanged.
  const std::string before = value("SELECT count(*) FROM orders");
  // Stock shortage answers 500 here, while the cart answers 400 for the same shortage. The
  // statuses are pinned exactly as the api gives them.
  for (const auto& c : cases) {
    HttpResponse got = http.postJson("/api/v1/orders", c.body, c.who);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_EQ(errorOf(got), c.error) << c.name;
  }
  EXPECT_EQ(value("SELECT count(*) FROM orders"), before);
  // The "too little stock" case asked for 3 of the remaining 2 units and must not have reduced the
  // stock.
  EXPECT_EQ(value("SELECT stock FROM products WHERE id = '" + a + "'"), "2");

  // An administrator may order for another company; an order without lines is the row alone.
  HttpResponse admin = http.postJson("/api/v1/orders", R"({"buyer_id":")" + other + R"(","seller_id":")" + seller + R"("})",
                                     auth("Admin", std::nullopt));
  // An administrator may place an order for `other`. With no items the order is the row alone:
  // total 0 and items null.
  ASSERT_EQ(admin.status, 201) << admin.body;
  EXPECT_EQ(parse(admin).at("buyer_id").as_string(), other);
  EXPECT_EQ(parse(admin).at("total_cents").as_int64(), 0);
  EXPECT_TRUE(parse(admin).at("items").is_null());
}

// ---- status machine and access -------------------------------------------------------

TEST_F(OrdersApi, TheWholeChainThroughPatchAndOnlyTheSellerMarksPaid) {
  // One order with one line. The loop below walks it through every status through PATCH alone.
  const std::string seller = company(), buyer = company();
  user(buyer, "Caio");
  const std::string id = placeOrder(buyer, seller, product(seller, 100, 5));
  const std::string url = "/api/v1/orders/" + id + "/status";
  const Headers sells = auth("Seller", seller), buys = auth("Customer", buyer);
  // Only announcements written after this point count for the final check.
  const size_t logFrom = api().logSize();

  // `who` points at one of the two header sets, so each step names its actor without copying the
  // headers.
  struct Step {
    const Headers* who;
    std::string status;
    long code;
    std::string error;
  } steps[] = {
      {&sells, "enviado", 400, "invalid status"},
      {&buys, "Pago", 403, "only the seller company can mark an order as paid"},
      {&sells, "Faturado", 500, "invalid transition from Pending"},
      {&sells, "Pago", 204, ""},
      {&sells, "Pago", 500, "invalid transition from Paid"},
      {&sells, "Faturado", 204, ""},
      {&sells, "Enviado", 204, ""},
      {&buys, "Entregue", 204, ""},
      {&buys, "Concluído", 204, ""},
      {&sells, "Cancelado", 500, "order is in terminal state"},
  };
  // The sequence: lower-case "enviado" is no status at all, since names are case-sensitive. The
  // buyer may not mark the order paid. Pendente cannot jump to Faturado, and Pago cannot repeat.
  // The chain then runs Pago, Faturado, Enviado (by the seller), then Entregue and Concluído (by
  // the buyer). After that, Cancelado is refused as terminal. Error texts name the current status
  // in English, for example Pending or Paid.
  for (const auto& s : steps) {
    HttpResponse r = http.patchJson(url, R"({"status":")" + s.status + "\"}", *s.who);
    EXPECT_EQ(r.status, s.code) << s.status << ": " << r.body;
    // A successful change answers 204 with an empty body. The stored row then shows the new status
    // and still one line.
    if (s.code == 204) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(orderRow(id), s.status + "/1");
    } else {
      EXPECT_EQ(errorOf(r), s.error) << s.status;
    }
  }
  EXPECT_EQ(orderRow(id), "Concluído/1");
  // The buyer's member seeded as Caio is greeted in the announcement of the last status.
  EXPECT_TRUE(api().waitForLog("   Body: Olá Caio, seu pedido mudou para status: Concluído.", 10s, logFrom));
}

// Concurrent changes of one order from "Faturado" to "Enviado" and to
// "Cancelado", each excluding the other: one applies, every other one is
// refused as it would be after it, and only that change is announced.
TEST_F(OrdersApi, ConcurrentStatusChangesApplyOneAfterAnother) {
  const std::string seller = company(), buyer = company();
  user(buyer, "Bia");
  const std::string id = placeOrder(buyer, seller, product(seller, 100, 5));
  // Set by hand so the order starts at Faturado without passing through the payment steps.
  sql("UPDATE orders SET status = 'Faturado' WHERE id = '" + id + "'");
  const size_t logFrom = api().logSize();

  // Even-numbered clients ask for Enviado and odd-numbered ones for Cancelado, eight of each.
  constexpr int kClients = 16;
  const std::string targets[] = {"Enviado", "Cancelado"};
  std::vector<HttpResponse> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // Each thread builds its own client from baseUrl. Each thread writes only answers[i], so the
    // vector needs no lock.
    clients.emplace_back([&, i] {
      HttpClient client(baseUrl());
      answers[i] = client.patchJson("/api/v1/orders/" + id + "/status",
                                    R"({"status":")" + targets[i % 2] + "\"}", auth("Seller", seller));
    });
  }
  for (auto& t : clients) t.join();

  std::vector<std::string> applied;
  for (int i = 0; i < kClients; ++i)
    if (answers[i].status == 204) applied.push_back(targets[i % 2]);
  // Exactly one request may win; every other one must lose.
  ASSERT_EQ(applied.size(), 1u);
  const std::string& winner = applied[0];
  EXPECT_EQ(orderRow(id), winner + "/1");
  // If Enviado won, both Enviado and Cancelado are then refused with "from Shipped". If Cancelado
  // won, the order is terminal. Every loser must carry the refusal its target would get after the
  // winner's change.
  const std::string refusal = winner == "Enviado" ? "invalid transition from Shipped" : "order is in terminal state";
  for (int i = 0; i < kClients; ++i) {
    if (answers[i].status == 204) continue;
    EXPECT_EQ(answers[i].status, 500) << answers[i].body;
    EXPECT_EQ(errorOf(answers[i]), refusal) << targets[i % 2];
  }
  // Waits for the winner's announcement. The loop then counts every announcement phrase after
  // logFrom, and there must be exactly one.
  ASSERT_TRUE(api().waitForLog("   Body: Olá Bia, seu pedido mudou para status: " + winner + ".", 10s, logFrom));
  const std::string log = api().log().substr(logFrom);
  size_t announced = 0;
  for (size_t at = log.find("seu pedido mudou para status"); at != std::string::npos;
       at = log.find("seu pedido mudou para status", at + 1))
    ++announced;
  EXPECT_EQ(announced, 1u) << log;
}

// For each caller, one order is read, then cancelled, then deleted. The expected outcome depends
// only on whether the caller belongs to the order's companies or is an administrator.
TEST_F(OrdersApi, OnlyAdministratorsAndTheOrdersCompaniesSeeAndChangeIt) {
  const std::string seller = company(), buyer = company(), stranger = company();
  const std::string p = product(seller, 100, 100);
  struct Caller {
    const char* name;
    Headers headers;
    bool allowed;
  } callers[] = {
      {"buyer member", auth("Customer", buyer), true},
      {"seller member", auth("Seller", seller), true},
      {"administrator", auth("Admin", std::nullopt), true},
      {"other company", auth("Customer", stranger), false},
      {"no company", auth("Customer", std::nullopt), false},
  };
  for (const auto& c : callers) {
    // A fresh order per caller, because allowed callers cancel and then delete the one they are
    // given.
    const std::string id = placeOrder(buyer, seller, p);
    const std::string base = "/api/v1/orders/" + id;

    HttpResponse got = http.get(base, c.headers);
    EXPECT_EQ(got.status, c.allowed ? 200 : 403) << c.name << ": " << got.body;
    if (!c.allowed) {
      EXPECT_EQ(errorOf(got), "order belongs to other companies") << c.name;
    }

    // Cancelado is reachable from Pendente, so allowed callers get 204. Refused callers leave the
    // row "Pendente/1".
    HttpResponse patched = http.patchJson(base + "/status", R"({"status":"Cancelado"})", c.headers);
    EXPECT_EQ(patched.status, c.allowed ? 204 : 403) << c.name << ": " << patched.body;
    EXPECT_EQ(orderRow(id), c.allowed ? "Cancelado/1" : "Pendente/1") << c.name;

    HttpResponse deleted = http.del(base, c.headers);
    EXPECT_EQ(deleted.status, c.allowed ? 204 : 403) << c.name << ": " << deleted.body;
    // After an allowed delete, orderRow finds no row and gives "gone".
    EXPECT_EQ(orderRow(id), c.allowed ? "gone" : "Pendente/1") << c.name;
  }

  // An unknown id keeps its answers, whoever asks.
  const std::string ghost = "/api/v1/orders/" + newId();
  // An id with no order gets different answers per endpoint: GET 404, PATCH 500, DELETE 400. A
  // stranger gets the same answers, never a 403.
  const Headers anyone = auth("Customer", stranger);
  HttpResponse get = http.get(ghost, anyone);
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(errorOf(get), "sql: no rows in result set");
  HttpResponse patch = http.patchJson(ghost + "/status", R"({"status":"Pago"})", anyone);
  EXPECT_EQ(patch.status, 500);
  EXPECT_EQ(errorOf(patch), "sql: no rows in result set");
  HttpResponse del = http.del(ghost, anyone);
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(errorOf(del), "order not found");
}

// ---- listing -------------------------------------------------------------------

TEST_F(OrdersApi, ListingNarrowsToTheCallersCompanyAndLogsEachStep) {
  // `elsewhere` sells to `third`, so that company's orders never involve seller or buyer.
  const std::string seller = company(), buyer = company(), elsewhere = company(), third = company();
  const std::string p = product(seller, 100, 100), q = product(elsewhere, 100, 100);
  // Result: buyer holds 2 orders from seller, and third holds 1 from elsewhere.
  placeOrder(buyer, seller, p);
  placeOrder(buyer, seller, p);
  placeOrder(third, elsewhere, q);

  auto list = [&](const std::string& query, const Headers& who) {
    return http.get("/api/v1/orders" + query, who);
  };
  struct Case {
    const char* name;
    std::string query;
    Headers who;
    long status;
    // The expected totals: the seller role sees the seller's 2 sales. The buyer role for the
    // seller company finds 0, since it bought nothing. Without a role, the Customer of buyer sees
    // its 2 purchases. An unknown role still gives third its 1 order. The administrator sees at
    // least the 3 orders made here.
    std::int64_t total;  // -1: at least 3 (every company's orders)
  } cases[] = {
      {"seller role", "?role=seller", auth("Seller", seller), 200, 2},
      {"buyer role as seller", "?role=buyer", auth("Seller", seller), 200, 0},
      {"no role", "", auth("Customer", buyer), 200, 2},
      {"unknown role", "?role=auditor", auth("Customer", third), 200, 1},
      {"administrator", "", auth("Admin", std::nullopt), 200, -1},
      {"no company", "?role=buyer", auth("Customer", std::nullopt), 403, 0},
  };
  for (const auto& c : cases) {
    HttpResponse r = list(c.query, c.who);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(errorOf(r), "the caller belongs to no company") << c.name;
      continue;
    }
    bj::value v = parse(r);
    if (c.total < 0) {
      EXPECT_GE(v.at("total").as_int64(), 3) << c.name;
    } else {
      EXPECT_EQ(v.at("total").as_int64(), c.total) << c.name;
    }
    EXPECT_TRUE(v.at("orders").is_array()) << c.name;
    // No page_size in the query means a page size of 20.
    EXPECT_EQ(v.at("page_size").as_int64(), 20);
  }

  const size_t from = api().logSize();
  // A paged request whose log lines are then checked in order.
  ASSERT_EQ(list("?role=seller&page=2&page_size=5", auth("Seller", seller)).status, 200);
  ASSERT_TRUE(api().waitForLog("========== FIM ==========", 10s, from));
  const std::string log = api().log().substr(from);
  const std::vector<std::string> want = {
      "📦 [ListOrders] ========== INÍCIO ==========",
      "📦 [ListOrders] URL: /api/v1/orders?role=seller&page=2&page_size=5",
      "📦 [ListOrders] Method: GET",
      "📦 [ListOrders] Paginação: page=2, pageSize=5",
      "🔐 [ListOrders] Obtendo requester do contexto...",
      "✅ [ListOrders] Requester obtido: Role=Seller, CompanyID=" + seller,
      "🎭 [ListOrders] Role query param: 'seller'",
      "🏢 [ListOrders] CompanyID do requester: " + seller,
      "💰 [ListOrders] Filtro aplicado: SellerID=" + seller,
      "🔍 [ListOrders] Chamando svc.ListOrders com filter={BuyerID:<nil> SellerID:" + seller +
          " Status: Limit:0 Offset:0}",
      "✅ [ListOrders] Sucesso! Total de pedidos: 2",
      "📦 [ListOrders] ========== FIM ==========",
  };
  // Each expected line is searched from the end of the previous match. A leading space and a
  // trailing newline are required, so each must be the tail of a log line and all must appear in
  // this order.
  size_t at = 0;
  for (const auto& line : want) {
    const size_t found = log.find(" " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
    at = found + line.size();
  }

  const size_t warnFrom = api().logSize();
  // A caller without a company is refused. The log shows first the no-role warning and then the
  // service error with the same text the client received.
  ASSERT_EQ(list("", auth("Customer", std::nullopt)).status, 403);
  EXPECT_TRUE(api().waitForLog("⚠️ [ListOrders] Sem filtro de role aplicado. role='', CompanyID=<nil>\n", 10s,
                               warnFrom));
  EXPECT_TRUE(api().waitForLog("❌ [ListOrders] ERRO no service ListOrders: the caller belongs to no company\n", 10s,
                               warnFrom));
}

}  // namespace
}  // namespace kestrova::testing
