// End-to-end checks of the catalogue and inventory endpoints against the real
// api program and PostgreSQL: the buyer fee, the search's parameters, list
// forms, record search, product changes, stock adjustments and who may do what.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/uuid.h"
#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

// Calendar date in UTC, `days` from today; a negative count gives a date already past.
std::string dateInDays(int days) { return Timestamp::nowUTC().addDays(days).dateText(); }

class CatalogueApi : public ApiFixture {
 public:
  // The 0.12 rate is the figure the fee assertions below are computed from; CatalogueNoFeeApi
  // starts its own api with 0 instead.
  static void SetUpTestSuite() { startApi({{"BUYER_FEE_RATE", "0.12"}}); }

 protected:
  // A company at the given position; returns its id.
  std::string company(double lat = -23.55, double lng = -46.63, const std::string& city = "Sao Paulo") {
    // The name takes the first eight characters of the new id, so companies seeded by different
    // tests get different names.
    const std::string id = newId();
    return seed().company({.id = id,
                           .name = "Farmacia " + id.substr(0, 8),
                           .latitude = lat,
                           .longitude = lng,
                           .city = city,
                           .state = "SP"});
  }

  // A product of `seller`; returns its id.
  std::string product(const std::string& seller, const std::string& name, long long priceCents = 1000,
                      long long stock = 10, const std::string& expires = "") {
    // Expiry defaults to 200 days ahead, so the product counts as unexpired unless a test passes a
    // date.
    return seed().product({.seller = seller,
                           .name = name,
                           .description = "desc",
                           .expiresAt = expires.empty() ? dateInDays(200) : expires,
                           .priceCents = priceCents,
                           .stock = stock});
  }

  std::string stockOf(const std::string& productId) {
    // The stock column as stored text, or "" when no row has that id.
    return PgCluster::scalar(databaseUrl(), "SELECT stock FROM products WHERE id = '" + productId + "'").value_or("");
  }

  // The search with `query` appended to a fixed buyer position.
  HttpResponse search(const std::string& query, Headers headers = {}) {
    // This position equals the default company position, so products of default companies are
    // found at distance 0.
    return http.get("/api/v1/products/search?lat=-23.55&lng=-46.63&" + query, std::move(headers));
  }
};

// Prefix plus the last twelve characters of a v7 UUID. Tests search by such tags so that each
// search matches only its own products.
std::string unique(const std::string& prefix) { return prefix + Uuid::v7().str().substr(24); }

// ---- search ----------------------------------------------------------------

TEST_F(CatalogueApi, SearchAddsTheBuyerFeeTruncatedWhileTheDetailShowsTheStoredPrice) {
  const std::string seller = company();
  const std::string tag = unique("fee");
  // Expiries of 10 and 20 days fix the search order, since hits come sorted by expiry.
  const std::string cheap = product(seller, tag + "-a", 999, 5, dateInDays(10));
  const std::string round = product(seller, tag + "-b", 1000, 5, dateInDays(20));

  HttpResponse r = search("search=" + tag);
  ASSERT_EQ(r.status, 200) << r.body;
  bj::value v = parse(r);
  const auto& hits = v.at("products").as_array();
  ASSERT_EQ(hits.size(), 2u) << r.body;
  // Ordered by expiry: the 999 product first.
  EXPECT_EQ(hits[0].at("id").as_string(), cheap);
  EXPECT_EQ(hits[0].at("price_cents").as_int64(), 1118);  // 999 * 1.12 = 1118.88
  // 1000 × 1.12 = 1120 exactly. For 999 the product is 1118.88, which the truncation turns into
  // 1118 rather than rounding up to 1119.
  EXPECT_EQ(hits[1].at("price_cents").as_int64(), 1120);
  EXPECT_EQ(hits[0].at("distance_km").to_number<double>(), 0);
  EXPECT_EQ(hits[0].at("tenant_city").as_string(), "Sao Paulo");
  EXPECT_EQ(v.at("total").as_int64(), 2);

  // The detail route answers the stored price, with no fee added.
  for (const auto& [id, stored] : {std::pair{cheap, 999}, std::pair{round, 1000}}) {
    HttpResponse d = http.get("/api/v1/products/" + id);
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(parse(d).at("price_cents").as_int64(), stored);
  }
  // The plain list shows stored prices too.
  HttpResponse list = http.get("/api/v1/products?search=" + tag);
  ASSERT_EQ(list.status, 200);
  const bj::value listed = parse(list);
  for (const auto& p : listed.at("products").as_array()) {
    // The plain list also shows stored prices, so the fee appears only on the search.
    EXPECT_TRUE(p.at("price_cents").as_int64() == 999 || p.at("price_cents").as_int64() == 1000);
  }
}

TEST_F(CatalogueApi, SearchFeeOnAHugePriceStaysWithinTheIntegerRange) {
  const std::string seller = company();
  const std::string tag = unique("huge");
  // 9e18 fits in int64, but 9e18 × 1.12 ≈ 1.008e19 exceeds the int64 maximum of
  // 9223372036854775807.
  product(seller, tag, 9000000000000000000LL);
  HttpResponse r = search("search=" + tag);
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer carries the int64 maximum. The test matches the raw body text, including the comma
  // after the value.
  EXPECT_NE(r.body.find("\"price_cents\":9223372036854775807,"), std::string::npos) << r.body;
}

TEST_F(CatalogueApi, SearchRefusesMissingOrUnusableCoordinates) {
  // A missing or empty coordinate gives the "required" message; one that is present but unusable
  // names the coordinate. lat is checked first, as the abc/abc row shows. "1%20" decodes to "1 "
  // with a trailing space and is refused; 1e400 is beyond the double range; 1e308 parses but
  // cannot be used.
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"lat=-23.55", "lat and lng query params are required"},
      {"lng=-46.63", "lat and lng query params are required"},
      {"lat=&lng=1", "lat and lng query params are required"},
      {"lat=-23.55&lng=abc", "invalid lng value"},
      {"lat=abc&lng=abc", "invalid lat value"},
      {"lat=1%20&lng=1", "invalid lat value"},
      {"lat=1_0&lng=1", "invalid lat value"},
      {"lat=1e400&lng=1", "invalid lat value"},  // beyond the double range
      // Not finite: refused rather than searched.
      {"lat=NaN&lng=1", "invalid lat value"},
      {"lat=nan&lng=1", "invalid lat value"},
      {"lat=inf&lng=1", "invalid lat value"},
      {"lat=-Infinity&lng=1", "invalid lat value"},
      {"lat=1&lng=nan", "invalid lng value"},
      {"lat=1&lng=%2BInf", "invalid lng value"},
      // So large that the distance computation overflows.
      {"lat=1e308&lng=1", "invalid lat value"},
  };
  for (const auto& c : cases) {
    // Calls http.get directly, because search() would add valid coordinates of its own.
    HttpResponse r = http.get(std::string("/api/v1/products/search?") + c.query);
    EXPECT_EQ(r.status, 400) << c.query << " " << r.body;
    EXPECT_EQ(errorOf(r), c.message) << c.query;
  }
}

// A seller stored at a position whose distance cannot be computed does not
// spoil the answer: its products are left out, the others are listed.
TEST_F(CatalogueApi, SearchLeavesOutSellersWithoutAComputableDistance) {
  const std::string tag = unique("far");
  const std::string near = product(company(), tag + "-near");
  // A seller at lat 1e308 has no computable distance from either buyer position, so its product is
  // never listed.
  product(company(1e308, 0), tag + "-nowhere");
  // The product at -5e307 is listed from the usual buyer position but left out when the buyer
  // stands at 5e307.
  const std::string opposite = product(company(-5e307, 0), tag + "-opposite");
  const struct {
    const char* position;
    std::set<std::string> listed;
  } cases[] = {
      {"lat=-23.55&lng=-46.63", {near, opposite}},
      {"lat=5e307&lng=0", {near}},  // the difference to -5e307 overflows
  };
  for (const auto& c : cases) {
    HttpResponse r = http.get("/api/v1/products/search?search=" + tag + "&" + c.position);
    ASSERT_EQ(r.status, 200) << c.position << " " << r.body;
    const bj::value v = parse(r);
    std::set<std::string> listed;
    for (const auto& hit : v.at("products").as_array()) listed.insert(std::string(hit.at("id").as_string()));
    EXPECT_EQ(listed, c.listed) << c.position << " " << r.body;
    // "total" is 3 in both cases: the count includes products that were left out of the list.
    EXPECT_EQ(v.at("total").as_int64(), 3) << c.position << ": the count stays as counted";
  }
}

TEST_F(CatalogueApi, SearchAcceptsDecimalCoordinateForms) {
  // Accepted forms: a leading plus (%2B), a bare leading or trailing dot, an exponent, an
  // underflow to zero (1e-400) and negative zero.
  for (const char* q : {"lat=%2B1.5&lng=-.5", "lat=5.&lng=1e1", "lat=1e-400&lng=0", "lat=-0&lng=180"}) {
    // The unique tag matches nothing; the case checks only that the coordinates pass.
    HttpResponse r = http.get(std::string("/api/v1/products/search?search=") + unique("none") + "&" + q);
    EXPECT_EQ(r.status, 200) << q << " " << r.body;
  }
}

TEST_F(CatalogueApi, SearchIgnoresMalformedOptionalFiltersButAppliesWellFormedOnes) {
  const std::string near = company(-23.55, -46.63);
  // About 361 km from the buyer position, which is what the max_distance cases at 10 and 361
  // separate.
  const std::string far = company(-22.9068, -43.1729, "Rio");  // 361 km away
  const std::string tag = unique("flt");
  product(near, tag + "-cheap", 500, 3, dateInDays(-5));  // already expired
  product(near, tag + "-mid", 1500, 3, dateInDays(10));
  product(far, tag + "-dear", 5000, 3, dateInDays(100));
  product(near, tag + "-empty", 100, 0, dateInDays(1));  // never found: no stock

  // Returns the reported total and the number of products actually listed on the page.
  auto count = [&](const std::string& extra) {
    HttpResponse r = search("search=" + tag + extra);
    EXPECT_EQ(r.status, 200) << extra << " " << r.body;
    bj::value v = parse(r);
    return std::pair<std::int64_t, std::size_t>{v.at("total").as_int64(), v.at("products").as_array().size()};
  };
  using Want = std::pair<std::int64_t, std::size_t>;

  // cheap, mid and dear are found, the expired one included; "empty" is not, because it has no
  // stock.
  ASSERT_EQ(count(""), (Want{3, 3}));
  // Ignored as if absent: non-integer, space-led or beyond-int64 prices, an empty min_price,
  // non-numeric or non-finite distances, and expiry windows that are not positive integers.
  for (const char* ignored :
       {"&min_price=abc", "&max_price=1.5", "&min_price=%2010", "&max_price=99999999999999999999",
        "&max_distance=abc", "&max_distance=nan", "&max_distance=inf", "&expires_before=0", "&expires_before=-3",
        "&expires_before=x", "&expires_before=2.5", "&min_price="}) {
    EXPECT_EQ(count(ignored), (Want{3, 3})) << ignored;
  }
  EXPECT_EQ(count("&min_price=1000"), (Want{2, 2}));
  // The price filters compare stored prices. With the fee, mid would show 1680 and fall outside
  // max 1500, yet it is kept: %2B1500 decodes to +1500, and cheap (500) and mid (1500) give 2.
  EXPECT_EQ(count("&max_price=%2B1500"), (Want{2, 2}));
  // Only mid lies within 501..1500.
  EXPECT_EQ(count("&min_price=501&max_price=1500"), (Want{1, 1}));
  // At most 30 days ahead, the expired one included.
  EXPECT_EQ(count("&expires_before=30"), (Want{2, 2}));
  // The distance filter drops hits after paging; the total still counts them.
  EXPECT_EQ(count("&max_distance=10"), (Want{3, 2}));
  // At 361 the Rio seller's product is kept, so the page holds all three.
  EXPECT_EQ(count("&max_distance=361"), (Want{3, 3}));
}

TEST_F(CatalogueApi, LoggedInBuyerDoesNotSeeItsOwnCompanysProducts) {
  const std::string own = company();
  const std::string other = company();
  const std::string tag = unique("own");
  product(own, tag, 1000, 4);

  auto total = [&](Headers h) {
    HttpResponse r = search("search=" + tag, std::move(h));
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r).at("total").as_int64();
  };
  EXPECT_EQ(total({}), 1);
  // A token whose company is the seller hides that seller's own products; a token with no company
  // sees everything.
  EXPECT_EQ(total(auth("Customer", own)), 0);
  EXPECT_EQ(total(auth("Customer", other)), 1);
  EXPECT_EQ(total(auth("Customer", std::nullopt)), 1);
  // An invalid token is anonymous on the search.
  EXPECT_EQ(total({{"Authorization", "Bearer not-a-token"}}), 1);
}

// ---- list forms ------------------------------------------------------------

TEST_F(CatalogueApi, EmptyResultsKeepTheirDocumentedForms) {
  const std::string none = unique("nothing");
  HttpResponse s = search("search=" + none);
  ASSERT_EQ(s.status, 200);
  // The empty-result forms differ by route: the search answers an empty array, while the list and
  // the inventory answer null.
  EXPECT_NE(s.body.find("\"products\":[]"), std::string::npos) << s.body;

  HttpResponse l = http.get("/api/v1/products?search=" + none);
  ASSERT_EQ(l.status, 200);
  EXPECT_NE(l.body.find("\"products\":null"), std::string::npos) << l.body;

  HttpResponse i = http.get("/api/v1/inventory", auth("Seller", company()));
  ASSERT_EQ(i.status, 200) << i.body;
  EXPECT_NE(i.body.find("\"items\":null"), std::string::npos) << i.body;

  HttpResponse rec = http.get("/api/v1/marketplace/records?query=" + none);
  ASSERT_EQ(rec.status, 200);
  // Records answer an empty array with zero totals, and current_page defaults to 1.
  EXPECT_EQ(rec.body, "{\"items\":[],\"total_count\":0,\"current_page\":1,\"total_pages\":0}\n");
}

TEST_F(CatalogueApi, RecordsPageBeyondTheLastIsEmptyWithTotalZero) {
  const std::string seller = company();
  const std::string tag = unique("rec");
  for (int i = 0; i < 3; ++i) product(seller, tag + "-" + std::to_string(i));

  HttpResponse first = http.get("/api/v1/marketplace/records?page_size=2&query=" + tag);
  ASSERT_EQ(first.status, 200);
  bj::value v = parse(first);
  EXPECT_EQ(v.at("total_count").as_int64(), 3);
  // Three matches at page_size 2 give 2 pages, with 2 items on the first.
  EXPECT_EQ(v.at("total_pages").as_int64(), 2);
  EXPECT_EQ(v.at("items").as_array().size(), 2u);

  HttpResponse beyond = http.get("/api/v1/marketplace/records?page=5&page_size=2&query=%20" + tag + "%20");
  ASSERT_EQ(beyond.status, 200);
  // Past the last page, total_count and total_pages read 0, not the count of matches; current_page
  // echoes the request.
  EXPECT_EQ(beyond.body, "{\"items\":[],\"total_count\":0,\"current_page\":5,\"total_pages\":0}\n");
}

TEST_F(CatalogueApi, PageNumbersAndSizesBeyondThirtyTwoBitsStandAsGiven) {
  const std::string seller = company();
  const std::string tag = unique("big");
  for (int i = 0; i < 3; ++i) product(seller, tag + "-" + std::to_string(i));

  // A page size beyond 32 bits is used as given: all 3 items fit on a single page.
  HttpResponse wide = http.get("/api/v1/marketplace/records?page_size=3000000000&query=" + tag);
  ASSERT_EQ(wide.status, 200);
  bj::value v = parse(wide);
  EXPECT_EQ(v.at("items").as_array().size(), 3u);
  EXPECT_EQ(v.at("total_pages").as_int64(), 1);

  HttpResponse far = http.get("/api/v1/marketplace/records?page=3000000000&page_size=2&query=" + tag);
  ASSERT_EQ(far.status, 200);
  EXPECT_EQ(far.body, "{\"items\":[],\"total_count\":0,\"current_page\":3000000000,\"total_pages\":0}\n");

  // The largest page of the largest size: the offset saturates, the page is empty.
  HttpResponse last =
      http.get("/api/v1/products?page=9223372036854775807&page_size=9223372036854775807&search=" + tag);
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(last.body, "{\"products\":null,\"total\":3,\"page\":9223372036854775807,"
                       "\"page_size\":9223372036854775807}\n");

  // One past the int64 range is not a number: the defaults apply.
  HttpResponse over = http.get("/api/v1/products?page=9223372036854775808&page_size=-1&search=" + tag);
  ASSERT_EQ(over.status, 200);
  v = parse(over);
  EXPECT_EQ(v.at("page").as_int64(), 1);
  EXPECT_EQ(v.at("page_size").as_int64(), 20);
}

TEST_F(CatalogueApi, RecordsSortAscendingWhenAskedWithSpacesAndCapitals) {
  const std::string seller = company();
  const std::string tag = unique("srt");
  const std::string a = product(seller, tag + "-a");
  const std::string b = product(seller, tag + "-b");
  // Touching a stamps it with the newest updated_at (the update trigger).
  sql("UPDATE products SET stock = stock WHERE id = '" + a + "'");

  auto firstId = [&](const std::string& q) {
    HttpResponse r = http.get("/api/v1/marketplace/records?query=" + tag + q);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(parse(r).at("items").as_array().at(0).at("id").as_string());
  };
  // With no sort parameters, the most recently updated record, a, comes first.
  EXPECT_EQ(firstId(""), a);
  // sort_order is trimmed and compared without case. A blank sort_by still leaves b, the older
  // record, first in ascending order.
  EXPECT_EQ(firstId("&sort_order=%20ASC%20"), b);
  EXPECT_EQ(firstId("&sort_by=%20%20&sort_order=asc"), b);
}

TEST_F(CatalogueApi, RecordsRefuseTimesThatAreNotFullDateTimes) {
  // A date alone, a word, and a time without seconds are all refused.
  for (const char* q : {"created_after=2025-01-01", "created_before=yesterday", "created_after=2025-01-01T00:00"}) {
    HttpResponse r = http.get(std::string("/api/v1/marketplace/records?") + q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_FALSE(errorOf(r).empty()) << q;
  }
  // Full RFC 3339 times pass, with Z or with an offset; %2B encodes the "+".
  HttpResponse ok = http.get("/api/v1/marketplace/records?created_after=2025-01-01T00:00:00Z&created_before="
                             "2999-01-01T00:00:00%2B03:00");
  EXPECT_EQ(ok.status, 200) << ok.body;
}

// ---- product changes -------------------------------------------------------

TEST_F(CatalogueApi, PatchRewritesWithANewUpdatedAtAndNullKeepsTheStoredValue) {
  const std::string seller = company();
  const std::string id = product(seller, unique("patch"), 1000, 7);
  const auto before =
      Timestamp::parseRFC3339(std::string(parse(http.get("/api/v1/products/" + id)).at("updated_at").as_string()));
  ASSERT_TRUE(before.ok());
  const Headers who = auth("Seller", seller);

  // An empty body still rewrites the row, so updated_at moves forward while stock and price stay
  // as they were.
  HttpResponse empty = http.patchJson("/api/v1/products/" + id, "{}", who);
  ASSERT_EQ(empty.status, 200) << empty.body;
  bj::value v = parse(empty);
  auto updated = Timestamp::parseRFC3339(std::string(v.at("updated_at").as_string()));
  ASSERT_TRUE(updated.ok());
  EXPECT_TRUE(*before < *updated) << before->rfc3339() << " " << updated->rfc3339();
  EXPECT_EQ(v.at("stock").as_int64(), 7);
  EXPECT_EQ(v.at("price_cents").as_int64(), 1000);

  // A null field keeps its stored value. The key "Price_Cents" is matched without regard to case
  // and applied, as the later GET of 1234 shows.
  HttpResponse nul = http.patchJson("/api/v1/products/" + id, R"({"stock": null, "Price_Cents": 1234})", who);
  ASSERT_EQ(nul.status, 200) << nul.body;
  EXPECT_EQ(parse(nul).at("stock").as_int64(), 7);
  EXPECT_EQ(stockOf(id), "7");
  EXPECT_EQ(parse(http.get("/api/v1/products/" + id)).at("price_cents").as_int64(), 1234);

  HttpResponse bad = http.patchJson("/api/v1/products/" + id, R"({"colour": "red"})", who);
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(errorOf(bad).empty());
  // A patch to an unknown id answers 404, whereas the delete below answers 400 for the same case.
  HttpResponse missing = http.patchJson("/api/v1/products/" + newId(), "{}", who);
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(errorOf(missing).empty());
}

TEST_F(CatalogueApi, DeletingAnOrderedProductIsRefused) {
  const std::string seller = company();
  const std::string buyer = company();
  const std::string id = product(seller, unique("ord"));
  // An order line that references the product, which is what makes its deletion refused.
  seed().order({.buyer = buyer,
                .seller = seller,
                .totalCents = 1000,
                .lines = {{.product = id, .unitCents = 1000, .expiresAt = "2030-01-01"}}});

  const Headers who = auth("Seller", seller);
  HttpResponse r = http.del("/api/v1/products/" + id, who);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "product has related orders");
  EXPECT_EQ(http.get("/api/v1/products/" + id).status, 200);

  const std::string unordered = product(seller, unique("del"));
  HttpResponse gone = http.del("/api/v1/products/" + unordered, who);
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
  EXPECT_EQ(http.get("/api/v1/products/" + unordered).status, 404);

  // An unknown but well-formed id gives 400 "product not found"; an id that is not a UUID gives
  // "missing resource id".
  HttpResponse unknown = http.del("/api/v1/products/" + newId(), who);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(errorOf(unknown), "product not found");
  HttpResponse noId = http.del("/api/v1/products/not-an-id", who);
  EXPECT_EQ(noId.status, 400);
  EXPECT_EQ(errorOf(noId), "missing resource id");
}

TEST_F(CatalogueApi, CreateForTheCallersCompanyAnswersTheStoredProduct) {
  const std::string seller = company();
  HttpResponse r = http.postJson("/api/v1/products",
                                 R"({"name":"Dipirona 500mg","description":"caixa","batch":"B7",)"
                                 R"("expires_at":"2026-05-01T23:30:00-03:00","price_cents":1999,"stock":12})",
                                 auth("Seller", seller));
  ASSERT_EQ(r.status, 201) << r.body;
  bj::value v = parse(r);
  EXPECT_EQ(v.at("seller_id").as_string(), seller);
  EXPECT_EQ(v.at("stock").as_int64(), 12);
  auto id = Uuid::parse(std::string(v.at("id").as_string()));
  ASSERT_TRUE(id.has_value());
  // The high nibble of byte 6 is the UUID version, so the server assigns version-7 ids.
  EXPECT_EQ(id->bytes[6] >> 4, 7);
  HttpResponse d = http.get("/api/v1/products/" + id->str());
  ASSERT_EQ(d.status, 200);
  // 23:30 at -03:00 is already the next day in UTC, yet the answer keeps the date as written, with
  // its time set to zero.
  EXPECT_EQ(parse(d).at("expires_at").as_string(), "2026-05-01T00:00:00Z");

  // A seller_id of all zeros is answered with the caller's company as the seller.
  HttpResponse zero = http.postJson("/api/v1/products",
                                    R"({"seller_id":"00000000-0000-0000-0000-000000000000","name":"x","batch":"b",)"
                                    R"("expires_at":"2027-01-01T00:00:00Z","price_cents":1,"stock":1})",
                                    auth("Seller", seller));
  ASSERT_EQ(zero.status, 201) << zero.body;
  EXPECT_EQ(parse(zero).at("seller_id").as_string(), seller);

  // The misspelled field "stok" makes the whole body refused.
  HttpResponse bad = http.postJson("/api/v1/products", R"({"name":"x","stok":1})", auth("Seller", seller));
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(errorOf(bad).empty());
}

// ---- stock ---------------------------------------------------------------

TEST_F(CatalogueApi, AdjustmentsKeepStockNonNegative) {
  const std::string seller = company();
  const std::string id = product(seller, unique("adj"), 1000, 5);
  const Headers who = auth("Seller", seller);
  auto adjust = [&](const std::string& productId, long long delta) {
    return http.postJson("/api/v1/inventory/adjust",
                         R"({"product_id":")" + productId + R"(","delta":)" + std::to_string(delta) +
                             R"(,"reason":"contagem"})",
                         who);
  };

  HttpResponse zero = adjust(id, 0);
  EXPECT_EQ(zero.status, 400);
  EXPECT_EQ(errorOf(zero), "delta must be non-zero");
  // Checked before the product is read: an unknown product gives the same answer.
  HttpResponse zeroUnknown = adjust(newId(), 0);
  EXPECT_EQ(errorOf(zeroUnknown), "delta must be non-zero");

  // 5 − 6 would give −1, so the change is refused, stock stays 5, and no adjustment row is
  // written.
  HttpResponse tooMuch = adjust(id, -6);
  EXPECT_EQ(tooMuch.status, 400);
  EXPECT_EQ(errorOf(tooMuch), "inventory cannot be negative");
  EXPECT_EQ(stockOf(id), "5");
  EXPECT_EQ(PgCluster::scalar(databaseUrl(),
                              "SELECT count(*) FROM inventory_adjustments WHERE product_id = '" + id + "'"),
            "0");

  // Going down to exactly 0 is allowed. The answer reports the new quantity, not the delta.
  HttpResponse ok = adjust(id, -5);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(parse(ok).at("quantity").as_int64(), 0);
  EXPECT_EQ(parse(ok).at("product_id").as_string(), id);
  EXPECT_EQ(stockOf(id), "0");

  HttpResponse unknown = adjust(newId(), 3);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_FALSE(errorOf(unknown).empty());
}

TEST_F(CatalogueApi, InventoryExpiryWindowInDays) {
  const std::string seller = company();
  const std::string past = product(seller, unique("inv"), 1000, 1, dateInDays(-1));
  const std::string later = product(seller, unique("inv"), 1000, 1, dateInDays(10));
  const Headers who = auth("Seller", seller);

  auto ids = [&](const std::string& q) {
    HttpResponse r = http.get("/api/v1/inventory?page_size=100" + q, who);
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> out;
    bj::value v = parse(r);
    // An empty inventory answers "items":null, so items are read only when they form an array.
    if (v.at("items").is_array()) {
      for (const auto& it : v.at("items").as_array()) out.insert(std::string(it.at("product_id").as_string()));
    }
    return out;
  };
  EXPECT_EQ(ids(""), (std::set<std::string>{past, later}));
  // A window of 0 days still lists the product that has already expired; the product 10 days ahead
  // needs a window of at least 11.
  EXPECT_EQ(ids("&expires_in_days=0"), (std::set<std::string>{past}));
  EXPECT_EQ(ids("&expires_in_days=11"), (std::set<std::string>{past, later}));
  EXPECT_EQ(ids("&expires_in_days=99999999999"), (std::set<std::string>{past, later}));
  // Negative, non-numeric, fractional and space-led values are refused with 400 rather than
  // ignored, unlike the search filters.
  for (const char* bad : {"-1", "abc", "1.5", "%201"}) {
    HttpResponse r = http.get(std::string("/api/v1/inventory?expires_in_days=") + bad, who);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(errorOf(r), "invalid expires_in_days") << bad;
  }
}

// ---- who may do what ------------------------------------------------------

enum class Actor { Anonymous, SellerMember, OtherMember, Admin };
enum class Op { CreateOwn, CreateForSeller, Patch, PatchMoveSeller, Delete, Adjust, InventoryList };

const char* name(Actor a) {
  switch (a) {
    case Actor::Anonymous: return "anonymous";
    case Actor::SellerMember: return "member of seller";
    case Actor::OtherMember: return "member of other company";
    case Actor::Admin: return "administrator";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}
const char* name(Op o) {
  switch (o) {
    case Op::CreateOwn: return "create without seller_id";
    case Op::CreateForSeller: return "create for seller";
    case Op::Patch: return "patch";
    case Op::PatchMoveSeller: return "patch moving seller";
    case Op::Delete: return "delete";
    case Op::Adjust: return "adjust";
    case Op::InventoryList: return "inventory list";
  }
  return "?";
}

// Reading the table: anyone logged in may create for their own company and list inventory; naming
// another seller, patching, deleting or adjusting requires membership of that seller or the
// administrator role; moving a product to another seller requires the administrator role.
TEST_F(CatalogueApi, AccessToProductChangesAndStock) {
  const struct {
    Op op;
    Actor actor;
    long status;
  } cases[] = {
      {Op::CreateOwn, Actor::Anonymous, 401},       {Op::CreateOwn, Actor::SellerMember, 201},
      {Op::CreateOwn, Actor::OtherMember, 201},     {Op::CreateOwn, Actor::Admin, 201},
      {Op::CreateForSeller, Actor::Anonymous, 401}, {Op::CreateForSeller, Actor::SellerMember, 201},
      {Op::CreateForSeller, Actor::OtherMember, 403}, {Op::CreateForSeller, Actor::Admin, 201},
      {Op::Patch, Actor::Anonymous, 401},           {Op::Patch, Actor::SellerMember, 200},
      {Op::Patch, Actor::OtherMember, 403},         {Op::Patch, Actor::Admin, 200},
      {Op::PatchMoveSeller, Actor::Anonymous, 401}, {Op::PatchMoveSeller, Actor::SellerMember, 403},
      {Op::PatchMoveSeller, Actor::OtherMember, 403}, {Op::PatchMoveSeller, Actor::Admin, 200},
      {Op::Delete, Actor::Anonymous, 401},          {Op::Delete, Actor::SellerMember, 204},
      {Op::Delete, Actor::OtherMember, 403},        {Op::Delete, Actor::Admin, 204},
      {Op::Adjust, Actor::Anonymous, 401},          {Op::Adjust, Actor::SellerMember, 200},
      {Op::Adjust, Actor::OtherMember, 403},        {Op::Adjust, Actor::Admin, 200},
      {Op::InventoryList, Actor::Anonymous, 401},   {Op::InventoryList, Actor::SellerMember, 200},
      {Op::InventoryList, Actor::OtherMember, 200}, {Op::InventoryList, Actor::Admin, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.op)) + " by " + name(c.actor));
    // Every case gets new companies and products, so a delete or adjustment in one case cannot
    // change what another case sees.
    const std::string seller = company();
    const std::string other = company();
    const std::string adminCompany = company();
    const std::string id = product(seller, unique("acc"), 1000, 5);
    const std::string otherProduct = product(other, unique("acc"), 1000, 5);

    Headers who;
    std::string actorCompany;
    switch (c.actor) {
      case Actor::Anonymous: break;
      case Actor::SellerMember: actorCompany = seller; break;
      case Actor::OtherMember: actorCompany = other; break;
      case Actor::Admin: actorCompany = adminCompany; break;
    }
    if (c.actor != Actor::Anonymous) {
      // The administrator belongs to a third company, so its access never comes from membership of
      // the seller.
      who = auth(c.actor == Actor::Admin ? "Admin" : "Seller", actorCompany);
    }
    // Shared field list without braces; the create cases wrap it, with or without a seller_id in
    // front.
    const std::string body = R"("name":"n","batch":"b","expires_at":"2027-01-01T00:00:00Z","price_cents":1,"stock":1)";

    HttpResponse r;
    switch (c.op) {
      case Op::CreateOwn: r = http.postJson("/api/v1/products", "{" + body + "}", who); break;
      case Op::CreateForSeller:
        r = http.postJson("/api/v1/products", R"({"seller_id":")" + seller + "\"," + body + "}", who);
        break;
      case Op::Patch: r = http.patchJson("/api/v1/products/" + id, R"({"name":"renamed"})", who); break;
      case Op::PatchMoveSeller:
        r = http.patchJson("/api/v1/products/" + id, R"({"seller_id":")" + other + "\"}", who);
        break;
      case Op::Delete: r = http.del("/api/v1/products/" + id, who); break;
      case Op::Adjust:
        r = http.postJson("/api/v1/inventory/adjust", R"({"product_id":")" + id + R"(","delta":2})", who);
        break;
      case Op::InventoryList: r = http.get("/api/v1/inventory?page_size=100000", who); break;
    }
    // ASSERT ends the test at the first mismatching case, so the data checks below always run
    // against the expected status.
    ASSERT_EQ(r.status, c.status) << r.body;
    if (r.status == 403) {
      EXPECT_FALSE(errorOf(r).empty());
    }

    // What each answer did, or did not do, to the data.
    const Rows stored = query("SELECT seller_id, name, stock FROM products WHERE id = '" + id + "'");
    const bool exists = stored.size() == 1;
    // Returns "" when the product row is gone, and also for a NULL column.
    auto column = [&](std::size_t i) { return exists ? stored[0][i].value_or("") : std::string(); };
    switch (c.op) {
      case Op::CreateOwn:
        if (r.status == 201) {
          EXPECT_EQ(parse(r).at("seller_id").as_string(), actorCompany);
        }
        break;
      case Op::CreateForSeller:
        if (r.status == 201) {
          EXPECT_EQ(parse(r).at("seller_id").as_string(), seller);
        }
        break;
      case Op::Patch:
        EXPECT_EQ(column(1) == "renamed", r.status == 200);
        break;
      case Op::PatchMoveSeller: EXPECT_EQ(column(0), r.status == 200 ? other : seller); break;
      case Op::Delete: EXPECT_EQ(exists, r.status != 204); break;
      // The adjustment adds 2 to the initial stock of 5, so 7 appears only when the answer is 200.
      case Op::Adjust: EXPECT_EQ(column(2), r.status == 200 ? "7" : "5"); break;
      case Op::InventoryList:
        if (r.status == 200) {
          std::set<std::string> sellers;
          std::set<std::string> products;
          const bj::value listed = parse(r);
          for (const auto& it : listed.at("items").as_array()) {
            sellers.insert(std::string(it.at("seller_id").as_string()));
            products.insert(std::string(it.at("product_id").as_string()));
          }
          // page_size 100000 lets the administrator's list hold both products; other members see
          // only their own company's items.
          if (c.actor == Actor::Admin) {
            EXPECT_TRUE(products.count(id) && products.count(otherProduct));
          } else {
            EXPECT_EQ(sellers, std::set<std::string>{actorCompany});
          }
        }
        break;
    }
  }
}

TEST_F(CatalogueApi, CallersWithoutACompanyMustNameTheSellerOrBeAdministrators) {
  const std::string body = R"({"name":"n","batch":"b","expires_at":"2027-01-01T00:00:00Z","price_cents":1,"stock":1})";
  // With no company and no seller_id, the server has no seller to use for the new product.
  HttpResponse create = http.postJson("/api/v1/products", body, auth("Seller", std::nullopt));
  EXPECT_EQ(create.status, 400);
  EXPECT_FALSE(errorOf(create).empty());

  HttpResponse inv = http.get("/api/v1/inventory", auth("Customer", std::nullopt));
  EXPECT_EQ(inv.status, 400);
  EXPECT_FALSE(errorOf(inv).empty());

  // An administrator without a company names the seller, and sees all stock.
  const std::string seller = company();
  HttpResponse adminCreate = http.postJson(
      "/api/v1/products", R"({"seller_id":")" + seller +
          R"(","name":"n","batch":"b","expires_at":"2027-01-01T00:00:00Z","price_cents":1,"stock":1})",
      auth("admin", std::nullopt));
  // Given a seller_id, a company-less caller with the lowercase role "admin" may create; "ADMIN"
  // may list all stock.
  EXPECT_EQ(adminCreate.status, 201) << adminCreate.body;
  EXPECT_EQ(http.get("/api/v1/inventory", auth("ADMIN", std::nullopt)).status, 200);
}

// ---- a fee rate of zero ------------------------------------------------------

class CatalogueNoFeeApi : public CatalogueApi {
 public:
  // This declaration hides CatalogueApi::SetUpTestSuite, so this suite starts an api with a fee
  // rate of zero while reusing the helpers.
  static void SetUpTestSuite() { startApi({{"BUYER_FEE_RATE", "0"}}); }
};

TEST_F(CatalogueNoFeeApi, SearchShowsStoredPricesWithoutAFee) {
  const std::string seller = company();
  const std::string tag = unique("nofee");
  product(seller, tag, 999);
  HttpResponse r = search("search=" + tag);
  ASSERT_EQ(r.status, 200) << r.body;
  // With a rate of 0, 999 stays 999 in the search.
  EXPECT_EQ(parse(r).at("products").as_array().at(0).at("price_cents").as_int64(), 999);
}

}  // namespace
}  // namespace kestrova::testing
