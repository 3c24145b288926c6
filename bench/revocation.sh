#!/usr/bin/env bash
# The cost of checking access tokens against the revocations, on a cheap
# authenticated route:
#
#   GET /api/v1/companies/me   this tree's api, whose view holds 10 000
#                              revocations of other users, against the api
#                              built from BENCH_BASE_REF (default: the commit
#                              where this branch left main), which checks
#                              only the signature; both on one database, the
#                              same token, alternating rounds
#                              (target ratio >= 0.95)
#
#   bench/revocation.sh
#
# Environment: BENCH_SECONDS, BENCH_CONNECTIONS, BENCH_ROUNDS (see lib.sh),
# BENCH_BASE_REF (a git revision of this repository).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk curl python3 cmake ninja git

BASE_REF=${BENCH_BASE_REF:-$(git -C "$ROOT" merge-base HEAD main)}
say "building the api of $BASE_REF for comparison"
mkdir -p "$TMP/base"
git -C "$ROOT" archive "$BASE_REF" | tar -x -C "$TMP/base"
cmake -S "$TMP/base" -B "$TMP/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$TMP/base-configure.log" 2>&1
cmake --build "$TMP/base/build" -j "${KESTROVA_JOBS:-$(nproc)}" --target api >"$TMP/base-build.log" 2>&1

# This tree's api first: it adds the table of revocations.
bench_start
NEW_PORT=$API_PORT
say "registering the user and recording 10 000 revocations of other users"
TOKEN=$(curl -fs -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$NEW_PORT/api/v1/auth/register/customer" \
  -d '{"name":"Bench","username":"bench-user","email":"bench@example.com","password":"bench-password",
       "company":{"cnpj":"bench-0","corporate_name":"Bench Buyer"}}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
bench_psql <<'SQL'
WITH rows AS (
  INSERT INTO token_revocations (user_id, changed_at)
  SELECT gen_random_uuid(), now() - (n || ' seconds')::interval FROM generate_series(1, 10000) AS n
  RETURNING user_id, changed_at)
SELECT count(pg_notify('token_revocations', user_id || ' ' || (extract(epoch FROM changed_at) * 1000000)::bigint))
FROM rows;
SQL

# The earlier api on the same database (it leaves the newer table alone).
BENCH_API=$TMP/base/build/api bench_api_start
BASE_PORT=$BENCH_API_PORT

URL_PATH=/api/v1/companies/me
for port in "$NEW_PORT" "$BASE_PORT"; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$port$URL_PATH" ||
    { say "GET $URL_PATH failed on port $port"; exit 1; }
done

NEW=() BASE=() RATIOS=()
for round in $(seq 1 "$ROUNDS"); do
  NEW+=("$(wrk_rps "http://127.0.0.1:$NEW_PORT$URL_PATH" "$CONNS" "$SECS" -H "Authorization: Bearer $TOKEN")")
  BASE+=("$(wrk_rps "http://127.0.0.1:$BASE_PORT$URL_PATH" "$CONNS" "$SECS" -H "Authorization: Bearer $TOKEN")")
  RATIOS+=("$(ratio "${NEW[-1]}" "${BASE[-1]}")")
  say "round $round: with revocations ${NEW[-1]} req/s, without ${BASE[-1]} req/s, ratio ${RATIOS[-1]}"
done
echo "GET $URL_PATH: with revocations $(bench_median 0 "${NEW[@]}") req/s," \
  "without $(bench_median 0 "${BASE[@]}") req/s, median ratio $(bench_median 2 "${RATIOS[@]}")"
