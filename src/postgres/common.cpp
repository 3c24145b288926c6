#include "postgres/common.h"

namespace kestrova::postgres {

Result<std::int64_t> scalarInt(const Result<pqxx::result>& r) {
  if (!r) return r.error();
  if (r->empty() || r->columns() == 0) return noRowsError();
  std::int64_t v = 0;
  if (Status e = scanValue(r.value()[0][0], v); !e.ok()) return e.error();
  return v;
}

std::string int64Sum(std::initializer_list<std::string_view> factors) {
  std::string product;
  for (std::string_view f : factors) {
    if (!product.empty()) product += " * ";
    product.append(f).append("::numeric");
  }
  return "LEAST(GREATEST(COALESCE(SUM(" + product +
         "), 0), -9223372036854775808), 9223372036854775807)::bigint";
}

Status changedSome(const Result<pqxx::result>& r, Error none) {
  if (!r) return r.error();
  if (r->affected_rows() == 0) return none;
  return {};
}

}  // namespace kestrova::postgres
