#include "postgres/scan.h"

#include <cstring>

namespace kestrova::postgres {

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

int columnIndex(const pqxx::row& row, std::string_view name) {
  const auto n = row.size();
  for (pqxx::row::size_type i = 0; i < n; ++i) {
    const char* col = row[i].name();
    if (col && name == col) return static_cast<int>(i);
  }
  return -1;
}

Result<Timestamp> parseTimestampColumn(std::string_view text) {
  if (text.size() == 10) return Timestamp::fromDateText(text);
  // ISO output: "YYYY-MM-DD HH:MM:SS[.ffffff]+hh[:mm[:ss]]".
  if (text.size() < 22 || text[10] != ' ')
    return Error("cannot parse timestamp \"" + std::string(text) + "\"");
  std::string s(text);
  s[10] = 'T';
  auto sign = s.find_last_of("+-");
  if (sign == std::string::npos || sign < 19) return Error("cannot parse timestamp \"" + std::string(text) + "\"");
  std::string zone = s.substr(sign);
  s.resize(sign);
  if (zone.size() == 3) {
    zone += ":00";
  } else if (zone.size() == 9) {
    zone.resize(6);  // historic offsets with seconds: keep hours and minutes
  }
  if (zone == "+00:00") zone = "Z";
  auto ts = Timestamp::parseRFC3339(s + zone);
  if (!ts) return Error("cannot parse timestamp \"" + std::string(text) + "\": " + ts.error().message);
  return ts.value().local();
}

Status scanValue(const pqxx::field& f, std::string& out) {
  if (f.is_null()) {
    out.clear();
  } else {
    out.assign(f.c_str(), f.size());
  }
  return {};
}

Status scanValue(const pqxx::field& f, Uuid& out) {
  if (f.is_null()) {
    out = Uuid{};
    return {};
  }
  auto u = Uuid::parse(std::string_view(f.c_str(), f.size()));
  if (!u) return Error("cannot scan column " + std::string(f.name()) + ": invalid UUID \"" + f.c_str() + "\"");
  out = *u;
  return {};
}

Status scanValue(const pqxx::field& f, bool& out) {
  if (f.is_null()) {
    out = false;
    return {};
  }
  std::string_view s(f.c_str(), f.size());
  if (s == "t" || s == "true") {
    out = true;
  } else if (s == "f" || s == "false") {
    out = false;
  } else {
    return Error("cannot scan column " + std::string(f.name()) + ": invalid boolean \"" + std::string(s) + "\"");
  }
  return {};
}

Status scanValue(const pqxx::field& f, double& out) { return scanNumber(f, out, "number"); }

Status scanValue(const pqxx::field& f, Timestamp& out) {
  if (f.is_null()) {
    out = Timestamp{};
    return {};
  }
  auto ts = parseTimestampColumn(std::string_view(f.c_str(), f.size()));
  if (!ts) return Error("cannot scan column " + std::string(f.name()) + ": " + ts.error().message);
  out = ts.value();
  return {};
}

}  // namespace kestrova::postgres
