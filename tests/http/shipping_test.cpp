// End-to-end checks of the shipping endpoints against the real api program
// and PostgreSQL: the default settings record, who may store settings and in
// which order an update is checked, and the forms of the calculation's answer.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "support/json_body.h"
#include "support/support.h"
#include "support/tokens.h"

namespace kestrova::testing {
namespace {

namespace bj = boost::json;

class ShippingApi : public ApiFixture {
 protected:
  // A company at the given position; returns its id.
  std::string company(double lat = 0, double lng = 0) {
    // Each call stores a new company with fixed city and state. The default 0, 0 puts the vendor
    // on the equator at longitude 0, and the calculation test's body() places its buyer relative
    // to that point.
    return seed().company({.latitude = lat, .longitude = lng, .city = "Recife", .state = "PE"});
  }

  static std::string settingsUrl(const std::string& vendor) { return "/api/v1/shipping/settings/" + vendor; }

  // Sends no auth headers, so every calculation case runs without a token.
  HttpResponse calculate(const std::string& body) { return http.postJson("/api/v1/shipping/calculate", body); }
};

// One kilometre of longitude on the equator, in degrees.
constexpr double kDegreesPerKm = 180 / (3.141592653589793 * 6371);

// A vendor with no stored row still reads as 200 with a zeroed record, and the read stores
// nothing. A request without a token gets 401. A path segment that is not an id gets 400, even
// with a valid token.
TEST_F(ShippingApi, AVendorWithoutSettingsReadsTheDefaultRecordWhichIsNotStored) {
  const std::string vendor = newId();
  HttpResponse r = http.get(settingsUrl(vendor), auth("Customer", std::nullopt));
  ASSERT_EQ(r.status, 200) << r.body;
  // The whole body is compared byte for byte, so key order, the null threshold (the other amounts
  // are 0), the zero-time timestamps and the trailing newline all matter.
  EXPECT_EQ(r.body, "{\"vendor_id\":\"" + vendor +
                        "\",\"active\":false,\"max_radius_km\":0,\"price_per_km_cents\":0,\"min_fee_cents\":0,"
                        "\"free_shipping_threshold_cents\":null,\"pickup_active\":false,\"pickup_address\":\"\","
                        "\"pickup_hours\":\"\",\"latitude\":0,\"longitude\":0,"
                        "\"created_at\":\"0001-01-01T00:00:00Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}\n");
  // A count of 0 shows that the GET above answered from defaults without inserting a row.
  EXPECT_EQ(query("SELECT count(*) FROM shipping_settings WHERE vendor_id = '" + vendor + "'")[0][0], "0");

  EXPECT_EQ(http.get(settingsUrl(vendor)).status, 401);
  r = http.get(settingsUrl("not-an-id"), auth("Customer", std::nullopt));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "missing resource id");
}

// One PUT attempt. validPath false sends the non-id path "/api/v1/shipping/settings/x", and
// ownCompany picks which company the token names.
struct PutCase {
  const char* name;
  bool validPath;
  const char* role;
  bool ownCompany;  // else another company
  std::string body;
  int wantStatus;
  const char* wantMessage;  // nullptr: the reader's message, not compared
};

// Each row passes every check before the one it targets. "path first" has a broken body and a
// foreign company but still gets the path error. The forbidden rows show the permission check
// comes before the body is read, whatever the body holds. "negative radius" also carries a
// negative fee but gets the radius message, so delivery is checked before pricing. "negative fee"
// has active pickup without texts but gets the pricing message, so pickup comes last. Blank "   "
// hours count as missing.
TEST_F(ShippingApi, AnUpdateChecksPathPermissionBodyDeliveryThenPickup) {
  const std::string vendor = company();
  const std::string other = company();
  const std::string ok = R"({"active":true,"max_radius_km":10,"pickup_active":true,"pickup_address":"Rua A",)"
                         R"("pickup_hours":"8h-18h"})";
  const char* forbidden = "not allowed to update shipping settings";
  const PutCase cases[] = {
      {"path first", false, "Seller", false, "{", 400, "missing resource id"},
      {"forbidden with an invalid body", true, "Seller", false, "{", 403, forbidden},
      {"forbidden with an unknown key", true, "Customer", false, R"({"radius":1})", 403, forbidden},
      {"forbidden with a valid body", true, "Seller", false, ok, 403, forbidden},
      {"invalid body", true, "Seller", true, "{", 400, nullptr},
      {"unknown key", true, "Seller", true, R"({"radius":1})", 400, nullptr},
      {"negative radius", true, "Seller", true, R"({"active":true,"max_radius_km":-5,"min_fee_cents":-1})", 400,
       "max_radius_km must be >= 0"},
      {"negative fee", true, "Seller", true, R"({"active":true,"min_fee_cents":-1,"pickup_active":true})", 400,
       "pricing fields must be >= 0"},
      {"blank pickup hours", true, "Seller", true,
       R"({"pickup_active":true,"pickup_address":"Rua A","pickup_hours":"   "})", 400,
       "pickup_address and pickup_hours are required for active pickup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = http.putJson(c.validPath ? settingsUrl(vendor) : "/api/v1/shipping/settings/x", c.body,
                                  auth(c.role, c.ownCompany ? vendor : other));
    EXPECT_EQ(r.status, c.wantStatus) << r.body;
    // errorOf runs for every row, even when its message is not compared.
    const std::string message = errorOf(r);
    if (c.wantMessage) {
      EXPECT_EQ(message, c.wantMessage);
    }
  }
  // Even the valid body is refused without a token. The count of 0 then confirms that none of the
  // rejected PUTs above, including the forbidden valid body, stored a row.
  EXPECT_EQ(http.putJson(settingsUrl(vendor), ok).status, 401);
  EXPECT_EQ(query("SELECT count(*) FROM shipping_settings WHERE vendor_id = '" + vendor + "'")[0][0], "0");
}

TEST_F(ShippingApi, MembersAndAdministratorsStoreSettingsAsSent) {
  const std::string vendor = company();
  // Inactive delivery is stored unchecked; inactive pickup without texts too.
  HttpResponse r = http.putJson(settingsUrl(vendor),
                                R"({"active":false,"max_radius_km":-5,"free_shipping_threshold_cents":null,)"
                                R"("latitude":-8.05,"longitude":-34.9})",
                                auth("Seller", vendor));
  ASSERT_EQ(r.status, 200) << r.body;
  bj::value v = parse(r);
  EXPECT_EQ(v.at("vendor_id").as_string(), vendor);
  // -5 comes back unchanged: with active false the radius rule from the previous test is not
  // applied.
  EXPECT_EQ(v.at("max_radius_km").to_number<double>(), -5);
  EXPECT_TRUE(v.at("free_shipping_threshold_cents").is_null());
  EXPECT_EQ(v.at("pickup_address").as_string(), "");
  // The first store replaces the zero time with a real timestamp, and created_at equals
  // updated_at.
  EXPECT_NE(v.at("created_at").as_string(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(v.at("created_at"), v.at("updated_at"));

  HttpResponse got = http.get(settingsUrl(vendor), auth("Customer", std::nullopt));
  ASSERT_EQ(got.status, 200);
  // The PUT answer and a later GET by another role are identical byte for byte.
  EXPECT_EQ(got.body, r.body);  // what was answered is what is stored

  // An administrator (role in any letter case) overwrites it an hour later:
  // the answer carries this call's time twice, the row keeps its creation.
  sql("UPDATE shipping_settings SET created_at = '2024-01-01T10:00:00Z' WHERE vendor_id = '" + vendor + "'");
  // The lowercase role "admin", with no company, is enough to overwrite another vendor's settings.
  r = http.putJson(settingsUrl(vendor), R"({"active":true,"max_radius_km":20,"free_shipping_threshold_cents":5000})",
                   auth("admin", std::nullopt));
  ASSERT_EQ(r.status, 200) << r.body;
  v = parse(r);
  EXPECT_EQ(v.at("free_shipping_threshold_cents").as_int64(), 5000);
  // The answer reports this call's time as both created_at and updated_at, yet the stored
  // created_at keeps the backdated value, as the GET below shows.
  EXPECT_EQ(v.at("created_at"), v.at("updated_at"));
  EXPECT_EQ(parse(http.get(settingsUrl(vendor), auth("Seller", vendor))).at("created_at").as_string(),
            "2024-01-01T10:00:00Z");
}

// One calculation request. For a 200 the want field is the exact body; otherwise it is only the
// error message.
struct CalcCase {
  const char* name;
  std::string body;
  int wantStatus;
  std::string want;  // the whole body for 200, else the error message
};

TEST_F(ShippingApi, CalculationAnswersNullEmptyOrOptionsAndExplainsWhatIsMissing) {
  const std::string none = company();  // no settings
  const std::string far = company();   // delivers 5 km only, no pickup
  const std::string near = company();  // pickup and delivery within 20 km
  // far delivers only within 5 km and has no pickup, so a buyer 25 km away is offered nothing.
  sql("INSERT INTO shipping_settings (vendor_id, active, max_radius_km, pickup_active) VALUES ('" + far +
      "', true, 5, false)");
  // The SQL insert gives near active pickup with empty address and hours. The PUT in the previous
  // test would refuse these (its "blank pickup hours" row), so this row exists only because of the
  // direct insert.
  sql("INSERT INTO shipping_settings (vendor_id, active, max_radius_km, price_per_km_cents, min_fee_cents, "
      "pickup_active, pickup_address, pickup_hours) VALUES ('" +
      near + "', true, 20, 150, 500, true, '', '')");
  // The buyer sits at latitude 0 and longitude km times kDegreesPerKm, so the distance is km along
  // the equator. For example, 12 km gives about 0.107919 degrees. std::to_string keeps six
  // decimals, so 0.3 km becomes "0.002698".
  auto body = [](const std::string& vendor, double km, const std::string& extra = "") {
    return "{\"vendor_id\":\"" + vendor + "\",\"cart_total_cents\":100,\"buyer_latitude\":0,\"buyer_longitude\":" +
           std::to_string(km * kDegreesPerKm) + extra + "}";
  };
  const std::string coordinates = "buyer_latitude and buyer_longitude are required";
  const std::string geocoding =
      "address_id or postal_code geocoding is not supported; provide buyer_latitude and buyer_longitude";
  // Geocoding fields win over a lone coordinate and give the geocoding message. A lone coordinate
  // alone gives the coordinates message. An unknown vendor gives 500, not 404. A vendor without
  // settings gives [] and one offering nothing gives null. For near at 12 km, 12 × 150 = 1800
  // cents is above the 500 minimum. At 0.3 km the distance is 0, and 0 × 150 falls back to the 500
  // minimum.
  const CalcCase cases[] = {
      {"no vendor", R"({"buyer_latitude":0,"buyer_longitude":0})", 400, "vendor_id is required"},
      {"one coordinate and a postal code",
       "{\"vendor_id\":\"" + near + "\",\"buyer_latitude\":0,\"postal_code\":\"50000-000\"}", 400, geocoding},
      {"an address id", "{\"vendor_id\":\"" + near + "\",\"address_id\":\"" + newId() + "\"}", 400, geocoding},
      {"one coordinate", "{\"vendor_id\":\"" + near + "\",\"buyer_longitude\":0}", 400, coordinates},
      {"unknown vendor", body(newId(), 0), 500, "vendor not found"},
      {"vendor without settings", body(none, 0), 200, "[]\n"},
      {"nothing offered", body(far, 25), 200, "null\n"},
      // Within half a kilometre the distance is 0 and its key is left out.
      {"next door", body(near, 0.3), 200,
       "[{\"type\":\"delivery\",\"value_cents\":500,\"estimated_minutes\":30,\"description\":\"Entrega Própria\"},"
       "{\"type\":\"pickup\",\"value_cents\":0,\"estimated_minutes\":60,\"description\":\"Retirada na loja\"}]\n"},
      {"12 km", body(near, 12), 200,
       "[{\"type\":\"delivery\",\"value_cents\":1800,\"estimated_minutes\":90,\"description\":\"Entrega Própria\","
       "\"distance_km\":12},{\"type\":\"pickup\",\"value_cents\":0,\"estimated_minutes\":60,"
       "\"description\":\"Retirada na loja\",\"distance_km\":12}]\n"},
      // A coordinate this large overflows on the way to radians: no distance, no answer.
      {"unusable coordinate", "{\"vendor_id\":\"" + near + "\",\"buyer_latitude\":1e308,\"buyer_longitude\":0}", 400,
       "the distance to the vendor cannot be computed from these coordinates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = calculate(c.body);
    EXPECT_EQ(r.status, c.wantStatus) << r.body;
    // Only 200 answers have their Content-Type and whole body compared; error answers are compared
    // by message alone.
    if (c.wantStatus == 200) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.body, c.want);
    } else {
      EXPECT_EQ(errorOf(r), c.want);
    }
  }
}

}  // namespace
}  // namespace kestrova::testing
