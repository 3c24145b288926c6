#!/usr/bin/env bash
# The buyer's catalogue paths under load, against PostgreSQL alone:
#
#   GET /api/v1/products/search?lat=..&lng=..   (default page, anonymous)
#   GET /api/v1/marketplace/records            (default sort)
#
# A throwaway cluster gets a database migrated by the api and seeded with
# 10 000 products of 200 sellers. For each path, wrk measures the api and
# pgbench runs the statements the store sends for one request (the count and
# the page of the search; the page and count of the records) over the same
# number of connections, in the same run. Prints both rates, their ratio
# (target >= 0.6) and the plans of the statements.
#
#   bench/catalogue.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (default 16), BENCH_WITHOUT_INDEXES=1 (drop the catalogue indexes of
# migration 0009 before measuring, for comparison).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3
bench_start BUYER_FEE_RATE=0.12
psql_db() { bench_psql "$@"; }

say "seeding 200 sellers and 10 000 products"
psql_db <<'SQL'
INSERT INTO companies (id, cnpj, corporate_name, license_number, latitude, longitude, city, state,
                       created_at, updated_at)
SELECT md5('seller' || i)::uuid, lpad(i::text, 14, '0'), 'Distribuidora ' || i, 'LIC-' || i,
       -33 + (i % 30), -60 + (i % 25), 'Cidade ' || (i % 40), 'SP', now(), now()
FROM generate_series(1, 200) AS i;
VACUUM ANALYZE companies;
SQL
bench_seed_products
if [[ "${BENCH_WITHOUT_INDEXES:-0}" == 1 ]]; then
  say "dropping the catalogue indexes"
  psql_db -c "DROP INDEX idx_products_in_stock_expires_at" -c "DROP INDEX idx_products_created_at" \
    -c "ANALYZE products"
fi

# --- the statements of one request ----------------------------------------------
# The same texts as the store builds them (postgres/queries.cpp),
# with the page size and offset as parameters.
SEARCH_FROM="FROM products p INNER JOIN companies c ON p.seller_id = c.id WHERE p.stock > 0"
SEARCH_COUNT="SELECT count(*) $SEARCH_FROM"
SEARCH_PAGE="SELECT p.id, p.seller_id, p.name, p.description, p.batch, p.expires_at, p.price_cents, p.stock, \
p.created_at, p.updated_at, c.city, c.state, c.latitude, c.longitude $SEARCH_FROM ORDER BY p.expires_at ASC \
LIMIT \$1 OFFSET \$2"
RECORDS="SELECT id, seller_id, ean_code, name, description, manufacturer, category, subcategory, batch, expires_at, \
price_cents, stock, observations, created_at, updated_at, (SELECT count(*) FROM products) AS total_count FROM products \
ORDER BY updated_at DESC LIMIT \$1 OFFSET \$2"

cat >"$TMP/search.sql" <<SQL
\set lim 20
\set off 0
$SEARCH_COUNT;
${SEARCH_PAGE//\$1/:lim}
SQL
sed -i 's/\$2/:off/' "$TMP/search.sql"
cat >"$TMP/records.sql" <<SQL
\set lim 20
\set off 0
${RECORDS//\$1/:lim}
SQL
sed -i 's/\$2/:off/' "$TMP/records.sql"

explain() {
  echo "---- $1"
  psql_db -At <<SQL
PREPARE q(int, int) AS $2;
EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF, SUMMARY OFF) EXECUTE q(20, 0);
SQL
}
{
  echo "---- search count"
  psql_db -At -c "EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF, SUMMARY OFF) $SEARCH_COUNT"
  explain "search page" "$SEARCH_PAGE"
  explain "records page" "$RECORDS"
} >"$TMP/plans.txt"

# --- measurements -------------------------------------------------------------
wrk_rps() {
  wrk -t2 -c"$CONNS" -d"${SECS}s" "$1" >"$TMP/wrk.out"
  awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out"
  grep -q "Non-2xx" "$TMP/wrk.out" && { say "non-2xx answers from $1:"; cat "$TMP/wrk.out" >&2; }
  return 0
}
pgbench_tps() {
  pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M extended -c "$CONNS" -j 2 -T "$SECS" -f "$1" kestrova \
    2>"$TMP/pgbench.err" | awk '/^tps/ && !done {print $3; done = 1}'
}

SEARCH_URL="http://127.0.0.1:$API_PORT/api/v1/products/search?lat=-23.55&lng=-46.63"
RECORDS_URL="http://127.0.0.1:$API_PORT/api/v1/marketplace/records"
curl -fs "$SEARCH_URL" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["products"]) == 20 and d["total"] == 9000, d["total"]'
curl -fs "$RECORDS_URL" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["items"]) == 20 and d["total_count"] == 10000'

say "warming up"
wrk -t2 -c"$CONNS" -d2s "$SEARCH_URL" >/dev/null
wrk -t2 -c"$CONNS" -d2s "$RECORDS_URL" >/dev/null
pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M extended -c "$CONNS" -j 2 -T 2 -f "$TMP/search.sql" kestrova >/dev/null 2>&1

say "measuring, $CONNS connections, ${SECS}s each"
search_api=$(wrk_rps "$SEARCH_URL")
search_pg=$(pgbench_tps "$TMP/search.sql")
records_api=$(wrk_rps "$RECORDS_URL")
records_pg=$(pgbench_tps "$TMP/records.sql")

cat "$TMP/plans.txt"
echo "---- results ($CONNS connections, ${SECS}s each, $(nproc) cores)"
printf '%-28s api %10s req/s   pgbench %10s tps   ratio %s (target >= 0.6)\n' \
  "search (count + page)" "$search_api" "$search_pg" "$(ratio "$search_api" "$search_pg")" \
  "records (page and count)" "$records_api" "$records_pg" "$(ratio "$records_api" "$records_pg")"
