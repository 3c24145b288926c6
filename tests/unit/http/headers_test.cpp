#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/message.h"

namespace kestrova::http {
namespace {

std::vector<std::pair<std::string, std::string>> fields(const Headers& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < h.size(); ++i) out.emplace_back(h.at(i).name, h.at(i).value);
  return out;
}

TEST(Headers, SetReplacesEveryValueInPlaceOfTheFirstAndKeepsArrivalOrder) {
  Headers h;
  h.add("Vary", "Origin");
  h.add("X-A", "1");
  h.add("vary", "Accept-Encoding");
  h.set("VARY", "a value longer than both of the old ones");
  h.set("x-a", "");
  h.set("X-B", "new");
  EXPECT_EQ(fields(h), (std::vector<std::pair<std::string, std::string>>{
                           {"Vary", "a value longer than both of the old ones"}, {"X-A", ""}, {"X-B", "new"}}));
  EXPECT_EQ(h.get("vary"), "a value longer than both of the old ones");
  h.erase("X-A");
  EXPECT_FALSE(h.has("x-a"));
  EXPECT_EQ(h.get("x-a"), "");
  EXPECT_EQ(h.values("X-B"), (std::vector<std::string_view>{"new"}));
}

// Values handed out point into the fields' own storage; giving one back to
// add or set (which may move that storage) still copies the right bytes.
TEST(Headers, ValuesTakenFromTheFieldsThemselvesSurviveTheirGrowth) {
  Headers h;
  h.add("Origin", std::string(300, 'o'));
  const std::string longName(600, 'n');
  h.add(longName, h.get("Origin"));  // the name alone outgrows the storage
  EXPECT_EQ(h.get(longName), std::string(300, 'o'));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "Copy-" + std::to_string(i);
    h.add(name, h.get("Origin"));  // grows the storage on some rounds
    EXPECT_EQ(h.get(name), std::string(300, 'o'));
  }
  h.set("Short", "s");
  h.set("Short", h.get("Origin"));  // longer: moved to the end
  EXPECT_EQ(h.get("Short"), std::string(300, 'o'));
  h.set("Origin", h.get("Origin").substr(1, 5));  // shorter, overlapping
  EXPECT_EQ(h.get("Origin"), "ooooo");
  EXPECT_EQ(h.get("Copy-7"), std::string(300, 'o'));
}

TEST(Headers, CopiesAreIndependentAndIdenticalUntilChanged) {
  Headers a;
  a.add("X-A", "1");
  Headers b = a;
  EXPECT_TRUE(b.identical(a));
  b.set("X-A", "2");
  EXPECT_FALSE(b.identical(a));
  EXPECT_EQ(a.get("X-A"), "1");
  EXPECT_EQ(b.get("X-A"), "2");
}

}  // namespace
}  // namespace kestrova::http
