#!/usr/bin/env bash
# Two account paths under load, each against its natural ceiling:
#
#   POST /api/v1/auth/login      against cores / (seconds of one bcrypt check
#                                at cost 10), timed in the same run
#                                (target ratio >= 0.8)
#   GET  /api/v1/companies       (1 000 companies, default page) against
#                                pgbench running the store's two statements
#                                (count + page) over the same number of
#                                connections (target ratio >= 0.6)
#
#   bench/accounts.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (companies list, default 16), BENCH_LOGIN_CONNECTIONS (default 2 x cores).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CORES=$(nproc)
LOGIN_CONNS=${BENCH_LOGIN_CONNECTIONS:-$((2 * CORES))}

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3 g++

# Same optimisation as the Release api, same bcrypt code.
g++ -std=c++20 -O3 -DNDEBUG -I"$ROOT/src" "$ROOT/bench/login_bcrypt.cpp" "$ROOT/src/platform/bcrypt.cpp" \
  "$ROOT/src/platform/crypto.cpp" -lcrypt -lcrypto -o "$TMP/login_bcrypt"

bench_start
psql_db() { bench_psql "$@"; }
BASE="http://127.0.0.1:$API_PORT"

say "registering the login user and seeding 1 000 companies"
curl -fs -o /dev/null -X POST -H 'Content-Type: application/json' "$BASE/api/v1/auth/register/customer" \
  -d '{"name":"Bench","username":"bench-user","email":"bench@example.com","password":"bench-password",
       "company":{"cnpj":"bench-0","corporate_name":"Bench Buyer"}}'
psql_db <<'SQL'
INSERT INTO companies (id, cnpj, corporate_name, category, license_number, city, state, created_at, updated_at)
SELECT md5('company' || i)::uuid, lpad(i::text, 14, '0'), 'Farmácia ' || i, 'farmacia', 'LIC-' || i,
       'Cidade ' || (i % 40), 'PE', now() - make_interval(mins => i), now() - make_interval(mins => i)
FROM generate_series(1, 999) AS i;
VACUUM ANALYZE companies;
SQL

LIST_URL="$BASE/api/v1/companies"
curl -fs "$LIST_URL" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["tenants"]) == 20 and d["total"] == 1000, d["total"]'
curl -fs -X POST -H 'Content-Type: application/json' "$BASE/api/v1/auth/login" \
  -d '{"username":"bench-user","password":"bench-password"}' | grep -q '"token"'

# The statements the store sends for one list request (postgres/queries.cpp).
COLUMNS="id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, \
phone, operating_hours, is_24_hours, created_at, updated_at"
cat >"$TMP/companies.sql" <<SQL
\set lim 20
\set off 0
SELECT count(*) FROM companies;
SELECT $COLUMNS FROM companies ORDER BY created_at DESC LIMIT :lim OFFSET :off;
SQL

# --- measurements -----------------------------------------------------------------
wrk_rps() {
  wrk "$@" >"$TMP/wrk.out"
  awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out"
  if grep -q "Non-2xx" "$TMP/wrk.out"; then say "non-2xx answers:"; cat "$TMP/wrk.out" >&2; fi
  return 0
}
pgbench_tps() {
  pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M extended -c "$CONNS" -j 2 -T "$SECS" -f "$1" kestrova \
    2>"$TMP/pgbench.err" | awk '/^tps/ {print $3; exit}'
}
# Wall seconds per evaluation with one timer per core running at once.
bcrypt_parallel() {
  local n=$1 start end
  start=$(date +%s.%N)
  for _ in $(seq 1 "$CORES"); do "$TMP/login_bcrypt" "$n" >/dev/null & done
  wait
  end=$(date +%s.%N)
  python3 -c "print(f'{($end - $start) / ($n * $CORES):.6f}')"
}

say "warming up"
wrk -t2 -c"$CONNS" -d2s "$LIST_URL" >/dev/null
wrk -t1 -c"$LOGIN_CONNS" -d2s -s "$ROOT/bench/login.lua" "$BASE/api/v1/auth/login" >/dev/null

say "measuring the login against bcrypt ($LOGIN_CONNS connections, ${SECS}s)"
bcrypt_before=$("$TMP/login_bcrypt" 20)
login_rps=$(wrk_rps -t1 -c"$LOGIN_CONNS" -d"${SECS}s" -s "$ROOT/bench/login.lua" "$BASE/api/v1/auth/login")
bcrypt_after=$("$TMP/login_bcrypt" 20)
bcrypt_s=$(python3 -c "print(f'{($bcrypt_before + $bcrypt_after) / 2:.6f}')")
bcrypt_par=$(bcrypt_parallel 10)
login_ceiling=$(python3 -c "print(f'{$CORES / $bcrypt_s:.1f}')")
login_ceiling_par=$(python3 -c "print(f'{1 / $bcrypt_par:.1f}')")

say "measuring the company list against pgbench ($CONNS connections, ${SECS}s)"
list_rps=$(wrk_rps -t2 -c"$CONNS" -d"${SECS}s" "$LIST_URL")
list_pg=$(pgbench_tps "$TMP/companies.sql")

echo "---- results ($(nproc) cores, ${SECS}s per measurement)"
printf 'bcrypt cost 10, one thread:       %s s per check (before %s, after %s)\n' "$bcrypt_s" "$bcrypt_before" "$bcrypt_after"
printf 'bcrypt cost 10, %d at once:        %s s per check (wall / evaluations)\n' "$CORES" "$bcrypt_par"
printf 'login            api %8s req/s   ceiling cores/bcrypt %8s/s   ratio %s (target >= 0.8)\n' \
  "$login_rps" "$login_ceiling" "$(ratio "$login_rps" "$login_ceiling")"
printf '                                      ceiling measured in parallel %8s/s   ratio %s\n' \
  "$login_ceiling_par" "$(ratio "$login_rps" "$login_ceiling_par")"
printf 'companies list   api %8s req/s   pgbench (count + page) %8s tps   ratio %s (target >= 0.6)\n' \
  "$list_rps" "$list_pg" "$(ratio "$list_rps" "$list_pg")"
