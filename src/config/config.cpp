/*
 * Reads the program's settings from environment variables, each reader falling back to its given
 * default when the variable is unset, empty or malformed. Load first reads a .env file for the
 * current build only, then fills a Config one field at a time, and the edition decides which
 * variables are read at all. Every reader goes through envValue, which turns an unset variable
 * into the empty string, so both cases take the same path.
 */
#include "config/config.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/dotenv.h"
#include "platform/duration.h"
#include "platform/text.h"

namespace kestrova::config {

namespace {

// One hour in nanoseconds, the unit of every duration kept in Config.
constexpr std::int64_t kHour = 3'600'000'000'000;

std::string envValue(const char* key) {
  const char* v = std::getenv(key);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string getEnv(const char* key, const std::string& fallback) {
  std::string v = envValue(key);
  return v.empty() ? fallback : v;
}

double getEnvFloat(const char* key, double fallback) {
  const std::string v = envValue(key);
  if (v.empty()) return fallback;
  // Decimal only: optional sign, digits, fraction, exponent. No hex, no
  // "inf"/"nan" words, no decimal comma.
  std::size_t i = 0;
  // v is not empty here, so v[0] is in range. The whole grammar is scanned before any conversion:
  // "-1.5e3", ".5" and "5." pass, while "1e", "e5" and "1.5x" fall back.
  if (v[i] == '+' || v[i] == '-') ++i;
  bool digits = false;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, digits = true;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, digits = true;
  }
  if (!digits) return fallback;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    bool expDigits = false;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, expDigits = true;
    if (!expDigits) return fallback;
  }
  if (i != v.size()) return fallback;
  // std::from_chars accepts no leading plus, so it is skipped here; a minus stays. An overflow
  // such as "1e999" makes from_chars report an error code, and isfinite is a second guard.
  const char* first = v.data() + (v[0] == '+' ? 1 : 0);
  double out = 0;
  auto [ptr, ec] = std::from_chars(first, v.data() + v.size(), out);
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(out)) return fallback;
  return out;
}

std::int64_t getEnvDuration(const char* key, std::int64_t fallback) {
  const std::string v = envValue(key);
  if (v.empty()) return fallback;
  auto d = duration::parse(v);
  return d ? *d : fallback;
}

std::vector<std::string> getEnvStringSlice(const char* key, const std::vector<std::string>& fallback) {
  const std::string v = envValue(key);
  if (v.empty()) return fallback;
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so the text after the last comma is visited too: "a, ,b," gives {"a","b"}
  // because blank pieces are dropped, and "," alone leaves out empty and returns the fallback.
  while (start <= v.size()) {
    std::size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    std::size_t b = start, e = comma;
    while (b < e && text::isSpace(v[b])) ++b;
    while (e > b && text::isSpace(v[e - 1])) --e;
    if (e > b) out.emplace_back(v.substr(b, e - b));
    start = comma + 1;
  }
  return out.empty() ? fallback : out;
}

std::int64_t getEnvBytes(const char* key, std::int64_t fallback) {
  const std::string v = envValue(key);
  if (v.empty()) return fallback;
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Zero and negative values fall back. So does any text that stops from_chars before the end,
  // such as a plus sign, a unit or a space: "2MB" falls back.
  if (ec != std::errc() || ptr != v.data() + v.size() || out <= 0) return fallback;
  return out;
}

std::int64_t getEnvInt(const char* key, std::int64_t fallback) {
  return text::parseInt64(envValue(key)).value_or(fallback);
}

bool getEnvSwitch(const char* key) {
  const std::string v = envValue(key);
  // An unset variable reads as empty, which matches none of the three words, so every switch
  // defaults to on.
  return !(text::equalFoldAscii(v, "off") || text::equalFoldAscii(v, "false") || v == "0");
}

Config Load(Edition edition) {
  const bool earlier = edition == Edition::Earlier;
  if (!earlier) (void)dotenv::load(".env");  // a missing or broken file is not an error

  Config c;
  c.Edition = edition;
  c.AppName = getEnv("APP_NAME", "kestrova-performance-core");
  c.Port = getEnv("BACKEND_PORT", "8214");
  c.DatabaseURL = getEnv("DATABASE_URL", "postgres://postgres@localhost:5432/kestrova?sslmode=disable");
  // Read after DatabaseURL because that value is its default.
  if (!earlier) c.DatabaseListenURL = getEnv("DATABASE_LISTEN_URL", c.DatabaseURL);
  c.PreparedStatements = getEnvSwitch("DB_PREPARED_STATEMENTS");
  if (earlier) {
    c.MaxOpenConns = getEnvInt("DB_MAX_OPEN_CONNS", 15);
    c.MaxIdleConns = getEnvInt("DB_MAX_IDLE_CONNS", 5);
    // Five minutes in nanoseconds.
    c.ConnMaxIdle = getEnvDuration("DB_CONN_MAX_IDLE", 5 * 60'000'000'000LL);
  }
  c.MercadoPagoBaseURL = getEnv("MERCADOPAGO_BASE_URL", "https://api.mercadopago.com");
  c.MarketplaceCommission = getEnvFloat("MARKETPLACE_COMMISSION", 2.5);
  if (!earlier) c.BuyerFeeRate = getEnvFloat("BUYER_FEE_RATE", 0.12);
  c.JWTSecret = getEnv("JWT_SECRET", "");
  c.JWTExpiresIn = getEnvDuration("JWT_EXPIRES_IN", 24 * kHour);
  c.PasswordPepper = getEnv("PASSWORD_PEPPER", "");
  c.CORSOrigins = getEnvStringSlice("CORS_ORIGINS", {"*"});
  c.BackendHost = getEnv("BACKEND_HOST", "");
  c.SwaggerSchemes = getEnvStringSlice("SWAGGER_SCHEMES", {"http"});
  c.AdminName = getEnv("ADMIN_NAME", "Administrator");
  if (!earlier) c.AdminUsername = getEnv("ADMIN_USERNAME", "admin");
  c.AdminEmail = getEnv("ADMIN_EMAIL", "admin@kestrova.local");
  c.AdminPassword = getEnv("ADMIN_PASSWORD", "");
  // 1 << 20 is 1048576 bytes.
  c.MaxBodyBytes = getEnvBytes("MAX_BODY_BYTES", 1 << 20);
  c.MercadoPagoWebhookSecret = getEnv("MERCADOPAGO_WEBHOOK_SECRET", "");
  c.StripeWebhookSecret = getEnv("STRIPE_WEBHOOK_SECRET", "");
  c.AsaasWebhookToken = getEnv("ASAAS_WEBHOOK_TOKEN", "");
  c.MetricsEnabled = getEnvSwitch("METRICS_ENABLED");
  c.BatchScheduling = getEnvSwitch("SCHED_BATCH");
  return c;
}

}  // namespace kestrova::config
