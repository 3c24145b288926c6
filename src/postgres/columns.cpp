/*
 * Builds SQL text from lists of column names: comma-joined lists, optionally prefixed with a table
 * alias; upsert assignments from EXCLUDED; and INSERT and UPDATE statements whose numbered $n
 * placeholders follow the list order.
 */
#include "postgres/columns.h"

namespace kestrova::postgres {

std::string columnList(const Columns& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A separator goes before every name but the first, so an empty list gives an empty string.
    if (i) out += ", ";
    out += columns[i];
  }
  return out;
}

std::string columnList(const Columns& columns, std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out.append(alias).append(".").append(columns[i]);
  }
  return out;
}

std::string excludedAssignments(const Columns& set) {
  std::string out;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i) out += ", ";
    out.append(set[i]).append(" = EXCLUDED.").append(set[i]);
  }
  return out;
}

std::string insertStatement(std::string_view table, const Columns& columns) {
  std::string out = "INSERT INTO " + std::string(table) + " (" + columnList(columns) + ") VALUES (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out.append("$").append(std::to_string(i + 1));  // not "$" + text: a -Wrestrict false alarm of g++ 12
  }
  return out + ")";
}

std::string updateStatement(std::string_view table, const Columns& set, std::string_view key) {
  std::string out = "UPDATE " + std::string(table) + " SET ";
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i) out += ", ";
    out += std::string(set[i]) + " = $" + std::to_string(i + 1);
  }
  // The key placeholder comes after the SET ones: set {a, b} with key id gives "a = $1, b = $2
  // WHERE id = $3", so the caller binds the key last.
  return out + " WHERE " + std::string(key) + " = $" + std::to_string(set.size() + 1);
}

}  // namespace kestrova::postgres
