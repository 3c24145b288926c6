#pragma once
// The PostgreSQL server that the tests of one program use, and fresh databases on it.
#include <atomic>
#include <memory>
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
  std::string migrationsDir = sourceDir() + "/src/postgres/migrations";
};

// A PostgreSQL cluster of the calling test program alone: a fresh folder
// under /tmp, fast non-durable settings, a free port on 127.0.0.1. It is
// stopped and deleted when the object goes, or when the program ends,
// however it ends. For tests that stop or restart the server.
class PrivateCluster {
 public:
  // initdb and start; throws std::runtime_error on failure.
  PrivateCluster();
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  // Superuser URL of the database "postgres".
  const std::string& adminUrl() const { return adminUrl_; }
  // A new empty database; returns its URL.
  std::string createDatabase(const std::string& name);

  // Fast shutdown (open sessions are ended) and start again on the same
  // port; both wait until done and throw std::runtime_error on failure.
  void stop();
  void start();
  void restart() {
    stop();
    start();
  }

 private:
  void startJanitor();

  std::string dataDir_;
  std::string pgBin_;
  int port_ = 0;
  std::string adminUrl_;
  int janitorFd_ = -1;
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

  std::string uniqueName(const std::string& prefix);  // remembered for clean-up
  void ensureTemplate(const SchemaSource& schema);  // caller holds the cluster-wide lock

  static std::atomic<PgCluster*> existing_;
  std::string adminUrl_;
  std::unique_ptr<PrivateCluster> private_;  // without a shared server
  std::mutex mutex_;
  std::vector<std::string> created_;
  unsigned counter_ = 0;
};

}  // namespace kestrova::testing
