// Batches of statements on one connection: results in order, a failure
// that stops the rest of its batch with the same error a single statement
// gives, a transaction left open rolled back before the connection is
// reused, batches wider than a connection's prepared statements, and the
// count-and-page reads that ride on them.
#include <string>
#include <vector>

#include "fixture.h"
#include "postgres/pipeline.h"

namespace kestrova::postgres::testing {
namespace {

class PipelineTest : public StoreTest {
 protected:
  void SetUp() override {
    openDatabase("pipeline");
    exec("CREATE TABLE t (n integer PRIMARY KEY)");
  }

  // A pool of one connection, so that every use finds the state the last left.
  std::shared_ptr<Database> single(std::size_t preparedStatements = 0) {
    PoolOptions o;
    o.maxConnections = 1;
    o.maxPreparedStatements = preparedStatements;
    return Database::open(url, o).value();
  }
};

const std::string kInsert = "INSERT INTO t (n) VALUES ($1) RETURNING n * 10 AS tenfold";
const std::string kDivide = "SELECT 100 / $1::integer AS q";
const std::string kCount = "SELECT count(*) FROM t WHERE n >= $1";
const std::string kBegin = "BEGIN";
const std::string kXid = "SELECT pg_current_xact_id_if_assigned()::text AS x";

TEST_F(PipelineTest, ResultsComeBackInOrderAndOneBatchIsOneImplicitTransaction) {
  auto r = runBatch(*db, ctx, {{&kInsert, {"1"}}, {&kInsert, {"2"}}, {&kDivide, {"4"}}, {&kCount, {"0"}}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0][0][0].as<std::string>(), "10");
  EXPECT_EQ((*r)[1][0][0].as<std::string>(), "20");
  EXPECT_EQ((*r)[1].affected_rows(), 1u);
  EXPECT_EQ((*r)[2][0]["q"].as<std::string>(), "25");
  EXPECT_EQ((*r)[3][0][0].as<std::string>(), "2");  // sees the rows inserted before it

  // A failure undoes the whole batch: its statements share one transaction.
  auto failed = runBatch(*db, ctx, {{&kInsert, {"3"}}, {&kInsert, {"1"}}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(scalar("SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "1,2");
}

TEST_F(PipelineTest, AFailedStatementStopsItsBatchWithTheErrorASingleStatementGives) {
  auto alone = db->exec(ctx, kDivide, {"0"});
  ASSERT_FALSE(alone.ok());
  const auto pool = single();
  auto pipeline = Pipeline::open(*pool, ctx);
  ASSERT_TRUE(pipeline.ok()) << pipeline.error().message;
  BatchResults r = pipeline->run({{&kDivide, {"5"}}, {&kDivide, {"0"}}, {&kInsert, {"7"}}});
  ASSERT_EQ(r.results.size(), 1u);  // the answer before the failure
  EXPECT_EQ(r.results[0][0][0].as<std::string>(), "20");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message, alone.error().message);
  EXPECT_EQ(r.status.error().message, "ERROR: division by zero (SQLSTATE 22012)");
  EXPECT_FALSE(r.status.error().unreachable);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), "0");  // skipped, not run

  // The same connection serves the next batch.
  r = pipeline->run({{&kInsert, {"8"}}});
  ASSERT_TRUE(r.status.ok()) << r.status.error().message;
  EXPECT_EQ(r.results[0][0][0].as<std::string>(), "80");
}

TEST_F(PipelineTest, ATransactionLeftOpenIsRolledBackBeforeTheConnectionIsReused) {
  const auto pool = single();
  {
    auto pipeline = Pipeline::open(*pool, ctx);
    ASSERT_TRUE(pipeline.ok());
    BatchResults r = pipeline->run({{&kBegin, {}}, {&kInsert, {"1"}}});
    ASSERT_TRUE(r.status.ok()) << r.status.error().message;
    EXPECT_TRUE(pipeline->inTransaction());
    r = pipeline->run({{&kInsert, {"2"}}});  // a later batch of the same transaction
    ASSERT_TRUE(r.status.ok()) << r.status.error().message;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), "0");
  auto xid = pool->exec(ctx, kXid);
  ASSERT_TRUE(xid.ok()) << xid.error().message;
  EXPECT_TRUE((*xid)[0][0].is_null());  // the pool's connection is outside any transaction
  EXPECT_EQ(pool->openConnections(), 1u);

  {  // a failed transaction as well
    auto pipeline = Pipeline::open(*pool, ctx);
    ASSERT_TRUE(pipeline.ok());
    BatchResults r = pipeline->run({{&kBegin, {}}, {&kInsert, {"1"}}, {&kDivide, {"0"}}});
    EXPECT_FALSE(r.status.ok());
    EXPECT_TRUE(pipeline->inTransaction());
  }
  auto tx = pool->begin(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message;
  ASSERT_TRUE(tx->exec(kInsert, {"5"}).ok());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(scalar("SELECT string_agg(n::text, ',') FROM t"), "5");
}

TEST_F(PipelineTest, BatchesWiderThanTheKeptPreparedStatementsStillRun) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{256}}) {
    SCOPED_TRACE(capacity);
    exec("DELETE FROM t");
    const auto pool = single(capacity);
    for (int round = 0; round < 2; ++round) {  // the second finds statements prepared by the first
      auto r = runBatch(*pool, ctx, {{&kInsert, {std::to_string(round)}}, {&kDivide, {"2"}}, {&kCount, {"0"}}});
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ((*r)[0][0][0].as<std::string>(), std::to_string(round * 10));
      EXPECT_EQ((*r)[1][0][0].as<std::string>(), "50");
      EXPECT_EQ((*r)[2][0][0].as<std::string>(), std::to_string(round + 1));
      // Statements run alone afterwards still find their own prepared names.
      auto alone = pool->exec(ctx, kDivide, {"4"});
      ASSERT_TRUE(alone.ok()) << alone.error().message;
      EXPECT_EQ((*alone)[0][0].as<std::string>(), "25");
    }
  }
}

// Behind a transaction pooler a statement prepared on one server session is
// missing on the next: a pool without prepared statements sends its batches
// unprepared, the values still bound, and leaves nothing prepared.
TEST_F(PipelineTest, APoolWithoutPreparedStatementsSendsBatchesUnprepared) {
  PoolOptions o;
  o.maxConnections = 1;
  o.preparedStatements = false;
  auto unprepared = Database::open(url, o).value();
  const std::string hostile = "1); DROP TABLE t; --";
  const std::string kEcho = "SELECT $1::text AS v";
  auto r = runBatch(*unprepared, ctx, {{&kInsert, {"7"}}, {&kEcho, {hostile}}, {&kCount, {"0"}}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)[0][0][0].as<std::string>(), "70");
  EXPECT_EQ((*r)[1][0][0].as<std::string>(), hostile);
  EXPECT_EQ((*r)[2][0][0].as<std::string>(), "1");
  auto left = unprepared->exec(ctx, "SELECT count(*) FROM pg_prepared_statements");
  ASSERT_TRUE(left.ok()) << left.error().message;
  EXPECT_EQ(std::string(left.value()[0][0].c_str()), "0");
}

TEST_F(PipelineTest, ACancelledContextSendsNothing) {
  Context cancelled;
  cancelled.cancel();
  auto r = runBatch(*db, cancelled, {{&kInsert, {"1"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), "0");
}

// The list reads send their count and page together; totals and pages are
// those of the statements run one by one.
TEST_F(PipelineTest, CountAndPageListsAgreeWithTheTableWhateverTheStatementCache) {
  for (int i = 0; i < 7; ++i) {
    domain::Tenant t;
    t.ID = Uuid::v7();
    t.CNPJ = "cnpj-" + std::to_string(i);
    t.CorporateName = (i % 2 ? "Farmacia " : "Drogaria ") + std::to_string(i);
    t.LicenseNumber = "L";
    t.City = i < 3 ? "Recife" : "Natal";
    ASSERT_TRUE(accounts->CreateCompany(ctx, t).ok());
  }
  struct Case {
    std::string search, city;
    std::int64_t limit, offset;
  };
  const std::vector<Case> cases = {
      {"", "", 0, 0}, {"farm", "", 2, 1}, {"", "Natal", 3, 3}, {"drog", "Recife", 10, 0}, {"none", "", 5, 0}};
  const auto narrow = single(1);
  PgAccountStore narrowAccounts(narrow, FieldSet::Current);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search + "/" + c.city);
    domain::CompanyFilter f;
    f.Search = c.search;
    f.City = c.city;
    f.Limit = c.limit;
    f.Offset = c.offset;
    std::string where = " WHERE true";
    if (!c.search.empty()) where += " AND corporate_name ILIKE '%" + c.search + "%'";
    if (!c.city.empty()) where += " AND city = '" + c.city + "'";
    const std::string expectedTotal = scalar("SELECT count(*) FROM companies" + where);
    const std::string expectedIds =
        scalar("SELECT coalesce(string_agg(id::text, ',' ORDER BY created_at DESC), '') FROM (SELECT id, created_at "
               "FROM companies" + where + " ORDER BY created_at DESC LIMIT " + std::to_string(c.limit > 0 ? c.limit : 20) +
               " OFFSET " + std::to_string(c.offset) + ") p");
    for (PgAccountStore* store : {accounts.get(), &narrowAccounts}) {
      auto r = store->ListCompanies(ctx, f);
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(std::to_string(r->total), expectedTotal);
      std::string ids;
      if (r->items)
        for (const auto& t : *r->items) ids += (ids.empty() ? "" : ",") + t.ID.str();
      EXPECT_EQ(ids, expectedIds);
      EXPECT_EQ(r->items.has_value(), !expectedIds.empty());  // an empty page stays absent
    }
  }
}

}  // namespace
}  // namespace kestrova::postgres::testing
