/*
 * Reads a dotenv-style file and exports the variables it defines that the environment does not
 * already have. load() reads the whole file with POSIX read, then Parser walks the text once with
 * a position and a line counter, collecting every pair. Nothing is passed to setenv until the
 * whole text has parsed, so a syntax error anywhere applies no variable. Keys may carry an
 * "export" prefix; values may be unquoted, single-quoted (literal) or double-quoted (with
 * escapes); comments may stand on their own line or follow a value.
 */
#include "platform/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace kestrova::dotenv {
namespace {

// White space within a line: ASCII white space other than the line feed.
bool isBlankInLine(char c) { return c != '\n' && text::isSpace(c); }
bool keyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// A key starts with a letter or underscore; later characters may also be digits or '.'.
bool keyChar(char c) { return keyStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// A whole-file parser: quoted values may span lines, so it works on the
// text rather than line by line.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Status run(std::vector<std::pair<std::string, std::string>>& out) {
    while (true) {
      skipBlank();
      if (eof()) return {};
      // The line is taken before the value is parsed, so an error in a quoted value spanning lines
      // still cites the line where its entry began.
      std::size_t lineNo = line_;
      if (peek() == '#') {
        skipToEol();
        continue;
      }
      std::string key;
      if (Status st = parseKey(key); !st.ok()) return fail(lineNo, st.error().message);
      skipInline();
      // For example "FOO bar" fails with "expected '=' after FOO".
      if (eof() || peek() != '=') return fail(lineNo, "expected '=' after " + key);
      ++pos_;
      skipInline();
      std::string value;
      if (Status st = parseValue(value); !st.ok()) return fail(lineNo, st.error().message);
      out.emplace_back(std::move(key), std::move(value));
    }
  }

 private:
  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  Status fail(std::size_t line, const std::string& msg) {
    return Error("line " + std::to_string(line) + ": " + msg);
  }

  void skipBlank() {
    while (!eof() && (isBlankInLine(peek()) || peek() == '\n')) {
      // Line feeds are counted only here and inside quoted values, which keeps line_ in step for
      // error messages.
      if (peek() == '\n') ++line_;
      ++pos_;
    }
  }
  void skipInline() {
    while (!eof() && isBlankInLine(peek())) ++pos_;
  }
  void skipToEol() {
    while (!eof() && peek() != '\n') ++pos_;
  }
  // After a value: only blanks and an optional comment may follow on the line.
  Status endOfLine() {
    skipInline();
    if (eof()) return {};
    if (peek() == '#') {
      skipToEol();
      return {};
    }
    // The line feed is left for skipBlank to consume and count.
    if (peek() == '\n') return {};
    return Error("unexpected characters after value");
  }

  Status parseKey(std::string& key) {
    auto readIdent = [&]() {
      std::size_t start = pos_;
      if (eof() || !keyStart(peek())) return std::string_view{};
      while (!eof() && keyChar(peek())) ++pos_;
      return s_.substr(start, pos_ - start);
    };
    std::string_view ident = readIdent();
    if (ident.empty()) return Error("invalid variable name");
    // "export FOO=1" yields key FOO; "export=1" keeps the key "export" because no blank follows,
    // and "export =1" finds no second name and restores the position.
    if (ident == "export" && !eof() && isBlankInLine(peek())) {
      std::size_t save = pos_;
      skipInline();
      std::string_view next = readIdent();
      if (!next.empty()) {
        ident = next;
      } else {
        pos_ = save;  // a variable literally named "export"
      }
    }
    key.assign(ident);
    return {};
  }

  Status parseValue(std::string& value) {
    // "FOO=" with nothing after it gives an empty value.
    if (eof() || peek() == '\n') return {};
    char q = peek();
    if (q == '\'') {
      ++pos_;
      // Single-quoted values have no escapes: they end at the next quote, on whatever line it
      // lies.
      std::size_t end = s_.find('\'', pos_);
      if (end == std::string_view::npos) return Error("unterminated single-quoted value");
      std::string_view body = s_.substr(pos_, end - pos_);
      for (char c : body)
        if (c == '\n') ++line_;
      value.assign(body);
      pos_ = end + 1;
      return endOfLine();
    }
    if (q == '"') {
      ++pos_;
      while (true) {
        if (eof()) return Error("unterminated double-quoted value");
        char c = s_[pos_++];
        if (c == '"') break;
        if (c == '\n') ++line_;
        if (c != '\\') {
          value.push_back(c);
          continue;
        }
        if (eof()) return Error("unterminated double-quoted value");
        char e = s_[pos_++];
        switch (e) {
          case 'n': value.push_back('\n'); break;
          case 'r': value.push_back('\r'); break;
          case 't': value.push_back('\t'); break;
          case '"': value.push_back('"'); break;
          case '\\': value.push_back('\\'); break;
          // An unknown escape keeps both characters, e.g. "\x" stays as a backslash and 'x'; a
          // backslash before a line feed keeps both and counts the line.
          default:
            value.push_back('\\');
            value.push_back(e);
            if (e == '\n') ++line_;
        }
      }
      return endOfLine();
    }
    // Unquoted: up to end of line or a " #" comment, trimmed.
    std::size_t start = pos_;
    std::size_t end = start;
    while (end < s_.size() && s_[end] != '\n') {
      // '#' starts a comment only after a blank: "FOO=a#b" keeps "a#b", "FOO=a #b" gives "a", and
      // "FOO= #x" gives an empty value because the blank before '#' is still in the text.
      if (s_[end] == '#' && end > 0 && isBlankInLine(s_[end - 1])) break;
      ++end;
    }
    std::size_t stop = end;
    while (stop < s_.size() && s_[stop] != '\n') ++stop;
    pos_ = stop;
    while (end > start && isBlankInLine(s_[end - 1])) --end;
    value.assign(s_.substr(start, end - start));
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

Status readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("dotenv: cannot open " + path + ": " + std::strerror(errno));
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved because close may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      return Error("dotenv: cannot read " + path + ": " + std::strerror(e));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

Status load(const std::string& path) {
  std::string text;
  if (Status st = readFile(path, text); !st.ok()) return st.error();

  std::vector<std::pair<std::string, std::string>> vars;
  if (Status st = Parser(text).run(vars); !st.ok()) return wrap("dotenv: " + path, st.error());
  for (const auto& [key, value] : vars) {
    // Present variables are skipped, even when set to an empty string, so the environment always
    // wins over the file.
    if (std::getenv(key.c_str()) != nullptr) continue;
    if (::setenv(key.c_str(), value.c_str(), 0) != 0) return Error("dotenv: cannot set " + key);
  }
  return {};
}

}  // namespace kestrova::dotenv
