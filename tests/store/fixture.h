/*
 * Gives each store test its own new database, opened through Database, with account and catalogue
 * stores bound to it and, unless told otherwise, migrated by the store's runner. Subclasses call
 * openDatabase from SetUp before they use any member. scalar and exec reach the cluster by URL on
 * a separate connection, so they see only committed data.
 */
#pragma once
// Store tests: a fresh, migrated database per test and small helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "postgres/db.h"
#include "postgres/migrations.h"
#include "postgres/account.h"
#include "postgres/catalogue.h"
#include "support/pg_cluster.h"

namespace kestrova::postgres::testing {

using kestrova::testing::PgCluster;

// Opens a fresh database; with `migrate` the store's own runner migrates it.
class StoreTest : public ::testing::Test {
 protected:
  void openDatabase(const std::string& prefix, bool migrate = true) {
    url = PgCluster::instance().createDatabase(prefix, false);
    auto opened = Database::open(url);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db = opened.value();
    accounts = std::make_unique<PgAccountStore>(db, FieldSet::Current);
    catalogue = std::make_unique<PgCatalogueStore>(db);
    if (migrate) {
      auto st = ApplyMigrations(*db, ctx);
      ASSERT_TRUE(st.ok()) << st.error().message;
    }
  }

  // An absent result reads as the text "NULL", so every comparison stays on strings.
  std::string scalar(const std::string& sql) { return PgCluster::scalar(url, sql).value_or("NULL"); }
  void exec(const std::string& sql) { PgCluster::exec(url, sql); }

  Context ctx;
  std::string url;
  std::shared_ptr<Database> db;
  std::unique_ptr<PgAccountStore> accounts;
  std::unique_ptr<PgCatalogueStore> catalogue;
};

inline std::string errorText(const Status& st) { return st.ok() ? "<ok>" : st.error().message; }
template <class T>
std::string errorText(const Result<T>& r) {
  return errorText(r.status());
}

}  // namespace kestrova::postgres::testing
