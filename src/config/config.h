#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::config {

// Which of the two programs runs: `api`, or `api-legacy`, the earlier build
// (its own schema, routes, pool settings and a few rules; see README).
enum class Edition { Current, Earlier };

// The program's configuration, read once from the environment (after an
// optional .env file) and never changed afterwards.
struct Config {
  config::Edition Edition = Edition::Current;
  std::string AppName;
  std::string Port;
  std::string DatabaseURL;
  // The connection that listens for token revocations (DATABASE_LISTEN_URL,
  // default DatabaseURL). LISTEN needs a session of its own, so this URL
  // must reach PostgreSQL directly (or through a session-mode pool) even
  // when DatabaseURL goes through a transaction-mode pooler. Not read by the
  // earlier build, which listens for nothing.
  std::string DatabaseListenURL;
  // DB_PREPARED_STATEMENTS: false ("off", "false" or "0") runs every
  // statement through the unnamed extended protocol instead of preparing it
  // by name on the connection, as a transaction-mode pooler requires.
  bool PreparedStatements = true;
  // The earlier build's pool (DB_MAX_OPEN_CONNS, DB_MAX_IDLE_CONNS,
  // DB_CONN_MAX_IDLE); `api` keeps its fixed pool and leaves them 0.
  std::int64_t MaxOpenConns = 0;  // 0 or less: no limit
  std::int64_t MaxIdleConns = 0;  // 0 or less: no idle connection is kept
  std::int64_t ConnMaxIdle = 0;   // nanoseconds; 0 or less: idle connections stay
  std::string MercadoPagoBaseURL;
  double MarketplaceCommission = 0;
  double BuyerFeeRate = 0;  // not read by the earlier build
  std::string JWTSecret;
  std::int64_t JWTExpiresIn = 0;  // nanoseconds
  std::string PasswordPepper;
  std::vector<std::string> CORSOrigins;
  std::string BackendHost;
  std::vector<std::string> SwaggerSchemes;
  std::string AdminName;
  std::string AdminUsername;  // not read by the earlier build
  std::string AdminEmail;
  std::string AdminPassword;
  // Largest accepted request body in bytes (MAX_BODY_BYTES).
  std::int64_t MaxBodyBytes = 0;
  // Verification secrets of the payment notifications; empty: that
  // provider's notifications are all refused.
  std::string MercadoPagoWebhookSecret;
  std::string StripeWebhookSecret;
  std::string AsaasWebhookToken;
  // GET /metrics (METRICS_ENABLED: "off" or "false", in any letter case, or "0" turn it off).
  bool MetricsEnabled = true;
  // SCHED_BATCH: the process's threads run under Linux's batch scheduling
  // policy unless "off", "false" or "0" (any letter case) keeps the default one.
  bool BatchScheduling = true;

  // ":" followed by the port: all local interfaces.
  std::string Addr() const { return ":" + Port; }
};

// Loads .env from the working directory (never overriding the environment)
// and reads every variable; malformed numbers fall back to their defaults.
// The earlier build reads no .env file, neither BUYER_FEE_RATE nor
// ADMIN_USERNAME, and reads its three pool variables.
Config Load(Edition edition = Edition::Current);

// Readers of one variable each; unset and empty are the same case.
std::string getEnv(const char* key, const std::string& fallback);
double getEnvFloat(const char* key, double fallback);
std::int64_t getEnvDuration(const char* key, std::int64_t fallback);
std::vector<std::string> getEnvStringSlice(const char* key, const std::vector<std::string>& fallback);
std::int64_t getEnvBytes(const char* key, std::int64_t fallback);
// A decimal integer with an optional sign.
std::int64_t getEnvInt(const char* key, std::int64_t fallback);
// False for "off", "false" and "0" (ASCII letter case ignored), true for
// anything else and when unset.
bool getEnvSwitch(const char* key);

}  // namespace kestrova::config
