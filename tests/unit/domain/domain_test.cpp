/*
 * Tests the JSON shape of domain types under FieldSet::Current, along with three pure helpers: the
 * admin role check, HaversineDistance and the paging arithmetic. The JSON tests encode through enc
 * and compare whole outputs or search for fragments. This pins key names and order, when a field
 * is written as null or left out, and that the password hash never appears. The distance tests
 * check whole-kilometre results in both directions, and check which extreme or nearly antipodal
 * inputs still give a finite result. The paging tests trace how page and size are defaulted and
 * how offsets saturate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/domain.h"
#include "platform/json.h"

namespace kestrova::domain {
namespace {

// Returns "<error>" on failure, so the comparison that follows also fails visibly next to the
// reported message.
std::string enc(const auto& v) {
  auto r = json::encode(v, FieldSet::Current);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : std::string("<error>");
}

// These are the encodings of a default-constructed Uuid and Timestamp, which appear wherever a
// test leaves those fields unset.
constexpr const char* kZeroId = "\"00000000-0000-0000-0000-000000000000\"";
constexpr const char* kZeroTime = "\"0001-01-01T00:00:00Z\"";

TEST(DomainJson, UserNeverCarriesThePasswordHash) {
  User u;
  u.Role = "Admin";
  u.PasswordHash = "$2a$10$secret";
  // PasswordHash is set, yet neither its key nor its value shows up in the output.
  const std::string out = enc(u);
  EXPECT_EQ(out, std::string("{\"id\":") + kZeroId + ",\"company_id\":" + kZeroId +
                     R"(,"role":"Admin","name":"","username":"","email":"","email_verified":false,"created_at":)" +
                     kZeroTime + ",\"updated_at\":" + kZeroTime + "}");
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(out.find("password"), std::string::npos);

  // Nor can a request set it.
  User in;
  // Without allowUnknownKeys, the hash's key also counts as unknown on input, so a request body
  // cannot fill it.
  auto st = json::decode(R"({"password_hash":"x"})", in, FieldSet::Current);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, R"(json: unknown field "password_hash")");
}

TEST(DomainJson, OrderAddressWithoutComplementAndItemsNullOrEmpty) {
  Order o;
  o.Status = std::string(kStatusPending);
  o.TotalCents = 1500;
  o.PaymentMethod = std::string(kPaymentPix);
  o.Shipping.City = "Recife";
  // Items left unset encode as null, and an empty Complement is left out of shipping entirely.
  const std::string noItems = enc(o);
  EXPECT_NE(noItems.find(R"("status":"Pendente","total_cents":1500,"payment_method":"pix","items":null,)"
                         R"("shipping":{"recipient_name":"","street":"","number":"","district":"","city":"Recife",)"
                         R"("state":"","zip_code":"","country":""},"created_at")"),
            std::string::npos)
      << noItems;
  EXPECT_EQ(noItems.find("complement"), std::string::npos);

  o.Items = std::vector<OrderItem>{};
  // An empty but present vector encodes as [] rather than null.
  EXPECT_NE(enc(o).find(R"("items":[],)"), std::string::npos);
  o.Shipping.Complement = "apto 2";
  // Once set, complement is written between number and district.
  EXPECT_NE(enc(o).find(R"("number":"","complement":"apto 2","district")"), std::string::npos);
}

TEST(DomainJson, ShippingOptionDistanceZeroIsLeftOut) {
  // Aggregate order is type, value_cents, estimated_minutes, description, DistanceKm; a distance
  // of 0 is omitted from the output.
  ShippingOption opt{"pickup", 0, 30, "Retirada", 0};
  EXPECT_EQ(enc(opt), R"({"type":"pickup","value_cents":0,"estimated_minutes":30,"description":"Retirada"})");
  opt.DistanceKm = 12;
  EXPECT_EQ(enc(std::vector<ShippingOption>{opt}),
            R"([{"type":"pickup","value_cents":0,"estimated_minutes":30,"description":"Retirada","distance_km":12}])");
}

TEST(DomainJson, ThresholdIsNullInSettingsButLeftOutInMethods) {
  ShippingSettings s;
  // An unset threshold in ShippingSettings is written as null, and a set 0 as 0, so absence and
  // zero stay distinct.
  EXPECT_NE(enc(s).find(R"("min_fee_cents":0,"free_shipping_threshold_cents":null,"pickup_active":false)"),
            std::string::npos);
  s.FreeShippingThresholdCents = 0;
  EXPECT_NE(enc(s).find(R"("free_shipping_threshold_cents":0,)"), std::string::npos);

  ShippingMethod m;
  // ShippingMethod leaves an unset threshold out rather than writing null.
  EXPECT_EQ(enc(m).find("free_shipping_threshold_cents"), std::string::npos);
  m.FreeShippingThresholdCents = 10000;
  EXPECT_NE(enc(m).find(R"("price_per_km_cents":0,"free_shipping_threshold_cents":10000,"pickup_address")"),
            std::string::npos);
}

TEST(DomainJson, ProductWithDistanceIsFlat) {
  ProductWithDistance p;
  p.Product.Name = "Dipirona";
  p.Product.PriceCents = 990;
  p.DistanceKm = 361;
  const std::string out = enc(p);
  // The Product's fields are written inline from the start of the object, with no nested product
  // key, and distance_km comes after updated_at.
  EXPECT_EQ(out.rfind("{\"id\":", 0), 0u) << out;
  EXPECT_NE(out.find(R"("observations":"","created_at":)"), std::string::npos);
  const std::string tail = std::string(",\"updated_at\":") + kZeroTime + R"(,"distance_km":361})";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(out.find("product"), std::string::npos);

  p.TenantCity = "Recife";
  p.TenantState = "PE";
  // Tenant city and state are left out while empty and follow distance_km once set.
  EXPECT_NE(enc(p).find(R"("distance_km":361,"tenant_city":"Recife","tenant_state":"PE"})"), std::string::npos);

  ProductSearchPage page;
  page.Items = std::vector<ProductWithDistance>{};
  page.Page = 1;
  page.PageSize = 20;
  // ProductSearchPage lists its entries under products.
  EXPECT_EQ(enc(page), R"({"products":[],"total":0,"page":1,"page_size":20})");
}

TEST(DomainJson, DateReadBackIsMidnightUtc) {
  auto day = Timestamp::fromDateText("2026-03-31");
  ASSERT_TRUE(day.ok()) << day.error().message;
  Product p;
  p.ExpiresAt = *day;
  // A date-only text reads back as midnight UTC when written out.
  EXPECT_NE(enc(p).find(R"("expires_at":"2026-03-31T00:00:00Z",)"), std::string::npos);
}

TEST(DomainJson, CommissionWholeAndFraction) {
  PaymentPreference pref;
  pref.CommissionPct = 2.5;
  // A whole commission is written without a decimal point, as 3 rather than 3.0.
  EXPECT_NE(enc(pref).find(R"("commission_pct":2.5,)"), std::string::npos);
  pref.CommissionPct = 3;
  EXPECT_NE(enc(pref).find(R"("commission_pct":3,)"), std::string::npos);
}

TEST(DomainJson, PagesUseTheirListKeys) {
  // Each page type writes its list under its own key, as null when the list is unset.
  EXPECT_EQ(enc(CompanyPage{}), R"({"tenants":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(UserPage{}), R"({"users":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(ProductPage{}), R"({"products":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(InventoryPage{}), R"({"items":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(OrderPage{}), R"({"orders":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(ShipmentPage{}), R"({"shipments":null,"total":0,"page":0,"page_size":0})");
  EXPECT_EQ(enc(ReviewPage{}), R"({"reviews":null,"total":0,"page":0,"page_size":0})");
  PaginationResponse pr;
  pr.Items = std::vector<Product>{};
  pr.CurrentPage = 1;
  // PaginationResponse uses different counter names from the other page types: total_count,
  // current_page and total_pages.
  EXPECT_EQ(enc(pr), R"({"items":[],"total_count":0,"current_page":1,"total_pages":0})");
  SellerDashboard d;
  EXPECT_NE(enc(d).find(R"("top_products":null,"low_stock_alerts":null})"), std::string::npos);
  CartSummary c;
  EXPECT_EQ(enc(c), R"({"items":null,"subtotal_cents":0,"discount_cents":0,"total_cents":0})");
}

TEST(Roles, AdminInAnyLetterCaseOnly) {
  // The comparison ignores letter case but nothing else, so a trailing space or a longer word
  // fails.
  for (const char* role : {"Admin", "admin", "ADMIN", "aDmIn"}) EXPECT_TRUE(isAdminRole(role)) << role;
  for (const char* role : {"", "Admin ", "Administrator", "Seller"}) EXPECT_FALSE(isAdminRole(role)) << role;
}

TEST(Distance, Table) {
  struct Case {
    double lat1, lng1, lat2, lng2, km;
  };
  const Case cases[] = {
      {-23.5505, -46.6333, -23.5505, -46.6333, 0},
      {0, 0, 0, 1, 111},
      {-23.5505, -46.6333, -22.9068, -43.1729, 361},
      {0, 0, 0, 0.0225, 3},
      {0, 0, 0, 0.0044, 0},  // just under half a kilometre
      {0, 0, 0, 0.0045, 1},  // just over
      {0, 0, 0, 180, 20015},
      {90, 0, -90, 0, 20015},
  };
  for (const auto& c : cases) {
    // Each pair is measured in both directions. Results are whole kilometres: 0.0044 degrees of
    // longitude at the equator comes out as 0 and 0.0045 as 1.
    EXPECT_EQ(HaversineDistance(c.lat1, c.lng1, c.lat2, c.lng2), c.km) << c.lat1 << "," << c.lng1 << " " << c.lat2
                                                                       << "," << c.lng2;
    EXPECT_EQ(HaversineDistance(c.lat2, c.lng2, c.lat1, c.lng1), c.km);
  }
}

TEST(Distance, NearlyAntipodalPointsStayFinite) {
  // For this pair the unclamped intermediate value exceeds 1 by rounding.
  const double lat = -83.819999999999936;
  // Despite the rounding inside, this exactly opposite pair must still come out at the full 20015.
  EXPECT_EQ(HaversineDistance(lat, -179, -lat, 1), 20015);
  for (double eps : {0.0, 1e-12, 1e-9, 1e-6}) {
    for (double lat : {0.0, 12.34, -45.6, 89.9}) {
      // Pairs that are opposite, or within eps of it, must stay finite and within 1 km of 20015.
      const double d = HaversineDistance(lat, 10, -lat + eps, -170 + eps);
      EXPECT_TRUE(std::isfinite(d)) << lat << " " << eps;
      EXPECT_NEAR(d, 20015, 1);
    }
  }
}

// Positions so far out that converting them, or their difference, to radians
// overflows have no distance; large ones short of that still have one.
TEST(Distance, CoordinatesBeyondTheRadianRangeHaveNone) {
  struct Case {
    double lat1, lng1, lat2, lng2;
    bool computable;
  } cases[] = {
      {1e308, 0, -1e308, 0, false},
      {0, 0, 1e308, 0, false},
      {0, 0, 0, -1e308, false},
      {5e307, 0, -5e307, 0, false},  // each converts, their difference does not
      {0, 5e307, 0, -5e307, false},
      {5e307, 0, 0, 0, true},
      {1e300, 1, -1e300, 2, true},
  };
  for (const auto& c : cases) {
    const double there = HaversineDistance(c.lat1, c.lng1, c.lat2, c.lng2);
    const double back = HaversineDistance(c.lat2, c.lng2, c.lat1, c.lng1);
    // Both directions must agree on whether a finite distance exists.
    EXPECT_EQ(std::isfinite(there), c.computable) << c.lat1 << "," << c.lng1 << " " << c.lat2 << "," << c.lng2;
    EXPECT_EQ(std::isfinite(back), c.computable) << c.lat1 << "," << c.lng1 << " " << c.lat2 << "," << c.lng2;
  }
}

TEST(Paging, Windows) {
  struct Case {
    std::int64_t page, size;
    PageWindow want;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A non-positive page becomes 1 and a non-positive size becomes 20. The offset is (page-1)*size,
  // so page 3 of 20 starts at 40 and page 3e9 of 2 at 5,999,999,998. Limit equals pageSize, and
  // sizes up to 3e9 are not capped.
  const Case cases[] = {
      {0, -5, {1, 20, 20, 0}},
      {-3, 0, {1, 20, 20, 0}},
      {1, 20, {1, 20, 20, 0}},
      {3, 20, {3, 20, 20, 40}},
      {2, 1000, {2, 1000, 1000, 1000}},
      // Beyond 32 bits: page numbers and sizes stand as given.
      {3'000'000'000, 2, {3'000'000'000, 2, 2, 5'999'999'998}},
      {1, 3'000'000'000, {1, 3'000'000'000, 3'000'000'000, 0}},
      // An offset past the int64 range saturates instead of wrapping.
      {kMax, kMax, {kMax, kMax, kMax, kMax}},
      {4'611'686'018'427'387'905, 2, {4'611'686'018'427'387'905, 2, 2, kMax}},
      {4'611'686'018'427'387'904, 2, {4'611'686'018'427'387'904, 2, 2, kMax - 1}},
  };
  // With 2^62+1 pages of 2, the offset would be 2^63, one past the int64 maximum, so it saturates
  // at kMax. One page earlier, 2^62 gives 2^63-2, which fits as kMax-1.
  for (const auto& c : cases) {
    const auto w = pageWindow(c.page, c.size);
    EXPECT_EQ(w.page, c.want.page) << c.page << "/" << c.size;
    EXPECT_EQ(w.pageSize, c.want.pageSize) << c.page << "/" << c.size;
    EXPECT_EQ(w.limit, c.want.limit) << c.page << "/" << c.size;
    EXPECT_EQ(w.offset, c.want.offset) << c.page << "/" << c.size;
  }
}

TEST(Paging, TotalPages) {
  struct Case {
    std::int64_t total;
    std::int64_t size;
    std::int64_t pages;
  };
  const Case cases[] = {{0, 20, 0},  {1, 20, 1}, {20, 20, 1}, {21, 20, 2},
                        {45, 20, 3}, {45, 0, 3}, {7, 1, 7},   {5, 3'000'000'000, 1}};
  // Pages round up, so 21 items at 20 per page need 2 and 45 need 3. A size of 0 also gives 3 for
  // 45, matching the size-20 default that pageWindow uses.
  for (const auto& c : cases) EXPECT_EQ(totalPages(c.total, c.size), c.pages) << c.total << "/" << c.size;
}

}  // namespace
}  // namespace kestrova::domain
