/*
 * Keeps one api process and one database URL per test suite in function-local statics, so the
 * static suite hooks and every test of the suite share them. startApi or startLegacy fills both
 * before the tests run, SetUp gives each test a client aimed at that process, and stopApi ends the
 * process after the suite.
 */
#include "support/api_fixture.h"

#include <iostream>

namespace kestrova::testing {

std::unique_ptr<ApiProcess>& ApiFixture::process() {
  // A function-local static exists before any suite hook runs and is shared by every fixture
  // instance.
  static std::unique_ptr<ApiProcess> p;
  return p;
}

std::string& ApiFixture::database() {
  static std::string url;
  return url;
}

void ApiFixture::startApi(Env extraEnv, std::string databasePrefix, unsigned long fileLimit) {
  start(false, std::move(extraEnv), std::move(databasePrefix), fileLimit);
}

void ApiFixture::startLegacy(Env extraEnv, std::string databasePrefix) {
  start(true, std::move(extraEnv), std::move(databasePrefix));
}

void ApiFixture::start(bool legacy, Env extraEnv, std::string databasePrefix, unsigned long fileLimit) {
  // With no prefix, the database is named after the running suite, or "api" when no suite is
  // running.
  if (databasePrefix.empty()) {
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    databasePrefix = suite != nullptr ? suite->name() : "api";
  }
  try {
    ApiOptions options;
    if (legacy) {
      SchemaSource schema;
      schema.templateName = "kestrova_legacy_template";
      schema.apiBinary = legacyApiBinary();
      database() = PgCluster::instance().createDatabase(databasePrefix, schema);
      options.binary = legacyApiBinary();
    } else {
      database() = PgCluster::instance().createDatabase(databasePrefix, true);
    }
    options.fileLimit = fileLimit;
    options.env = {{"DATABASE_URL", database()}, {"JWT_SECRET", kJwtSecret}};
    // Appended after the defaults, and ApiProcess keeps only the last entry for each name, so an
    // extraEnv entry for DATABASE_URL or JWT_SECRET overrides the default.
    for (auto& kv : extraEnv) options.env.push_back(std::move(kv));
    process() = ApiProcess::startReady(std::move(options));
  } catch (const std::exception& e) {
    // Leaves no process behind, so each test's SetUp fails with its own message.
    process().reset();
    FAIL() << "could not start the api for this suite: " << e.what();
  }
}

void ApiFixture::stopApi() {
  auto& p = process();
  if (!p) return;
  p->stop(SIGTERM);
  const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  // The api output is printed only when a test of the suite failed, so passing suites stay quiet.
  if (suite != nullptr && suite->failed_test_count() > 0) {
    std::cerr << "---- api output (" << suite->name() << ") ----\n" << p->log() << "---- end of api output ----\n";
  }
  p.reset();
}

ApiProcess& ApiFixture::api() {
  if (!process()) throw std::runtime_error("the api of this suite is not running");
  return *process();
}

const std::string& ApiFixture::databaseUrl() { return database(); }

void ApiFixture::SetUp() {
  // A failed start is reported once in the suite hook; this check makes each test fail too instead
  // of using a client with no api.
  if (!process()) FAIL() << "the api of this suite did not start";
  http = HttpClient(process()->baseUrl());
}

}  // namespace kestrova::testing
