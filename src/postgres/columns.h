#pragma once
// Projections: named choices of a described record's columns. Every statement
// of the stores takes its column list from one, binds its parameters through
// it and reads its rows through it, so that a column is added to all three
// at once by its line in the record's description (platform/fields.h).
//
// A record's columns are its fields that are scalar values and not marked
// kNoColumn, in description order; a nested described record (an order's
// shipping address) adds its own columns at its place.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/fields.h"
#include "postgres/db.h"
#include "postgres/scan.h"

namespace kestrova::postgres {

using Columns = std::vector<std::string_view>;

// A value for each field set (platform/fields.h), built once; a store asks
// for its program's set's, so that the earlier build's statements leave out
// the columns it does not have and keep the others in order.
template <class V>
class PerFieldSet {
 public:
  // build(set) makes the value of one set.
  template <class Build>
  explicit PerFieldSet(Build build) : values_{build(FieldSet::Current), build(FieldSet::Earlier)} {}
  const V& get(FieldSet set) const { return values_[set == FieldSet::Earlier ? 1 : 0]; }

 private:
  std::array<V, 2> values_;
};

// Calls f(field) for each column field of T in `set`, in order, nested
// described records included at their place.
template <class T, class F>
void forEachColumnFieldIn(FieldSet set, F&& f) {
  forEachFieldIn<T>(set, [&](const auto& fd) {
    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
    if constexpr (isDescribed<M>) {
      forEachColumnFieldIn<M>(set, f);
    } else if constexpr (Scannable<M>) {
      if (!fd.has(kNoColumn)) f(fd);
    }
  });
}

// Calls f(field, member) for each column field of rec in `set`, in the order
// of forEachColumnFieldIn, with rec's member of that field.
template <class T, class F>
void forEachColumnOf(FieldSet set, T& rec, F&& f) {
  using R = std::remove_const_t<T>;
  forEachFieldIn<R>(set, [&](const auto& fd) {
    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
    if constexpr (isDescribed<M>) {
      forEachColumnOf(set, rec.*(fd.member), f);
    } else if constexpr (Scannable<M>) {
      if (!fd.has(kNoColumn)) f(fd, rec.*(fd.member));
    }
  });
}

// The layout of a projection in one field set: its column names in order,
// and for each column field of the record whether it is projected.
struct ProjectionLayout {
  Columns columns;
  std::vector<bool> projected;  // by position in forEachColumnFieldIn
  std::string list;             // "a, b, c"
};

// "a, b, c".
std::string columnList(const Columns& columns);
// "p.a, p.b, p.c".
std::string columnList(const Columns& columns, std::string_view alias);

// A named choice of T's columns, fixed at start-up for both field sets: all
// of them, all but some (a deliberate omission, named where the projection
// is made), or only some. Columns always come in description order, whatever
// order the names are given in. A name that is no column of T stops the
// program at start-up: a projection cannot silently lose a column.
template <class T>
class Projection {
 public:
  static Projection all() { return Projection(Mode::AllBut, {}); }
  static Projection allBut(std::initializer_list<std::string_view> omitted) { return Projection(Mode::AllBut, omitted); }
  static Projection only(std::initializer_list<std::string_view> columns) { return Projection(Mode::Only, columns); }

  const Columns& columns(FieldSet set) const { return layout_.get(set).columns; }
  // "a, b, c".
  const std::string& list(FieldSet set) const { return layout_.get(set).list; }
  // "p.a, p.b, p.c": the columns of a table named p in the statement.
  std::string listOf(std::string_view alias, FieldSet set) const {
    return columnList(columns(set), alias);
  }
  const std::vector<bool>& projected(FieldSet set) const { return layout_.get(set).projected; }

 private:
  enum class Mode { AllBut, Only };

  Projection(Mode mode, std::initializer_list<std::string_view> names)
      : layout_([&](FieldSet set) { return build(mode, names, set); }) {
    for (auto name : names) {
      bool known = false;
      forEachColumnFieldIn<T>(FieldSet::Current, [&](const auto& fd) { known = known || fd.columnName() == name; });
      if (!known) {
        std::fprintf(stderr, "projection names \"%.*s\", which is no column of the record\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
      }
    }
  }

  static ProjectionLayout build(Mode mode, std::initializer_list<std::string_view> names, FieldSet set) {
    ProjectionLayout out;
    forEachColumnFieldIn<T>(set, [&](const auto& fd) {
      bool named = false;
      for (auto n : names) named = named || n == fd.columnName();
      const bool take = mode == Mode::Only ? named : !named;
      out.projected.push_back(take);
      if (take) out.columns.push_back(fd.columnName());
    });
    out.list = columnList(out.columns);
    return out;
  }

  PerFieldSet<ProjectionLayout> layout_;
};

// "INSERT INTO table (a, b) VALUES ($1, $2)".
std::string insertStatement(std::string_view table, const Columns& columns);
// "UPDATE table SET a = $1, b = $2 WHERE key = $3".
std::string updateStatement(std::string_view table, const Columns& set, std::string_view key);
// "a = EXCLUDED.a, b = EXCLUDED.b": the SET list of an upsert that takes the
// new row's values for `set`.
std::string excludedAssignments(const Columns& set);

// The values of rec's projected columns, in their order; a field marked
// kDate is bound as its calendar date.
template <class T>
Params columnParams(const T& rec, const Projection<T>& projection, FieldSet set) {
  const std::vector<bool>& projected = projection.projected(set);
  Params out;
  out.reserve(projection.columns(set).size() + 1);
  std::size_t k = 0;
  forEachColumnOf(set, rec, [&](const auto& fd, const auto& value) {
    if (!projected[k++]) return;
    using M = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<M, Timestamp> || std::is_same_v<M, std::optional<Timestamp>>) {
      if (fd.has(kDate)) {
        out.push_back(dateParam(value));
        return;
      }
    }
    out.push_back(param(value));
  });
  return out;
}

// The parameters of updateStatement(table, projection's columns, "id"): the
// projected values, then rec's id.
template <class T>
Params updateParams(const T& rec, const Projection<T>& projection, FieldSet set) {
  Params out = columnParams(rec, projection, set);
  out.push_back(param(rec.ID));
  return out;
}

// Reads the projected columns of a row into `out`, by name; a projected
// column missing from the row is an error naming it, and the fields outside
// the projection keep their values.
template <class T>
Status scanRow(const pqxx::row& row, const ColumnMap& names, const Projection<T>& projection, T& out, FieldSet set) {
  const std::vector<bool>& projected = projection.projected(set);
  Status status;
  std::size_t k = 0;
  int next = 0;  // where the next projected column is likely to be
  forEachColumnOf(set, out, [&](const auto& fd, auto& value) {
    if (!projected[k++] || !status.ok()) return;
    const int idx = names.find(fd.columnName(), next);
    if (idx < 0) {
      status = Error("missing column " + std::string(fd.columnName()));
      return;
    }
    next = idx + 1;
    status = scanValue(cellAt(row, idx), value);
  });
  return status;
}

template <class T>
Status scanRow(const pqxx::row& row, const Projection<T>& projection, T& out, FieldSet set) {
  return scanRow(row, ColumnMap(row), projection, out, set);
}

// Every row of a result as a T read through `projection`.
template <class T>
Result<std::vector<T>> scanAll(const pqxx::result& r, const Projection<T>& projection, FieldSet set) {
  std::vector<T> out;
  if (r.empty()) return out;
  out.reserve(r.size());
  const ColumnMap names(r.front());
  for (const auto& row : r) {
    T item{};
    if (Status e = scanRow(row, names, projection, item, set); !e.ok()) return e.error();
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kestrova::postgres
