/*
 * Tests how Load builds a Config from process environment variables, a .env file in the working
 * directory and built-in defaults, for both the current edition and Edition::Earlier. It also
 * tests the getEnvFloat, getEnvDuration and getEnvStringSlice helpers directly. Before each test,
 * ConfigTest clears every variable Load reads and moves the process into a fresh temporary
 * directory, so each case sees only what it sets; TearDown undoes both. Durations are compared as
 * int64 nanosecond counts. Load is called again after each change, and the tests show it reads the
 * variables and the file afresh on every call.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::config {
namespace {

// Durations are int64 nanosecond counts, so one minute is 60e9 and one hour is sixty times that.
constexpr std::int64_t kMinute = 60'000'000'000;
constexpr std::int64_t kHour = 60 * kMinute;

// Every variable the configuration reads, cleared before each test.
const char* const kKeys[] = {"APP_NAME", "BACKEND_PORT", "DATABASE_URL", "MERCADOPAGO_BASE_URL",
                             "MARKETPLACE_COMMISSION", "BUYER_FEE_RATE", "JWT_SECRET", "JWT_EXPIRES_IN",
                             "PASSWORD_PEPPER", "CORS_ORIGINS", "BACKEND_HOST", "SWAGGER_SCHEMES", "ADMIN_NAME",
                             "ADMIN_USERNAME", "ADMIN_EMAIL", "ADMIN_PASSWORD", "MAX_BODY_BYTES",
                             "MERCADOPAGO_WEBHOOK_SECRET", "STRIPE_WEBHOOK_SECRET", "ASAAS_WEBHOOK_TOKEN",
                             "DB_MAX_OPEN_CONNS", "DB_MAX_IDLE_CONNS", "DB_CONN_MAX_IDLE", "METRICS_ENABLED",
                             "DB_PREPARED_STATEMENTS", "DATABASE_LISTEN_URL", "SCHED_BATCH", "TEST_VALUE"};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing first keeps variables left by the shell, or by an earlier test, from reaching Load.
    for (const char* k : kKeys) unsetenv(k);
    // The process id in the directory name keeps test binaries running at the same time from
    // sharing one directory.
    dir_ = std::filesystem::temp_directory_path() / ("kestrova-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    // Entering dir_ makes the file that writeDotenv creates the .env seen from the working
    // directory, which is where Load picks it up.
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored before dir_ is removed, so the process is never left inside a
    // deleted directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    for (const char* k : kKeys) unsetenv(k);
  }
  // The temporary ofstream is closed at the end of the statement, so the file is complete before
  // any later Load reads it.
  void writeDotenv(const std::string& text) { std::ofstream(dir_ / ".env") << text; }

  std::filesystem::path dir_, old_;
};

TEST_F(ConfigTest, DefaultsApplyWithoutFileOrVariables) {
  // With no file and no variables, every field takes its default; Addr is a colon followed by
  // Port, giving ":8214".
  Config c = Load();
  EXPECT_EQ(c.AppName, "kestrova-performance-core");
  EXPECT_EQ(c.Port, "8214");
  EXPECT_EQ(c.Addr(), ":8214");
  EXPECT_NE(c.DatabaseURL.find("localhost:5432/kestrova?sslmode=disable"), std::string::npos);
  EXPECT_EQ(c.MarketplaceCommission, 2.5);
  EXPECT_EQ(c.BuyerFeeRate, 0.12);
  EXPECT_EQ(c.JWTSecret, "");
  EXPECT_EQ(c.JWTExpiresIn, 24 * kHour);
  EXPECT_EQ(c.PasswordPepper, "");
  EXPECT_EQ(c.CORSOrigins, std::vector<std::string>{"*"});
  EXPECT_EQ(c.BackendHost, "");
  EXPECT_EQ(c.SwaggerSchemes, std::vector<std::string>{"http"});
  EXPECT_EQ(c.AdminName, "Administrator");
  EXPECT_EQ(c.AdminUsername, "admin");
  EXPECT_FALSE(c.AdminEmail.empty());
  EXPECT_EQ(c.AdminPassword, "");
  EXPECT_EQ(c.MaxBodyBytes, 1 << 20);
  EXPECT_EQ(c.MercadoPagoWebhookSecret, "");
  EXPECT_EQ(c.StripeWebhookSecret, "");
  EXPECT_EQ(c.AsaasWebhookToken, "");
}

TEST_F(ConfigTest, FloatParsingFallsBackSilently) {
  struct Case {
    const char* value;
    double want;
  } cases[] = {
      {"3", 3},      {"2,5", 2.5},  {"-1.5", -1.5}, {"0", 0},       {"1e2", 100}, {".5", 0.5},
      {"abc", 2.5},  {"1e400", 2.5}, {" 3", 2.5},   {"3 ", 2.5},    {"inf", 2.5}, {"NaN", 2.5},
      {"0x10", 2.5}, {"", 2.5},      {"+4", 4},     {"1.", 1},      {"e5", 2.5},  {"1e", 2.5},
  };
  // "2,5" shows that a comma is read as a decimal point. Surrounding spaces, hex, inf, NaN,
  // overflow such as 1e400, empty text, or an exponent with no digits on one side all return the
  // fallback 2.5 without error, while a leading plus, a leading dot or a trailing dot are
  // accepted.
  for (const auto& tc : cases) {
    setenv("TEST_VALUE", tc.value, 1);
    EXPECT_EQ(getEnvFloat("TEST_VALUE", 2.5), tc.want) << "value " << tc.value;
  }
}

TEST_F(ConfigTest, DurationParsingFallsBackSilently) {
  struct Case {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {"3600", 24 * kHour}, {"1h", kHour},           {"-5m", -5 * kMinute}, {"1h30m", 90 * kMinute},
      {"0.5h", 30 * kMinute}, {"0", 0},              {"90m", 90 * kMinute}, {"1d", 24 * kHour},
      {"h", 24 * kHour},    {"", 24 * kHour},        {"1h ", 24 * kHour},
  };
  // A bare number other than "0", such as "3600", carries no unit and falls back to 24h. Units
  // combine, so "1h30m" is 90 minutes; they may be fractional ("0.5h" is 30 minutes) or negative.
  // A trailing space, a lone unit or empty text all fall back.
  for (const auto& tc : cases) {
    setenv("TEST_VALUE", tc.value, 1);
    EXPECT_EQ(getEnvDuration("TEST_VALUE", 24 * kHour), tc.want) << "value " << tc.value;
  }
}

TEST_F(ConfigTest, ListsAreSplitTrimmedAndFallBackWhenEmpty) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {" https://a.example ,, ,https://B.example ", {"https://a.example", "https://B.example"}},
      {",", {"*"}},
      {" , ,", {"*"}},
      {"a,a", {"a", "a"}},
      {"single", {"single"}},
  };
  // Items are split on commas and trimmed, empty items are dropped, and letter case and duplicates
  // are kept. When nothing remains, as with "," or " , ,", the fallback {"*"} is returned.
  for (const auto& tc : cases) {
    setenv("TEST_VALUE", tc.value, 1);
    EXPECT_EQ(getEnvStringSlice("TEST_VALUE", {"*"}), tc.want) << "value " << tc.value;
  }
}

TEST_F(ConfigTest, DotenvNeverOverridesTheEnvironment) {
  writeDotenv("APP_NAME=from-file\nBACKEND_PORT=9000\nJWT_SECRET=file-secret\nBACKEND_HOST=\"api.example:443\"\n");
  setenv("BACKEND_PORT", "", 1);         // exported empty: the default applies, not the file
  setenv("JWT_SECRET", "env-secret", 1);  // exported: the file loses
  Config c = Load();
  // APP_NAME is not exported, so the value from the file fills it.
  EXPECT_EQ(c.AppName, "from-file");
  EXPECT_EQ(c.Port, "8214");
  EXPECT_EQ(c.JWTSecret, "env-secret");
  // The double quotes around the file value are stripped.
  EXPECT_EQ(c.BackendHost, "api.example:443");
  EXPECT_EQ(c.Addr(), ":8214");  // the host never changes where the server listens
}

TEST_F(ConfigTest, TextValuesAreTakenAsTheyStand) {
  setenv("APP_NAME", "  Spaced Name ", 1);
  setenv("BACKEND_PORT", "not-a-port", 1);
  Config c = Load();
  // String values are neither trimmed nor checked: the spaces and a non-numeric port come through
  // unchanged.
  EXPECT_EQ(c.AppName, "  Spaced Name ");
  EXPECT_EQ(c.Port, "not-a-port");
}

TEST_F(ConfigTest, WebhookSecretsComeFromTheirVariables) {
  writeDotenv("ASAAS_WEBHOOK_TOKEN=file-token\n");
  setenv("MERCADOPAGO_WEBHOOK_SECRET", "mp secret", 1);
  setenv("STRIPE_WEBHOOK_SECRET", "whsec_abc", 1);
  Config c = Load();
  EXPECT_EQ(c.MercadoPagoWebhookSecret, "mp secret");
  EXPECT_EQ(c.StripeWebhookSecret, "whsec_abc");
  // ASAAS_WEBHOOK_TOKEN is not exported, so its value comes from the file, next to the two secrets
  // that are exported.
  EXPECT_EQ(c.AsaasWebhookToken, "file-token");
}

// Metrics are served unless switched off by "off", "false" or "0"; any other value,
// from the environment or the .env file, leaves them on. The earlier build
// reads the switch too.
TEST_F(ConfigTest, MetricsAreOnUnlessSwitchedOff) {
  // With the variable unset, metrics are on in both editions.
  EXPECT_TRUE(Load().MetricsEnabled);
  EXPECT_TRUE(Load(Edition::Earlier).MetricsEnabled);
  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {{"false", false}, {"FALSE", false}, {"False", false}, {"0", false}, {"", true},
                        {"true", true},   {"1", true},      {"no", true},     {"00", true}, {" false", true},
                        {"off", false},   {"OFF", false}};
  for (const auto& c : cases) {
    setenv("METRICS_ENABLED", c.value, 1);
    // Matching ignores letter case but is otherwise exact, so " false" with a leading space and
    // "00" both leave metrics on.
    EXPECT_EQ(Load().MetricsEnabled, c.want) << "value '" << c.value << "'";
    EXPECT_EQ(Load(Edition::Earlier).MetricsEnabled, c.want) << "value '" << c.value << "'";
  }
  // Unsetting is needed first: an exported value, even an empty one, would keep the file's value
  // from applying.
  unsetenv("METRICS_ENABLED");
  writeDotenv("METRICS_ENABLED=0\n");
  // The file's "0" switches metrics off in the current edition.
  EXPECT_FALSE(Load().MetricsEnabled);
}

// The earlier build: its pool variables with their defaults, no .env file,
// neither BUYER_FEE_RATE nor ADMIN_USERNAME.
TEST_F(ConfigTest, EarlierBuildReadsItsPoolAndNothingElseOfItsOwn) {
  struct Case {
    const char* name;
    const char* open;
    const char* idle;
    const char* maxIdle;
    std::int64_t wantOpen, wantIdle, wantMaxIdle;
  };
  const Case cases[] = {
      {"defaults", "", "", "", 15, 5, 5 * kMinute},
      {"malformed values keep the defaults", "abc", "5x", "300", 15, 5, 5 * kMinute},
      {"given values", "40", "-1", "90s", 40, -1, 90'000'000'000},
      {"a plus sign", "+7", "0", "1h", 7, 0, kHour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("DB_MAX_OPEN_CONNS", c.open, 1);
    setenv("DB_MAX_IDLE_CONNS", c.idle, 1);
    setenv("DB_CONN_MAX_IDLE", c.maxIdle, 1);
    // Pool counts parse as whole integers; a leading plus is allowed and negatives are kept, while
    // "abc" and "5x" fall back to 15 and 5. The idle duration needs a unit, so "300" falls back to
    // 5 minutes and "90s" gives 90e9 ns.
    Config e = Load(Edition::Earlier);
    EXPECT_EQ(e.Edition, Edition::Earlier);
    EXPECT_EQ(e.MaxOpenConns, c.wantOpen);
    EXPECT_EQ(e.MaxIdleConns, c.wantIdle);
    EXPECT_EQ(e.ConnMaxIdle, c.wantMaxIdle);
  }
  // `api` leaves the pool variables alone.
  Config current = Load();
  // Load without an edition leaves the pool fields at 0 rather than at the Earlier defaults.
  EXPECT_EQ(current.MaxOpenConns, 0);
  EXPECT_EQ(current.ConnMaxIdle, 0);

  writeDotenv("JWT_SECRET=from-file\nAPP_NAME=from-file\n");
  setenv("BUYER_FEE_RATE", "0.5", 1);
  setenv("ADMIN_USERNAME", "root", 1);
  Config e = Load(Edition::Earlier);
  // Edition::Earlier reads no .env, so the file's JWT_SECRET and APP_NAME are ignored there, while
  // the last line shows the current edition takes them.
  EXPECT_EQ(e.JWTSecret, "");
  EXPECT_EQ(e.AppName, "kestrova-performance-core");
  // Both variables are exported, yet Earlier leaves these fields at 0 and empty, not even at the
  // current edition's defaults.
  EXPECT_EQ(e.BuyerFeeRate, 0);
  EXPECT_EQ(e.AdminUsername, "");
  EXPECT_EQ(Load().JWTSecret, "from-file");
}


// Both programs read DB_PREPARED_STATEMENTS: only the three words for "no"
// turn prepared statements off; anything else, even a typo, keeps them.
TEST_F(ConfigTest, PreparedStatementsAreOnUnlessTurnedOff) {
  const struct {
    const char* value;
    bool want;
  } cases[] = {
      {"", true},     {"on", true},    {"true", true},   {"1", true},   {"no", true}, {"offf", true},
      {" off", true}, {"off", false},  {"OFF", false},   {"Off", false}, {"false", false},
      {"FALSE", false}, {"0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("DB_PREPARED_STATEMENTS='") + c.value + "'");
    setenv("DB_PREPARED_STATEMENTS", c.value, 1);
    // Prepared statements follow the same rule as METRICS_ENABLED: off, false or 0 in any letter
    // case turns them off, with no trimming, so " off" and "offf" keep them on.
    EXPECT_EQ(Load().PreparedStatements, c.want);
    EXPECT_EQ(Load(Edition::Earlier).PreparedStatements, c.want);
  }
}

// The listening connection follows DATABASE_URL unless it has a URL of its own.
TEST_F(ConfigTest, TheListenUrlDefaultsToTheDatabaseUrl) {
  setenv("DATABASE_URL", "postgres://u@pooler:6432/k", 1);
  // With only DATABASE_URL set, the listen URL copies it.
  EXPECT_EQ(Load().DatabaseListenURL, "postgres://u@pooler:6432/k");
  writeDotenv("DATABASE_LISTEN_URL=postgres://u@db:5432/k\n");
  // A listen URL from the file takes precedence over the copy and leaves DatabaseURL itself
  // unchanged.
  EXPECT_EQ(Load().DatabaseListenURL, "postgres://u@db:5432/k");
  EXPECT_EQ(Load().DatabaseURL, "postgres://u@pooler:6432/k");
  setenv("DATABASE_LISTEN_URL", "postgres://u@other:5432/k", 1);
  // An exported listen URL beats the one in the file.
  EXPECT_EQ(Load().DatabaseListenURL, "postgres://u@other:5432/k");
  // The earlier build listens for nothing and reads no such variable.
  EXPECT_EQ(Load(Edition::Earlier).DatabaseListenURL, "");
}

}  // namespace
}  // namespace kestrova::config
