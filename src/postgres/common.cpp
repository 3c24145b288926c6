#include "postgres/common.h"

namespace kestrova::postgres {

Result<std::int64_t> scalarInt(const Result<pqxx::result>& r) {
  if (!r) return r.error();
  if (r->empty() || r->columns() == 0) return noRowsError();
  std::int64_t v = 0;
  if (Status e = scanValue(r.value()[0][0], v); !e.ok()) return e.error();
  return v;
}

std::string uuidArray(const std::vector<Uuid>& ids) {
  std::string out = "{";
  out.reserve(2 + ids.size() * 37);
  for (const Uuid& id : ids) {
    if (out.size() > 1) out += ',';
    out += id.str();
  }
  out += '}';
  return out;
}

std::string int64Sum(std::initializer_list<std::string_view> factors) {
  // SUM over bigint accumulates exactly (PostgreSQL widens it) and returns
  // numeric, so a sum of one factor needs no cast per row. A product of two
  // is exact in bigint while both factors lie within ±3037000499 (the root
  // of 2^63): those rows are multiplied and summed as bigint, and only the
  // others in numeric, which costs far more per row.
  std::string sum;
  if (factors.size() == 1) {
    sum = "COALESCE(SUM(" + std::string(*factors.begin()) + "), 0)";
  } else {
    const std::string a(*factors.begin()), b(*(factors.begin() + 1));
    const std::string small =
        "(" + a + " BETWEEN -3037000499 AND 3037000499 AND " + b + " BETWEEN -3037000499 AND 3037000499)";
    sum = "(COALESCE(SUM(CASE WHEN " + small + " THEN " + a + " * " + b + " END), 0) + COALESCE(SUM(CASE WHEN NOT " +
          small + " THEN " + a + "::numeric * " + b + " END), 0))";
  }
  return "LEAST(GREATEST(" + sum + ", -9223372036854775808), 9223372036854775807)::bigint";
}

Status changedSome(const Result<pqxx::result>& r, Error none) {
  if (!r) return r.error();
  if (r->affected_rows() == 0) return none;
  return {};
}

}  // namespace kestrova::postgres
