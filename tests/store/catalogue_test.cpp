// Products, stock adjustments and catalogue searches against a real database.
#include <atomic>
#include <thread>

#include "fixture.h"
#include "support/seed.h"

namespace kestrova::postgres::testing {
namespace {

// Parses an RFC 3339 literal and unwraps the result without a check, so every literal passed here
// must be valid.
Timestamp at(const char* rfc3339) { return Timestamp::parseRFC3339(rfc3339).value(); }

// Each test opens the "catalogue" database and gets a default seller company at latitude 0,
// longitude 0, which the distance tests measure against.
class CatalogueStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("catalogue");
    seller = company("seller", 0, 0);
  }

  // Registers a company through the accounts store and returns it. A failed insert is only a
  // non-fatal expectation, so the test goes on with a tenant that was never stored. The
  // coordinates feed the distance search; the state is always "PE".
  domain::Tenant company(const std::string& cnpj, double lat, double lng, const std::string& city = "Recife") {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = cnpj;
    t.CorporateName = "Company " + cnpj;
    t.LicenseNumber = "L";
    t.Latitude = lat;
    t.Longitude = lng;
    t.City = city;
    t.State = "PE";
    auto st = accounts->CreateCompany(ctx, t);
    EXPECT_TRUE(st.ok()) << st.error().message;
    return t;
  }

  // Every catalogue text is set to a non-empty value, so a test can tell which reads leave EANCode
  // or Observations empty. Defaults are stock 10, expiry 2030-01-01 and price 1000 cents.
  domain::Product product(const Uuid& sellerId, const std::string& name, std::int64_t stock = 10,
                          const char* expires = "2030-01-01T00:00:00Z", std::int64_t price = 1000) {
    domain::Product p;
    p.ID = Uuid::v7();
    p.SellerID = sellerId;
    p.Name = name;
    p.Description = "about " + name;
    p.EANCode = "789";
    p.Manufacturer = "Lab";
    p.Category = "med";
    p.Subcategory = "sub";
    p.Observations = "obs";
    p.Batch = "B-" + name;
    p.ExpiresAt = at(expires);
    p.PriceCents = price;
    p.Stock = stock;
    // The product is returned after the call because CreateProduct fills in its CreatedAt and
    // UpdatedAt, which the tests read back.
    auto st = catalogue->CreateProduct(ctx, p);
    EXPECT_TRUE(st.ok()) << st.error().message;
    return p;
  }

  // Seeds an order line for the product directly, outside the catalogue store, so DeleteProduct
  // finds a related order.
  void insertOrderLine(const domain::Product& p, const domain::Tenant& buyer) {
    kestrova::testing::Seed(url).order({.buyer = buyer.ID.str(),
                                        .seller = p.SellerID.str(),
                                        .totalCents = 100,
                                        .lines = {{.product = p.ID.str(), .batch = "B", .expiresAt = "2030-01-01"}}});
  }

  domain::Tenant seller;
};

TEST_F(CatalogueStoreTest, CreateGetAndExpiryDate) {
  // 23:30 at -03:00 is 02:30 UTC on 2026-05-02, yet the stored date is 2026-05-01. The local
  // calendar date is kept and the time and offset are dropped.
  domain::Product p = product(seller.ID, "Dipirona", 5, "2026-05-01T23:30:00-03:00");
  EXPECT_FALSE(p.CreatedAt.isZero());
  EXPECT_EQ(p.CreatedAt, p.UpdatedAt);  // both from the column default
  EXPECT_EQ(scalar("SELECT expires_at::text FROM products"), "2026-05-01");

  auto got = catalogue->GetProduct(ctx, p.ID);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // The date column reads back as midnight UTC of that date.
  EXPECT_EQ(got->ExpiresAt.rfc3339(), "2026-05-01T00:00:00Z");
  EXPECT_EQ(got->Name, "Dipirona");
  EXPECT_EQ(got->Description, "about Dipirona");
  EXPECT_EQ(got->Stock, 5);
  // GetProduct reads no catalogue texts.
  EXPECT_EQ(got->EANCode, "");
  EXPECT_EQ(got->Observations, "");
  EXPECT_EQ(scalar("SELECT ean_code || '/' || manufacturer || '/' || observations FROM products"), "789/Lab/obs");

  auto missing = catalogue->GetProduct(ctx, Uuid::v7());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrorKind::NoRows));

  // A random seller id breaks the foreign key, and the PostgreSQL SQLSTATE appears in the error
  // message.
  domain::Product orphan = p;
  orphan.ID = Uuid::v7();
  orphan.SellerID = Uuid::v7();
  auto st = catalogue->CreateProduct(ctx, orphan);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("(SQLSTATE 23503)"), std::string::npos) << st.error().message;

  // A NULL description reads as empty text.
  exec("UPDATE products SET description = NULL");
  EXPECT_EQ(catalogue->GetProduct(ctx, p.ID)->Description, "");
}

TEST_F(CatalogueStoreTest, UpdateKeepsCatalogueTextsAndTakesTriggerTime) {
  domain::Product p = product(seller.ID, "Soro");
  // The trigger sets updated_at again, so this old value must not survive the update.
  exec("UPDATE products SET updated_at = '2001-01-01T00:00:00Z'");  // the trigger wins anyway
  p.Name = "Soro fisiologico";
  p.EANCode = "changed";
  p.ExpiresAt = at("2027-12-31T22:00:00-05:00");
  // Cleared so the check below proves that UpdateProduct writes the trigger's time back into p.
  p.UpdatedAt = Timestamp{};
  ASSERT_TRUE(catalogue->UpdateProduct(ctx, p).ok());
  EXPECT_GT(p.UpdatedAt.unixSeconds, at("2020-01-01T00:00:00Z").unixSeconds);
  // The EAN code stays "789" although it was changed above. 22:00 at -05:00 is already 2028 in
  // UTC, but the stored date is 2027-12-31.
  EXPECT_EQ(scalar("SELECT name || '/' || ean_code || '/' || expires_at FROM products"),
            "Soro fisiologico/789/2027-12-31");

  domain::Product ghost = p;
  ghost.ID = Uuid::v7();
  // An unknown id gives this message, not the NoRows kind that GetProduct reports.
  EXPECT_EQ(errorText(catalogue->UpdateProduct(ctx, ghost)), "product not found");
}

TEST_F(CatalogueStoreTest, ListProductsSearchTreatsPercentAsWildcard) {
  product(seller.ID, "Amoxicilina 250mg");
  product(seller.ID, "Ibuprofeno 400mg");
  product(seller.ID, "Dipirona 500mg", 0);  // listed despite zero stock
  domain::Tenant other = company("other", 1, 1);
  product(other.ID, "Outro 50");

  domain::ProductFilter f;
  // With % as a wildcard, "50%" matches "Amoxicilina 250mg", "Dipirona 500mg" and "Outro 50" but
  // not "Ibuprofeno 400mg", so the total is 3. Limited to the seller, the total is 2.
  f.Search = "50%";
  auto r = catalogue->ListProducts(ctx, f);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->total, 3);
  f.SellerID = seller.ID;
  r = catalogue->ListProducts(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 2);
  ASSERT_EQ(r->items->size(), 2u);
  EXPECT_EQ(r->items->at(0).Name, "Dipirona 500mg");  // newest first
  EXPECT_EQ(r->items->at(0).EANCode, "789");

  f.Search = "DIPIRONA";
  EXPECT_EQ(catalogue->ListProducts(ctx, f)->total, 1);
  f.Search = "nothing";
  r = catalogue->ListProducts(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 0);
  // With no match, ListProducts leaves items absent rather than an empty list.
  EXPECT_FALSE(r->items.has_value());
}

TEST_F(CatalogueStoreTest, ListRecordsSortsByWhitelistedColumn) {
  domain::Product a = product(seller.ID, "A gaze");
  domain::Product b = product(seller.ID, "B gaze");
  domain::Product c = product(seller.ID, "C other");
  // a gets the latest updated_at; creation order stays a, b, c.
  exec("UPDATE products SET stock = 3 WHERE id = '" + a.ID.str() + "'");

  struct Case {
    const char* sortBy;
    const char* sortOrder;
    std::vector<std::string> names;
  } cases[] = {
      {"created_at", "asc", {"A gaze", "B gaze", "C other"}},
      {"CREATED_AT", "ascending", {"C other", "B gaze", "A gaze"}},
      {"price", "", {"A gaze", "C other", "B gaze"}},
      {"updated_at", "ASC", {"B gaze", "C other", "A gaze"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.sortBy) + "/" + k.sortOrder);
    domain::RecordSearchFilter f;
    f.SortBy = k.sortBy;
    f.SortOrder = k.sortOrder;
    auto r = catalogue->ListRecords(ctx, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->total, 3);
    std::vector<std::string> names;
    for (const auto& p : *r->items) names.push_back(p.Name);
    EXPECT_EQ(names, k.names);
  }

  domain::RecordSearchFilter f;
  // The query matches case-insensitively: "GAZE" finds both gaze products, and the total of 2
  // ignores the limit of 1.
  f.Query = "GAZE";
  f.Limit = 1;
  auto r = catalogue->ListRecords(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 2);
  EXPECT_EQ(r->items->size(), 1u);

  f.Offset = 5;  // beyond the last page
  r = catalogue->ListRecords(ctx, f);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->items.has_value());
  // A page past the end holds an empty list and reports a total of 0, not the 2 matches.
  EXPECT_TRUE(r->items->empty());
  EXPECT_EQ(r->total, 0);

  domain::RecordSearchFilter later;
  // Nothing was created tomorrow. The page is an empty list, still present.
  later.CreatedAfter = Timestamp::nowUTC().addDays(1);
  r = catalogue->ListRecords(ctx, later);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->items.has_value());
  EXPECT_TRUE(r->items->empty());
  (void)b;
  (void)c;
}

TEST_F(CatalogueStoreTest, ListRecordsTotalCountsEveryMatchOfTheTimeWindowOnEachPage) {
  domain::Product old = product(seller.ID, "Old gaze");
  domain::Product a = product(seller.ID, "A gaze");
  domain::Product b = product(seller.ID, "B other");
  // Moves old out of the CreatedAfter window below, while a and b stay inside it.
  exec("UPDATE products SET created_at = '2020-01-01T00:00:00Z' WHERE id = '" + old.ID.str() + "'");
  // The update made old the latest updated; b comes next, then a.
  exec("UPDATE products SET stock = 4 WHERE id = '" + b.ID.str() + "'");
  exec("UPDATE products SET stock = 5 WHERE id = '" + old.ID.str() + "'");

  domain::RecordSearchFilter f;
  f.CreatedAfter = at("2021-01-01T00:00:00Z");
  f.Limit = 1;
  std::vector<std::string> names;
  // With the default updated_at descending order and one row per page, offset 0 gives b and offset
  // 1 gives a. Both pages report a total of 2: old is left out, and the page size does not cap the
  // count.
  for (std::int64_t offset : {0, 1}) {
    f.Offset = offset;
    auto r = catalogue->ListRecords(ctx, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->total, 2) << offset;
    ASSERT_EQ(r->items->size(), 1u) << offset;
    names.push_back(r->items->front().Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B other", "A gaze"}));

  // A window that only the old product falls in, with a text filter as well.
  f = {};
  f.Query = "gaze";
  f.CreatedBefore = at("2021-01-01T00:00:00Z");
  auto r = catalogue->ListRecords(ctx, f);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->total, 1);
  ASSERT_EQ(r->items->size(), 1u);
  EXPECT_EQ(r->items->front().Name, "Old gaze");
  (void)a;
}

TEST_F(CatalogueStoreTest, SearchFiltersDistanceAfterPaging) {
  domain::Tenant near = company("near", 0, 0, "Perto");
  // 0.0899 degrees of longitude on the equator is about 9.996 km. It is reported as 10 and still
  // kept by a limit of 10.
  domain::Tenant edge = company("edge", 0, 0.0899, "Borda");  // 10 km away
  domain::Tenant far = company("far", 0, 1, "Longe");         // 111 km away
  domain::Tenant buyer = company("buyer", 0, 0);
  // 14 near + 1 edge + 5 far make 20 matches. The zero-stock product and the buyer's own product
  // are left out of the total.
  for (int i = 0; i < 14; ++i) product(near.ID, "Soro " + std::to_string(i));
  product(edge.ID, "Soro edge");
  for (int i = 0; i < 5; ++i) product(far.ID, "Soro far " + std::to_string(i));
  product(near.ID, "Soro empty", 0);
  product(buyer.ID, "Soro own");

  domain::ProductSearchFilter f;
  f.Search = "soro";
  f.MaxDistanceKm = 10;
  f.ExcludeSellerID = buyer.ID;
  auto r = catalogue->SearchProducts(ctx, f);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The total of 20 still counts the five far products. Only the 15 items within 10 km come back,
  // because distance is filtered after the page is taken.
  EXPECT_EQ(r->total, 20);
  ASSERT_EQ(r->items->size(), 15u);
  for (const auto& hit : *r->items) {
    EXPECT_NE(hit.Product.Name, "Soro empty");
    EXPECT_NE(hit.Product.Name, "Soro own");
    EXPECT_NE(hit.TenantCity, "Longe");
    EXPECT_LE(hit.DistanceKm, 10);
    EXPECT_EQ(hit.Product.EANCode, "");  // not selected by the search
    EXPECT_EQ(hit.Product.Description, "about " + hit.Product.Name);
    if (hit.Product.Name == "Soro edge") {
      EXPECT_EQ(hit.DistanceKm, 10);
      EXPECT_EQ(hit.TenantCity, "Borda");
      EXPECT_EQ(hit.TenantState, "PE");
    }
  }

  // A page of 5 from the far seller's products keeps the full count but no hits.
  exec("UPDATE products SET expires_at = '2026-06-01' WHERE seller_id = '" + far.ID.str() + "'");
  f.Limit = 5;
  r = catalogue->SearchProducts(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 20);
  ASSERT_TRUE(r->items.has_value());
  EXPECT_TRUE(r->items->empty());

  f.MaxDistanceKm.reset();
  r = catalogue->SearchProducts(ctx, f);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->items->size(), 5u);
  // Without a distance limit, the same page returns the far products at 111 km, one degree of
  // longitude.
  EXPECT_EQ(r->items->at(0).DistanceKm, 111);
  EXPECT_EQ(r->items->at(0).Product.ExpiresAt.rfc3339(), "2026-06-01T00:00:00Z");

  domain::ProductSearchFilter none;
  none.Search = "absent";
  r = catalogue->SearchProducts(ctx, none);
  ASSERT_TRUE(r.ok());
  // Unlike ListProducts, an empty search still returns an empty list.
  ASSERT_TRUE(r->items.has_value());
  EXPECT_EQ(r->total, 0);
}

TEST_F(CatalogueStoreTest, SearchPriceAndExpiryBounds) {
  product(seller.ID, "cheap", 1, "2026-05-01T00:00:00Z", 100);
  product(seller.ID, "mid", 1, "2026-06-15T00:00:00Z", 500);
  product(seller.ID, "dear", 1, "2026-08-01T00:00:00Z", 900);
  struct Case {
    std::optional<std::int64_t> minPrice, maxPrice;
    std::optional<Timestamp> after, before;
    std::int64_t total;
  } cases[] = {
      {100, 500, {}, {}, 2},
      {101, {}, {}, {}, 2},
      {{}, {}, at("2026-06-15T23:00:00-03:00"), {}, 2},  // calendar date 2026-06-15 counts
      {{}, {}, {}, at("2026-06-14T23:00:00-03:00"), 1},
      {{}, 899, at("2026-05-02T00:00:00Z"), {}, 1},
  };
  for (const auto& c : cases) {
    domain::ProductSearchFilter f;
    f.MinPriceCents = c.minPrice;
    f.MaxPriceCents = c.maxPrice;
    f.ExpiresAfter = c.after;
    f.ExpiresBefore = c.before;
    auto r = catalogue->SearchProducts(ctx, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->total, c.total);
  }
}

TEST_F(CatalogueStoreTest, AdjustInventoryNeverBelowZero) {
  domain::Product p = product(seller.ID, "Gaze", 8, "2026-05-01T23:30:00-03:00", 250);
  // A delta that brings the stock to exactly zero is allowed. The adjustment keeps an empty
  // reason.
  auto item = catalogue->AdjustInventory(ctx, p.ID, -8, "");
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ(item->Quantity, 0);
  EXPECT_EQ(item->ProductID, p.ID);
  EXPECT_EQ(item->SellerID, seller.ID);
  EXPECT_EQ(item->Name, "Gaze");
  EXPECT_EQ(item->PriceCents, 250);
  EXPECT_EQ(item->ExpiresAt.rfc3339(), "2026-05-01T00:00:00Z");
  // The returned update time carries a UTC offset.
  EXPECT_EQ(item->UpdatedAt.offsetSeconds, 0);
  EXPECT_EQ(scalar("SELECT delta || '/' || reason FROM inventory_adjustments"), "-8/");
  // Character 15 of the UUID text is the version digit: 8 hex digits, a dash, 4 hex digits, a
  // dash, then the version.
  EXPECT_EQ(scalar("SELECT substr(id::text, 15, 1) FROM inventory_adjustments"), "7");  // version 7

  auto refused = catalogue->AdjustInventory(ctx, p.ID, -1, "too much");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "inventory cannot be negative");
  // A refusal adds no adjustment row and leaves the stock at 0.
  EXPECT_EQ(scalar("SELECT count(*) || '/' || (SELECT stock FROM products) FROM inventory_adjustments"), "1/0");

  // Adjusting an unknown product reports NoRows, not a message as DeleteProduct does.
  auto unknown = catalogue->AdjustInventory(ctx, Uuid::v7(), 1, "x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().is(ErrorKind::NoRows));
}

TEST_F(CatalogueStoreTest, ConcurrentAdjustmentsSerialise) {
  // Five rounds, each with a fresh product of stock 8, give the two threads several chances to
  // overlap. Two sales of 5 cannot both succeed, so exactly one brings the stock to 3 and the
  // other is refused.
  for (int round = 0; round < 5; ++round) {
    domain::Product p = product(seller.ID, "Item " + std::to_string(round), 8);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // Both threads share the fixture's ctx and catalogue.
      threads.emplace_back([&] {
        auto r = catalogue->AdjustInventory(ctx, p.ID, -5, "sale");
        if (r.ok()) {
          EXPECT_EQ(r->Quantity, 3);
          ++ok;
        } else if (r.error().message == "inventory cannot be negative") {
          ++refused;
        } else {
          ADD_FAILURE() << r.error().message;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(scalar("SELECT stock FROM products WHERE id = '" + p.ID.str() + "'"), "3");
    EXPECT_EQ(scalar("SELECT count(*) FROM inventory_adjustments WHERE product_id = '" + p.ID.str() + "'"), "1");
  }
}

TEST_F(CatalogueStoreTest, DeleteProductRules) {
  domain::Tenant buyer = company("buyer", 0, 0);
  domain::Product ordered = product(seller.ID, "Ordered");
  ASSERT_TRUE(catalogue->AdjustInventory(ctx, ordered.ID, 1, "in").ok());
  insertOrderLine(ordered, buyer);
  // Deleting is refused while an order line refers to the product, and its adjustment row stays.
  EXPECT_EQ(errorText(catalogue->DeleteProduct(ctx, ordered.ID)), "product has related orders");
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_adjustments"), "1");

  domain::Product plain = product(seller.ID, "Plain");
  // There are two adjustment rows at this point, one for each product.
  ASSERT_TRUE(catalogue->AdjustInventory(ctx, plain.ID, 2, "in").ok());
  exec("INSERT INTO cart_items (id, buyer_id, product_id, quantity, unit_cents, created_at, updated_at) VALUES ('" +
       Uuid::v7().str() + "', '" + buyer.ID.str() + "', '" + plain.ID.str() + "', 1, 100, now(), now())");
  ASSERT_TRUE(catalogue->DeleteProduct(ctx, plain.ID).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM products WHERE id = '" + plain.ID.str() + "'"), "0");
  // Deleting removes the product's cart items and its own adjustment, leaving only the ordered
  // product's one.
  EXPECT_EQ(scalar("SELECT count(*) FROM cart_items"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_adjustments"), "1");

  EXPECT_EQ(errorText(catalogue->DeleteProduct(ctx, Uuid::v7())), "product not found");
}

TEST_F(CatalogueStoreTest, ListInventoryByExpiryAndSeller) {
  domain::Tenant other = company("other", 0, 0);
  product(seller.ID, "late", 0, "2027-01-01T00:00:00Z");
  product(seller.ID, "soon", 4, "2026-03-31T00:00:00Z");
  product(other.ID, "theirs", 4, "2026-01-01T00:00:00Z");

  domain::InventoryFilter f;
  f.SellerID = seller.ID;
  // Sorted by expiry, earliest first. Only this seller's products are listed, including the one
  // with zero stock.
  auto r = catalogue->ListInventory(ctx, f);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->total, 2);
  ASSERT_EQ(r->items->size(), 2u);
  EXPECT_EQ(r->items->at(0).Name, "soon");
  EXPECT_EQ(r->items->at(0).Quantity, 4);
  EXPECT_EQ(r->items->at(1).Quantity, 0);  // zero stock is listed
  EXPECT_EQ(r->items->at(0).ExpiresAt.rfc3339(), "2026-03-31T00:00:00Z");
  EXPECT_FALSE(r->items->at(0).ProductID.isNil());

  // 22:00 at -03:00 is 1 April in UTC, but the local date 31 March is used. The bound is
  // inclusive, so only "soon" remains.
  f.ExpiringBefore = at("2026-03-31T22:00:00-03:00");  // same calendar date
  r = catalogue->ListInventory(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 1);

  f.ExpiringBefore = at("2025-01-01T00:00:00Z");
  r = catalogue->ListInventory(ctx, f);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total, 0);
  // An empty inventory page leaves items absent, as ListProducts does.
  EXPECT_FALSE(r->items.has_value());
}

}  // namespace
}  // namespace kestrova::postgres::testing
