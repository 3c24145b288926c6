#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_tz.h"

namespace kestrova {
namespace {

using kestrova::testing::ScopedTZ;

// Redirects stderr into a temporary file while alive.
class CaptureStderr {
 public:
  CaptureStderr() {
    char tmpl[] = "/tmp/kestrova-log-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  // What was written so far.
  std::string peek() const {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::string finish() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::string out;
    char buf[65536];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd_);
    ::unlink(path_.c_str());
    return out;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

TEST(Log, StampUsesLocalZone) {
  // The zone is read once at start-up; tzset() stands in for a new start.
  std::string utc, east;
  {
    ScopedTZ tz("UTC0");
    utc = log::stamp();
  }
  {
    ScopedTZ tz("XYZ-14");  // fourteen hours east: always a different day or hour
    east = log::stamp();
  }

  std::regex format(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(utc, format)) << utc;
  EXPECT_TRUE(std::regex_match(east, format)) << east;
  EXPECT_NE(utc.substr(0, 13), east.substr(0, 13));
}

TEST(Log, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 4, kLines = 200;
  const std::string payload(3000, 'z');  // long enough to expose split writes
  CaptureStderr cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log::println("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();
  std::string out = cap.finish();

  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t\d z{3000})");
  std::size_t count = 0, pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    ASSERT_TRUE(std::regex_match(out.substr(pos, nl - pos), line)) << "line " << count;
    ++count;
    pos = nl + 1;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

TEST(LogDeathTest, FatalPrintsAndExitsWithOne) {
  EXPECT_EXIT(log::fatal("cannot start: boom"), ::testing::ExitedWithCode(1), "cannot start: boom");
}

// The text of each entry, stamps removed.
// The first ten characters of each entry's text, after its stamp.
std::vector<std::string> entriesOf(const std::string& out) {
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> texts;
  for (std::size_t pos = 0, nl; pos < out.size(); pos = nl + 1) {
    nl = out.find('\n', pos);
    if (nl == std::string::npos || nl - pos < 20 || !std::regex_match(out.substr(pos, 20), stamp)) {
      texts.push_back("malformed");
      break;
    }
    texts.push_back(out.substr(pos + 20, std::min<std::size_t>(10, nl - pos - 20)));
  }
  return texts;
}

TEST(Log, HeldEntriesGoOutTogetherInOrderWhenFlushed) {
  CaptureStderr cap;
  int scheduled = 0;
  {
    log::Holding holding([&] { ++scheduled; });
    log::println("one");
    log::println("two");
    EXPECT_EQ(cap.peek(), "");
    EXPECT_EQ(scheduled, 1);  // one flush asked for, however many entries
    log::flushHeld();
    EXPECT_EQ(entriesOf(cap.peek()), (std::vector<std::string>{"one", "two"}));
    log::println("three");
    EXPECT_EQ(scheduled, 2);
    log::println(std::string(70 * 1024, 'x'));  // past the bound: written at once, after what came before
    EXPECT_EQ(entriesOf(cap.peek()), (std::vector<std::string>{"one", "two", "three", "xxxxxxxxxx"}));
    {
      log::Holding inner([] {});  // inside the first: changes nothing
      log::println("four");
    }
    EXPECT_EQ(entriesOf(cap.peek()), (std::vector<std::string>{"one", "two", "three", "xxxxxxxxxx"}));
    EXPECT_EQ(scheduled, 3);
  }  // the end writes what is left
  EXPECT_EQ(entriesOf(cap.peek()), (std::vector<std::string>{"one", "two", "three", "xxxxxxxxxx", "four"}));
  log::println("five");  // no longer held
  EXPECT_EQ(entriesOf(cap.finish()), (std::vector<std::string>{"one", "two", "three", "xxxxxxxxxx", "four", "five"}));
}

TEST(LogDeathTest, FatalWritesTheHeldEntriesFirst) {
  EXPECT_EXIT(
      {
        log::Holding holding([] {});
        log::println("held before");
        log::fatal("cannot start: boom");
      },
      ::testing::ExitedWithCode(1), "held before\n.* cannot start: boom");
}

// Text a client set cannot start a log line: control characters are
// escaped, everything else (UTF-8, backslashes) is written as it stands.
TEST(LogEscape, ControlCharactersAreEscapedAndOtherTextIsUnchanged) {
  using namespace std::string_literals;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"Farm\xC3\xA1" "cia \xF0\x9F\x93\xA7 a\\n", "Farm\xC3\xA1" "cia \xF0\x9F\x93\xA7 a\\n"},
      {"a\nb", "a\\nb"},
      {"a\r\n", "a\\r\\n"},
      {"\t", "\\t"},
      {"x\0y"s, "x\\x00y"},
      {"\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f"},
      {"\x7f", "\\x7f"},
      {"\xff\xfe", "\xff\xfe"},  // not control characters: kept
  };
  for (const auto& c : cases) EXPECT_EQ(log::escape(c.in), c.out);
}

}  // namespace
}  // namespace kestrova
