#pragma once
// The schema migration runner. Migration files are compiled into the
// program; applied versions are recorded in schema_migrations.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "postgres/db.h"
#include "postgres/embedded.h"

namespace kestrova::postgres {

struct Migration {
  int version = 0;
  std::string name;  // file name, e.g. 0001_init.sql
  std::string sql;   // whole file content
};

// "0004_x.sql" -> 4; "12-x.sql" -> 12; else "invalid migration filename: <name>".
Result<int> parseMigrationVersion(std::string_view name);

// The statements that migrate up: the part after a "-- +goose Up" line (up
// to a "-- +goose Down" line), or the whole text when it has no Up marker.
std::string upSection(std::string_view sql);

// The files sorted by version; files of one version stay in name order.
Result<std::vector<Migration>> loadMigrations(const std::vector<EmbeddedFile>& files);
Result<std::vector<Migration>> loadMigrations();

Status ensureMigrationsTable(Database& db, const Context& ctx);
Result<std::set<int>> fetchAppliedVersions(Database& db, const Context& ctx);

// Every step that changes the schema or schema_migrations runs in a
// transaction holding one PostgreSQL advisory lock, so that processes
// started together on one database migrate it in turn.

// Runs the files of one version and records the version (with the first
// file's name), all in one transaction; a version already recorded fails.
Status applyMigration(Database& db, const Context& ctx, int version, const std::vector<Migration>& files);
Status applyMigration(Database& db, const Context& ctx, int version, const std::string& name,
                      const std::string& sql);

// Applies every embedded migration whose version is not yet recorded; a
// version that another process records meanwhile is skipped.
Status ApplyMigrations(Database& db, const Context& ctx, const std::vector<Migration>& migrations);
Status ApplyMigrations(Database& db, const Context& ctx);

// The earlier build's schema: the embedded migrations up to this version.
inline constexpr int kEarlierSchemaVersion = 3;
std::vector<Migration> migrationsUpTo(const std::vector<Migration>& migrations, int lastVersion);

}  // namespace kestrova::postgres
