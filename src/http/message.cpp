#include "http/message.h"

#include <algorithm>
#include "platform/text.h"

namespace kestrova::http {

namespace {

// Calls f(key, value) for each "&"-separated pair of a raw query that
// decodes, in order: pairs containing ';' and undecodable pairs are
// skipped. f returns false to stop.
template <class F>
void eachQueryPair(std::string_view query, F&& f) {
  while (!query.empty()) {
    std::string_view pair;
    auto amp = query.find('&');
    if (amp == std::string_view::npos) {
      pair = query;
      query = {};
    } else {
      pair = query.substr(0, amp);
      query = query.substr(amp + 1);
    }
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    std::string_view rawKey = pair, rawValue;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      rawKey = pair.substr(0, eq);
      rawValue = pair.substr(eq + 1);
    }
    auto key = unescape(rawKey, true);
    if (!key) continue;
    auto value = unescape(rawValue, true);
    if (!value) continue;
    if (!f(*key, *value)) return;
  }
}

}  // namespace

std::string_view Headers::get(std::string_view name) const {
  for (const Slot& s : slots_)
    if (text::equalFoldAscii(nameOf(s), name)) return std::string_view(text_).substr(s.valueAt, s.valueSize);
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const Slot& s : slots_)
    if (text::equalFoldAscii(nameOf(s), name)) return true;
  return false;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Slot& s : slots_)
    if (text::equalFoldAscii(nameOf(s), name)) out.push_back(std::string_view(text_).substr(s.valueAt, s.valueSize));
  return out;
}

// A value no longer than the one it replaces is written over it; a longer one
// goes to the end of the text (the old bytes stay unused until the fields go).
// value may be a view into this object's own text.
void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(slots_.begin(), slots_.end(),
                         [&](const Slot& s) { return text::equalFoldAscii(nameOf(s), name); });
  if (it == slots_.end()) {
    add(name, value);
    return;
  }
  if (value.size() <= it->valueSize) {
    std::char_traits<char>::move(text_.data() + it->valueAt, value.data(), value.size());
  } else {
    const std::size_t at = text_.size();
    text_.append(value);
    it->valueAt = at;
  }
  it->valueSize = value.size();
  slots_.erase(std::remove_if(it + 1, slots_.end(),
                              [&](const Slot& s) { return text::equalFoldAscii(nameOf(s), name); }),
               slots_.end());
}

// name and value may be views into this object's own text: when the text
// must grow, it is copied into new storage before the old one goes.
void Headers::add(std::string_view name, std::string_view value) {
  // A response carries a dozen fields of a few hundred bytes: grow once
  // instead of five times.
  if (slots_.capacity() == 0) slots_.reserve(16);
  Slot s{text_.size(), name.size(), text_.size() + name.size(), value.size()};
  const std::size_t needed = text_.size() + name.size() + value.size();
  if (needed > text_.capacity()) {
    std::string grown;
    grown.reserve(std::max({needed, 2 * text_.capacity(), std::size_t{512}}));
    grown.append(text_).append(name).append(value);
    text_.swap(grown);
  } else {
    text_.append(name).append(value);
  }
  slots_.push_back(s);
}

void Headers::erase(std::string_view name) {
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                              [&](const Slot& s) { return text::equalFoldAscii(nameOf(s), name); }),
               slots_.end());
}

std::string_view Request::remoteHost() const {
  std::string_view addr = remoteAddr;
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return addr;
  std::string_view host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::string Request::query(std::string_view key) const {
  std::string found;
  eachQueryPair(rawQuery, [&](const std::string& k, std::string& v) {
    if (k != key) return true;
    found = std::move(v);
    return false;
  });
  return found;
}

bool Request::hasQuery(std::string_view key) const {
  bool found = false;
  eachQueryPair(rawQuery, [&](const std::string& k, const std::string&) {
    if (k != key) return true;
    found = true;
    return false;
  });
  return found;
}

void writePlainError(Response& w, std::string_view message, int status) {
  w.headers.erase("Content-Length");
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  w.write(message);
  w.write("\n");
}

std::optional<std::string> unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = text::hexValue(s[i + 1]);
      int lo = text::hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kestrova::http
