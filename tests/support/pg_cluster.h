#pragma once
// The PostgreSQL server that the tests of one program use, and fresh databases on it.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/api_process.h"

namespace kestrova::testing {

// The root of the source tree that the tests were built from.
std::string sourceDir();

using Row = std::vector<std::optional<std::string>>;  // std::nullopt for NULL
using Rows = std::vector<Row>;

// Where a migrated template comes from: the program that migrates an empty
// database at start-up, and the migration files that it embeds (they decide
// when an existing template is out of date).
struct SchemaSource {
  std::string templateName = "kestrova_template";
  std::string apiBinary = defaultApiBinary();
  std::string migrationsDir = sourceDir() + "/src/repository/postgres/migrations";
};

class PgCluster {
 public:
  // The server given by KESTROVA_TEST_DATABASE_URL (an admin URL), or else a
  // private throwaway cluster started on first use and removed at exit.
  static PgCluster& instance();

  // Superuser URL of the database "postgres".
  const std::string& adminUrl() const { return adminUrl_; }

  // A new, uniquely named database; returns its URL. With `migrated` it is a
  // copy of the template that the api program migrated (built once per
  // server, rebuilt when the migrations or the program change). Databases made
  // here are dropped at exit when the server is not a private one.
  std::string createDatabase(const std::string& prefix, bool migrated);
  std::string createDatabase(const std::string& prefix, const SchemaSource& schema);
  void dropDatabase(const std::string& url);

  // Runs one or more statements (no parameters) outside a transaction block.
  static void exec(const std::string& url, const std::string& sql);
  // Runs one query; every value as text.
  static Rows query(const std::string& url, const std::string& sql);
  // The value of the first column of the first row; throws when there is no row.
  static std::optional<std::string> scalar(const std::string& url, const std::string& sql);

  // Drops every database made by createDatabase on a shared server (nothing
  // for a private cluster). Runs by itself after the last test.
  void dropCreatedDatabases();
  // The instance if it was made already, else nullptr.
  static PgCluster* existing() { return existing_.load(); }

  // The database name of `url`.
  static std::string databaseName(const std::string& url);
  // `url` with its database name replaced.
  static std::string withDatabase(const std::string& url, const std::string& database);

 private:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  void startPrivateCluster();
  void stopPrivateCluster();
  void startJanitor();
  std::string uniqueName(const std::string& prefix);  // remembered for clean-up
  void ensureTemplate(const SchemaSource& schema);  // caller holds the cluster-wide lock

  static std::atomic<PgCluster*> existing_;
  std::string adminUrl_;
  std::string dataDir_;  // non-empty for a private cluster
  std::string pgBin_;
  int janitorFd_ = -1;
  std::mutex mutex_;
  std::vector<std::string> created_;
  unsigned counter_ = 0;
};

}  // namespace kestrova::testing
