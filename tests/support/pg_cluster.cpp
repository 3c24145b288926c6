/*
 * Gives tests a PostgreSQL server and fresh databases on it. The server is either a shared one
 * named by KESTROVA_TEST_DATABASE_URL or a private cluster that PrivateCluster builds with initdb
 * and pg_ctl in a temporary folder. PgCluster::instance makes one PgCluster per process. Each
 * database name comes from uniqueName, which records it in created_, and on a shared server a
 * gtest environment drops them all after the last test. Migrated databases are copies of a
 * template that ensureTemplate builds by running the api program against an empty database. The
 * template is stamped with a fingerprint of the migrations and the program, and a session advisory
 * lock keeps builds and copies from overlapping across test programs.
 */
#include "support/pg_cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <pqxx/pqxx>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/api_process.h"
#include "support/util.h"

#ifndef KESTROVA_SOURCE_DIR
// Without a source root from the build, paths are taken relative to the working directory.
#define KESTROVA_SOURCE_DIR "."
#endif

namespace kestrova::testing {

namespace fs = std::filesystem;

std::string sourceDir() { return KESTROVA_SOURCE_DIR; }

namespace {

// Key of the session lock that serialises template builds and copies between test programs.
constexpr long long kTemplateLockKey = 0x4b657374726f7661LL;  // "Kestrova"

bool runningAsRoot() { return geteuid() == 0; }

// argv prefixed so that it runs as the cluster owner.
std::vector<std::string> asOwner(std::vector<std::string> argv) {
  // PostgreSQL will not run as root, so under root each cluster command runs as the postgres user;
  // otherwise it runs unchanged.
  if (runningAsRoot()) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  return argv;
}

// Any non-zero exit becomes an exception carrying the command's output, so a failed setup step
// stops the test with its cause.
void check(const CommandResult& r, const std::string& what) {
  if (r.status != 0) {
    throw std::runtime_error(what + " failed with status " + std::to_string(r.status) + ":\n" + r.output);
  }
}

// Doubles each double quote inside the name, so a"b becomes "a""b" and is still read as one
// identifier.
std::string quoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Same rule for literals: it's becomes 'it''s'.
std::string quoteLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string PgCluster::databaseName(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return "";
  auto end = url.find('?', slash);
  return url.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}

namespace {

// FNV-1a over the migration files (names and contents) and the program's size and time.
std::string fingerprint(const SchemaSource& schema) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    // A separator step after each piece keeps different splits of the same bytes apart, so "ab"
    // then "c" hashes differently from "a" then "bc".
    h ^= 0xff;
    h *= 1099511628211ULL;
  };
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error_code the iterator does not throw, so a missing directory just contributes no
  // files.
  for (const auto& entry : fs::directory_iterator(schema.migrationsDir, ec)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  // Sorted so the hash does not depend on the order in which the directory lists its entries.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    mix(f.filename().string());
    mix(readFile(f.string()));
  }
  struct stat st {};
  // The program's size and modification time are hashed instead of its contents, so rebuilding the
  // api program makes the template stale even when no migration changed; a missing program adds
  // nothing.
  if (stat(schema.apiBinary.c_str(), &st) == 0) {
    mix(std::to_string(st.st_size));
    mix(std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  std::ostringstream out;
  // The result is written into the template's comment and compared there as text; the hash is
  // always 16 hex digits with leading zeros.
  out << "kestrova-template " << std::hex << std::setw(16) << std::setfill('0') << h;
  return out.str();
}

}  // namespace

std::atomic<PgCluster*> PgCluster::existing_{nullptr};

// The function-local static is built on the first call; existing_ lets the end-of-run environment
// find it without creating a cluster.
PgCluster& PgCluster::instance() {
  static PgCluster cluster;
  existing_ = &cluster;
  return cluster;
}

PgCluster::PgCluster() {
  adminUrl_ = envOr("KESTROVA_TEST_DATABASE_URL", "");
  // An empty variable means there is no shared server, so a private cluster is started here and
  // its admin URL used instead.
  if (adminUrl_.empty()) {
    private_ = std::make_unique<PrivateCluster>();
    adminUrl_ = private_->adminUrl();
  }
}

PgCluster::~PgCluster() = default;

void PgCluster::dropCreatedDatabases() {
  if (private_) return;  // the whole private cluster goes at exit
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    // The list is taken under the lock and the drops run outside it; a failed drop is only
    // reported, so the remaining names are still dropped.
    names.swap(created_);
  }
  for (const auto& name : names) {
    try {
      exec(adminUrl_, "DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
    } catch (const std::exception& e) {
      std::cerr << "could not drop test database " << name << ": " << e.what() << "\n";
    }
  }
}

namespace {

// Drops the databases of a shared server after the last test, while every
// library is still fully alive (not from a static destructor).
class DropDatabasesAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    // Uses existing() rather than instance(), so a program whose tests never touched the database
    // does not start a cluster just to clean up.
    if (PgCluster* pg = PgCluster::existing()) pg->dropCreatedDatabases();
  }
};

// Registered during static initialisation; gtest owns the environment and calls TearDown after the
// last test.
[[maybe_unused]] const auto* const kDropDatabasesAtEnd = ::testing::AddGlobalTestEnvironment(new DropDatabasesAtEnd);

}  // namespace

PrivateCluster::PrivateCluster() {
  pgBin_ = envOr("KESTROVA_PG_BIN", "/usr/lib/postgresql/15/bin");
  dataDir_ = makeTempDir("kestrova-testpg");
  // PostgreSQL refuses a data directory that is open to other users, so the folder is narrowed to
  // its owner before initdb.
  chmod(dataDir_.c_str(), 0700);
  if (runningAsRoot()) {
    passwd* pw = getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("no user 'postgres' to run the test cluster (run scripts/setup.sh)");
    if (chown(dataDir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + dataDir_);
  }
  // Trust authentication and no sync: the throwaway cluster needs no password and no durability.
  check(runCommand(asOwner({pgBin_ + "/initdb", "-D", dataDir_, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                            "--locale=C.UTF-8", "--no-sync"})),
        "initdb");
  {
    std::ofstream conf(dataDir_ + "/postgresql.conf", std::ios::app);
    // Later settings override earlier ones in the file: TCP on loopback only, no Unix socket, room
    // for many test connections, and durability off for speed.
    conf << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = ''\nmax_connections = 200\n"
            "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
  }
  std::string lastOutput;
  // A port found free can be taken before the server binds it, so up to five starts are tried,
  // each on a fresh port; -w waits until the server accepts connections.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    auto r = runCommand(asOwner({pgBin_ + "/pg_ctl", "-D", dataDir_, "-l", dataDir_ + "/server.log", "-w", "-t",
                                 "60", "-o", "-p " + std::to_string(port_), "start"}));
    if (r.status == 0) {
      adminUrl_ = "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres?sslmode=disable";
      startJanitor();
      return;
    }
    lastOutput = r.output + readFile(dataDir_ + "/server.log");
  }
  // After the fifth failure the folder is removed and the error carries the last pg_ctl output and
  // server log.
  removeTree(dataDir_);
  throw std::runtime_error("could not start a private PostgreSQL cluster:\n" + lastOutput);
}

// A detached shell that waits until this process is gone, however it ends
// (a crash or a signal included), then stops the cluster and deletes its files.
// It waits for end-of-file on a pipe whose only writer is this process.
void PrivateCluster::startJanitor() {
  int fds[2];
  // O_CLOEXEC keeps the write end out of every exec'd child, the janitor shell included; an
  // inherited writer would hold the pipe open so end-of-file never came. Without a pipe only the
  // destructor cleans up.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The shell blocks in cat until end-of-file, then stops the server at once and deletes the
  // folder; $0 is "janitor", $1 the data folder, $2 the pg_ctl directory.
  static const char* script =
      "cat >/dev/null\n"
      "if [ \"$(id -u)\" = 0 ]; then runuser -u postgres -- \"$2/pg_ctl\" -D \"$1\" -m immediate -w stop\n"
      "else \"$2/pg_ctl\" -D \"$1\" -m immediate -w stop; fi\n"
      "rm -rf \"$1\"\n";
  std::string pgCtlDir = pgBin_;
  pid_t pid = fork();
  if (pid == 0) {
    // A new session keeps signals sent to the test's terminal or process group away from the
    // janitor.
    setsid();
    dup2(fds[0], STDIN_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    if (chdir("/") != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", script, "janitor", dataDir_.c_str(), pgCtlDir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent keeps only the write end, so this process is the only writer the janitor waits on.
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  janitorFd_ = fds[1];  // closed by the destructor or by the end of this process
}

// The folder is removed here, before the object goes; the pg_ctl exit status is not checked.
PrivateCluster::~PrivateCluster() {
  runCommand(asOwner({pgBin_ + "/pg_ctl", "-D", dataDir_, "-m", "immediate", "-w", "stop"}));
  removeTree(dataDir_);
  if (janitorFd_ >= 0) close(janitorFd_);  // the janitor finds nothing left to do
}

// Unlike PgCluster's databases, the name is used as given and not recorded; the whole cluster goes
// with the object.
std::string PrivateCluster::createDatabase(const std::string& name) {
  PgCluster::exec(adminUrl_, "CREATE DATABASE " + quoteIdent(name));
  return PgCluster::withDatabase(adminUrl_, name);
}

void PrivateCluster::stop() {
  check(runCommand(asOwner({pgBin_ + "/pg_ctl", "-D", dataDir_, "-m", "fast", "-w", "-t", "60", "stop"})),
        "pg_ctl stop");
}

// Reuses port_, so URLs handed out before stop() still work after start(); a failure adds the
// server log to the error.
void PrivateCluster::start() {
  auto r = runCommand(asOwner({pgBin_ + "/pg_ctl", "-D", dataDir_, "-l", dataDir_ + "/server.log", "-w", "-t", "60",
                               "-o", "-p " + std::to_string(port_), "start"}));
  if (r.status != 0) {
    throw std::runtime_error("pg_ctl start failed:\n" + r.output + readFile(dataDir_ + "/server.log"));
  }
}

std::string PgCluster::withDatabase(const std::string& url, const std::string& database) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  auto query = url.find('?', scheme == std::string::npos ? 0 : scheme + 3);
  std::string head = url.substr(0, std::min(slash, query));
  std::string tail = query == std::string::npos ? "" : url.substr(query);
  return head + "/" + database + tail;
}

void PgCluster::exec(const std::string& url, const std::string& sql) {
  pqxx::connection conn(url);
  // A nontransaction is needed because CREATE DATABASE and DROP DATABASE cannot run inside a
  // transaction block; each call opens its own connection.
  pqxx::nontransaction tx(conn);
  tx.exec(sql);
}

Rows PgCluster::query(const std::string& url, const std::string& sql) {
  pqxx::connection conn(url);
  pqxx::nontransaction tx(conn);
  pqxx::result result = tx.exec(sql);
  Rows rows;
  rows.reserve(result.size());
  for (const auto& r : result) {
    Row row;
    row.reserve(r.size());
    for (const auto& field : r) {
      // NULL becomes nullopt, so it stays distinct from an empty text.
      if (field.is_null()) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(field.c_str(), field.size()));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> PgCluster::scalar(const std::string& url, const std::string& sql) {
  Rows rows = query(url, sql);
  // A NULL first value comes back as nullopt; only a missing row or column throws.
  if (rows.empty() || rows.front().empty()) throw std::runtime_error("no value from: " + sql);
  return rows.front().front();
}

// Lowers letters, turns every other non-alphanumeric byte into '_', cuts to 40 and adds the pid
// and a counter: "Order Flow" becomes "order_flow_<pid>_3". The pid separates test programs
// sharing a server. The name is recorded before the database exists, and the drops use IF EXISTS.
std::string PgCluster::uniqueName(const std::string& prefix) {
  std::string name = prefix;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
  });
  if (name.empty()) name = "test";
  std::lock_guard lock(mutex_);
  name = name.substr(0, 40) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
  created_.push_back(name);
  return name;
}

std::string PgCluster::createDatabase(const std::string& prefix, bool migrated) {
  // An unmigrated database is copied from the server's default template; a migrated one uses
  // SchemaSource's defaults.
  if (migrated) return createDatabase(prefix, SchemaSource{});
  std::string name = uniqueName(prefix);
  exec(adminUrl_, "CREATE DATABASE " + quoteIdent(name) + " STRATEGY FILE_COPY");
  return withDatabase(adminUrl_, name);
}

std::string PgCluster::createDatabase(const std::string& prefix, const SchemaSource& schema) {
  std::string name = uniqueName(prefix);
  // The session lock is held until `admin` closes: building and copying never overlap.
  pqxx::connection admin(adminUrl_);
  pqxx::nontransaction tx(admin);
  // Blocks until any other test program holding the same key has finished its build or copy.
  tx.exec("SELECT pg_advisory_lock(" + std::to_string(kTemplateLockKey) + ")");
  ensureTemplate(schema);
  // FILE_COPY copies the few megabytes of a test database faster than WAL_LOG.
  tx.exec("CREATE DATABASE " + quoteIdent(name) + " TEMPLATE " + quoteIdent(schema.templateName) +
          " STRATEGY FILE_COPY");
  return withDatabase(adminUrl_, name);
}

// The forced drop ends sessions still connected; the name is then forgotten so the end-of-run
// clean-up does not drop it again.
void PgCluster::dropDatabase(const std::string& url) {
  std::string name = databaseName(url);
  exec(adminUrl_, "DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
  std::lock_guard lock(mutex_);
  created_.erase(std::remove(created_.begin(), created_.end(), name), created_.end());
}

void PgCluster::ensureTemplate(const SchemaSource& schema) {
  const std::string wanted = fingerprint(schema);
  const std::string name = schema.templateName;
  // The comment holds the fingerprint of the last build that finished; a missing comment reads as
  // "" and never matches.
  Rows rows = query(adminUrl_, "SELECT coalesce(shobj_description(oid, 'pg_database'), '') FROM pg_database "
                               "WHERE datname = " + quoteLiteral(name));
  if (!rows.empty() && rows[0][0] == wanted) return;

  if (!rows.empty()) {
    // A stale template is unmarked first because PostgreSQL will not drop a database marked as a
    // template.
    exec(adminUrl_, "ALTER DATABASE " + quoteIdent(name) + " IS_TEMPLATE false");
    exec(adminUrl_, "DROP DATABASE " + quoteIdent(name) + " WITH (FORCE)");
  }
  exec(adminUrl_, "CREATE DATABASE " + quoteIdent(name));
  {
    ApiOptions options;
    options.binary = schema.apiBinary;
    options.env = {{"DATABASE_URL", withDatabase(adminUrl_, name)}, {"JWT_SECRET", "template-builder"}};
    ApiProcess api(std::move(options));
    // The api program migrates its empty database at start-up; its "starting " log line is taken
    // as the sign that this is done. After 120 seconds without it the process is killed, and the
    // database stays uncommented, so the next call rebuilds it.
    if (!api.waitForLog("starting ", std::chrono::seconds(120))) {
      std::string log = api.log();
      api.stop(SIGKILL);
      throw std::runtime_error("migrating the template database failed; output of " + schema.apiBinary + ":\n" +
                               log);
    }
    // The program is stopped before the template is copied, since PostgreSQL will not copy a
    // database that has other sessions connected.
    api.stop(SIGTERM);
  }
  // The comment marks a finished template; a half-built one is rebuilt next time.
  exec(adminUrl_, "ALTER DATABASE " + quoteIdent(name) + " IS_TEMPLATE true");
  exec(adminUrl_, "COMMENT ON DATABASE " + quoteIdent(name) + " IS " + quoteLiteral(wanted));
}

}  // namespace kestrova::testing
