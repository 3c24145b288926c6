// Keyed requests (Idempotency-Key) against the real program and PostgreSQL:
// a repeated request gets the first answer byte for byte without acting
// again, on the same or another instance, also while the first still runs
// and after the instance serving it was killed; the key is bound to its
// user, to the first request's target and body, and to 24 hours; 4xx
// answers are kept, 5xx answers are not; requests without the header are
// served as before.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "Idempotency-Key";

Headers with(Headers h, const std::string& key) {
  h.emplace_back(kKey, key);
  return h;
}

// While a row is in idem_pause, every order insert sleeps for that row's
// seconds inside its transaction: requests can be caught half-way.
constexpr const char* kPauseSql =
    "CREATE TABLE IF NOT EXISTS idem_pause (seconds float8 NOT NULL);"
    "CREATE OR REPLACE FUNCTION idem_pause_order() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN PERFORM pg_sleep(coalesce((SELECT max(seconds) FROM idem_pause), 0)); RETURN NEW; END $$;"
    "DROP TRIGGER IF EXISTS idem_pause_order ON orders;"
    "CREATE TRIGGER idem_pause_order BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION idem_pause_order();";

class IdempotencyApi : public ApiFixture {
 protected:
  static void SetUpTestSuite() {
    startApi();
    sql(kPauseSql);
  }

  void SetUp() override {
    ApiFixture::SetUp();
    sql("DELETE FROM idem_pause");
    seller = seed().company();
    buyer = seed().company();
    product = seed().product({.seller = seller, .priceCents = 1250, .stock = 100});
    customer = auth("Customer", buyer);
  }

  std::string orderBody(long long quantity = 1) const {
    return R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + product +
           R"(","quantity":)" + std::to_string(quantity) + "}]}";
  }
  std::string ordersOfBuyer() const { return count("orders WHERE buyer_id = '" + buyer + "'"); }
  static std::string count(const std::string& from) {
    return PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM " + from).value_or("NULL");
  }

  std::string seller, buyer, product;
  Headers customer;  // one user of the buyer company
};

void expectSameAnswer(const HttpResponse& first, const HttpResponse& again) {
  EXPECT_EQ(again.status, first.status);
  EXPECT_EQ(again.header("Content-Type"), first.header("Content-Type"));
  EXPECT_EQ(again.body, first.body);
}

// Each keyed route, sent twice with one key: one act, two identical answers.
TEST_F(IdempotencyApi, EachKeyedRouteActsOnceAndRepeatsItsAnswerByteForByte) {
  const std::string order = seed().order({.buyer = buyer, .seller = seller});
  const Headers sellerUser = auth("Seller", seller);
  struct Case {
    const char* name;
    std::function<HttpResponse(const std::string& key)> send;
    std::string acts;  // SQL count of what the route stores
    const char* once;
  };
  const std::vector<Case> cases = {
      {"POST /orders", [&](const std::string& key) { return http.postJson("/api/v1/orders", orderBody(), with(customer, key)); },
       "orders WHERE buyer_id = '" + buyer + "'", "2"},  // the seeded order and the new one
      {"POST /cart",
       [&](const std::string& key) {
         return http.postJson("/api/v1/cart", R"({"product_id":")" + product + R"(","quantity":3})", with(customer, key));
       },
       "cart_items WHERE buyer_id = '" + buyer + "' AND quantity = 3", "1"},
      {"POST /shipments",
       [&](const std::string& key) {
         return http.postJson("/api/v1/shipments", R"({"order_id":")" + order + R"(","carrier":"Correios"})",
                              with(sellerUser, key));
       },
       "shipments WHERE order_id = '" + order + "'", "1"},
      {"POST /orders/{id}/payment",
       [&](const std::string& key) {
         return http.request("POST", "/api/v1/orders/" + order + "/payment", "", with(customer, key));
       },
       "idempotency_keys WHERE target = 'POST /api/v1/orders/" + order + "/payment'", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "k-" + newId();
    HttpResponse first = c.send(key);
    EXPECT_EQ(first.status, 201) << first.body;
    HttpResponse again = c.send(key);
    expectSameAnswer(first, again);
    EXPECT_EQ(count(c.acts), c.once);
  }
  EXPECT_EQ(count("products WHERE id = '" + product + "' AND stock = 99"), "1");  // one order took stock once
}

TEST_F(IdempotencyApi, WithoutTheHeaderTwoIdenticalRequestsOrderTwice) {
  HttpResponse a = http.postJson("/api/v1/orders", orderBody(), customer);
  HttpResponse b = http.postJson("/api/v1/orders", orderBody(), customer);
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(b.status, 201);
  EXPECT_NE(parse(a).at("id"), parse(b).at("id"));
  EXPECT_EQ(ordersOfBuyer(), "2");
}

TEST_F(IdempotencyApi, TheKeyIsBoundToItsFirstBodyAndPath) {
  const std::string key = "k-" + newId();
  ASSERT_EQ(http.postJson("/api/v1/orders", orderBody(1), with(customer, key)).status, 201);

  HttpResponse otherBody = http.postJson("/api/v1/orders", orderBody(2), with(customer, key));
  EXPECT_EQ(otherBody.status, 422);
  EXPECT_EQ(otherBody.header("Content-Type"), "application/json");
  EXPECT_EQ(errorOf(otherBody), "Idempotency-Key was first used with another request body");

  HttpResponse otherPath =
      http.postJson("/api/v1/cart", R"({"product_id":")" + product + R"(","quantity":1})", with(customer, key));
  EXPECT_EQ(otherPath.status, 422);
  EXPECT_EQ(errorOf(otherPath), "Idempotency-Key was first used with another method or path");

  EXPECT_EQ(ordersOfBuyer(), "1");
  EXPECT_EQ(count("cart_items WHERE buyer_id = '" + buyer + "'"), "0");
}

TEST_F(IdempotencyApi, KeysOfOneUserNeverMeetAnotherUsersKeys) {
  const std::string key = "shared-" + newId();
  const Headers colleague = auth("Customer", buyer);  // same company, another user
  HttpResponse mine = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  HttpResponse theirs = http.postJson("/api/v1/orders", orderBody(), with(colleague, key));
  EXPECT_EQ(mine.status, 201);
  EXPECT_EQ(theirs.status, 201);
  EXPECT_NE(parse(mine).at("id"), parse(theirs).at("id"));
  EXPECT_EQ(ordersOfBuyer(), "2");
  // Each one's repetition gets its own answer.
  EXPECT_EQ(http.postJson("/api/v1/orders", orderBody(), with(colleague, key)).body, theirs.body);
  EXPECT_EQ(http.postJson("/api/v1/orders", orderBody(), with(customer, key)).body, mine.body);
  EXPECT_EQ(ordersOfBuyer(), "2");
}

// A kept answer is never handed to a token that no longer passes: once its
// user is deleted, repeating the key answers 401 and nothing of the order.
TEST_F(IdempotencyApi, AKeyOfADeletedUserRepeatsNothing) {
  const std::string user = seed().user({.company = buyer, .role = "Customer"});
  const Headers mine = bearer({{"sub", user}, {"role", "Customer"}, {"company_id", buyer}});
  const std::string key = "gone-" + newId();
  HttpResponse first = http.postJson("/api/v1/orders", orderBody(), with(mine, key));
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string orderId(parse(first).at("id").as_string());
  ASSERT_EQ(http.del("/api/v1/users/" + user, auth("Admin", seed().company())).status, 204);

  HttpResponse again = http.postJson("/api/v1/orders", orderBody(), with(mine, key));
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body.find(orderId), std::string::npos);
  EXPECT_EQ(ordersOfBuyer(), "1");
}

// A refusal is an answer: it is kept, and repeated even once the request
// would succeed.
TEST_F(IdempotencyApi, A4xxAnswerIsKeptAndRepeated) {
  const std::string key = "k-" + newId();
  const std::string later = newId();  // a product that does not exist yet
  const std::string body =
      R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + later + R"(","quantity":1}]})";
  HttpResponse refused = http.postJson("/api/v1/orders", body, with(customer, key));
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(errorOf(refused), "product " + later + " not found");
  seed().product({.id = later, .seller = seller, .priceCents = 100, .stock = 10});
  expectSameAnswer(refused, http.postJson("/api/v1/orders", body, with(customer, key)));
  EXPECT_EQ(ordersOfBuyer(), "0");
  EXPECT_EQ(http.postJson("/api/v1/orders", body, with(customer, "k-" + newId())).status, 201);
}

// A failure is not an answer: nothing is kept and the retry acts.
TEST_F(IdempotencyApi, A5xxAnswerKeepsNothingAndTheRetryActs) {
  const std::string key = "k-" + newId();
  sql("CREATE OR REPLACE FUNCTION idem_fail() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "BEGIN RAISE EXCEPTION 'orders are closed'; END $$;"
      "CREATE TRIGGER idem_fail BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION idem_fail();");
  HttpResponse failed = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  sql("DROP TRIGGER idem_fail ON orders; DROP FUNCTION idem_fail();");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(count("idempotency_keys WHERE idem_key = '" + key + "'"), "0");

  HttpResponse retried = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  EXPECT_EQ(retried.status, 201) << retried.body;
  EXPECT_EQ(ordersOfBuyer(), "1");
  expectSameAnswer(retried, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));
  EXPECT_EQ(ordersOfBuyer(), "1");
}

TEST_F(IdempotencyApi, AnswersOlderThan24HoursAreNotRepeatedAndArePruned) {
  const std::string key = "k-" + newId();
  HttpResponse first = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  ASSERT_EQ(first.status, 201);
  sql("UPDATE idempotency_keys SET created_at = created_at - interval '23 hours' WHERE idem_key = '" + key + "'");
  expectSameAnswer(first, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));
  EXPECT_EQ(ordersOfBuyer(), "1");

  sql("UPDATE idempotency_keys SET created_at = created_at - interval '61 minutes' WHERE idem_key = '" + key + "'");
  HttpResponse later = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  EXPECT_EQ(later.status, 201);
  EXPECT_NE(parse(later).at("id"), parse(first).at("id"));
  EXPECT_EQ(ordersOfBuyer(), "2");
  expectSameAnswer(later, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));

  // An expired row of another key goes at the next claim.
  const std::string old = "old-" + newId();
  ASSERT_EQ(http.postJson("/api/v1/cart", R"({"product_id":")" + product + R"(","quantity":1})", with(customer, old)).status, 201);
  sql("UPDATE idempotency_keys SET created_at = created_at - interval '25 hours' WHERE idem_key = '" + old + "'");
  ASSERT_EQ(http.postJson("/api/v1/orders", orderBody(), with(customer, "k-" + newId())).status, 201);
  EXPECT_EQ(count("idempotency_keys WHERE idem_key = '" + old + "'"), "0");
  EXPECT_EQ(count("idempotency_keys WHERE created_at < now() - interval '24 hours'"), "0");
}

TEST_F(IdempotencyApi, MalformedKeysAreRefusedWith400AndActOnNothing) {
  struct Case {
    const char* name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"256 bytes", std::string(256, 'k')},
      {"a control character", "abc\x01" "def"},
      {"a tab inside", "abc\tdef"},
      {"DEL", "abc\x7f"},
      {"invalid UTF-8", "abc\xff"},
      {"a lone continuation byte", "abc\x80"},
      {"an overlong encoding", "abc\xc0\xaf"},
      {"a C1 control (U+0085)", "abc\xc2\x85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = http.postJson("/api/v1/orders", orderBody(), with(customer, c.key));
    EXPECT_EQ(r.status, 400) << r.body;
    if (r.header("Content-Type") == "application/json") {
      EXPECT_NE(errorOf(r).find("Idempotency-Key"), std::string::npos);
    }
  }
  HttpResponse twice = http.postJson("/api/v1/orders", orderBody(), {customer[0], {kKey, "a"}, {kKey, "a"}});
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(errorOf(twice), "Idempotency-Key must be sent once");

  // NUL cannot be sent through the client; a raw request carries it.
  const std::string body = orderBody();
  const std::string raw = "POST /api/v1/orders HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + customer[0].first + ": " +
                          customer[0].second + "\r\nContent-Type: application/json\r\nIdempotency-Key: a" +
                          std::string(1, '\0') + "b\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(rawRequest(api().port(), raw).substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(ordersOfBuyer(), "0");

  // The limits themselves are accepted: 255 bytes, and text beyond ASCII.
  for (const std::string& key : {std::string(255, 'k'), std::string("pedido-\xc3\xa7\xc3\xa3o-") + newId()}) {
    HttpResponse ok = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
    EXPECT_EQ(ok.status, 201) << ok.body;
    expectSameAnswer(ok, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));
  }
  EXPECT_EQ(ordersOfBuyer(), "2");
}

// The same keyed order sent at once to two instances of the program on one
// database, while the first to claim the key is held inside its
// transaction: the other waits for it and repeats its answer.
TEST_F(IdempotencyApi, ConcurrentRetriesOnTwoInstancesOrderOnce) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", databaseUrl()}, {"JWT_SECRET", kJwtSecret}};
  auto second = ApiProcess::startReady(options);
  const std::string key = "k-" + newId();
  sql("INSERT INTO idem_pause VALUES (1)");
  auto send = [&](const std::string& base) {
    HttpClient client(base);
    return client.postJson("/api/v1/orders", orderBody(), with(customer, key));
  };
  auto here = std::async(std::launch::async, send, api().baseUrl());
  auto there = std::async(std::launch::async, send, second->baseUrl());
  HttpResponse a = here.get(), b = there.get();
  sql("DELETE FROM idem_pause");
  EXPECT_EQ(a.status, 201) << a.body;
  expectSameAnswer(a, b);
  EXPECT_EQ(ordersOfBuyer(), "1");
  second->stop();
}

// A request that outlasts the wait is not waited for without bound.
TEST_F(IdempotencyApi, ARetryWhileTheFirstRunsPastTheWaitAnswers409) {
  const std::string key = "k-" + newId();
  sql("INSERT INTO idem_pause VALUES (7)");
  auto first = std::async(std::launch::async, [&] {
    HttpClient client(baseUrl());
    return client.postJson("/api/v1/orders", orderBody(), with(customer, key));
  });
  // The retry once the first is inside its transaction.
  for (int i = 0; i < 400 && count("pg_stat_activity WHERE wait_event = 'PgSleep'") == "0"; ++i)
    std::this_thread::sleep_for(10ms);
  HttpResponse retry = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  HttpResponse done = first.get();
  sql("DELETE FROM idem_pause");
  EXPECT_EQ(retry.status, 409) << retry.body;
  EXPECT_EQ(errorOf(retry), "a request with this Idempotency-Key is still in progress");
  EXPECT_EQ(done.status, 201);
  expectSameAnswer(done, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));
  EXPECT_EQ(ordersOfBuyer(), "1");
}

// An instance killed while its keyed order is half-way leaves nothing: the
// retry on another instance orders once.
TEST_F(IdempotencyApi, AnInstanceKilledMidRequestLeavesNothingAndTheRetryOrdersOnce) {
  ApiOptions options;
  options.env = {{"DATABASE_URL", databaseUrl()}, {"JWT_SECRET", kJwtSecret}};
  auto doomed = ApiProcess::startReady(options);
  const std::string key = "k-" + newId();
  sql("INSERT INTO idem_pause VALUES (2)");
  auto lost = std::async(std::launch::async, [&] {
    HttpClient client(doomed->baseUrl());
    try {
      client.postJson("/api/v1/orders", orderBody(), with(customer, key));
    } catch (const std::exception&) {
      // The connection dies with the process.
    }
  });
  for (int i = 0; i < 400 && count("pg_stat_activity WHERE wait_event = 'PgSleep'") == "0"; ++i)
    std::this_thread::sleep_for(10ms);
  doomed->stop(SIGKILL);
  lost.get();
  sql("DELETE FROM idem_pause");

  HttpResponse retry = http.postJson("/api/v1/orders", orderBody(), with(customer, key));
  EXPECT_EQ(retry.status, 201) << retry.body;
  expectSameAnswer(retry, http.postJson("/api/v1/orders", orderBody(), with(customer, key)));
  EXPECT_EQ(ordersOfBuyer(), "1");
  EXPECT_EQ(count("products WHERE id = '" + product + "' AND stock = 99"), "1");
}

// The earlier build keeps its keys in the process.
class LegacyIdempotencyApi : public ApiFixture {
 protected:
  static void SetUpTestSuite() { startLegacy(); }
};

TEST_F(LegacyIdempotencyApi, ARepeatedKeyedOrderOrdersOnce) {
  const std::string seller = seed().company(), buyer = seed().company();
  const std::string product = seed().product({.seller = seller, .priceCents = 100, .stock = 10});
  const Headers customer = auth("Customer", buyer);
  const std::string body =
      R"({"seller_id":")" + seller + R"(","items":[{"product_id":")" + product + R"(","quantity":1}]})";
  const std::string key = "k-" + newId();
  HttpResponse first = http.postJson("/api/v1/orders", body, with(customer, key));
  EXPECT_EQ(first.status, 201) << first.body;
  expectSameAnswer(first, http.postJson("/api/v1/orders", body, with(customer, key)));
  EXPECT_EQ(http.postJson("/api/v1/cart", "{}", with(customer, key)).status, 422);
  EXPECT_EQ(http.postJson("/api/v1/orders", body, with(customer, "")).status, 400);
  EXPECT_EQ(PgCluster::scalar(databaseUrl(), "SELECT count(*) FROM orders WHERE buyer_id = '" + buyer + "'"), "1");
}

}  // namespace
}  // namespace kestrova::testing
