#pragma once
// Statement parameters and column values in the text form of libpq. Rows are
// read into records through projections (columns.h).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <pqxx/pqxx>

#include "platform/error.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::postgres {

// ---- statement parameters (text form; nullopt is NULL) ----

inline std::optional<std::string> param(const std::string& v) { return v; }
inline std::optional<std::string> param(std::string_view v) { return std::string(v); }
inline std::optional<std::string> param(const char* v) { return std::string(v); }
inline std::optional<std::string> param(const Uuid& v) { return v.str(); }
inline std::optional<std::string> param(bool v) { return std::string(v ? "true" : "false"); }
std::optional<std::string> param(double v);
// An instant for a timestamptz column: RFC 3339 with its offset, cut to the
// microseconds the column keeps (the server would round instead).
inline std::optional<std::string> param(const Timestamp& v) {
  Timestamp micro = v;
  micro.nanos = v.nanos / 1000 * 1000;
  return micro.rfc3339();
}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
std::optional<std::string> param(I v) {
  return std::to_string(v);
}
template <class T>
std::optional<std::string> param(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return param(*v);
}
// A timestamp for a DATE column: its calendar date in its own offset.
inline std::optional<std::string> dateParam(const Timestamp& v) { return v.dateText(); }
inline std::optional<std::string> dateParam(const std::optional<Timestamp>& v) {
  if (!v) return std::nullopt;
  return v->dateText();
}

// ---- column values ----

// Text of a timestamptz ("2026-05-01 12:00:00.5+00") or a date ("2026-05-01").
// A timestamptz comes back in the server's local zone; a date as midnight UTC.
Result<Timestamp> parseTimestampColumn(std::string_view text);

// One value of a result row as libpq holds it: its text (valid while the
// result lives), whether it is NULL, and its column's name for errors.
struct Cell {
  std::string_view text;
  bool null = false;
  const char* name = "";
};
Cell cellOf(const pqxx::field& f);
// Column `col` (0-based, of the whole row) of `row`, read from libpq's
// result directly: a pqxx::field would copy the result's shared handles for
// every value read.
Cell cellAt(const pqxx::row& row, int col);

Status scanValue(const Cell& c, std::string& out);
Status scanValue(const Cell& c, Uuid& out);
Status scanValue(const Cell& c, bool& out);
Status scanValue(const Cell& c, double& out);
Status scanValue(const Cell& c, Timestamp& out);
// An integer or floating-point column, 0 when null; the whole text must be
// the number (`kind` names it in the error).
template <class N>
Status scanNumber(const Cell& c, N& out, std::string_view kind) {
  if (c.null) {
    out = 0;
    return {};
  }
  const std::string_view s = c.text;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return Error("cannot scan column " + std::string(c.name) + ": invalid " + std::string(kind) + " \"" +
                 std::string(s) + "\"");
  return {};
}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Status scanValue(const Cell& c, I& out) {
  return scanNumber(c, out, "integer");
}
template <class T>
inline constexpr bool isScalarColumn =
    std::is_same_v<T, std::string> || std::is_same_v<T, Uuid> || std::is_same_v<T, bool> ||
    std::is_same_v<T, double> || std::is_same_v<T, Timestamp> || std::is_integral_v<T>;

template <class T>
  requires isScalarColumn<T>
Status scanValue(const Cell& c, std::optional<T>& out) {
  if (c.null) {
    out.reset();
    return {};
  }
  T v{};
  if (Status e = scanValue(c, v); !e.ok()) return e;
  out = std::move(v);
  return {};
}
// The same from a pqxx::field.
template <class T>
Status scanValue(const pqxx::field& f, T& out) {
  return scanValue(cellOf(f), out);
}

template <class M>
struct ScannableT : std::bool_constant<isScalarColumn<M>> {};
template <class M>
struct ScannableT<std::optional<M>> : std::bool_constant<isScalarColumn<M>> {};
template <class M>
concept Scannable = ScannableT<M>::value;

// Index of the column named `name`, or -1.
int columnIndex(const pqxx::row& row, std::string_view name);

// The column named `name` of a row (a computed figure beside a record's
// columns); its absence is an error naming it.
template <class T>
Status scanColumn(const pqxx::row& row, std::string_view name, T& out) {
  const int idx = columnIndex(row, name);
  if (idx < 0) return Error("missing column " + std::string(name));
  return scanValue(cellAt(row, idx), out);
}

// The column names of a result, read once and shared by all its rows (the
// names stay valid while the result lives).
class ColumnMap {
 public:
  explicit ColumnMap(const pqxx::row& row);
  // The index of the column named `name`, or -1. `hint` is where it is
  // likely to be (the columns of a projection are selected in its order,
  // so a row's reader passes the index after the last one it found) and is
  // looked at first.
  int find(std::string_view name, int hint = -1) const {
    if (hint >= 0 && static_cast<std::size_t>(hint) < names_.size() && names_[static_cast<std::size_t>(hint)] == name)
      return hint;
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<int>(i);
    return -1;
  }

 private:
  std::vector<std::string_view> names_;
};

}  // namespace kestrova::postgres
