// The providers' webhook verification schemes against fixed vectors (digests
// computed independently) at a fixed instant.
#include <gtest/gtest.h>

#include <string>

#include "payments/webhooks.h"
#include "platform/crypto.h"

namespace kestrova::payments {
namespace {

// Runs a table of vectors through the three provider checks; each vector gives the secret, the
// header, provider-specific fields, the clock the check runs at, and the expected refusal. check()
// dispatches on the provider. The Mercado Pago path yields a notice, and only its status is
// compared here. Every refusal must be Unauthorized, with its text after the "webhook verification
// failed: " prefix. Separate tests read the accepted Mercado Pago notice and the data.id and
// manifest helpers. kNow is also the signed instant in the headers, so vectors move `now` around
// it to probe the tolerance.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kMpSecret = "mp-secret";
// HMAC-SHA256 under kMpSecret of "id:123456;request-id:req-1;ts:1700000000;".
constexpr const char* kMpDigest = "d1c2d7bf6ab22bbf968cc328ae39cc0781a507cd625ae9b472e0c51dd32cf5d7";
// ... of "id:abc123;request-id:req-2;ts:1700000000123;" (data.id lower-cased, milliseconds).
constexpr const char* kMpDigestMs = "9f65cb450bdd4ea7518e10b8b42cdd436898d86e47a0f9367d05a259ee69d1c9";
constexpr const char* kStripeSecret = "whsec_test";
// The exact body bytes are signed, so even an added space breaks the match.
constexpr const char* kStripeBody = R"({"type":"payment_intent.succeeded"})";
// HMAC-SHA256 under kStripeSecret of "1700000000." + kStripeBody.
constexpr const char* kStripeDigest = "a918da27442ada23a81bf0ac2f31111d9586acba6c887ff758d43930c445ea41";
// A well-formed digest that matches nothing, used as a second v1 and as a non-matching first v1.
constexpr const char* kOtherDigest = "0000000000000000000000000000000000000000000000000000000000000000";

enum class Provider { MercadoPago, Stripe, Asaas };

// `now` is the verifier's clock. `refusal` is the expected text after the common prefix.
struct Vector {
  const char* name;
  Provider provider;
  std::string secret;
  std::string header;     // x-signature, Stripe-Signature or asaas-access-token
  std::string requestId;  // Mercado Pago
  std::string dataId;     // Mercado Pago
  std::string body;       // Stripe
  std::int64_t now;
  const char* refusal;  // nullptr: accepted
};

// Builds a Mercado Pago header of the form "ts=…,v1=…".
std::string mp(const std::string& ts, const std::string& v1) { return "ts=" + ts + ",v1=" + v1; }
// Puts Stripe's fixed signed instant in front of the signature part.
std::string st(const std::string& rest) { return "t=1700000000," + rest; }

// The tolerance is 300 s either way: kNow − 300 passes, and ±301 is refused. A 13-digit ts is read
// as milliseconds, so 1700000000123 falls within kNow + 200. Blanks around keys and values and
// upper-case hex are accepted. A second v1, a negative ts or a header without pairs is malformed,
// but non-hex v1 is just a mismatch. Stripe accepts any matching v1 and ignores v0. An unset
// secret is reported before anything else.
const Vector kVectors[] = {
    // Mercado Pago
    {"mp valid", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "123456", "", kNow, nullptr},
    {"mp valid with blanks", Provider::MercadoPago, kMpSecret, std::string(" ts = 1700000000 , v1 = ") + kMpDigest,
     "req-1", "123456", "", kNow, nullptr},
    {"mp upper-case hex", Provider::MercadoPago, kMpSecret,
     mp("1700000000", "D1C5E86ACE31BE45EA8A0479A67DFAC8E4EA0D100D7D63D499F46D7C83CBBD2C"), "req-1", "123456", "",
     kNow, nullptr},
    {"mp milliseconds, data.id lower-cased", Provider::MercadoPago, kMpSecret, mp("1700000000123", kMpDigestMs),
     "req-2", "ABC123", "", kNow + 200, nullptr},
    {"mp wrong secret", Provider::MercadoPago, "other", mp("1700000000", kMpDigest), "req-1", "123456", "", kNow,
     "signature mismatch"},
    {"mp other payment", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "123457", "", kNow,
     "signature mismatch"},
    {"mp other request id", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-9", "123456", "",
     kNow, "signature mismatch"},
    {"mp stale", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "123456", "", kNow + 301,
     "timestamp outside the tolerance"},
    {"mp at the edge", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "123456", "",
     kNow - 300, nullptr},
    {"mp future", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "123456", "", kNow - 301,
     "timestamp outside the tolerance"},
    {"mp missing signature", Provider::MercadoPago, kMpSecret, "", "req-1", "123456", "", kNow, "missing signature"},
    {"mp missing request id", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "", "123456", "", kNow,
     "missing request id"},
    {"mp missing data.id", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest), "req-1", "", "", kNow,
     "missing data.id"},
    {"mp no v1", Provider::MercadoPago, kMpSecret, "ts=1700000000", "req-1", "123456", "", kNow,
     "malformed signature"},
    {"mp two v1", Provider::MercadoPago, kMpSecret, mp("1700000000", kMpDigest) + ",v1=" + kOtherDigest, "req-1",
     "123456", "", kNow, "malformed signature"},
    {"mp ts not digits", Provider::MercadoPago, kMpSecret, mp("-1700000000", kMpDigest), "req-1", "123456", "", kNow,
     "malformed signature"},
    {"mp not pairs", Provider::MercadoPago, kMpSecret, kMpDigest, "req-1", "123456", "", kNow, "malformed signature"},
    {"mp v1 not hex", Provider::MercadoPago, kMpSecret, mp("1700000000", "zz"), "req-1", "123456", "", kNow,
     "signature mismatch"},
    {"mp unset secret", Provider::MercadoPago, "", mp("1700000000", kMpDigest), "req-1", "123456", "", kNow,
     "not configured"},
    // Stripe
    {"stripe valid", Provider::Stripe, kStripeSecret, st(std::string("v1=") + kStripeDigest), "", "", kStripeBody,
     kNow, nullptr},
    {"stripe second v1 matches, v0 ignored", Provider::Stripe, kStripeSecret,
     st(std::string("v1=") + kOtherDigest + ",v0=abc,v1=" + kStripeDigest), "", "", kStripeBody, kNow, nullptr},
    {"stripe wrong secret", Provider::Stripe, "whsec_other", st(std::string("v1=") + kStripeDigest), "", "",
     kStripeBody, kNow, "signature mismatch"},
    {"stripe altered body", Provider::Stripe, kStripeSecret, st(std::string("v1=") + kStripeDigest), "", "",
     R"({"type":"payment_intent.succeeded" })", kNow, "signature mismatch"},
    {"stripe stale", Provider::Stripe, kStripeSecret, st(std::string("v1=") + kStripeDigest), "", "", kStripeBody,
     kNow + 301, "timestamp outside the tolerance"},
    {"stripe future", Provider::Stripe, kStripeSecret, st(std::string("v1=") + kStripeDigest), "", "", kStripeBody,
     kNow - 301, "timestamp outside the tolerance"},
    {"stripe only v0", Provider::Stripe, kStripeSecret, st(std::string("v0=") + kStripeDigest), "", "", kStripeBody,
     kNow, "malformed signature"},
    {"stripe no t", Provider::Stripe, kStripeSecret, std::string("v1=") + kStripeDigest, "", "", kStripeBody, kNow,
     "malformed signature"},
    {"stripe missing header", Provider::Stripe, kStripeSecret, "", "", "", kStripeBody, kNow, "missing signature"},
    {"stripe unset secret", Provider::Stripe, "", st(std::string("v1=") + kStripeDigest), "", "", kStripeBody, kNow,
     "not configured"},
    // Asaas
    {"asaas valid", Provider::Asaas, "asaas-token", "asaas-token", "", "", "", kNow, nullptr},
    {"asaas wrong token", Provider::Asaas, "asaas-token", "asaas-tokem", "", "", "", kNow, "invalid token"},
    {"asaas prefix of the token", Provider::Asaas, "asaas-token", "asaas", "", "", "", kNow, "invalid token"},
    {"asaas missing header", Provider::Asaas, "asaas-token", "", "", "", "", kNow, "missing token"},
    {"asaas unset token", Provider::Asaas, "", "asaas-token", "", "", "", kNow, "not configured"},
    {"asaas unset token, empty header", Provider::Asaas, "", "", "", "", "", kNow, "not configured"},
};

// The final return is reached only for a value outside the enum.
Status check(const Vector& v) {
  switch (v.provider) {
    case Provider::MercadoPago: {
      // The brace list is the header, request id and data.id, in that order.
      auto r = checkMercadoPagoSignature(v.secret, {v.header, v.requestId, v.dataId}, v.now);
      return r.status();
    }
    case Provider::Stripe:
      return checkStripeSignature(v.secret, v.header, v.body, v.now);
    case Provider::Asaas:
      return checkAsaasToken(v.secret, v.header);
  }
  return Error("unknown provider");
}

TEST(WebhookSignatures, Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    Status st = check(v);
    if (!v.refusal) {
      EXPECT_TRUE(st.ok()) << st.error().message;
      continue;
    }
    ASSERT_FALSE(st.ok());
    // Every refusal, whatever the provider, carries the Unauthorized kind.
    EXPECT_EQ(st.error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(st.error().message, std::string("webhook verification failed: ") + v.refusal);
  }
}

TEST(WebhookSignatures, AcceptedMercadoPagoNoticeCarriesItsIdsAndExpiry) {
  // The millisecond header is checked at kNow itself.
  auto r = checkMercadoPagoSignature(kMpSecret, {mp("1700000000123", kMpDigestMs), "req-2", "ABC123"}, kNow);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->RequestID, "req-2");
  EXPECT_EQ(r->DataID, "abc123");
  // 1700000000123 ms becomes 1700000000 s, and adding 300 gives kNow + 300.
  EXPECT_EQ(r->ExpiresAt, kNow + 300);  // the signed instant plus the tolerance
}

TEST(WebhookSignatures, DataIdIsLowerCasedOnlyWhenAlphanumeric) {
  EXPECT_EQ(mercadoPagoDataID("AbC123"), "abc123");
  // "AB-12" has a hyphen, so it is not all alphanumeric and keeps its case.
  EXPECT_EQ(mercadoPagoDataID("AB-12"), "AB-12");
  // With an empty data.id the manifest leaves out its "id:" segment altogether.
  EXPECT_EQ(mercadoPagoManifest("", "req", "1"), "request-id:req;ts:1;");
}

}  // namespace
}  // namespace kestrova::payments
