/*
 * Writes values as JSON text and reads JSON bodies, with helpers for the messages a failed read
 * reports. Writers append to a caller's string: appendQuoted escapes text, appendNumber picks the
 * plain or exponent form of a double, and appendFree writes any boost::json value with its object
 * keys sorted. parseFirst drives boost's basic_parser with Builder, which builds the value tree
 * itself so fractional numbers are rounded by std::from_chars and zero bytes in text are noticed.
 * When the parser fails, syntaxMessage rescans the body from its start to name the bad character
 * and where in the grammar it stood.
 */
#include "platform/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kestrova::json::detail {

namespace {

constexpr char kHex[] = "0123456789abcdef";

using text::utf8SequenceLength;

// A bytes that needs no escape in a string (ASCII only).
constexpr bool safeAscii(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  // Bytes needing no change are copied in one append when the next escape or the end is reached;
  // start marks where that pending run begins.
  auto flush = [&](std::size_t upTo) {
    if (upTo > start) out.append(s.data() + start, upTo - start);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (safeAscii(c)) {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      start = ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

bool appendNumber(std::string& out, double v) {
  // NaN and infinities have no JSON form; the caller gets false and can report
  // unsupportedDouble(v).
  if (!std::isfinite(v)) return false;
  char buf[64];
  const double a = std::fabs(v);
  // to_chars without a precision gives the shortest digits that read back to v, here in fixed
  // form: 0.1 gives 0.1 and 1e-6 gives 0.000001.
  if (a == 0 || (a >= 1e-6 && a < 1e15)) {
    // Below 1e15 the shortest plain form that reads back has the shortest
    // digits: every digit of the integer part is significant.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return true;
  }
  // The shortest digits that read back to v, as d.ddde±XX (at least two
  // exponent digits: 1e-07, 1e+21).
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (a < 1e-6 || a >= 1e21) {
    out.append(buf, r.ptr);
    return true;
  }
  // From 1e15 up to 1e21 the same digits are written in plain form, padded
  // with zeros (123456789012345680000), not every digit of the binary value.
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  int exponent = 0;
  // from_chars accepts no leading '+', so it is skipped: "1.5e+15" yields exponent 15.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  // The mantissa has one digit before its point, so exponent plus one digits form the integer
  // part. For 1.5e+15 the digits are "15" and point is 16, giving 15 and fourteen zeros; for
  // 1.0000000000000005e+15 point 16 is below the 17 digits, giving 1000000000000000.5.
  const std::size_t point = static_cast<std::size_t>(exponent) + 1;  // digits before the decimal point
  if (point >= n) {
    out.append(digits, n);
    out.append(point - n, '0');
  } else {
    out.append(digits, point);
    out.push_back('.');
    out.append(digits + point, n - point);
  }
  return true;
}

// Any input that is not NaN is taken as an infinity, and its sign picks the message.
const char* unsupportedDouble(double v) {
  if (std::isnan(v)) return "json: unsupported value: NaN";
  return v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

void appendUuid(std::string& out, const Uuid& id) {
  // Two quotes, 32 hex digits and 4 dashes make 38 bytes; dashes before bytes 4, 6, 8 and 10 give
  // groups of 8-4-4-4-12 lowercase hex digits.
  char buf[38];
  std::size_t k = 0;
  buf[k++] = '"';
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[k++] = '-';
    buf[k++] = kHex[id.bytes[i] >> 4];
    buf[k++] = kHex[id.bytes[i] & 0xF];
  }
  buf[k++] = '"';
  out.append(buf, k);
}

void appendTimestamp(std::string& out, const Timestamp& t) {
  out.push_back('"');
  t.appendRfc3339(out);
  out.push_back('"');
}

void appendFree(Writer& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: w.out.append("null"); break;
    case boost::json::kind::bool_: w.out.append(v.get_bool() ? "true" : "false"); break;
    case boost::json::kind::int64: write(w, v.get_int64()); break;
    case boost::json::kind::uint64: write(w, v.get_uint64()); break;
    case boost::json::kind::double_: write(w, v.get_double()); break;
    case boost::json::kind::string:
      appendQuoted(w.out, std::string_view(v.get_string().data(), v.get_string().size()));
      break;
    case boost::json::kind::array: {
      w.out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) w.out.push_back(',');
        first = false;
        appendFree(w, e);
      }
      w.out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      // Entries are sorted by key before writing, so the same object gives the same text whatever
      // its insertion order.
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> entries;
      entries.reserve(obj.size());
      for (const auto& kv : obj) entries.push_back(&kv);
      std::sort(entries.begin(), entries.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      w.out.push_back('{');
      bool first = true;
      for (const auto* kv : entries) {
        if (!first) w.out.push_back(',');
        first = false;
        appendQuoted(w.out, std::string_view(kv->key().data(), kv->key().size()));
        w.out.push_back(':');
        appendFree(w, kv->value());
      }
      w.out.push_back('}');
      break;
    }
  }
}

// ---- reading -------------------------------------------------------------

namespace {

// Builds a boost::json::value like the library's own parser does, except that
// numbers with a fraction or an exponent are converted from their text with
// std::from_chars, which rounds correctly.
struct Builder {
  // basic_parser takes these limits from its handler and fails on objects, arrays, keys or strings
  // beyond them; here they are boost's own maxima.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  // A number's text may arrive in parts before the final callback; on_double needs the whole
  // literal, while the integer callbacks just clear it.
  std::string number;  // parts of a number split across calls
  bool nul = false;    // a key or string held U+0000

  using ec_t = boost::json::error_code;
  using sv = boost::json::string_view;

  void noteNul(sv s) { nul = nul || s.find('\0') != sv::npos; }

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t n, ec_t&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) {
    st.push_array(n);
    return true;
  }
  // Key and string pieces are stacked as characters; the closing on_key or on_string joins them
  // with its last piece.
  bool on_key_part(sv s, std::size_t, ec_t&) {
    noteNul(s);
    st.push_chars(s);
    return true;
  }
  bool on_key(sv s, std::size_t, ec_t&) {
    noteNul(s);
    st.push_key(s);
    return true;
  }
  bool on_string_part(sv s, std::size_t, ec_t&) {
    noteNul(s);
    st.push_chars(s);
    return true;
  }
  bool on_string(sv s, std::size_t, ec_t&) {
    noteNul(s);
    st.push_string(s);
    return true;
  }
  bool on_number_part(sv s, ec_t&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, sv, ec_t&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, sv, ec_t&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, sv s, ec_t&) {
    number.append(s.data(), s.size());
    double exact = d;
    const char* b = number.data();
    const char* e = b + number.size();
    // from_chars leaves exact unchanged when out of range, so strtod reads the literal again; any
    // other failure keeps the parser's own value d.
    auto r = std::from_chars(b, e, exact);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow becomes ±Inf (refused by the reader), underflow 0 or subnormal.
      exact = std::strtod(number.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
      exact = d;
    }
    number.clear();
    st.push_double(exact);
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(ec_t&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }
};

// White space between JSON tokens: blank, tab, line feed, carriage return.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Renders one byte in single quotes for a message: printable ASCII as itself, the quote as '\'',
// five common controls as escapes, anything else as \x and two lowercase hex digits, so 0x01 gives
// '\x01'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    default: break;
  }
  std::string s = "'\\x";
  s.push_back(kHex[c >> 4]);
  s.push_back(kHex[c & 0xF]);
  s.push_back('\'');
  return s;
}

// Describes the syntax error at or after `at` in the words clients of JSON
// APIs commonly see ("invalid character 'x' after object key"). Scans the
// text up to the error to know where in the grammar it happened.
std::string syntaxMessage(std::string_view s) {
  // Context states while scanning the prefix.
  enum class Want { Value, KeyOrEnd, Key, Colon, CommaOrEnd, Done };
  // Holds the containers opened and not yet closed; its top decides whether a comma wants a key or
  // a value and which closer fits.
  std::vector<char> stack;  // '{' or '['
  Want want = Want::Value;
  std::size_t i = 0;
  auto afterValue = [&] { want = stack.empty() ? Want::Done : Want::CommaOrEnd; };
  while (i < s.size()) {
    char c = s[i];
    // White space is skipped between tokens, but once the first value is complete any byte, a
    // blank included, ends the scan.
    if (want != Want::Done && isJsonSpace(c)) {
      ++i;
      continue;
    }
    const bool expectValue = want == Want::Value;
    const bool expectKey = want == Want::Key || want == Want::KeyOrEnd;
    if (c == '"' && (expectValue || expectKey)) {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') {
        const auto u = static_cast<unsigned char>(s[j]);
        // Raw bytes below 0x20 may not appear inside a string: a tab byte gives "invalid character
        // '\t' in string literal".
        if (u < 0x20) return "invalid character " + quoteChar(u) + " in string literal";
        if (s[j] == '\\') {
          if (j + 1 >= s.size()) return "unexpected EOF";
          const char e = s[j + 1];
          if (std::string_view("\"\\/bfnrtu").find(e) == std::string_view::npos)
            return "invalid character " + quoteChar(static_cast<unsigned char>(e)) + " in string escape code";
          if (e == 'u') {
            for (std::size_t k = j + 2; k < j + 6; ++k) {
              if (k >= s.size()) return "unexpected EOF";
              if (!std::isxdigit(static_cast<unsigned char>(s[k])))
                return "invalid character " + quoteChar(static_cast<unsigned char>(s[k])) +
                       " in \\u hexadecimal character escape";
            }
            j += 6;
            continue;
          }
          j += 2;
          continue;
        }
        ++j;
      }
      if (j >= s.size()) return "unexpected EOF";
      i = j + 1;
      if (expectKey) {
        want = Want::Colon;
      } else {
        afterValue();
      }
      continue;
    }
    if (expectValue || want == Want::KeyOrEnd) {
      if (want == Want::KeyOrEnd) {
        if (c == '}') {
          stack.pop_back();
          ++i;
          afterValue();
          continue;
        }
        return "invalid character " + quoteChar(static_cast<unsigned char>(c)) +
               " looking for beginning of object key string";
      }
      if (c == '{') {
        stack.push_back('{');
        want = Want::KeyOrEnd;
        ++i;
        continue;
      }
      if (c == '[') {
        stack.push_back('[');
        ++i;
        // An immediately closed array.
        std::size_t k = i;
        while (k < s.size() && isJsonSpace(s[k])) ++k;
        // Without this look-ahead the ']' of "[]" would be read in the Value state and reported as
        // not beginning a value, as a ']' after a comma still is in "[1,]".
        if (k < s.size() && s[k] == ']') {
          stack.pop_back();
          i = k + 1;
          afterValue();
        }
        continue;
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t j = i;
        if (s[j] == '-') ++j;
        if (j >= s.size()) return "unexpected EOF";
        if (!(s[j] >= '0' && s[j] <= '9'))
          return "invalid character " + quoteChar(static_cast<unsigned char>(s[j])) + " in numeric literal";
        // A leading zero takes no more digits: in "[01]" the number ends after 0 and the 1 is
        // reported as invalid after array element.
        if (s[j] == '0') {
          ++j;
        } else {
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        if (j < s.size() && s[j] == '.') {
          ++j;
          if (j >= s.size()) return "unexpected EOF";
          if (!(s[j] >= '0' && s[j] <= '9'))
            return "invalid character " + quoteChar(static_cast<unsigned char>(s[j])) +
                   " after decimal point in numeric literal";
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
          ++j;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
          if (j >= s.size()) return "unexpected EOF";
          if (!(s[j] >= '0' && s[j] <= '9'))
            return "invalid character " + quoteChar(static_cast<unsigned char>(s[j])) +
                   " in exponent of numeric literal";
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        i = j;
        afterValue();
        continue;
      }
      // A byte starting true, false or null must spell the rest: "nul" gives unexpected EOF and
      // "trux" gives "invalid character 'x' in literal true (expecting 'e')".
      for (std::string_view lit : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (c != lit[0]) continue;
        for (std::size_t k = 1; k < lit.size(); ++k) {
          if (i + k >= s.size()) return "unexpected EOF";
          if (s[i + k] != lit[k])
            return "invalid character " + quoteChar(static_cast<unsigned char>(s[i + k])) + " in literal " +
                   std::string(lit) + " (expecting " + quoteChar(static_cast<unsigned char>(lit[k])) + ")";
        }
        i += lit.size();
        afterValue();
        // Leaves the inner loop and skips the break below, so the outer loop goes on.
        goto next;
      }
      return "invalid character " + quoteChar(static_cast<unsigned char>(c)) + " looking for beginning of value";
    }
    // After a comma in an object only a key may follow, so {"a":1,} fails here on '}'.
    if (want == Want::Key) {
      return "invalid character " + quoteChar(static_cast<unsigned char>(c)) +
             " looking for beginning of object key string";
    }
    if (want == Want::Colon) {
      if (c == ':') {
        want = Want::Value;
        ++i;
        continue;
      }
      return "invalid character " + quoteChar(static_cast<unsigned char>(c)) + " after object key";
    }
    if (want == Want::CommaOrEnd) {
      // CommaOrEnd is set only when afterValue finds an open container, so the stack is never
      // empty here.
      const bool inObject = stack.back() == '{';
      if (c == ',') {
        want = inObject ? Want::Key : Want::Value;
        ++i;
        continue;
      }
      if ((inObject && c == '}') || (!inObject && c == ']')) {
        stack.pop_back();
        ++i;
        afterValue();
        continue;
      }
      return "invalid character " + quoteChar(static_cast<unsigned char>(c)) +
             (inObject ? " after object key:value pair" : " after array element");
    }
    break;  // Want::Done: the first value ended without an error
  next:;
  }
  // Text that ends inside a value or container gives unexpected EOF; a complete first value gives
  // an empty message.
  if (want != Want::Done) return "unexpected EOF";
  return {};
}

}  // namespace

Result<boost::json::value> parseFirst(std::string_view body) {
  // An empty or all-blank body is refused with "EOF" before the parser starts.
  if (std::all_of(body.begin(), body.end(), isJsonSpace)) return Error("EOF");
  boost::json::parse_options opt;
  // Nesting past 10000 levels fails in the parser; the rescan finds such text well formed, so the
  // parser's own words are reported.
  opt.max_depth = 10000;
  opt.allow_invalid_utf8 = true;  // invalid bytes become U+FFFD when read into text
  boost::json::basic_parser<Builder> p(opt);
  p.handler().st.reset();
  boost::json::error_code ec;
  // The whole body goes in one call, and more=false tells the parser no further text follows.
  p.write_some(false, body.data(), body.size(), ec);
  if (!ec && p.done()) {
    // PostgreSQL cannot store U+0000 in text and C strings end at it, so a
    // text holding it would be checked whole but kept cut short: refused.
    if (p.handler().nul) return Error(std::string(kNulRefused));
    return p.handler().st.release();
  }
  if (ec == boost::json::error::incomplete || (!ec && !p.done())) return Error("unexpected EOF");
  // Otherwise the body is scanned again to name the first bad character: {"a" 1} gives "invalid
  // character '1' after object key".
  std::string msg = syntaxMessage(body);
  if (msg.empty() || msg == "unexpected EOF") {
    // The scan found nothing wrong with the text itself (for example a depth
    // or size limit); report the parser's own words.
    if (ec == boost::json::error::incomplete || msg == "unexpected EOF") return Error("unexpected EOF");
    return Error(ec.message());
  }
  return Error(std::move(msg));
}

// Names a value's kind for messages; int64, uint64 and double all count as number, and the last
// return covers a kind outside the switch.
const char* kindWord(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

// Copies text, turning each byte that starts no valid UTF-8 sequence into U+FFFD (EF BF BD), one
// per bad byte as in appendQuoted, so the result may outgrow the reserved size.
std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    out.append(s.data() + i, n);
    i += n;
  }
  return out;
}

// Puts text in double quotes for an error message, escaping quote, backslash, newline, return and
// tab, writing other control bytes and DEL as \xHH and copying bytes from 0x80 up unchanged.
std::string quoteForMessage(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

Error uuidError(std::string_view text) {
  // Text with one of the listed lengths gets a message about its format; any other length is
  // reported as a number, so 10 bytes gives "invalid UUID length: 10".
  switch (text.size()) {
    case 32: case 34: case 36: case 38: case 41: case 43: case 45:
      return Error("invalid UUID format");
    default: {
      std::string m = "invalid UUID length: ";
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, text.size());
      m.append(buf, r.ptr);
      return Error(std::move(m));
    }
  }
}

}  // namespace kestrova::json::detail
