#pragma once
// JSON for responses and request bodies.
//
// Writing: every described record (platform/fields.h) is written field by
// field in its declared order; the output is byte-for-byte stable (HTML-safe
// escapes, shortest round-trip numbers, RFC 3339 times, lower-case UUIDs).
//
// Reading: `decode` is strict. It reads the first JSON value of a body,
// matches keys exactly or else without regard to ASCII case, refuses unknown
// keys unless asked not to, and refuses values of the wrong JSON type. A
// Patch (platform/fields.h) notes which of its keys are present; one given
// as null is absent.
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"
#include "platform/text.h"

namespace kestrova::json {

namespace detail {

using kestrova::IsOptional;
using kestrova::IsVector;
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool isOptional = IsOptional<std::remove_cvref_t<T>>::value;
template <class T>
inline constexpr bool isVector = IsVector<std::remove_cvref_t<T>>::value;
template <class T>
inline constexpr bool isStringMap = IsStringMap<std::remove_cvref_t<T>>::value;

// ---- writing -------------------------------------------------------------

// Output buffer plus the first failure (a NaN or an infinity); the caller
// drops everything it wrote once a failure is recorded.
struct Writer {
  std::string& out;
  FieldSet fields;  // the fields that exist in the program
  const char* failure = nullptr;
};

// `s` as a quoted JSON string.
void appendQuoted(std::string& out, std::string_view s);
// Shortest round-trip form; returns false (writing nothing) for NaN and ±Inf.
bool appendNumber(std::string& out, double v);
// The failure text for a non-finite double.
const char* unsupportedDouble(double v);
void appendUuid(std::string& out, const Uuid& id);
void appendTimestamp(std::string& out, const Timestamp& t);
// Free-form values; object keys are written sorted.
void appendFree(Writer& w, const boost::json::value& v);

template <class T>
void write(Writer& w, const T& v);

// Whether a field marked kOmitEmpty is left out. UUIDs, timestamps and
// records are never empty; a list is empty when absent or without elements.
template <class M>
bool isEmptyValue(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == 0;
  } else if constexpr (isOptional<M>) {
    if constexpr (isVector<typename M::value_type>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (isVector<M> || isStringMap<M>) {
    return v.empty();
  } else {
    return false;
  }
}

template <class T>
void writeFields(Writer& w, const T& rec, bool& first) {
  forEachFieldIn<T>(w.fields, [&](const auto& f) {
    if (f.has(kNoJson)) return;
    const auto& member = rec.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (isDescribed<M>) {
      if (f.has(kEmbed)) {
        writeFields(w, member, first);
        return;
      }
    }
    if (f.has(kOmitEmpty) && isEmptyValue(member)) return;
    if (!first) w.out.push_back(',');
    first = false;
    appendQuoted(w.out, f.json);
    w.out.push_back(':');
    write(w, member);
  });
}

template <class T>
void write(Writer& w, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    appendQuoted(w.out, v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    appendQuoted(w.out, v ? std::string_view(v) : std::string_view());
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    appendQuoted(w.out, std::string_view(v));
  } else if constexpr (std::is_same_v<U, bool>) {
    w.out.append(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<U>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    w.out.append(buf, r.ptr);
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!appendNumber(w.out, static_cast<double>(v)) && !w.failure) w.failure = unsupportedDouble(v);
  } else if constexpr (std::is_same_v<U, Uuid>) {
    appendUuid(w.out, v);
  } else if constexpr (std::is_same_v<U, Timestamp>) {
    appendTimestamp(w.out, v);
  } else if constexpr (std::is_same_v<U, std::nullopt_t> || std::is_same_v<U, std::nullptr_t>) {
    w.out.append("null");
  } else if constexpr (isOptional<U>) {
    if (v.has_value()) {
      write(w, *v);
    } else {
      w.out.append("null");
    }
  } else if constexpr (isVector<U>) {
    w.out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.out.push_back(',');
      first = false;
      write(w, e);
    }
    w.out.push_back(']');
  } else if constexpr (isStringMap<U>) {
    w.out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {  // std::map iterates in key order
      if (!first) w.out.push_back(',');
      first = false;
      appendQuoted(w.out, k);
      w.out.push_back(':');
      write(w, e);
    }
    w.out.push_back('}');
  } else if constexpr (std::is_same_v<U, boost::json::value>) {
    appendFree(w, v);
  } else if constexpr (std::is_same_v<U, boost::json::object> || std::is_same_v<U, boost::json::array>) {
    appendFree(w, boost::json::value(v));
  } else if constexpr (isDescribed<U>) {
    w.out.push_back('{');
    bool first = true;
    writeFields(w, v, first);
    w.out.push_back('}');
  } else {
    static_assert(sizeof(U) == 0, "type cannot be written as JSON");
  }
}

// ---- reading -------------------------------------------------------------

// Parses the first JSON value of `body`; what follows it is ignored. Empty
// input gives "EOF", a truncated value "unexpected EOF", a syntax error a
// message starting with "invalid character" where the offending byte is
// known. Numbers with a fraction or exponent are parsed correctly rounded
// and stay doubles; integer literals stay int64/uint64.
// A key or string holding U+0000 (\u0000) is refused with kNulRefused.
Result<boost::json::value> parseFirst(std::string_view body);
inline constexpr std::string_view kNulRefused = "json: text must not contain the NUL character (\\u0000)";

// "string", "number", "bool", "array", "object" or "null".
const char* kindWord(const boost::json::value& v);
// `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// Quotes `s` for an error message ("...", with backslash escapes).
std::string quoteForMessage(std::string_view s);
using text::equalFoldAscii;
// "invalid UUID length: N" or "invalid UUID format".
Error uuidError(std::string_view text);

struct Reader {
  FieldSet fields = FieldSet::Current;  // the fields that exist in the program
  bool allowUnknown = false;
  Status error;
  std::vector<std::string_view> path;  // JSON keys from the top record down

  std::string pathText() const {
    std::string s;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i) s.push_back('.');
      s.append(path[i]);
    }
    return s;
  }
  void fail(Error e) {
    if (error.ok()) error = std::move(e);
  }
  // A JSON value of the wrong kind for the destination.
  void mismatch(const char* jsonKind, std::string_view type) {
    std::string m = "json: cannot unmarshal ";
    m += jsonKind;
    if (path.empty()) {
      m += " into value of type ";
    } else {
      m += " into field ";
      m += quoteForMessage(pathText());
      m += " of type ";
    }
    m += type;
    fail(Error(std::move(m)));
  }
};

template <class T>
constexpr std::string_view typeWord() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string>) return "string";
  else if constexpr (std::is_same_v<U, bool>) return "bool";
  else if constexpr (std::is_same_v<U, std::int64_t>) return "int64";
  else if constexpr (std::is_same_v<U, int>) return "int";
  else if constexpr (std::is_same_v<U, std::int32_t>) return "int32";
  else if constexpr (std::is_same_v<U, std::uint64_t>) return "uint64";
  else if constexpr (std::is_integral_v<U>) return "integer";
  else if constexpr (std::is_floating_point_v<U>) return "float64";
  else if constexpr (std::is_same_v<U, Uuid>) return "uuid";
  else if constexpr (std::is_same_v<U, Timestamp>) return "time";
  else if constexpr (isVector<U>) return "array";
  else return "object";
}

template <class T>
void read(Reader& r, const boost::json::value& v, T& dest);

// Decodes `v` into the field of `rec` whose key is `key`, noting in a Patch
// whether the key is present; returns false when no field matches. `exact` selects exact or ASCII case-insensitive matching.
template <class T>
bool readKey(Reader& r, T& rec, std::string_view key, const boost::json::value& v, bool exact) {
  bool found = false;
  forEachFieldIn<T>(r.fields, [&](const auto& f) {
    if (found || f.has(kNoJson)) return;
    auto& member = rec.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (isDescribed<M>) {
      if (f.has(kEmbed)) {
        found = readKey(r, member, key, v, exact);
        return;
      }
    }
    if (exact ? f.json == key : equalFoldAscii(f.json, key)) {
      found = true;
      r.path.push_back(f.json);
      if constexpr (isPatch<T>) {
        // A patch key given as null is absent, as if left out.
        if (v.is_null()) {
          member = M{};
        } else {
          read(r, v, member);
        }
        rec.mark(f.json, !v.is_null());
      } else {
        read(r, v, member);
      }
      r.path.pop_back();
    }
  });
  return found;
}

template <class T>
void readRecord(Reader& r, const boost::json::object& obj, T& rec) {
  for (const auto& kv : obj) {
    if (!r.error.ok()) return;
    std::string_view key(kv.key().data(), kv.key().size());
    if (readKey(r, rec, key, kv.value(), true)) continue;
    if (readKey(r, rec, key, kv.value(), false)) continue;
    if (!r.allowUnknown) r.fail(Error("json: unknown field " + quoteForMessage(key)));
  }
}

template <class T>
void read(Reader& r, const boost::json::value& v, T& dest) {
  if (!r.error.ok()) return;
  using U = std::remove_cvref_t<T>;
  if constexpr (isOptional<U>) {
    if (v.is_null()) {
      dest.reset();
      return;
    }
    if (!dest.has_value()) dest.emplace();
    read(r, v, *dest);
  } else if constexpr (std::is_same_v<U, boost::json::value>) {
    dest = v;
  } else if constexpr (std::is_same_v<U, Uuid>) {
    if (v.is_string()) {
      std::string_view s(v.get_string().data(), v.get_string().size());
      auto id = Uuid::parse(s);
      if (id) {
        dest = *id;
      } else {
        r.fail(uuidError(s));
      }
    } else {
      r.mismatch(kindWord(v), "uuid");  // null included: an id is required
    }
  } else if constexpr (std::is_same_v<U, Timestamp>) {
    if (v.is_null()) return;
    if (!v.is_string()) return r.mismatch(kindWord(v), "time");
    auto t = Timestamp::parseRFC3339(std::string_view(v.get_string().data(), v.get_string().size()));
    if (t) {
      dest = *t;
    } else {
      r.fail(t.error());
    }
  } else if constexpr (isVector<U>) {
    if (v.is_null()) {
      dest.clear();
      return;
    }
    if (!v.is_array()) return r.mismatch(kindWord(v), "array");
    const auto& arr = v.get_array();
    dest.clear();
    dest.resize(arr.size());
    for (std::size_t i = 0; i < arr.size() && r.error.ok(); ++i) read(r, arr[i], dest[i]);
  } else if constexpr (isStringMap<U>) {
    if (v.is_null()) {
      dest.clear();
      return;
    }
    if (!v.is_object()) return r.mismatch(kindWord(v), "object");
    for (const auto& kv : v.get_object()) {
      if (!r.error.ok()) return;
      read(r, kv.value(), dest[std::string(kv.key())]);
    }
  } else if constexpr (isDescribed<U>) {
    if (v.is_null()) return;
    if (!v.is_object()) return r.mismatch(kindWord(v), r.path.empty() ? Describe<U>::name : "object");
    readRecord(r, v.get_object(), dest);
  } else {
    if (v.is_null()) return;  // leaves plain values unchanged
    if constexpr (std::is_same_v<U, std::string>) {
      if (!v.is_string()) return r.mismatch(kindWord(v), "string");
      dest = sanitizeUtf8(std::string_view(v.get_string().data(), v.get_string().size()));
    } else if constexpr (std::is_same_v<U, bool>) {
      if (!v.is_bool()) return r.mismatch(kindWord(v), "bool");
      dest = v.get_bool();
    } else if constexpr (std::is_integral_v<U>) {
      if (v.is_int64() && std::in_range<U>(v.get_int64())) {
        dest = static_cast<U>(v.get_int64());
      } else if (v.is_uint64() && std::in_range<U>(v.get_uint64())) {
        dest = static_cast<U>(v.get_uint64());
      } else {
        // Fractions, exponents and out-of-range values are refused.
        r.mismatch(kindWord(v), typeWord<U>());
      }
    } else if constexpr (std::is_floating_point_v<U>) {
      if (v.is_int64()) {
        dest = static_cast<U>(v.get_int64());
      } else if (v.is_uint64()) {
        dest = static_cast<U>(v.get_uint64());
      } else if (v.is_double() && std::isfinite(v.get_double())) {
        dest = static_cast<U>(v.get_double());
      } else {
        r.mismatch(kindWord(v), typeWord<U>());
      }
    } else {
      static_assert(sizeof(U) == 0, "type cannot be read from JSON");
    }
  }
}

}  // namespace detail

// Appends the JSON form of `v` to `out`, with the fields of `fields`. On
// failure (a NaN or infinite double) `out` is left as it was and the error
// is returned.
template <class T>
Status append(std::string& out, const T& v, FieldSet fields) {
  const std::size_t mark = out.size();
  detail::Writer w{out, fields};
  detail::write(w, v);
  if (w.failure) {
    out.resize(mark);
    return Error(w.failure);
  }
  return {};
}

// The JSON form of `v` with the fields of `fields`, without a trailing
// newline.
template <class T>
Result<std::string> encode(const T& v, FieldSet fields) {
  std::string out;
  out.reserve(256);
  if (Status st = append(out, v, fields); !st.ok()) return st.error();
  return out;
}

// Reads the first JSON value of `body` into `dest`, knowing the fields of
// `fields` only. Keys matching no field are refused unless
// `allowUnknownKeys`. The first error found is returned; `dest` may then be
// partly filled.
template <class T>
Status decode(std::string_view body, T& dest, FieldSet fields, bool allowUnknownKeys = false) {
  auto parsed = detail::parseFirst(body);
  if (!parsed) return parsed.error();
  detail::Reader r;
  r.fields = fields;
  r.allowUnknown = allowUnknownKeys;
  if (parsed->is_null()) return {};
  detail::read(r, *parsed, dest);
  return r.error;
}

}  // namespace kestrova::json
