// Pure parts of the store: statement builders, migration file handling,
// value conversions and error texts. No database needed.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "postgres/columns.h"
#include "postgres/db.h"
#include "postgres/migrations.h"
#include "postgres/queries.h"
#include "postgres/scan.h"

namespace kestrova::postgres {
namespace {

using P = std::optional<std::string>;

// One row per filter: the WHERE text shared by the count and page statements, its parameters, and
// the paging suffix with its own placeholder numbers.
struct CompanyCase {
  const char* name;
  domain::CompanyFilter filter;
  std::string where;
  Params params;  // condition parameters, without limit/offset
  std::string paging;
};

// Each case builds both statements and checks that the paging placeholders continue after the
// condition parameters. In "all four" the conditions use $1 to $4, so LIMIT takes $5 and OFFSET
// $6. The search text fills one placeholder that is matched against two columns. The brace order
// of the filter is category, search, city, state, Limit, Offset, as the expected WHERE texts show.
TEST(CompanyListQuery, ParametersAreNumberedInConditionOrder) {
  const CompanyCase cases[] = {
      {"no filter", {}, "", {}, " LIMIT $1 OFFSET $2"},
      {"all four",
       {"distribuidora", "ab", "Recife", "PE", 10, 30},
       " WHERE category = $1 AND (corporate_name ILIKE $2 OR cnpj ILIKE $2) AND city = $3 AND state = $4",
       {P("distribuidora"), P("%ab%"), P("Recife"), P("PE")},
       " LIMIT $5 OFFSET $6"},
      {"search and state",
       {"", "50%_x", "", "SP", 0, 0},
       " WHERE (corporate_name ILIKE $1 OR cnpj ILIKE $1) AND state = $2",
       {P("%50%_x%"), P("SP")},
       " LIMIT $3 OFFSET $4"},
      {"city only", {"", "", "Natal", "", 0, 0}, " WHERE city = $1", {P("Natal")}, " LIMIT $2 OFFSET $3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with FieldSet::Current, so the page's column list is compared with kCompany's current
    // list.
    ListQuery q = buildListCompanies(c.filter, FieldSet::Current);
    EXPECT_EQ(q.count.sql, "SELECT count(*) FROM companies" + c.where);
    EXPECT_EQ(q.count.params, c.params);
    // The page reuses the count's WHERE text unchanged and orders newest first, so both statements
    // bind the same condition parameters.
    EXPECT_EQ(q.page.sql, "SELECT " + kCompany.list(FieldSet::Current) + " FROM companies" + c.where +
                              " ORDER BY created_at DESC" + c.paging);
    // The page parameters are the condition parameters plus limit and offset. A Limit of 0 becomes
    // "20", as in "no filter" and "search and state", while "all four" binds "10" and "30". The
    // search value "50%_x" is only wrapped in % signs; its own % and _ pass through unchanged.
    Params page = c.params;
    page.push_back(P(std::to_string(c.filter.Limit > 0 ? c.filter.Limit : 20)));
    page.push_back(P(std::to_string(c.filter.Offset)));
    EXPECT_EQ(q.page.params, page);
  }
}

// Category is set here but never appears in the SQL or the parameters.
TEST(ProductListQuery, SearchAndSellerNumbering) {
  domain::ProductFilter f;
  f.Search = "dipirona";
  f.Category = "ignored";
  ListQuery q = buildListProducts(f, FieldSet::Current);
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM products WHERE name ILIKE $1");
  // With no Limit or Offset set, the defaults "20" and "0" are bound after the single search
  // parameter.
  EXPECT_EQ(q.page.params, (Params{P("%dipirona%"), P("20"), P("0")}));
  EXPECT_NE(q.page.sql.find(" WHERE name ILIKE $1 ORDER BY created_at DESC LIMIT $2 OFFSET $3"), std::string::npos)
      << q.page.sql;

  // The seller condition is placed ahead of the search even though it is set later, so the search
  // moves from $1 to $2 and paging to $3 and $4.
  auto seller = Uuid::parse("0190a0b0-0000-7000-8000-000000000001").value();
  f.SellerID = seller;
  f.Limit = 5;
  f.Offset = 15;
  q = buildListProducts(f, FieldSet::Current);
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM products WHERE seller_id = $1 AND name ILIKE $2");
  EXPECT_EQ(q.page.params, (Params{P(seller.str()), P("%dipirona%"), P("5"), P("15")}));
  EXPECT_NE(q.page.sql.find("LIMIT $3 OFFSET $4"), std::string::npos);
}

// Unlike companies and products, a user filter's Limit of 0 is bound as "0" rather than replaced
// by 20.
TEST(UserListQuery, LimitPassesUnchanged) {
  domain::UserFilter f;
  ListQuery q = buildListUsers(f, FieldSet::Current);
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM users");
  EXPECT_EQ(q.page.params, (Params{P("0"), P("0")}));
  f.CompanyID = Uuid::parse("0190a0b0-0000-7000-8000-000000000002").value();
  f.Limit = 7;
  q = buildListUsers(f, FieldSet::Current);
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM users WHERE company_id = $1");
  // One company condition plus limit and offset; index 1 holds the limit, "7".
  EXPECT_EQ(q.page.params.size(), 3u);
  EXPECT_EQ(q.page.params[1], P("7"));
}

// Only created_at and updated_at are accepted as sort columns, in any letter case. Anything else,
// including the injected text, falls back to updated_at. Only "asc" in any letter case gives ASC,
// so "ascending" yields DESC. An unknown column keeps the requested direction, as "price"/"asc"
// shows.
TEST(RecordSearchQuery, SortWhitelistAndDirection) {
  struct Case {
    const char* sortBy;
    const char* sortOrder;
    const char* orderBy;
  } cases[] = {
      {"", "", "ORDER BY updated_at DESC"},
      {"price", "asc", "ORDER BY updated_at ASC"},
      {"CREATED_AT", "ascending", "ORDER BY created_at DESC"},
      {"created_at; DROP TABLE products", "ASC", "ORDER BY updated_at ASC"},
      {"Updated_At", "desc", "ORDER BY updated_at DESC"},
      {"created_at", "aSc", "ORDER BY created_at ASC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sortBy) + "/" + c.sortOrder);
    domain::RecordSearchFilter f;
    f.SortBy = c.sortBy;
    f.SortOrder = c.sortOrder;
    // buildListRecords returns a single Query rather than a count/page pair; its total comes from
    // a subquery in the same statement.
    Query q = buildListRecords(f, FieldSet::Current);
    // With no conditions, paging takes $1 and $2.
    EXPECT_NE(q.sql.find(std::string("FROM products ") + c.orderBy + " LIMIT $1 OFFSET $2"), std::string::npos)
        << q.sql;
  }
}

// The query term is one parameter used for both name and description. The total_count subquery
// repeats the page's conditions with the same numbers, so one parameter list serves both parts.
TEST(RecordSearchQuery, QueryUsesOneNumberTwice) {
  domain::RecordSearchFilter f;
  f.Query = "gaze";
  f.CreatedAfter = Timestamp::parseRFC3339("2026-01-01T00:00:00Z").value();
  f.CreatedBefore = Timestamp::parseRFC3339("2026-02-01T10:00:00-03:00").value();
  Query q = buildListRecords(f, FieldSet::Current);
  // The count takes the same conditions, with the same numbers, as the page.
  EXPECT_NE(q.sql.find(", (SELECT count(*) FROM products WHERE (name ILIKE $1 OR description ILIKE $1) "
                       "AND created_at >= $2 AND created_at <= $3) AS total_count FROM products WHERE (name ILIKE $1 "
                       "OR description ILIKE $1) AND created_at >= $2 AND created_at <= $3 ORDER BY updated_at DESC "
                       "LIMIT $4 OFFSET $5"),
            std::string::npos)
      << q.sql;
  // Timestamps are bound as RFC 3339 text in their own offset, not converted to UTC; the -03:00
  // value stays as written.
  EXPECT_EQ(q.params, (Params{P("%gaze%"), P("2026-01-01T00:00:00Z"), P("2026-02-01T10:00:00-03:00"), P("20"),
                              P("0")}));
}

// Conditions follow a fixed order: search, minimum price, maximum price, expiry after, expiry
// before, excluded seller. Then comes p.stock > 0, which takes no parameter, so paging is $7 and
// $8. Category is not used.
TEST(ProductSearchQuery, ConditionsInOrderStockLastWithoutParameter) {
  domain::ProductSearchFilter f;
  f.Search = "soro";
  f.Category = "never used";
  f.MinPriceCents = 100;
  f.MaxPriceCents = 900;
  f.ExpiresAfter = Timestamp::parseRFC3339("2026-05-01T23:30:00-03:00").value();
  f.ExpiresBefore = Timestamp::parseRFC3339("2027-01-01T01:00:00+02:00").value();
  f.ExcludeSellerID = Uuid::parse("0190a0b0-0000-7000-8000-000000000003").value();
  f.Limit = 50;
  f.Offset = 100;
  ListQuery q = buildSearchProducts(f, FieldSet::Current);
  const std::string where =
      " WHERE p.name ILIKE $1 AND p.price_cents >= $2 AND p.price_cents <= $3 AND p.expires_at >= $4 AND "
      "p.expires_at <= $5 AND p.seller_id != $6 AND p.stock > 0";
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM products p INNER JOIN companies c ON p.seller_id = c.id" + where);
  EXPECT_NE(q.page.sql.find(where + " ORDER BY p.expires_at ASC LIMIT $7 OFFSET $8"), std::string::npos)
      << q.page.sql;
  // Dates are bound as the calendar date in the value's own offset.
  EXPECT_EQ(q.page.params, (Params{P("%soro%"), P("100"), P("900"), P("2026-05-01"), P("2027-01-01"),
                                   P(f.ExcludeSellerID->str()), P("50"), P("100")}));

  // An empty filter leaves only the stock condition, with no condition parameters.
  ListQuery bare = buildSearchProducts({}, FieldSet::Current);
  EXPECT_EQ(bare.count.sql, "SELECT count(*) FROM products p INNER JOIN companies c ON p.seller_id = c.id WHERE "
                            "p.stock > 0");
  EXPECT_TRUE(bare.count.params.empty());
}

// buildListInventory takes no FieldSet and selects a fixed column list. The expiry condition comes
// before the seller one.
TEST(InventoryListQuery, ExpiryThenSeller) {
  domain::InventoryFilter f;
  f.ExpiringBefore = Timestamp::parseRFC3339("2026-03-31T22:00:00-03:00").value();
  f.SellerID = Uuid::parse("0190a0b0-0000-7000-8000-000000000004").value();
  ListQuery q = buildListInventory(f);
  EXPECT_EQ(q.count.sql, "SELECT count(*) FROM products WHERE expires_at <= $1 AND seller_id = $2");
  EXPECT_EQ(q.page.sql,
            "SELECT id, seller_id, name, batch, expires_at, stock, price_cents, updated_at "
            "FROM products WHERE expires_at <= $1 AND seller_id = $2 ORDER BY expires_at ASC LIMIT $3 OFFSET $4");
  // 22:00 at -03:00 is already 2026-04-01 in UTC, yet the bound date is "2026-03-31", taken in the
  // value's own offset.
  EXPECT_EQ(q.page.params[0], P("2026-03-31"));
}

// The earlier build's statements: the described texts without the columns
// of later migrations, the others in the same order.
TEST(DescribedStatements, EarlierFieldSetLeavesOutLaterColumns) {
  // The earlier set drops the later migrations' columns, for example is_24_hours, from lists and
  // statements alike.
  constexpr auto old = FieldSet::Earlier;
  EXPECT_EQ(kCompany.list(old),
            "id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, "
            "created_at, updated_at");
  // Placeholders follow the SET order, with updated_at as $10 and the id last as $11.
  EXPECT_EQ(kUpdateCompany.get(old),
            "UPDATE companies SET cnpj = $1, corporate_name = $2, category = $3, license_number = $4, "
            "is_verified = $5, latitude = $6, longitude = $7, city = $8, state = $9, updated_at = $10 WHERE id = $11");
  EXPECT_EQ(kUser.list(old), "id, company_id, role, name, email, password_hash, created_at, updated_at");
  EXPECT_EQ(kInsertUser.get(old),
            "INSERT INTO users (id, company_id, role, name, email, password_hash, created_at, updated_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)");
  EXPECT_EQ(kUpdateUser.get(old),
            "UPDATE users SET company_id = $1, role = $2, name = $3, email = $4, password_hash = $5, "
            "updated_at = $6 WHERE id = $7");
  EXPECT_EQ(kProduct.list(old),
            "id, seller_id, name, description, batch, expires_at, price_cents, stock, created_at, updated_at");
  // The product insert binds eight values and reads created_at and updated_at back through
  // RETURNING instead of binding them.
  EXPECT_EQ(kInsertProduct.get(old),
            "INSERT INTO products (id, seller_id, name, description, batch, expires_at, price_cents, stock) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING created_at, updated_at");
  // The current set has the later columns.
  EXPECT_NE(kCompany.list(FieldSet::Current).find("is_24_hours"), std::string::npos);

  // columnParams yields one value per column of the chosen set. Eight values match the earlier
  // user list, whose fifth column, index 4, is email.
  domain::User u;
  u.Role = "Seller";
  u.Username = "ana";
  u.Email = "ana@example.com";
  const Params earlier = columnParams(u, kUser, FieldSet::Earlier);
  ASSERT_EQ(earlier.size(), 8u);
  EXPECT_EQ(earlier[4], P("ana@example.com"));
}

// A valid name starts with digits followed by "_" or "-". A leading separator, digits with no
// separator ("0001.sql"), a space, a number too large for an int, or an empty name is refused. The
// error message quotes the name.
TEST(MigrationFiles, VersionFromName) {
  struct Case {
    const char* name;
    int version;  // -1: invalid
  } cases[] = {
      {"0001_init.sql", 1},     {"0004_users_email_verified.sql", 4}, {"12-later.sql", 12}, {"7_x.sql", 7},
      {"init.sql", -1},         {"_0001.sql", -1},                    {"0001.sql", -1},     {"0001 init.sql", -1},
      {"99999999999_x.sql", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parseMigrationVersion(c.name);
    if (c.version < 0) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message, std::string("invalid migration filename: ") + c.name);
    } else {
      ASSERT_TRUE(v.ok()) << v.error().message;
      EXPECT_EQ(v.value(), c.version);
    }
  }
}

TEST(MigrationFiles, OnlyTheUpSectionRuns) {
  // Only the text after the Up marker line and before a following Down marker is returned. A file
  // with no marker is returned whole. A marker ending in \r\n is recognised, and anything before
  // the Up marker is dropped.
  EXPECT_EQ(upSection("-- +goose Up\nALTER A;\n\n-- +goose Down\nALTER B;\n"), "ALTER A;\n\n");
  EXPECT_EQ(upSection("CREATE X;\n-- a comment\n"), "CREATE X;\n-- a comment\n");
  EXPECT_EQ(upSection("-- header\n-- +goose Up\r\nONE;\nTWO;"), "ONE;\nTWO;");
  // A Down marker before the Up marker does not end the Up section.
  EXPECT_EQ(upSection("-- +goose Down\nDROP;\n-- +goose Up\nADD;\n"), "ADD;\n");
}

TEST(MigrationFiles, EmbeddedSetIsSortedAndComplete) {
  // The call without arguments loads the embedded files, and every one must have SQL. The expected
  // list shows that two files may share version 4 and that versions 10 and 11 may be absent.
  auto loaded = loadMigrations();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  std::vector<std::pair<int, std::string>> got;
  for (const auto& m : loaded.value()) {
    got.emplace_back(m.version, m.name);
    EXPECT_FALSE(m.sql.empty()) << m.name;
  }
  const std::vector<std::pair<int, std::string>> want = {
      {1, "0001_init.sql"},
      {2, "0002_shipping_methods.sql"},
      {3, "0003_products_updated_at_trigger.sql"},
      {4, "0004_add_username_to_users.sql"},
      {4, "0004_users_email_verified.sql"},
      {5, "0005_tenants_operating_hours.sql"},
      {6, "0006_product_catalog_fields.sql"},
      {7, "0007_shipping_settings.sql"},
      {8, "0008_orders_payment_method.sql"},
      {9, "0009_catalogue_indexes.sql"},
      {12, "0012_webhook_request_ids.sql"},
      {13, "0013_order_indexes.sql"},
      {14, "0014_dashboard_indexes.sql"},
      {15, "0015_login_failures.sql"},
      {16, "0016_token_revocations.sql"},
      {17, "0017_webhook_bodies_and_events.sql"},
      {18, "0018_users_identifiers_folded.sql"},
      {19, "0019_idempotency_keys.sql"},
      {20, "0020_products_updated_at_index.sql"},
  };
  EXPECT_EQ(got, want);

  // Sorting is by version number, then by name.
  std::vector<EmbeddedFile> files = {{"10_b.sql", "b"}, {"9_z.sql", "z"}, {"10_a.sql", "a"}};
  auto sorted = loadMigrations(files);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->at(0).name, "9_z.sql");
  EXPECT_EQ(sorted->at(1).name, "10_a.sql");
  EXPECT_EQ(sorted->at(2).name, "10_b.sql");
  // A single unparsable name fails the whole load with that file's message.
  files.push_back({"notes.txt", ""});
  EXPECT_EQ(loadMigrations(files).error().message, "invalid migration filename: notes.txt");
}

TEST(ColumnValues, TimestampAndDateTexts) {
  // The server's text form uses a space separator and a short offset such as "+00". Microseconds
  // are kept.
  auto ts = parseTimestampColumn("2026-05-01 12:34:56.123456+00");
  ASSERT_TRUE(ts.ok()) << ts.error().message;
  EXPECT_EQ(ts->utc().rfc3339(), "2026-05-01T12:34:56.123456Z");
  EXPECT_EQ(ts->offsetSeconds, Timestamp::nowLocal().offsetSeconds);  // shown in the server's zone

  // 09:00 at -03 is 12:00 UTC, and 17:30 at +05:30 is the same instant.
  auto shifted = parseTimestampColumn("2026-05-01 09:00:00-03");
  ASSERT_TRUE(shifted.ok());
  EXPECT_EQ(shifted->utc().rfc3339(), "2026-05-01T12:00:00Z");
  auto india = parseTimestampColumn("2026-05-01 17:30:00+05:30");
  ASSERT_TRUE(india.ok());
  EXPECT_EQ(india->utc().rfc3339(), "2026-05-01T12:00:00Z");

  // A date with no time reads as midnight UTC.
  auto date = parseTimestampColumn("2026-03-31");
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(date->rfc3339(), "2026-03-31T00:00:00Z");

  // Both "infinity" and the RFC 3339 "T" form without an offset are refused.
  EXPECT_FALSE(parseTimestampColumn("infinity").ok());
  EXPECT_FALSE(parseTimestampColumn("2026-05-01T12:00:00").ok());

  // Every offset form the server writes, historic ones with seconds included
  // (their seconds are dropped).
  const struct {
    const char* text;
    const char* utc;
  } offsets[] = {
      {"2026-05-01 12:00:00+00:00", "2026-05-01T12:00:00Z"},
      {"2026-05-01 12:00:00+00:00:00", "2026-05-01T12:00:00Z"},
      {"1890-01-01 12:00:00-03:06:28", "1890-01-01T15:06:00Z"},
      {"2026-05-01 12:00:00.5+01", "2026-05-01T11:00:00.5Z"},
  };
  // -03:06:28 loses its seconds and acts as -03:06, so 12:00 local becomes 15:06 UTC. The "+01"
  // case keeps its half second.
  for (const auto& c : offsets) {
    auto t = parseTimestampColumn(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->utc().rfc3339(), c.utc) << c.text;
  }
  // A sixty-digit fraction is refused; the message begins with the quoted input text.
  const std::string tooLong = "2026-05-01 12:00:00." + std::string(60, '0') + "+00";
  auto refused = parseTimestampColumn(tooLong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("cannot parse timestamp \"2026-05-01 12:00:00.000", 0), 0u)
      << refused.error().message;
}

// Doubles print as "0.1" and "-23.5505", and 1e21 in exponent form. Booleans print as "true", and
// a 64-bit value outside the 32-bit range prints exactly. An empty optional becomes nullopt rather
// than text.
TEST(Parameters, TextForms) {
  EXPECT_EQ(param(0.1), P("0.1"));
  EXPECT_EQ(param(-23.5505), P("-23.5505"));
  EXPECT_EQ(param(1e21), P("1e+21"));
  EXPECT_EQ(param(true), P("true"));
  EXPECT_EQ(param(std::int64_t{-9000000000}), P("-9000000000"));
  EXPECT_EQ(param(std::optional<std::int64_t>{}), std::nullopt);
  auto ts = Timestamp::parseRFC3339("2026-05-01T23:30:00-03:00").value();
  // dateParam keeps only the calendar date in the value's own offset, while param keeps the full
  // RFC 3339 text with that offset.
  EXPECT_EQ(dateParam(ts), P("2026-05-01"));
  EXPECT_EQ(param(ts), P("2026-05-01T23:30:00-03:00"));
  // Cut, not rounded, to the microseconds the column keeps.
  EXPECT_EQ(param(Timestamp::fromUnix(1777680000, 123456789)), P("2026-05-02T00:00:00.123456Z"));
}

// For a server error, only the first line is kept, its double space after "ERROR:" is reduced to
// one, DETAIL is dropped and the SQLSTATE is appended. A unique violation still gets
// ErrorKind::Generic.
TEST(DatabaseErrors, ServerErrorsCarryPrimaryMessageAndSqlstate) {
  pqxx::unique_violation dup(
      "ERROR:  duplicate key value violates unique constraint \"users_username_key\"\n"
      "DETAIL:  Key (username)=(ana) already exists.\n",
      "INSERT INTO users ...", "23505");
  EXPECT_EQ(databaseError(dup).message,
            "ERROR: duplicate key value violates unique constraint \"users_username_key\" (SQLSTATE 23505)");
  EXPECT_EQ(databaseError(dup).kind, ErrorKind::Generic);

  // An error without a SQLSTATE loses its trailing newlines and gets no suffix.
  pqxx::broken_connection lost("server closed the connection unexpectedly\n\n");
  EXPECT_EQ(databaseError(lost).message, "server closed the connection unexpectedly");

  // The missing-row error has its own fixed message and ErrorKind::NoRows, which callers can test
  // with is().
  EXPECT_EQ(noRowsError().message, "sql: no rows in result set");
  EXPECT_TRUE(noRowsError().is(ErrorKind::NoRows));
}

// open only records the URL. ping tries to connect, fails with a non-empty message without a
// trailing newline, and leaves no connection behind.
TEST(DatabaseHandle, OpenDoesNotConnect) {
  // Nothing listens on port 1; open succeeds, the first use fails.
  auto db = Database::open("postgres://nobody@127.0.0.1:1/none?connect_timeout=2");
  ASSERT_TRUE(db.ok()) << db.error().message;
  EXPECT_EQ(db.value()->openConnections(), 0u);
  Context ctx;
  auto st = db.value()->ping(ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().message.empty());
  EXPECT_NE(st.error().message.back(), '\n');
  EXPECT_EQ(db.value()->openConnections(), 0u);

  // A context cancelled before the call makes ping fail with ErrorKind::Canceled.
  Context cancelled;
  cancelled.cancel();
  auto st2 = db.value()->ping(cancelled);
  ASSERT_FALSE(st2.ok());
  EXPECT_TRUE(st2.error().is(ErrorKind::Canceled));
}

}  // namespace
}  // namespace kestrova::postgres
