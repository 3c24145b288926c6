/*
 * Applies the SQL migrations compiled into the program and records each applied version in
 * schema_migrations. loadMigrations turns file names into versions and sorts the files;
 * ApplyMigrations creates the record table, reads the recorded versions, groups the files by
 * version and applies each missing version in ascending order. Each version's Up sections and its
 * record row commit in one transaction that holds the same advisory lock as the table creation, so
 * concurrent processes migrate in turn. applyMigration applies one version without the recorded
 * check, so a recorded version fails on the primary key.
 */
#include "postgres/migrations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>

#include "platform/time.h"
#include "postgres/common.h"
#include "postgres/scan.h"

namespace kestrova::postgres {

namespace {

constexpr const char* kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "applied_at TIMESTAMPTZ NOT NULL)";
constexpr const char* kSelectAppliedVersions = "SELECT version FROM schema_migrations";
constexpr const char* kInsertMigration =
    "INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)";
constexpr const char* kSelectMigrationRecorded = "SELECT count(*) FROM schema_migrations WHERE version = $1";
// Held by every transaction that changes the schema or its record, so that
// processes migrating one database at the same time take turns; released
// by the transaction's end (a failed or lost process included).
constexpr const char* kLockMigrations = "SELECT pg_advisory_xact_lock($1)";
constexpr std::int64_t kMigrationsLockKey = 0x6b6573742d6d6967LL;  // "kest-mig"

// A leading decimal number directly followed by `sep`.
std::optional<int> leadingNumber(std::string_view name, char sep) {
  // Example: "0004_x.sql" with '_' gives four digits followed by '_' and returns 4; a name of only
  // digits, or one with no separator after them, gives nullopt.
  std::size_t digits = 0;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != sep) return std::nullopt;
  int v = 0;
  auto [ptr, ec] = std::from_chars(name.data(), name.data() + digits, v);
  // A digit run too large for int ends with result_out_of_range and is rejected.
  if (ec != std::errc() || ptr != name.data() + digits) return std::nullopt;
  return v;
}

// Trimming drops the newline kept by upSection's slice and a trailing carriage return, so marker
// lines match exactly.
std::string_view trimLine(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  return line;
}

}  // namespace

Result<int> parseMigrationVersion(std::string_view name) {
  // An underscore is tried first, then a hyphen: "12-x.sql" fails the first and gives 12.
  if (auto v = leadingNumber(name, '_')) return *v;
  if (auto v = leadingNumber(name, '-')) return *v;
  return Error("invalid migration filename: " + std::string(name));
}

// Example: "-- +goose Up\nCREATE T;\n-- +goose Down\nDROP T;" returns "CREATE T;\n". A Down line
// before any Up line is ignored; without a Down line the Up part runs to the end.
std::string upSection(std::string_view sql) {
  std::size_t upEnd = std::string_view::npos;  // first byte after the Up marker line
  std::size_t downStart = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < sql.size()) {
    std::size_t eol = sql.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? sql.size() : eol + 1;
    std::string_view line = trimLine(sql.substr(pos, next - pos));
    if (upEnd == std::string_view::npos && line == "-- +goose Up") {
      upEnd = next;
    } else if (upEnd != std::string_view::npos && line == "-- +goose Down") {
      downStart = pos;
      break;
    }
    pos = next;
  }
  if (upEnd == std::string_view::npos) return std::string(sql);
  std::size_t end = downStart == std::string_view::npos ? sql.size() : downStart;
  return std::string(sql.substr(upEnd, end - upEnd));
}

Result<std::vector<Migration>> loadMigrations(const std::vector<EmbeddedFile>& files) {
  std::vector<Migration> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    auto version = parseMigrationVersion(f.name);
    if (!version) return version.error();
    out.push_back(Migration{version.value(), std::string(f.name), std::string(f.content)});
  }
  // Files of one version order by name; equal names keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) {
    if (a.version != b.version) return a.version < b.version;
    return a.name < b.name;
  });
  return out;
}

Result<std::vector<Migration>> loadMigrations() { return loadMigrations(embeddedMigrations()); }

Status ensureMigrationsTable(Database& db, const Context& ctx) {
  // Two concurrent CREATE TABLE IF NOT EXISTS can both find no table and
  // collide on the catalogue; under the lock the second one finds it.
  auto tx = db.begin(ctx);
  if (!tx) return wrap("create migrations table", tx.error());
  if (auto r = tx->exec(kLockMigrations, {param(kMigrationsLockKey)}); !r) {
    return wrap("create migrations table", r.error());
  }
  // Runs under the lock, so a process that waited finds the table and creates nothing.
  if (auto r = tx->exec(kCreateMigrationsTable); !r) return wrap("create migrations table", r.error());
  if (Status e = tx->commit(); !e.ok()) return wrap("create migrations table", e.error());
  return {};
}

// Needs schema_migrations to exist, so ensureMigrationsTable must run first.
Result<std::set<int>> fetchAppliedVersions(Database& db, const Context& ctx) {
  auto r = db.exec(ctx, kSelectAppliedVersions);
  if (!r) return wrap("fetch applied migrations", r.error());
  std::set<int> versions;
  for (const auto& row : r.value()) {
    int v = 0;
    if (Status e = scanValue(row[0], v); !e.ok()) return wrap("scan applied migration", e.error());
    versions.insert(v);
  }
  return versions;
}

namespace {

enum class IfRecorded { Fail, Skip };

// One version in one transaction under the migrations lock. With Skip, a
// version that another process recorded meanwhile is left alone.
Status applyLocked(Database& db, const Context& ctx, int version, const std::vector<Migration>& files,
                   IfRecorded ifRecorded) {
  const std::string v = std::to_string(version);
  // An empty file list fails before any transaction is opened.
  if (files.empty()) return Error("apply migration " + v + ": no migration files");
  auto tx = db.begin(ctx);
  if (!tx) return wrap("begin migration " + v, tx.error());
  if (auto r = tx->exec(kLockMigrations, {param(kMigrationsLockKey)}); !r) {
    return wrap("begin migration " + v, r.error());
  }
  if (ifRecorded == IfRecorded::Skip) {
    // Read under the lock, so a process that waited sees a version committed by the one ahead of
    // it.
    auto count = scalarInt(tx->exec(kSelectMigrationRecorded, {param(version)}));
    if (!count) return wrap("begin migration " + v, count.error());
    if (count.value() > 0) return {};  // rolled back: nothing was changed
  }
  for (const auto& m : files) {
    // Files run in the order given, each with only its Up section.
    auto r = tx->execScript(upSection(m.sql));
    if (!r) return wrap("apply migration " + v, r.error());  // the transaction rolls back
  }
  // The record takes the first file's name and the current time.
  auto rec = tx->exec(kInsertMigration, {param(version), param(files.front().name), param(Timestamp::nowUTC())});
  if (!rec) return wrap("record migration " + v, rec.error());
  if (Status e = tx->commit(); !e.ok()) return wrap("commit migration " + v, e.error());
  return {};
}

}  // namespace

Status applyMigration(Database& db, const Context& ctx, int version, const std::vector<Migration>& files) {
  return applyLocked(db, ctx, version, files, IfRecorded::Fail);
}

Status applyMigration(Database& db, const Context& ctx, int version, const std::string& name,
                      const std::string& sql) {
  return applyMigration(db, ctx, version, std::vector<Migration>{Migration{version, name, sql}});
}

Status ApplyMigrations(Database& db, const Context& ctx, const std::vector<Migration>& migrations) {
  // The versions are read outside the lock and may already be stale; the Skip check inside
  // applyLocked covers that.
  if (Status e = ensureMigrationsTable(db, ctx); !e.ok()) return e;
  auto applied = fetchAppliedVersions(db, ctx);
  if (!applied) return applied.error();
  // Group by version, keeping the sorted order.
  std::map<int, std::vector<Migration>> byVersion;
  // The map walks versions in ascending order, and push_back keeps each version's files in name
  // order.
  for (const auto& m : migrations) byVersion[m.version].push_back(m);
  for (const auto& [version, files] : byVersion) {
    if (applied->count(version)) continue;
    // The first failure stops the run; versions applied before it stay committed.
    if (Status e = applyLocked(db, ctx, version, files, IfRecorded::Skip); !e.ok()) return e;
  }
  return {};
}

Status ApplyMigrations(Database& db, const Context& ctx) {
  auto migrations = loadMigrations();
  if (!migrations) return migrations.error();
  return ApplyMigrations(db, ctx, migrations.value());
}

// Keeps the input order; a lastVersion below every version gives an empty list.
std::vector<Migration> migrationsUpTo(const std::vector<Migration>& migrations, int lastVersion) {
  std::vector<Migration> out;
  for (const auto& m : migrations)
    if (m.version <= lastVersion) out.push_back(m);
  return out;
}

}  // namespace kestrova::postgres
