// The migration runner against a real database.
#include <algorithm>

#include "fixture.h"

namespace kestrova::postgres::testing {
namespace {

// There is no SetUp, because each test opens its own database and some tests skip migrating.
class MigrationsTest : public StoreTest {};

TEST_F(MigrationsTest, FreshDatabaseReachesTheLatestVersionWithTheWholeSchema) {
  openDatabase("mig_fresh");
  auto versions = PgCluster::query(url, "SELECT version, name FROM schema_migrations ORDER BY version");
  // There are 18 recorded versions. The numbering skips 10 and 11, so after index 8 the list index
  // no longer matches the version.
  ASSERT_EQ(versions.size(), 18u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(versions[i][0], std::to_string(i + 1));
  EXPECT_EQ(versions[3][1], "0004_add_username_to_users.sql");
  EXPECT_EQ(versions[9][1], "0012_webhook_request_ids.sql");
  EXPECT_EQ(versions[10][1], "0013_order_indexes.sql");
  EXPECT_EQ(versions[11][1], "0014_dashboard_indexes.sql");
  EXPECT_EQ(versions[12][1], "0015_login_failures.sql");
  EXPECT_EQ(versions[13][1], "0016_token_revocations.sql");
  EXPECT_EQ(versions[14][1], "0017_webhook_bodies_and_events.sql");
  EXPECT_EQ(versions[15][1], "0018_users_identifiers_folded.sql");
  EXPECT_EQ(versions[16][1], "0019_idempotency_keys.sql");
  EXPECT_EQ(versions.back()[1], "0020_products_updated_at_index.sql");
  // Every row must have been applied within the last minute, that is, by this test's openDatabase.
  EXPECT_EQ(scalar("SELECT count(*) FROM schema_migrations WHERE applied_at > now() - interval '1 minute'"), "18");

  // Holds one expected information_schema row per column: data_type, is_nullable as "YES" or "NO",
  // and the default expression as the server prints it.
  struct Column {
    const char* table;
    const char* column;
    const char* type;
    const char* nullable;
    const char* defaultValue;  // column_default, "" for none
  } columns[] = {
      {"companies", "category", "text", "NO", "'farmacia'::text"},
      {"companies", "latitude", "double precision", "NO", "0"},
      {"companies", "phone", "text", "NO", "''::text"},
      {"companies", "operating_hours", "text", "NO", "''::text"},
      {"companies", "is_24_hours", "boolean", "NO", "false"},
      {"companies", "created_at", "timestamp with time zone", "NO", ""},
      {"users", "username", "text", "NO", ""},
      {"users", "email_verified", "boolean", "NO", "false"},
      {"products", "description", "text", "YES", ""},
      {"products", "expires_at", "date", "NO", ""},
      {"products", "stock", "bigint", "NO", ""},
      {"products", "created_at", "timestamp with time zone", "NO", "now()"},
      {"products", "updated_at", "timestamp with time zone", "NO", "now()"},
      {"products", "ean_code", "text", "NO", "''::text"},
      {"products", "observations", "text", "NO", "''::text"},
      {"inventory_adjustments", "reason", "text", "YES", ""},
      {"orders", "payment_method", "text", "NO", "'pix'::text"},
      {"orders", "shipping_complement", "text", "YES", ""},
      {"order_items", "expires_at", "date", "NO", ""},
      {"cart_items", "expires_at", "date", "YES", ""},
      {"reviews", "rating", "integer", "NO", ""},
      {"shipments", "tracking_code", "text", "YES", ""},
      {"shipping_methods", "preparation_minutes", "integer", "NO", "0"},
      {"shipping_methods", "free_shipping_threshold_cents", "bigint", "YES", ""},
      {"shipping_settings", "active", "boolean", "YES", "true"},
      {"shipping_settings", "latitude", "double precision", "YES", ""},
      {"shipping_settings", "updated_at", "timestamp with time zone", "YES", "now()"},
      {"webhook_request_ids", "request_id", "text", "NO", ""},
      {"webhook_request_ids", "expires_at", "timestamp with time zone", "NO", ""},
      {"webhook_request_ids", "body_digest", "text", "NO", "''::text"},
      {"webhook_request_ids", "released", "boolean", "NO", "false"},
      {"webhook_events", "provider", "text", "NO", ""},
      {"webhook_events", "event_id", "text", "NO", ""},
      {"webhook_events", "settled", "boolean", "NO", "false"},
      {"webhook_events", "recorded_at", "timestamp with time zone", "NO", ""},
      {"webhook_events", "claimed_at", "timestamp with time zone", "NO", ""},
      {"login_failures", "account_key", "text", "NO", ""},
      {"login_failures", "client_addr", "text", "NO", ""},
      {"login_failures", "failed_at", "timestamp with time zone", "NO", ""},
      {"idempotency_keys", "user_id", "uuid", "NO", ""},
      {"idempotency_keys", "idem_key", "text", "NO", ""},
      {"idempotency_keys", "status", "integer", "YES", ""},
      {"idempotency_keys", "body", "bytea", "YES", ""},
      {"idempotency_keys", "created_at", "timestamp with time zone", "NO", ""},
  };
  // Each lookup matches only table and column name, without a schema, and so expects exactly one
  // such column in the test database.
  for (const auto& c : columns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    auto rows = PgCluster::query(url, std::string("SELECT data_type, is_nullable, coalesce(column_default, '') "
                                                  "FROM information_schema.columns WHERE table_name = '") +
                                          c.table + "' AND column_name = '" + c.column + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.type);
    EXPECT_EQ(rows[0][1], c.nullable);
    EXPECT_EQ(rows[0][2], c.defaultValue);
  }

  // Username uniqueness must be a named unique constraint, not just an index.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_constraint WHERE conname = 'users_username_key' AND contype = 'u'"), "1");
  // The query takes reviews to have a single check constraint, the 1 to 5 rating range, in the
  // server's normalized form.
  EXPECT_EQ(scalar("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'reviews'::regclass AND "
                   "contype = 'c'"),
            "CHECK (((rating >= 1) AND (rating <= 5)))");
  // Foreign keys never cascade.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND confdeltype <> 'a'"), "0");
  // shipping_settings carries no foreign key constraint at all.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conrelid = "
                   "'shipping_settings'::regclass"),
            "0");
  // Both indexes must exist by name, but their definitions are not checked.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_indexes WHERE indexname IN ('idx_reviews_seller_id', "
                   "'idx_shipping_settings_vendor_id')"),
            "2");
  // The full definition is compared, so the index must be a plain btree on updated_at in schema
  // public.
  EXPECT_EQ(scalar("SELECT indexdef FROM pg_indexes WHERE indexname = 'idx_products_updated_at'"),
            "CREATE INDEX idx_products_updated_at ON public.products USING btree (updated_at)");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_trigger WHERE tgname = 'set_products_updated_at' AND tgrelid = "
                   "'products'::regclass"),
            "1");
  // Reads the comment stored on orders.payment_method by looking up the column's attribute number.
  EXPECT_EQ(scalar("SELECT col_description('orders'::regclass, (SELECT attnum FROM pg_attribute WHERE attrelid = "
                   "'orders'::regclass AND attname = 'payment_method'))"),
            "Payment method: pix, credit_card, debit_card");

  // The trigger stamps updated_at with the database's time, whatever the statement wrote.
  exec("INSERT INTO companies (id, cnpj, corporate_name, license_number, created_at, updated_at) VALUES "
       "('0190a0b0-0000-7000-8000-000000000001', '1', 'x', 'l', now(), now());"
       "INSERT INTO products (id, seller_id, name, batch, expires_at, price_cents, stock) VALUES "
       "('0190a0b0-0000-7000-8000-0000000000a1', '0190a0b0-0000-7000-8000-000000000001', 'p', 'b', "
       "'2030-01-01', 1, 1);"
       "UPDATE products SET updated_at = '2000-01-01T00:00:00Z'");
  // The UPDATE wrote a value from the year 2000, yet updated_at is recent, so the trigger replaced
  // it.
  EXPECT_EQ(scalar("SELECT updated_at > now() - interval '1 minute' FROM products"), "t");
}

TEST_F(MigrationsTest, SecondRunAppliesNothing) {
  openDatabase("mig_twice");
  // Snapshot of each version with its applied_at; a re-applied or re-recorded migration would
  // change a timestamp or add an entry.
  const std::string before = scalar("SELECT string_agg(version || '@' || applied_at, ',' ORDER BY version) FROM "
                                    "schema_migrations");
  auto st = ApplyMigrations(*db, ctx);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(scalar("SELECT string_agg(version || '@' || applied_at, ',' ORDER BY version) FROM schema_migrations"),
            before);
}

TEST_F(MigrationsTest, DatabaseAtVersion3IsUpgraded) {
  // Passing false skips the runner, so the test can build the version-3 state itself.
  openDatabase("mig_v3", false);
  auto all = loadMigrations();
  ASSERT_TRUE(all.ok());
  // The bookkeeping table must exist before applyMigration can record versions in it.
  ASSERT_TRUE(ensureMigrationsTable(*db, ctx).ok());
  for (const auto& m : all.value()) {
    if (m.version > 3) continue;
    // Applies and records only versions 1 to 3, in the order loadMigrations gives them.
    auto st = applyMigration(*db, ctx, m.version, m.name, m.sql);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  // At version 3, users has neither of the columns that later migrations add.
  EXPECT_EQ(scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'users' AND column_name IN "
                   "('username', 'email_verified')"),
            "0");
  // Rows written at version 3, including a user without a username, must survive the upgrade and
  // take values for the later columns.
  exec("INSERT INTO companies (id, cnpj, corporate_name, license_number, created_at, updated_at) VALUES "
       "('0190a0b0-0000-7000-8000-000000000001', '1', 'x', 'l', now(), now());"
       "INSERT INTO users (id, company_id, role, name, email, password_hash, created_at, updated_at) VALUES "
       "('0190a0b0-0000-7000-8000-0000000000b1', '0190a0b0-0000-7000-8000-000000000001', 'Seller', 'Ana', "
       "'ana@example.com', 'h', now(), now());"
       "INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, created_at, updated_at) VALUES "
       "('0190a0b0-0000-7000-8000-0000000000c1', '0190a0b0-0000-7000-8000-000000000001', "
       "'0190a0b0-0000-7000-8000-000000000001', 'Pendente', 100, now(), now())");

  // The runner finds versions 1 to 3 recorded and applies only the rest.
  auto st = ApplyMigrations(*db, ctx);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(scalar("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations"),
            "1,2,3,4,5,6,7,8,9,12,13,14,15,16,17,18,19,20");
  // The upgrade set username equal to the email and email_verified to false.
  EXPECT_EQ(scalar("SELECT username || '/' || email_verified FROM users"), "ana@example.com/false");
  // The existing order took the payment_method default.
  EXPECT_EQ(scalar("SELECT payment_method FROM orders"), "pix");

  // The account store finds the upgraded user by the username the upgrade filled in.
  auto user = accounts->GetUserByUsername(ctx, "ana@example.com");
  ASSERT_TRUE(user.ok()) << user.error().message;
  EXPECT_EQ(user->Name, "Ana");
  EXPECT_FALSE(user->EmailVerified);
}

TEST_F(MigrationsTest, FailingMigrationLeavesNoTrace) {
  openDatabase("mig_fail");
  // The first statement succeeds and the second fails, so no half_done table can remain unless the
  // migration was rolled back as a whole.
  auto st = applyMigration(*db, ctx, 99, "0099_broken.sql",
                           "CREATE TABLE half_done (id INT);\nINSERT INTO no_such_table VALUES (1);");
  ASSERT_FALSE(st.ok());
  // The message names the step and the version and carries the server error with its SQLSTATE.
  EXPECT_EQ(st.error().message,
            "apply migration 99: ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)");
  EXPECT_EQ(scalar("SELECT count(*) FROM schema_migrations WHERE version = 99"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'half_done'"), "0");

  // Recording an already recorded version fails and rolls back its statements too.
  st = applyMigration(*db, ctx, 8, "0008_again.sql", "CREATE TABLE second_try (id INT);");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("record migration 8: ERROR: duplicate key value violates unique constraint", 0), 0u)
      << st.error().message;
  // The CREATE TABLE that ran before the failed recording is undone with it.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'second_try'"), "0");

  // The loop stops at the first failing version and later ones are not attempted.
  std::vector<Migration> list = {{98, "0098_bad.sql", "SELECT 1/0;"}, {100, "0100_ok.sql", "CREATE TABLE t100 (id INT);"}};
  st = ApplyMigrations(*db, ctx, list);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "apply migration 98: ERROR: division by zero (SQLSTATE 22012)");
  EXPECT_EQ(scalar("SELECT count(*) FROM schema_migrations WHERE version >= 98"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 't100'"), "0");
}

TEST_F(MigrationsTest, UnreachableServerIsReportedByTheFirstStep) {
  // No server listens on port 1 at loopback, yet open still succeeds, so the failure first shows
  // when a statement runs.
  auto opened = Database::open("postgres://postgres@127.0.0.1:1/none?connect_timeout=2");
  ASSERT_TRUE(opened.ok());
  auto st = ApplyMigrations(*opened.value(), ctx);
  ASSERT_FALSE(st.ok());
  // The error comes from creating the migrations table, the runner's first step, and carries that
  // prefix.
  EXPECT_EQ(st.error().message.rfind("create migrations table: ", 0), 0u) << st.error().message;
}

}  // namespace
}  // namespace kestrova::postgres::testing
