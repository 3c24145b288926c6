/*
 * Inserts test rows through one helper. Each Seed method turns its row struct into an ordered list
 * of column names and text values, and insert builds a parameterised INSERT from it, with the
 * server converting each text to the column's type. Optional columns are listed only when set.
 * Company, user and product rows each commit on their own connection, while an order and its lines
 * share one transaction.
 */
#include "support/seed.h"

#include <pqxx/pqxx>

#include <charconv>
#include <utility>

#include "platform/bcrypt.h"
#include "platform/uuid.h"

namespace kestrova::testing {

const std::string& cheapPasswordHash() {
  // Hashed on the first call only; cost 4 keeps even that call quick.
  static const std::string hash = *bcrypt::hash("pw", 4);
  return hash;
}

namespace {

// Column names and their values as text, in INSERT order.
using Columns = std::vector<std::pair<std::string, std::string>>;

// An empty id asks for a new version-7 UUID in its text form.
std::string orNew(const std::string& id) { return id.empty() ? Uuid::v7().str() : id; }

// The shortest text that reads back as the same double.
std::string number(double v) {
  char buf[32];
  // to_chars without a format gives the shortest round-trip text, so -23.55 is written as "-23.55"
  // and not as a long fraction.
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

void addIf(Columns& columns, const char* name, const std::optional<std::string>& value) {
  // An unset value leaves the column out of the INSERT, so the table's default applies.
  if (value) columns.emplace_back(name, *value);
}
void addIf(Columns& columns, const char* name, const std::optional<double>& value) {
  if (value) columns.emplace_back(name, number(*value));
}

// INSERT INTO table (names) VALUES ($1, ...) with the values bound; the column
// types come from the table.
void insert(pqxx::transaction_base& tx, const std::string& table, const Columns& columns) {
  // Placeholders are numbered by position from $1: columns a, b and c give "(a, b, c) VALUES ($1,
  // $2, $3)". The pointers in values point into `columns`, which lives for the whole call. Table
  // and column names are put into the SQL as written.
  std::string names;
  std::string placeholders;
  std::vector<const char*> values;
  for (const auto& [name, value] : columns) {
    if (!values.empty()) {
      names += ", ";
      placeholders += ", ";
    }
    names += name;
    values.push_back(value.c_str());
    placeholders += "$" + std::to_string(values.size());
  }
  tx.exec_params("INSERT INTO " + table + " (" + names + ") VALUES (" + placeholders + ")",
                 pqxx::prepare::make_dynamic_params(values));
}

void insertCommitted(const std::string& url, const std::string& table, const Columns& columns) {
  pqxx::connection conn(url);
  pqxx::work tx(conn);
  insert(tx, table, columns);
  tx.commit();
}

}  // namespace

std::string Seed::company(const CompanyRow& row) const {
  const std::string id = orNew(row.id);
  // An empty cnpj falls back to the id, so default companies stay distinct; "now" goes in as text
  // and the server reads it as the transaction's time.
  Columns columns = {{"id", id},
                     {"cnpj", row.cnpj.empty() ? id : row.cnpj},
                     {"corporate_name", row.name},
                     {"license_number", row.license}};
  addIf(columns, "category", row.category);
  addIf(columns, "latitude", row.latitude);
  addIf(columns, "longitude", row.longitude);
  addIf(columns, "city", row.city);
  addIf(columns, "state", row.state);
  columns.emplace_back("created_at", row.createdAt);
  columns.emplace_back("updated_at", "now");
  insertCommitted(url_, "companies", columns);
  return id;
}

std::string Seed::user(const UserRow& row) const {
  const std::string id = orNew(row.id);
  // Username and email fall back to forms of the id, so several default users do not clash.
  insertCommitted(url_, "users",
                  {{"id", id},
                   {"company_id", row.company},
                   {"role", row.role},
                   {"name", row.name},
                   {"username", row.username.empty() ? id : row.username},
                   {"email", row.email.empty() ? id + "@example.com" : row.email},
                   {"password_hash", row.passwordHash},
                   {"created_at", row.createdAt},
                   {"updated_at", row.createdAt}});
  return id;
}

std::string Seed::product(const ProductRow& row) const {
  const std::string id = orNew(row.id);
  Columns columns = {{"id", id}, {"seller_id", row.seller}, {"name", row.name}};
  addIf(columns, "description", row.description);
  // The required product columns follow the optional description, and only the catalogue fields
  // that are set are added after them.
  columns.insert(columns.end(), {{"batch", row.batch},
                                 {"expires_at", row.expiresAt},
                                 {"price_cents", std::to_string(row.priceCents)},
                                 {"stock", std::to_string(row.stock)}});
  addIf(columns, "ean_code", row.eanCode);
  addIf(columns, "manufacturer", row.manufacturer);
  addIf(columns, "category", row.category);
  addIf(columns, "subcategory", row.subcategory);
  addIf(columns, "observations", row.observations);
  addIf(columns, "updated_at", row.updatedAt);
  insertCommitted(url_, "products", columns);
  return id;
}

std::string Seed::order(const OrderRow& row) const {
  const std::string id = orNew(row.id);
  pqxx::connection conn(url_);
  // The order and its lines share one transaction, so a line that fails leaves no order behind.
  pqxx::work tx(conn);
  insert(tx, "orders",
         {{"id", id},
          {"buyer_id", row.buyer},
          {"seller_id", row.seller},
          {"status", row.status},
          {"total_cents", std::to_string(row.totalCents)},
          {"created_at", row.createdAt},
          {"updated_at", row.createdAt}});
  for (const OrderLine& line : row.lines) {
    insert(tx, "order_items",
           {{"id", Uuid::v7().str()},
            {"order_id", id},
            {"product_id", line.product},
            {"quantity", std::to_string(line.quantity)},
            {"unit_cents", std::to_string(line.unitCents)},
            {"batch", line.batch},
            {"expires_at", line.expiresAt}});
  }
  tx.commit();
  return id;
}

std::string Seed::ago(const std::string& interval) const {
  pqxx::connection conn(url_);
  pqxx::nontransaction tx(conn);
  // The server does both the subtraction and the text conversion, so the result follows its own
  // now() and interval syntax and suits a timestamptz column.
  return tx.exec_params("SELECT (now() - $1::interval)::text", interval)[0][0].as<std::string>();
}

}  // namespace kestrova::testing
