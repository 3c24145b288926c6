// Amounts of money at the edges of the int64 range, against both programs
// (api and the earlier build api-legacy), each on a database of its own:
// carts and orders whose lines or totals would pass the range are refused
// with nothing stored, an order for a seller of no company is refused, and
// the dashboards keep answering after one seller's sales have passed the
// range, with the figures held at its bound.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k2to62 = std::int64_t{1} << 62;

class MoneyApi : public ApiFixture {
 protected:
  static std::string company() { return seed().company(); }

  static std::string product(const std::string& seller, std::int64_t priceCents, std::int64_t stock) {
    const std::string id = newId();
    return seed().product(
        {.id = id, .seller = seller, .name = "P-" + id.substr(30), .priceCents = priceCents, .stock = stock});
  }

  // Everything a refused request could have changed, as one text.
  static std::string stored() {
    return *query(
        "SELECT (SELECT count(*) FROM orders) || '/' || (SELECT count(*) FROM order_items) || '/' || "
        "(SELECT coalesce(string_agg(buyer_id || ':' || product_id || ':' || quantity || ':' || unit_cents, ',' "
        "ORDER BY buyer_id, product_id), '') FROM cart_items) || '/' || "
        "(SELECT string_agg(id || ':' || stock, ',' ORDER BY id) FROM products)")[0][0];
  }

  static std::string orderBody(const std::string& seller, const std::vector<std::pair<std::string, std::int64_t>>& lines) {
    std::string items;
    for (const auto& [productId, quantity] : lines) {
      if (!items.empty()) items += ",";
      items += R"({"product_id":")" + productId + R"(","quantity":)" + std::to_string(quantity) + "}";
    }
    return R"({"seller_id":")" + seller + R"(","items":[)" + items + "]}";
  }
  static std::string cartBody(const std::string& productId, std::int64_t quantity) {
    return R"({"product_id":")" + productId + R"(","quantity":)" + std::to_string(quantity) + "}";
  }

  void hostileAmountsAreRefusedAndStoreNothing();
  void dashboardsAfterOneSellersOverflowingSales(const std::string& adminTarget, const std::string& sellerTarget);
};

class LegacyMoneyApi : public MoneyApi {
 public:
  static void SetUpTestSuite() { startLegacy(); }
};

void MoneyApi::hostileAmountsAreRefusedAndStoreNothing() {
  const std::string seller = company(), buyer = company();
  const std::string cheap = product(seller, 1000, kMax), dear = product(seller, k2to62, 10),
                    top = product(seller, kMax, 10);
  const Headers mine = auth("Customer", buyer);
  HttpResponse first = http.postJson("/api/v1/cart", cartBody(dear, 1), mine);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(parse(first).at("subtotal_cents").as_int64(), k2to62);

  struct Case {
    const char* name;
    const char* target;
    std::string body;
    std::string error;
  } cases[] = {
      {"cart line past the range", "/api/v1/cart", cartBody(cheap, kMax), "cart total out of range"},
      {"cart line merged past the range", "/api/v1/cart", cartBody(dear, 1), "cart total out of range"},
      {"cart lines whose sum passes the range", "/api/v1/cart", cartBody(top, 1), "cart total out of range"},
      {"order line past the range", "/api/v1/orders", orderBody(seller, {{cheap, kMax}}), "order total out of range"},
      {"order line of 2 × 2^62", "/api/v1/orders", orderBody(seller, {{dear, 2}}), "order total out of range"},
      {"order lines whose sum passes the range", "/api/v1/orders", orderBody(seller, {{dear, 1}, {top, 1}}),
       "order total out of range"},
      {"seller of no company", "/api/v1/orders", orderBody(newId(), {}), "seller not found"},
      {"seller of no company, with a line", "/api/v1/orders", orderBody(newId(), {{dear, 1}}), "seller not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = stored();
    HttpResponse r = http.postJson(c.target, c.body, mine);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
    EXPECT_EQ(stored(), before);
  }

  // Exactly the bound is an amount like any other.
  HttpResponse cart = http.postJson("/api/v1/cart", cartBody(top, 1), auth("Customer", company()));
  ASSERT_EQ(cart.status, 201) << cart.body;
  EXPECT_EQ(parse(cart).at("subtotal_cents").as_int64(), kMax);
  EXPECT_EQ(parse(cart).at("total_cents").as_int64(), kMax - 461168601842738816);
  HttpResponse order = http.postJson("/api/v1/orders", orderBody(seller, {{top, 1}}), mine);
  ASSERT_EQ(order.status, 201) << order.body;
  EXPECT_EQ(parse(order).at("total_cents").as_int64(), kMax);
}

// One seller sells to its own company a product of 2^62 cents twice and
// marks both orders paid: its sales, the product's revenue and the
// platform's sales pass the range. A line whose own amount passes it (stored
// by hand) is counted too.
void MoneyApi::dashboardsAfterOneSellersOverflowingSales(const std::string& adminTarget,
                                                         const std::string& sellerTarget) {
  const std::string seller = company();
  const Headers own = auth("Seller", seller);
  const std::string dear = product(seller, k2to62, 2), bulk = product(seller, k2to62, 50);
  for (int i = 0; i < 2; ++i) {
    HttpResponse placed = http.postJson("/api/v1/orders", orderBody(seller, {{dear, 1}}), own);
    ASSERT_EQ(placed.status, 201) << placed.body;
    const std::string id(parse(placed).at("id").as_string());
    HttpResponse paid = http.patchJson("/api/v1/orders/" + id + "/status", R"({"status":"Pago"})", own);
    ASSERT_EQ(paid.status, 204) << paid.body;
  }
  seed().order({.buyer = seller,
                .seller = seller,
                .status = "Entregue",
                .totalCents = 1,
                .lines = {{.product = bulk, .quantity = 3, .unitCents = k2to62}}});

  HttpResponse admin = http.get(adminTarget, auth("Admin", std::nullopt));
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(parse(admin).at("gmv_cents").as_int64(), kMax);

  HttpResponse mine = http.get(sellerTarget, own);
  ASSERT_EQ(mine.status, 200) << mine.body;
  const bj::value d = parse(mine);
  EXPECT_EQ(d.at("total_sales_cents").as_int64(), kMax);
  EXPECT_EQ(d.at("orders_count").as_int64(), 3);
  const auto& topProducts = d.at("top_products").as_array();
  ASSERT_EQ(topProducts.size(), 2u) << mine.body;
  EXPECT_EQ(topProducts[0].at("product_id").as_string(), bulk);
  EXPECT_EQ(topProducts[0].at("total_quantity").as_int64(), 3);
  EXPECT_EQ(topProducts[0].at("revenue_cents").as_int64(), kMax);
  EXPECT_EQ(topProducts[1].at("total_quantity").as_int64(), 2);
  EXPECT_EQ(topProducts[1].at("revenue_cents").as_int64(), kMax);
}

TEST_F(MoneyApi, HostileAmountsAreRefusedAndStoreNothing) { hostileAmountsAreRefusedAndStoreNothing(); }

TEST_F(MoneyApi, DashboardsAfterOneSellersOverflowingSales) {
  dashboardsAfterOneSellersOverflowingSales("/api/v1/dashboard", "/api/v1/dashboard");
}

TEST_F(LegacyMoneyApi, HostileAmountsAreRefusedAndStoreNothing) { hostileAmountsAreRefusedAndStoreNothing(); }

TEST_F(LegacyMoneyApi, DashboardsAfterOneSellersOverflowingSales) {
  dashboardsAfterOneSellersOverflowingSales("/api/v1/dashboard/admin", "/api/v1/dashboard/seller");
}

}  // namespace
}  // namespace kestrova::testing
