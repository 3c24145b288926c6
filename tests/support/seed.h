#pragma once
// Rows that tests put straight into a database: companies, users, products,
// orders and their lines. Each function inserts one row (an order with its
// lines) with every value a bound parameter and returns its id, a new
// version-7 id unless the row names one. The options are the columns tests
// vary; an unset optional column is left out of the INSERT, so the table's
// default applies and the earlier build's schema (which lacks some columns)
// takes the same rows. Users assume the current schema.
//
//   Seed seed(databaseUrl());
//   const std::string seller = seed.company({.latitude = -23.55, .longitude = -46.63});
//   const std::string product = seed.product({.seller = seller, .priceCents = 250, .stock = 2});
//   seed.order({.buyer = buyer, .seller = seller, .status = "Pago", .lines = {{.product = product}}});
//
// Every member has a default (if only {}), so that a row names just what it
// sets without a missing-initializer warning.
//
// Timestamps are timestamptz text: "now" is the inserting transaction's time,
// and `ago("2 days")` a time that far before now.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::testing {

// A bcrypt hash of "pw" at the lowest cost, made once: the program verifies
// whatever cost a stored hash names, so seeded users log in quickly.
const std::string& cheapPasswordHash();

struct CompanyRow {
  std::string id{};                   // "" = a new id
  std::string cnpj{};                 // "" = the id
  std::string name = "Farmacia";    // corporate_name
  std::string license = "LIC";      // license_number
  std::optional<std::string> category{};
  std::optional<double> latitude{};
  std::optional<double> longitude{};
  std::optional<std::string> city{};
  std::optional<std::string> state{};
  std::string createdAt = "now";    // updated_at is "now"
};

struct UserRow {
  std::string id{};                   // "" = a new id
  std::string company{};              // company_id
  std::string role = "Seller";
  std::string name = "N";
  std::string username{};             // "" = the id
  std::string email{};                // "" = <id>@example.com
  std::string passwordHash = "x";
  std::string createdAt = "now";    // also updated_at
};

struct ProductRow {
  std::string id{};                   // "" = a new id
  std::string seller{};               // seller_id
  std::string name = "Dipirona";
  std::optional<std::string> description{};
  std::string batch = "L1";
  std::string expiresAt = "2031-01-31";
  std::int64_t priceCents = 1000;
  std::int64_t stock = 10;
  // Catalogue texts (current schema only).
  std::optional<std::string> eanCode{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> category{};
  std::optional<std::string> subcategory{};
  std::optional<std::string> observations{};
  std::optional<std::string> updatedAt{};  // unset = the table's default
};

struct OrderLine {
  std::string product{};              // product_id
  std::int64_t quantity = 1;
  std::int64_t unitCents = 100;
  std::string batch = "L1";
  std::string expiresAt = "2031-01-31";
};

struct OrderRow {
  std::string id{};                   // "" = a new id
  std::string buyer{};                // buyer_id
  std::string seller{};               // seller_id
  std::string status = "Pendente";
  std::int64_t totalCents = 10000;
  std::string createdAt = "now";    // also updated_at
  std::vector<OrderLine> lines{};     // order_items, each with a new id
};

class Seed {
 public:
  explicit Seed(std::string databaseUrl) : url_(std::move(databaseUrl)) {}

  std::string company(const CompanyRow& row = {}) const;
  std::string user(const UserRow& row) const;
  std::string product(const ProductRow& row) const;
  std::string order(const OrderRow& row) const;

  // The time `interval` ("29 days", "1 second") before now, as timestamptz text.
  std::string ago(const std::string& interval) const;

 private:
  std::string url_;
};

}  // namespace kestrova::testing
