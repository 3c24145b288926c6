// Revocations of access tokens in PostgreSQL: what the account store records
// with a change of a user, and the listener that keeps a process's view of
// them current.
#include <chrono>
#include <functional>
#include <thread>

#include "fixture.h"
#include "postgres/token_revocations.h"

namespace kestrova::postgres::testing {
namespace {

constexpr std::int64_t kHour = 3600LL * 1'000'000'000;

class TokenRevocationStoreTest : public StoreTest {
 protected:
  void SetUp() override { openDatabase("revocations"); }

  domain::User newUser(const std::string& role = "Seller") {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = t.ID.str();
    t.CorporateName = "Farmacia";
    t.LicenseNumber = "L";
    EXPECT_TRUE(accounts->CreateCompany(ctx, t).ok());
    domain::User u;
    u.ID = Uuid::v7();
    u.CompanyID = t.ID;
    u.Role = role;
    u.Name = "Ana";
    u.Username = u.ID.str();
    u.Email = u.ID.str() + "@example.com";
    u.PasswordHash = "h";
    EXPECT_TRUE(accounts->CreateUser(ctx, u).ok());
    return u;
  }

  // The stored change instant of the user in Unix microseconds, "NULL" for none.
  std::string storedMicros(const Uuid& user) {
    return scalar("SELECT coalesce((SELECT (extract(epoch FROM changed_at) * 1000000)::bigint::text "
                  "FROM token_revocations WHERE user_id = '" + user.str() + "'), 'NULL')");
  }
};

std::string micros(const Timestamp& t) { return std::to_string(t.unixNanos() / 1000); }

TEST_F(TokenRevocationStoreTest, RoleOrCompanyChangesAndDeletionsAreRecordedWithTheirInstant) {
  const domain::User other = newUser();
  struct Case {
    const char* name;
    std::function<void(domain::User&)> change;
    bool revokes;
  } cases[] = {
      {"name and password", [](domain::User& u) { u.Name = "Bia"; u.PasswordHash = "h2"; }, false},
      {"role", [](domain::User& u) { u.Role = "Customer"; }, true},
      {"role in another letter case", [](domain::User& u) { u.Role = "seller"; }, true},
      {"company", [&](domain::User& u) { u.CompanyID = other.CompanyID; }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    domain::User u = newUser();
    c.change(u);
    const Timestamp before = Timestamp::nowUTC();
    auto changed = accounts->UpdateUser(ctx, u);
    const Timestamp after = Timestamp::nowUTC();
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    ASSERT_EQ(changed->has_value(), c.revokes);
    if (!c.revokes) {
      EXPECT_EQ(storedMicros(u.ID), "NULL");
      continue;
    }
    const Timestamp at = **changed;
    // Whole microseconds, never before the change.
    EXPECT_EQ(at.nanos % 1000, 0);
    EXPECT_FALSE(at < before);
    EXPECT_FALSE(after.addNanos(1000) < at);
    EXPECT_EQ(storedMicros(u.ID), micros(at));
  }

  domain::User gone = newUser();
  auto deleted = accounts->DeleteUser(ctx, gone.ID);
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_EQ(storedMicros(gone.ID), micros(*deleted));
  // A second deletion finds no user and records nothing new.
  EXPECT_EQ(errorText(accounts->DeleteUser(ctx, gone.ID)), "user not found");
  EXPECT_EQ(storedMicros(gone.ID), micros(*deleted));
}

TEST_F(TokenRevocationStoreTest, WithoutRecordingTheInstantIsReturnedAndNothingWritten) {
  PgAccountStore earlier(db, FieldSet::Earlier);  // records no revocations
  domain::User u = newUser();
  u.Role = "Customer";
  auto changed = earlier.UpdateUser(ctx, u);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_TRUE(changed->has_value());
  auto deleted = earlier.DeleteUser(ctx, u.ID);
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_EQ(scalar("SELECT count(*) FROM token_revocations"), "0");
}

TEST_F(TokenRevocationStoreTest, TheListenerLoadsPrunesAndHearsOtherProcesses) {
  const Uuid recent = Uuid::v7();
  const Uuid old = Uuid::v7();
  exec("INSERT INTO token_revocations (user_id, changed_at) VALUES ('" + recent.str() +
       "', '2030-01-02 03:04:05.123456+00'), ('" + old.str() + "', now() - interval '2 hours')");
  // Rows before the change of recent are kept by the table as they are.
  TokenRevocationListener listener(url, kHour);
  ASSERT_TRUE(listener.Start(ctx).ok());

  auto found = listener.Lookup(recent);
  EXPECT_TRUE(found.current);
  ASSERT_TRUE(found.changedAt.has_value());
  EXPECT_EQ(found.changedAt->rfc3339(), "2030-01-02T03:04:05.123456Z");
  // Older than the token lifetime: refuses nothing, deleted from the table.
  EXPECT_FALSE(listener.Lookup(old).changedAt.has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM token_revocations WHERE user_id = '" + old.str() + "'"), "0");

  // A change made through another pool (another process) arrives by notification.
  auto otherDb = Database::open(url);
  ASSERT_TRUE(otherDb.ok());
  PgAccountStore elsewhere(*otherDb);
  domain::User u = newUser();
  auto deleted = elsewhere.DeleteUser(ctx, u.ID);
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  std::optional<Timestamp> heard;
  for (int i = 0; i < 200 && !heard; ++i) {
    heard = listener.Lookup(u.ID).changedAt;
    if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(*heard, *deleted);

  // A change of this process is seen at once.
  const Uuid local = Uuid::v7();
  const Timestamp now = Timestamp::nowUTC();
  listener.Record(local, now);
  EXPECT_EQ(listener.Lookup(local).changedAt, std::optional<Timestamp>(now));
}

TEST_F(TokenRevocationStoreTest, StartFailsWithoutTheTable) {
  exec("DROP TABLE token_revocations");
  TokenRevocationListener listener(url, kHour);
  Status st = listener.Start(ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("token_revocations"), std::string::npos) << st.error().message;
}

}  // namespace
}  // namespace kestrova::postgres::testing
