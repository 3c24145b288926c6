// Connection attempts: a malformed connection string shows at the first use,
// and an attempt on a server that never answers ends on its context or on
// the connect timeout.
#include <gtest/gtest.h>

#include <thread>

#include "postgres/db.h"
#include "support/util.h"

namespace kestrova::postgres {
namespace {

using namespace std::chrono_literals;
using testing::SilentServer;

// Open is expected to succeed even for a malformed string, which only fails at first use; on
// failure this returns null so callers stop at ASSERT_TRUE.
std::shared_ptr<Database> openOrDie(const std::string& url) {
  auto db = Database::open(url);
  EXPECT_TRUE(db.ok()) << url;
  return db.ok() ? *db : nullptr;
}

// Ping reports the driver's parse message word for word, and the failed attempt leaves no open
// connection behind.
TEST(ConnectionAttempt, MalformedStringsFailAtFirstUseWithTheDriversMessage) {
  const struct {
    const char* url;
    const char* message;
  } cases[] = {
      {"not a url", R"(missing "=" after "not" in connection info string)"},
      {"http://example.com/kestrova", R"(missing "=" after "http://example.com/kestrova" in connection info string)"},
      {"postgres://u@127.0.0.1:5432/db?bogus=1", R"(invalid URI query parameter: "bogus")"},
  };
  for (const auto& c : cases) {
    auto db = openOrDie(c.url);
    ASSERT_TRUE(db);
    Status st = db->ping(Context{});
    ASSERT_FALSE(st.ok()) << c.url;
    EXPECT_EQ(st.error().message, c.message) << c.url;
    EXPECT_EQ(db->openConnections(), 0u);
  }
}

// SilentServer takes the connection but never answers, so ping blocks until the canceller, once
// the client has arrived, cancels the context.
TEST(ConnectionAttempt, EndsWhenItsContextIsCancelled) {
  SilentServer silent;
  auto db = openOrDie("postgres://postgres@127.0.0.1:" + std::to_string(silent.port()) + "/db?sslmode=disable");
  ASSERT_TRUE(db);
  Context ctx;
  std::thread canceller([&] {
    if (silent.waitForClient(30s)) ctx.cancel();
  });
  Status st = db->ping(ctx);
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(ErrorKind::Canceled)) << st.error().message;
  EXPECT_EQ(st.error().message, "context canceled");
  EXPECT_EQ(db->openConnections(), 0u);
}

// The context has no deadline; connect_timeout=2 in the string ends the attempt, with a message
// naming host and port.
TEST(ConnectionAttempt, GivesUpAfterTheConnectTimeout) {
  SilentServer silent;
  const std::string port = std::to_string(silent.port());
  auto db = openOrDie("postgres://postgres@127.0.0.1:" + port + "/db?sslmode=disable&connect_timeout=2");
  ASSERT_TRUE(db);
  Status st = db->ping(Context{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "connection to server at \"127.0.0.1\", port " + port + " failed: timeout expired");
  EXPECT_EQ(db->openConnections(), 0u);
}

}  // namespace
}  // namespace kestrova::postgres
