#pragma once
// Statements that map a described record's fields onto a table's columns one
// to one: the column list, INSERT and UPDATE texts and the parameter vector
// all come from the record's field description (platform/fields.h).
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/fields.h"
#include "repository/postgres/db.h"
#include "repository/postgres/scan.h"

namespace kestrova::store {

using Columns = std::vector<std::string_view>;

// A value for each field set (platform/fields.h), built once; the active
// set's is used, so that the earlier build's statements leave out the
// columns it does not have and keep the others in order.
template <class V>
class PerFieldSet {
 public:
  // build(set) makes the value of one set.
  template <class Build>
  explicit PerFieldSet(Build build) : values_{build(FieldSet::Current), build(FieldSet::Earlier)} {}
  const V& get(FieldSet set = fieldSet()) const { return values_[set == FieldSet::Earlier ? 1 : 0]; }
  operator const V&() const { return get(); }

 private:
  std::array<V, 2> values_;
};

// The column names of T in field order, in `set`, without those named in
// `except`. Fields marked kNoColumn, embedded records and lists have no column.
template <class T>
Columns columnsOf(std::initializer_list<std::string_view> except = {}, FieldSet set = fieldSet()) {
  Columns out;
  forEachFieldIn<T>(set, [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if constexpr (Scannable<M>) {
      if (f.has(kNoColumn) || f.has(kEmbed)) return;
      for (auto e : except)
        if (e == f.columnName()) return;
      out.push_back(f.columnName());
    }
  });
  return out;
}

// "a, b, c".
std::string columnList(const Columns& columns);
// "INSERT INTO table (a, b) VALUES ($1, $2)".
std::string insertStatement(std::string_view table, const Columns& columns);
// "UPDATE table SET a = $1, b = $2 WHERE key = $3".
std::string updateStatement(std::string_view table, const Columns& set, std::string_view key);

// The values of rec's fields for `columns`, in that order; a field marked
// kDate is bound as its calendar date.
template <class T>
Params columnParams(const T& rec, const Columns& columns) {
  Params out;
  out.reserve(columns.size());
  for (auto column : columns) {
    forEachField<T>([&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if constexpr (Scannable<M>) {
        if (f.has(kNoColumn) || f.has(kEmbed) || f.columnName() != column) return;
        if constexpr (std::is_same_v<M, Timestamp> || std::is_same_v<M, std::optional<Timestamp>>) {
          if (f.has(kDate)) {
            out.push_back(dateParam(rec.*(f.member)));
            return;
          }
        }
        out.push_back(param(rec.*(f.member)));
      }
    });
  }
  return out;
}

// The parameters of updateStatement(table, set, "id"): the values for `set`,
// then rec's id.
template <class T>
Params updateParams(const T& rec, const Columns& set) {
  Params out = columnParams(rec, set);
  out.push_back(param(rec.ID));
  return out;
}

}  // namespace kestrova::store
