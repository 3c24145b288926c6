/*
 * Converts values to libpq text parameters and reads result cells back from text into typed
 * fields. Cells come either from a pqxx::field or straight from the libpq result behind a row,
 * which is reached through libpqxx's private members. columnIndex and ColumnMap look columns up by
 * name in that same result. Each scanValue overload sets its output to an empty value on NULL, and
 * returns an error naming the column when the text does not parse.
 */
#include "postgres/scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libpq-fe.h>

namespace kestrova::postgres {

// to_chars without a format gives the shortest text that reads back as the same double. PostgreSQL
// spells the non-finite values Infinity, -Infinity and NaN, so the C spellings are replaced.
std::optional<std::string> param(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return std::to_string(v);
  std::string s(buf, ptr);
  if (s == "inf") return std::string("Infinity");
  if (s == "-inf") return std::string("-Infinity");
  if (s == "nan" || s == "-nan") return std::string("NaN");
  return s;
}

Result<Timestamp> parseTimestampColumn(std::string_view text) {
  // A text of exactly ten characters is taken as a DATE column, "YYYY-MM-DD".
  if (text.size() == 10) return Timestamp::fromDateText(text);
  // ISO output: "YYYY-MM-DD HH:MM:SS[.ffffff]+hh[:mm[:ss]]".
  if (text.size() < 22 || text[10] != ' ')
    return Error("cannot parse timestamp \"" + std::string(text) + "\"");
  // The last sign is the zone's: the date's hyphens lie before position 19 and the time part has
  // none, so a sign earlier than that means there is no offset.
  const auto sign = text.find_last_of("+-");
  if (sign == std::string_view::npos || sign < 19)
    return Error("cannot parse timestamp \"" + std::string(text) + "\"");
  std::string_view zone = text.substr(sign);
  if (zone.size() == 9) zone.remove_suffix(3);  // historic offsets with seconds: keep hours and minutes
  // For example, "2026-05-01 12:00:00.5+00" has its sign at 21 and its zone becomes "Z", so n is
  // 22. An offset of "+05" becomes "+05:00" through minutes.
  if (zone == "+00" || zone == "+00:00") zone = "Z";
  const std::string_view minutes = zone.size() == 3 ? ":00" : "";
  // The RFC 3339 text, built on the stack: a page of rows has a hundred of these.
  char buf[64];
  const std::size_t n = sign + zone.size() + minutes.size();
  if (n > sizeof buf) return Error("cannot parse timestamp \"" + std::string(text) + "\"");
  // Copies everything before the sign, then overwrites the space at index 10 with the RFC 3339
  // separator, giving "2026-05-01T12:00:00.5" before the zone.
  char* end = std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sign), buf);
  buf[10] = 'T';
  end = std::copy(zone.begin(), zone.end(), end);
  std::copy(minutes.begin(), minutes.end(), end);
  auto ts = Timestamp::parseRFC3339(std::string_view(buf, n));
  if (!ts) return Error("cannot parse timestamp \"" + std::string(text) + "\": " + ts.error().message);
  return ts.value().local();
}

Cell cellOf(const pqxx::field& f) {
  const char* name = f.name();
  return Cell{std::string_view(f.c_str(), f.size()), f.is_null(), name ? name : ""};
}

namespace {

// libpqxx 6 keeps a row's result, and the libpq result inside it, to
// itself. An explicit instantiation may name a private or protected member,
// so the templates below hand their addresses out.
using RowResult = pqxx::result pqxx::row::*;
using ResultData = std::shared_ptr<const pqxx::internal::pq::PGresult> pqxx::result::*;
// Declared here and defined as friends inside the templates below, so these calls reach the
// definitions made by the explicit instantiations.
RowResult rowResult();
ResultData resultData();
template <RowResult M>
struct RowResultOf {
  friend RowResult rowResult() { return M; }
};
// The instantiation binds M to the private member pointer, and rowResult() hands it to any caller
// in this file; the same holds for resultData below.
template struct RowResultOf<&pqxx::row::m_result>;
template <ResultData M>
struct ResultDataOf {
  friend ResultData resultData() { return M; }
};
template struct ResultDataOf<&pqxx::result::m_data>;

const PGresult* libpqResult(const pqxx::row& row) {
  // Follows the row to its pqxx::result and on to the shared libpq handle. The raw pointer is
  // valid only while that result lives.
  return (row.*rowResult().*resultData()).get();
}

}  // namespace

ColumnMap::ColumnMap(const pqxx::row& row) {
  const PGresult* res = libpqResult(row);
  const int n = PQnfields(res);
  // names_ holds views into libpq's own name strings, and a null name becomes an empty view.
  names_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = PQfname(res, i);
    names_.emplace_back(name ? name : "");
  }
}

// A linear scan over the result's column names; the first match wins when names repeat.
int columnIndex(const pqxx::row& row, std::string_view name) {
  const PGresult* res = libpqResult(row);
  const int n = PQnfields(res);
  for (int i = 0; i < n; ++i) {
    const char* col = PQfname(res, i);
    if (col && name == col) return i;
  }
  return -1;
}

Cell cellAt(const pqxx::row& row, int col) {
  const PGresult* res = libpqResult(row);
  // The row's position in its result selects the libpq row, so col indexes all of the result's
  // columns.
  const int r = static_cast<int>(row.rownumber());
  const char* name = PQfname(res, col);
  return Cell{std::string_view(PQgetvalue(res, r, col), static_cast<std::size_t>(PQgetlength(res, r, col))),
              PQgetisnull(res, r, col) != 0, name ? name : ""};
}

Status scanValue(const Cell& c, std::string& out) {
  // NULL reads as the empty string, so it can't be told apart from an empty value;
  // std::optional<std::string> keeps the difference.
  if (c.null) {
    out.clear();
  } else {
    out.assign(c.text);
  }
  return {};
}

Status scanValue(const Cell& c, Uuid& out) {
  if (c.null) {
    out = Uuid{};
    return {};
  }
  auto u = Uuid::parse(c.text);
  if (!u) return Error("cannot scan column " + std::string(c.name) + ": invalid UUID \"" + std::string(c.text) + "\"");
  out = *u;
  return {};
}

Status scanValue(const Cell& c, bool& out) {
  if (c.null) {
    out = false;
    return {};
  }
  const std::string_view s = c.text;
  // Both the server's short output and the spelled-out words are accepted; any other text,
  // including other letter cases, is an error.
  if (s == "t" || s == "true") {
    out = true;
  } else if (s == "f" || s == "false") {
    out = false;
  } else {
    return Error("cannot scan column " + std::string(c.name) + ": invalid boolean \"" + std::string(s) + "\"");
  }
  return {};
}

Status scanValue(const Cell& c, double& out) { return scanNumber(c, out, "number"); }

Status scanValue(const Cell& c, Timestamp& out) {
  if (c.null) {
    out = Timestamp{};
    return {};
  }
  auto ts = parseTimestampColumn(c.text);
  if (!ts) return Error("cannot scan column " + std::string(c.name) + ": " + ts.error().message);
  out = ts.value();
  return {};
}

}  // namespace kestrova::postgres
