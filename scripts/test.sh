#!/usr/bin/env bash
# Builds everything, tests included, and runs the whole test suite against a
# throwaway PostgreSQL cluster (fast, non-durable settings) that is deleted
# afterwards. Exits with ctest's status. Extra arguments go to ctest, e.g.
#   scripts/test.sh -R api_tests
#
# Environment: KESTROVA_CTEST_JOBS (tests run in parallel, default 1),
# KESTROVA_TEST_BUILD_TYPE, KESTROVA_JOBS (see setup.sh), KESTROVA_TEST_PG_PORT.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/scripts/setup.sh" test

# shellcheck source=scripts/pg.sh
source "$ROOT/scripts/pg.sh"
trap kestrova_pg_test_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
kestrova_pg_test_start
export KESTROVA_TEST_DATABASE_URL
echo "test: PostgreSQL for tests at $KESTROVA_TEST_DATABASE_URL" >&2

cd "$ROOT/build/test"
status=0
ctest --output-on-failure --no-tests=error -j "${KESTROVA_CTEST_JOBS:-1}" "$@" || status=$?
# ctest counts a program whose tests skipped some checks (GTEST_SKIP) as
# passed: their reasons are listed here, so that they are not lost.
log=Testing/Temporary/LastTest.log
if [[ -f $log ]] && grep -q ': Skipped$' "$log"; then
  echo "test: checks skipped in this run:" >&2
  grep -A1 ': Skipped$' "$log" | grep -v -e ': Skipped$' -e '^--$' | sed 's/^/test:   /' >&2
fi
exit "$status"
