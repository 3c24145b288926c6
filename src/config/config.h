#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::config {

// The program's configuration, read once from the environment (after an
// optional .env file) and never changed afterwards.
struct Config {
  std::string AppName;
  std::string Port;
  std::string DatabaseURL;
  std::string MercadoPagoBaseURL;
  double MarketplaceCommission = 0;
  double BuyerFeeRate = 0;
  std::string JWTSecret;
  std::int64_t JWTExpiresIn = 0;  // nanoseconds
  std::string PasswordPepper;
  std::vector<std::string> CORSOrigins;
  std::string BackendHost;
  std::vector<std::string> SwaggerSchemes;
  std::string AdminName;
  std::string AdminUsername;
  std::string AdminEmail;
  std::string AdminPassword;
  // Largest accepted request body in bytes (MAX_BODY_BYTES).
  std::int64_t MaxBodyBytes = 0;
  // Verification secrets of the payment notifications; empty: that
  // provider's notifications are all refused.
  std::string MercadoPagoWebhookSecret;
  std::string StripeWebhookSecret;
  std::string AsaasWebhookToken;

  // ":" followed by the port: all local interfaces.
  std::string Addr() const { return ":" + Port; }
};

// Loads .env from the working directory (never overriding the environment)
// and reads every variable; malformed numbers fall back to their defaults.
Config Load();

// Readers of one variable each; unset and empty are the same case.
std::string getEnv(const char* key, const std::string& fallback);
double getEnvFloat(const char* key, double fallback);
std::int64_t getEnvDuration(const char* key, std::int64_t fallback);
std::vector<std::string> getEnvStringSlice(const char* key, const std::vector<std::string>& fallback);
std::int64_t getEnvBytes(const char* key, std::int64_t fallback);

}  // namespace kestrova::config
