/*
 * Tests dotenv::load on files written to a per-test temporary directory. It covers the accepted
 * line syntax, that variables already in the environment win, that one malformed line leaves every
 * variable unset, that missing paths fail, and that double-quoted values can span lines. Names
 * must come from var(), which registers each one so TearDown can unset it.
 */
#include "platform/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova {
namespace {

// Each test writes its own file and uses variable names with a unique
// prefix, removing them afterwards.
class DotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing files.
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrova-dotenv-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (const auto& n : names_) ::unsetenv(n.c_str());
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& text) {
    auto p = (dir_ / ".env").string();
    // Binary mode writes the CRLF case's "\r" unchanged, and each call overwrites the same .env
    // file.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Registers a name for cleanup and returns it.
  const char* var(const std::string& suffix) {
    names_.push_back("KESTROVA_DOTENV_TEST_" + suffix);
    ::unsetenv(names_.back().c_str());
    return names_.back().c_str();
  }
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::filesystem::path dir_;
  std::vector<std::string> names_;
};

TEST_F(DotenvTest, DialectAndValues) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"PLAIN=value", "value"},
      {"TRIMMED=   spaced value   ", "spaced value"},
      {"EMPTY=", ""},
      {"INLINE=value # a comment", "value"},
      {"HASH_INSIDE=abc#def", "abc#def"},
      {"HASH_FIRST=#not-a-comment", "#not-a-comment"},
      {"ONLY_COMMENT= # nothing here", ""},
      {"SINGLE='literal \\n $HOME # not a comment'", "literal \\n $HOME # not a comment"},
      {"DOUBLE=\"line1\\nline2 \\\"quoted\\\" back\\\\slash\"", "line1\nline2 \"quoted\" back\\slash"},
      {"DOUBLE_COMMENT=\"a # b\" # trailing", "a # b"},
      {"SPACES_AROUND = x", "x"},
      {"export EXPORTED=yes", "yes"},
      {"CRLF=windows\r", "windows"},
      {"URL=postgres://u:p@h:5432/db?sslmode=disable", "postgres://u:p@h:5432/db?sslmode=disable"},
  };
  std::string text = "# leading comment\n\n   \n";
  for (const auto& c : cases) {
    std::string line = c.line;
    std::string key = line.substr(0, line.find_first_of("= "));
    if (key == "export") {
      // For an export line, the name starts after the seven characters "export " and runs to '='.
      // In "export EXPORTED=yes" that is substr(7, 8), giving "EXPORTED", which is then replaced
      // by its prefixed form.
      line = "export " + std::string(var(line.substr(7, line.find('=') - 7))) + line.substr(line.find('='));
    } else {
      line = std::string(var(key)) + line.substr(key.size());
    }
    // An indented comment after every entry checks that comment lines with leading whitespace are
    // skipped.
    text += line + "\n  # indented comment\n";
  }
  auto st = dotenv::load(write(text));
  ASSERT_TRUE(st.ok()) << st.error().message;
  // names_[i] matches cases[i] because var() is called once per case in table order. The table
  // shows that unquoted values are trimmed and '#' starts a comment only after whitespace, single
  // quotes are literal, and double quotes decode \n, \" and \\.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(get(names_[i].c_str()), cases[i].want) << cases[i].line;
}

TEST_F(DotenvTest, NeverReplacesExistingVariables) {
  const char* set = var("ALREADY_SET");
  const char* empty = var("ALREADY_EMPTY");
  const char* fresh = var("FRESH");
  ::setenv(set, "from-env", 1);
  ::setenv(empty, "", 1);
  auto st = dotenv::load(write(std::string(set) + "=from-file\n" + empty + "=from-file\n" + fresh + "=new\n"));
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(get(set), "from-env");
  // A variable that is set but empty still counts as set and is not replaced.
  EXPECT_EQ(get(empty), "");
  EXPECT_EQ(get(fresh), "new");
}

TEST_F(DotenvTest, MalformedFileAppliesNothing) {
  const std::string bad[] = {
      "NOT A LINE",
      "=novalue",
      "1ABC=x",
      "KEY=\"unterminated",
      "KEY='unterminated",
      "KEY=\"closed\" junk",
      "KEY: VALUE",
  };
  for (const auto& b : bad) {
    const char* before = var("BEFORE");
    const char* after = var("AFTER");
    // Each bad line sits between two valid lines with fresh names, and neither valid line may be
    // applied.
    std::string path = write(std::string(before) + "=1\n" + b + "\n" + after + "=2\n");
    EXPECT_FALSE(dotenv::load(path).ok()) << b;
    EXPECT_FALSE(get(before)) << b;
    EXPECT_FALSE(get(after)) << b;
  }
}

TEST_F(DotenvTest, MissingFileIsAnError) {
  EXPECT_FALSE(dotenv::load((dir_ / "does-not-exist").string()).ok());
  // A directory path fails like a missing file.
  EXPECT_FALSE(dotenv::load(dir_.string()).ok());  // a directory
}

TEST_F(DotenvTest, QuotedValueMaySpanLines) {
  const char* multi = var("MULTI");
  const char* next = var("NEXT");
  auto st = dotenv::load(write(std::string(multi) + "=\"first\nsecond\"\n" + next + "=ok\n"));
  ASSERT_TRUE(st.ok()) << st.error().message;
  // The newline inside the double quotes is kept, and parsing resumes correctly on the line after
  // the closing quote.
  EXPECT_EQ(get(multi), "first\nsecond");
  EXPECT_EQ(get(next), "ok");
}

}  // namespace
}  // namespace kestrova
