// Database sessions and the keyed-request store on a real database: the
// statements of a context that carries a session share its transaction,
// and a claimed key, the claimant's writes and its answer are durable
// together or not at all.
#include <chrono>
#include <future>
#include <string>

#include "fixture.h"
#include "postgres/common.h"
#include "postgres/idempotency.h"

namespace kestrova::postgres::testing {
namespace {

using namespace std::chrono_literals;

class SessionTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("session");
    exec("CREATE TABLE notes (id int PRIMARY KEY)");
  }
  // Joins the committed ids in ascending order, as "1,2", and gives "" for an empty table.
  std::string notes() { return scalar("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM notes"); }
};

TEST_F(SessionTest, StatementsOfItsContextCommitOrRollBackTogether) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    exec("DELETE FROM notes");
    auto session = db->openSession(ctx);
    ASSERT_TRUE(session.ok()) << session.error().message;
    // Statements run under this context go into the session's transaction instead of each
    // committing on its own.
    const Context work = ctx.with(*session);
    ASSERT_TRUE(db->exec(work, "INSERT INTO notes VALUES (1)").ok());
    {
      // A transaction begun under a session context nests inside it, so its commit ends only the
      // nested part and the rows stay hidden outside until the session commits.
      auto tx = db->begin(work);
      ASSERT_TRUE(tx.ok()) << tx.error().message;
      ASSERT_TRUE(tx->exec("INSERT INTO notes VALUES (2)").ok());
      ASSERT_TRUE(tx->commit().ok());
    }
    // Seen inside, not outside.
    EXPECT_EQ(scalarInt(db->exec(work, "SELECT count(*) FROM notes")).value(), 2);
    EXPECT_EQ(notes(), "");
    if (commit) ASSERT_TRUE((*session)->commit().ok());
    else (*session)->rollback();
    // After a rollback neither row 1 nor row 2 survives, even though the nested transaction had
    // committed.
    EXPECT_EQ(notes(), commit ? "1,2" : "");
    // A finished session no longer captures statements.
    ASSERT_TRUE(db->exec(work, "INSERT INTO notes VALUES (3)").ok());
    // Row 3 commits on its own, although work still names the ended session.
    EXPECT_EQ(notes(), commit ? "1,2,3" : "3");
  }
}

TEST_F(SessionTest, AFailedStatementOrTransactionInsideUndoesOnlyItself) {
  auto session = db->openSession(ctx);
  ASSERT_TRUE(session.ok());
  const Context work = ctx.with(*session);
  ASSERT_TRUE(db->exec(work, "INSERT INTO notes VALUES (1)").ok());
  // The duplicate fails alone, and row 1 stays in the session, as the final "1,3" shows.
  EXPECT_FALSE(db->exec(work, "INSERT INTO notes VALUES (1)").ok());  // duplicate key
  {
    auto tx = db->begin(work);
    ASSERT_TRUE(tx.ok());
    auto inserted = tx->exec("INSERT INTO notes VALUES (2)");
    ASSERT_TRUE(inserted.ok()) << inserted.error().message;
    // Destroyed without commit: rolled back to its savepoint.
  }
  ASSERT_TRUE(db->exec(work, "INSERT INTO notes VALUES (3)").ok());
  ASSERT_TRUE((*session)->commit().ok());
  EXPECT_EQ(notes(), "1,3");
}

class IdempotencyStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("idem_store");
    exec("CREATE TABLE notes (id int PRIMARY KEY)");
    store = std::make_unique<PgIdempotencyStore>(db);
  }
  usecase::KeyedRequest request(std::string body = "d1") const {
    // Every request has the same user, key and target, and only the body digest varies, so a
    // replay with another body still finds the first answer.
    return {user, "key-1", "POST /api/v1/orders", std::move(body)};
  }
  std::unique_ptr<PgIdempotencyStore> store;
  Uuid user = Uuid::v7();
};

TEST_F(IdempotencyStoreTest, TheClaimantsWritesAndAnswerAreKeptTogether) {
  {
    auto claimed = store->ClaimKey(ctx, request(), 1s);
    ASSERT_TRUE(claimed.ok()) << claimed.error().message;
    ASSERT_TRUE(claimed->Claim);
    // Work() is the claim's own context, and writes through it share the claim's transaction.
    ASSERT_TRUE(db->exec(claimed->Claim->Work(), "INSERT INTO notes VALUES (1)").ok());
    // Released (destroyed without Keep): neither the row nor the write stays.
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM notes"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM idempotency_keys"), "0");

  // The released key can be claimed again from scratch.
  auto claimed = store->ClaimKey(ctx, request(), 1s);
  ASSERT_TRUE(claimed.ok());
  ASSERT_TRUE(claimed->Claim);
  ASSERT_TRUE(db->exec(claimed->Claim->Work(), "INSERT INTO notes VALUES (2)").ok());
  // The explicit length keeps every byte, non-text ones included, so the stored answer must
  // round-trip exactly.
  const std::string bytes("{\"a\":1}\n\x01\xff", 10);
  ASSERT_TRUE(claimed->Claim->Keep({201, "application/json", bytes}).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM notes"), "1");

  // A repeat with another digest gets no claim, only the earlier record, whose BodyDigest is still
  // the first request's "d1".
  auto again = store->ClaimKey(ctx, request("d2"), 1s);
  ASSERT_TRUE(again.ok());
  ASSERT_FALSE(again->Claim);
  ASSERT_TRUE(again->Earlier);
  EXPECT_EQ(again->Earlier->BodyDigest, "d1");
  EXPECT_EQ(again->Earlier->Target, "POST /api/v1/orders");
  EXPECT_EQ(again->Earlier->Answer.Status, 201);
  EXPECT_EQ(again->Earlier->Answer.ContentType, "application/json");
  EXPECT_EQ(again->Earlier->Answer.Body, bytes);
}

TEST_F(IdempotencyStoreTest, AClaimInProgressIsWaitedForWithinTheWait) {
  auto holder = store->ClaimKey(ctx, request(), 1s);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->Claim);

  // While the first claim is held, a claim that waits only 100ms fails with Conflict instead of
  // blocking.
  auto refused = store->ClaimKey(ctx, request(), 100ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::Conflict)) << refused.error().message;

  // One that waits long enough gets the holder's answer once it is kept.
  auto waiter = std::async(std::launch::async, [&] { return store->ClaimKey(ctx, request(), 60s); });
  ASSERT_TRUE(holder->Claim->Keep({200, "", "done"}).ok());
  auto found = waiter.get();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->Earlier);
  EXPECT_EQ(found->Earlier->Answer.Body, "done");
  // An empty content type is stored and read back as empty.
  EXPECT_EQ(found->Earlier->Answer.ContentType, "");

  // The claimant's session left no lock_timeout behind it.
  auto next = store->ClaimKey(ctx, {user, "key-2", "POST /x", "d"}, 50ms);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next->Claim);
  // current_setting returns text, and "0" is the server default, meaning no limit.
  EXPECT_EQ(db->exec(next->Claim->Work(), "SELECT current_setting('lock_timeout')").value()[0][0].as<std::string>(), "0");
}

}  // namespace
}  // namespace kestrova::postgres::testing
