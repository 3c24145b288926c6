#!/usr/bin/env bash
# Three read paths of the api against pgbench in prepared mode running the
# statements the store sends for one request:
#
#   GET /api/v1/companies                      count + page  (1 200 companies)
#   GET /api/v1/products/search?lat=..&lng=..  count + page  (10 000 products)
#   GET /api/v1/marketplace/records            window query  (10 000 products)
#
# The api prepares each statement once per pooled connection, so the fair
# ceiling is pgbench -M prepared over the same number of connections. Both
# are measured in the same run, in alternating rounds; the medians of the
# rates and of the per-round ratios are printed (target ratio >= 0.95 each;
# the per-round ratio stays meaningful when the machine's load changes
# between rounds).
#
#   bench/prepared.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (default 16), BENCH_ROUNDS (default 3), BENCH_PATHS (default
# "companies search records").
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PATHS=${BENCH_PATHS:-companies search records}

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3
bench_start BUYER_FEE_RATE=0.12
BASE="http://127.0.0.1:$API_PORT"

say "seeding 1 000 buyers, 200 sellers and 10 000 products"
bench_psql <<'SQL'
INSERT INTO companies (id, cnpj, corporate_name, category, license_number, city, state, created_at, updated_at)
SELECT md5('company' || i)::uuid, lpad(i::text, 14, '0'), 'Farmácia ' || i, 'farmacia', 'LIC-' || i,
       'Cidade ' || (i % 40), 'PE', now() - make_interval(mins => i), now() - make_interval(mins => i)
FROM generate_series(1, 1000) AS i;
INSERT INTO companies (id, cnpj, corporate_name, license_number, latitude, longitude, city, state,
                       created_at, updated_at)
SELECT md5('seller' || i)::uuid, lpad((100000 + i)::text, 14, '0'), 'Distribuidora ' || i, 'LIC-S' || i,
       -33 + (i % 30), -60 + (i % 25), 'Cidade ' || (i % 40), 'SP', now() - interval '1 year', now()
FROM generate_series(1, 200) AS i;
VACUUM ANALYZE companies;
SQL
bench_seed_products

# --- the statements of one request ----------------------------------------------
# The texts the store builds (postgres/queries.cpp) with the page
# size and offset as parameters; pgbench prepares them once per connection.
COMPANY_COLUMNS="id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, \
phone, operating_hours, is_24_hours, created_at, updated_at"
SEARCH_FROM="FROM products p INNER JOIN companies c ON p.seller_id = c.id WHERE p.stock > 0"
cat >"$TMP/companies.sql" <<SQL
\set lim 20
\set off 0
SELECT count(*) FROM companies;
SELECT $COMPANY_COLUMNS FROM companies ORDER BY created_at DESC LIMIT :lim OFFSET :off;
SQL
cat >"$TMP/search.sql" <<SQL
\set lim 20
\set off 0
SELECT count(*) $SEARCH_FROM;
SELECT p.id, p.seller_id, p.name, p.description, p.batch, p.expires_at, p.price_cents, p.stock, p.created_at, \
p.updated_at, c.city, c.state, c.latitude, c.longitude $SEARCH_FROM ORDER BY p.expires_at ASC LIMIT :lim OFFSET :off;
SQL
cat >"$TMP/records.sql" <<SQL
\set lim 20
\set off 0
SELECT id, seller_id, ean_code, name, description, manufacturer, category, subcategory, batch, expires_at, \
price_cents, stock, observations, created_at, updated_at, (SELECT count(*) FROM products) AS total_count FROM products \
ORDER BY updated_at DESC LIMIT :lim OFFSET :off;
SQL

declare -A URL=(
  [companies]="$BASE/api/v1/companies"
  [search]="$BASE/api/v1/products/search?lat=-23.55&lng=-46.63"
  [records]="$BASE/api/v1/marketplace/records"
)
curl -fs "${URL[companies]}" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["tenants"]) == 20 and d["total"] == 1200, d["total"]'
curl -fs "${URL[search]}" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["products"]) == 20 and d["total"] == 9000, d["total"]'
curl -fs "${URL[records]}" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["items"]) == 20 and d["total_count"] == 10000'

# --- measurements -------------------------------------------------------------
api_rps() {
  wrk -t2 -c"$CONNS" -d"$2s" "${URL[$1]}" >"$TMP/wrk.out"
  grep -q "Non-2xx" "$TMP/wrk.out" && { say "non-2xx answers from ${URL[$1]}:"; cat "$TMP/wrk.out" >&2; exit 1; }
  awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out"
}
pg_tps() {
  pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M prepared -c "$CONNS" -j 2 -T "$2" -f "$TMP/$1.sql" \
    kestrova 2>"$TMP/pgbench.err" | awk '/^tps/ && !done {print $3; done = 1}'
}

results=()
for path in $PATHS; do
  say "$path: warming up"
  api_rps "$path" 2 >/dev/null
  pg_tps "$path" 2 >/dev/null
  say "$path: measuring, $CONNS connections, ${SECS}s each, $ROUNDS rounds"
  bench_rounds "$path" "api_rps $path $SECS" "pg_tps $path $SECS"
  mapfile -t medians < <(bench_medians)
  results+=("$(printf '%-10s api %10s req/s   pgbench -M prepared %10s tps   ratio %s (target >= 0.95)' \
    "$path" "${medians[@]}")")
done

echo "---- results ($CONNS connections, ${SECS}s each, $ROUNDS rounds, medians, $(nproc) cores)"
printf '%s\n' "${results[@]}"
