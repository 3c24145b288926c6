#pragma once
// One description per record: the list of its fields (member, JSON key,
// flags, column). The JSON writer, the strict JSON reader, the row mapper and
// the API description all walk this list, so the forms cannot drift apart.
//
//   template <> struct Describe<Tenant> {
//     static constexpr std::string_view name = "domain.Tenant";
//     static constexpr auto fields = std::make_tuple(
//         field("id", &Tenant::ID), field("cnpj", &Tenant::CNPJ), ...);
//   };
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrova {

enum FieldFlag : unsigned {
  kNone = 0,
  kOmitEmpty = 1u << 0,  // left out of JSON when empty/zero/false/absent
  kNoJson = 1u << 1,     // never written or read as JSON (e.g. a password hash)
  kNoColumn = 1u << 2,   // not a database column
  kEmbed = 1u << 3,      // a nested described record whose fields appear at this level
  kDate = 1u << 4,       // a timestamp kept in a DATE column (its calendar date)
  kLater = 1u << 5,      // came with a later schema: absent from the earlier field set
};

// Which fields exist in a program: the current set, or the earlier set
// without the fields marked kLater (no JSON key, no column, no schema entry).
// The program's edition profile holds its set and hands it to every codec,
// statement builder and store that walks the descriptions.
enum class FieldSet { Current, Earlier };

template <class T, class M>
struct Field {
  using Owner = T;
  using Member = M;
  std::string_view json;    // JSON key (empty with kNoJson)
  M T::*member;
  unsigned flags;
  std::string_view column;  // column name; empty means "same as json"

  constexpr std::string_view columnName() const { return column.empty() ? json : column; }
  constexpr bool has(unsigned f) const { return (flags & f) != 0; }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view json, M T::*member, unsigned flags = kNone,
                            std::string_view column = {}) {
  return Field<T, M>{json, member, flags, column};
}

// Specialised for every described record.
template <class T>
struct Describe;

// A text usable as a template argument (a JSON key, a schema name).
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

template <class T, class = void>
struct IsDescribed : std::false_type {};
template <class T>
struct IsDescribed<T, std::void_t<decltype(Describe<T>::fields)>> : std::true_type {};
template <class T>
inline constexpr bool isDescribed = IsDescribed<std::remove_cvref_t<T>>::value;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Calls f(field) for every field of T, whatever the field set, in order.
template <class T, class F>
constexpr void forEachDescribedField(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, Describe<T>::fields);
}

// Calls f(field) for each field of T in `set`, in order.
template <class T, class F>
void forEachFieldIn(FieldSet set, F&& f) {
  const bool earlier = set == FieldSet::Earlier;
  std::apply([&](const auto&... fs) { ((earlier && fs.has(kLater) ? void() : void(f(fs))), ...); },
             Describe<T>::fields);
}

// The position of the field with JSON key `key` in T's description (the
// number of fields when none has it).
template <class T>
constexpr std::size_t fieldIndex(std::string_view key) {
  std::size_t i = 0, found = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
  forEachDescribedField<T>([&](const auto& f) {
    if (f.json == key && found == std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>) found = i;
    ++i;
  });
  return found;
}

// A record read or written as some fields of the described record T: the
// fields with the listed JSON keys, in that order, under its own name.
template <class T, Key recordName, Key... keys>
struct Subset : T {};

// The fields of T with the listed JSON keys, in that order.
template <class T, Key... keys>
constexpr auto pickFields() {
  return std::make_tuple(std::get<fieldIndex<T>(keys.view())>(Describe<T>::fields)...);
}

template <class T, Key recordName, Key... keys>
struct Describe<Subset<T, recordName, keys...>> {
  static constexpr std::string_view name = recordName.view();
  static constexpr auto fields = pickFields<T, keys...>();
};

// A partial change of a record: new values for the fields whose JSON keys
// are listed; every other field of `values` is ignored.
template <class T>
struct Changes {
  T values{};
  std::vector<std::string_view> keys;

  bool has(std::string_view key) const {
    for (auto k : keys)
      if (k == key) return true;
    return false;
  }
  // Sets one field and lists its key.
  template <class M>
  void set(std::string_view key, M T::*member, M value) {
    values.*member = std::move(value);
    if (!has(key)) keys.push_back(key);
  }
  // Copies the listed fields into target. Only the keys a body carried are
  // listed, and a body is read in its program's field set, so every field
  // may be walked here.
  void applyTo(T& target) const {
    forEachDescribedField<T>([&](const auto& f) {
      if (!f.has(kEmbed) && !f.json.empty() && has(f.json)) target.*(f.member) = values.*(f.member);
    });
  }
};

// A record made of the fields of several described records, in that order:
// the base of a body that carries a few fields next to a domain record's
// (a password in clear, a reference to another record). Where two of them
// have a field with the same JSON key, a Subset or Patch of the join takes
// the first one's.
template <class... Rs>
struct Join : Rs... {};

template <class... Rs>
struct Describe<Join<Rs...>> {
  static constexpr auto fields = std::tuple_cat(Describe<Rs>::fields...);
};

// A partial change read from a body: the fields of T with the listed JSON
// keys, in that order, under its own name, each of them either present with
// its value or absent (left out, or given as null, which also resets the
// value). `changes<R>()` hands the present fields of record R on as a
// Changes<R>.
template <class T, Key recordName, Key... keys>
struct Patch : T {
  std::array<bool, sizeof...(keys)> present{};

  bool has(std::string_view key) const {
    const std::size_t i = position(key);
    return i < present.size() && present[i];
  }
  void mark(std::string_view key, bool isPresent) {
    if (const std::size_t i = position(key); i < present.size()) present[i] = isPresent;
  }
  template <class R>
  Changes<R> changes() const {
    static_assert(std::is_base_of_v<R, Patch>, "the changes of a record the patch is not made of");
    Changes<R> out;
    // Present keys were read in the program's field set (see applyTo).
    forEachDescribedField<Patch>([&](const auto& f) {
      if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::Owner, R>) {
        if (has(f.json)) out.set(f.json, f.member, this->*(f.member));
      }
    });
    return out;
  }

 private:
  static constexpr std::size_t position(std::string_view key) {
    constexpr std::array<std::string_view, sizeof...(keys)> listed{keys.view()...};
    std::size_t i = 0;
    while (i < listed.size() && listed[i] != key) ++i;
    return i;
  }
};

template <class T, Key recordName, Key... keys>
struct Describe<Patch<T, recordName, keys...>> {
  static constexpr std::string_view name = recordName.view();
  static constexpr auto fields = pickFields<T, keys...>();
};

template <class T>
struct IsPatch : std::false_type {};
template <class T, Key recordName, Key... keys>
struct IsPatch<Patch<T, recordName, keys...>> : std::true_type {};
template <class T>
inline constexpr bool isPatch = IsPatch<std::remove_cvref_t<T>>::value;

}  // namespace kestrova
