#!/usr/bin/env bash
# The seller dashboard and the company rating under load, against PostgreSQL
# alone:
#
#   GET /api/v1/dashboard                  (a seller with 5 000 sales orders)
#   GET /api/v1/companies/{id}/rating      (open; the same seller, ~1 700 reviews)
#
# A throwaway cluster gets a database migrated by the api and seeded with 200
# sellers of 50 products each; the measured seller has 6 000 orders (5 000 of
# them sales), the others 100 each, every order three lines; delivered orders
# are reviewed. For each path, wrk measures the api and pgbench in prepared
# mode runs the statements the store sends for one request (the dashboard's
# sales, top products and low stock; the rating's average) over the same
# number of connections, in the same run. Prints the plans, both rates and
# their ratio (target >= 0.95).
#
#   bench/reviews.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (default 16), BENCH_ROUNDS (alternating rounds, default 3; the medians of
# the rates and of the per-round ratios are reported), BENCH_WITHOUT_INDEXES=1 (drop the dashboard and rating indexes
# before measuring, for comparison).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3
bench_start

bench_seed_orders
if [[ "${BENCH_WITHOUT_INDEXES:-0}" == 1 ]]; then
  say "dropping the dashboard and rating indexes"
  bench_psql -c "DROP INDEX idx_orders_seller_id_status" \
    -c "DROP INDEX idx_products_seller_id_low_stock" -c "DROP INDEX idx_reviews_seller_id_rating" -c "ANALYZE"
fi
SELLER=$(bench_psql -At -c "SELECT md5('seller1')::uuid")
STATUSES='{"Pago","Faturado","Entregue"}'

# A seller's access token (HS256 under the api's secret bench-secret).
TOKEN=$(bench_seller_token "$SELLER")

# --- the statements of one request ----------------------------------------------
# The same texts as the store sends them (postgres/reviews.cpp),
# with the seller and the sales statuses as parameters.
SALES="SELECT LEAST(GREATEST(COALESCE(SUM(total_cents), 0), -9223372036854775808), 9223372036854775807)::bigint AS total, COUNT(*) AS orders \
FROM orders WHERE seller_id = :seller AND status = ANY(:statuses::text[])"
SMALL="(oi.quantity BETWEEN -3037000499 AND 3037000499 AND oi.unit_cents BETWEEN -3037000499 AND 3037000499)"
TOP="SELECT t.product_id, p.name, t.total_quantity, t.revenue_cents \
FROM (SELECT oi.product_id, LEAST(GREATEST(COALESCE(SUM(oi.quantity), 0), -9223372036854775808), 9223372036854775807)::bigint AS total_quantity, \
LEAST(GREATEST((COALESCE(SUM(CASE WHEN $SMALL THEN oi.quantity * oi.unit_cents END), 0) + COALESCE(SUM(CASE WHEN NOT $SMALL THEN oi.quantity::numeric * oi.unit_cents END), 0)), -9223372036854775808), 9223372036854775807)::bigint AS revenue_cents, \
SUM(oi.quantity) AS ranked FROM order_items oi JOIN orders o ON o.id = oi.order_id \
WHERE o.seller_id = :seller AND o.status = ANY(:statuses::text[]) GROUP BY oi.product_id \
ORDER BY SUM(oi.quantity) DESC LIMIT 5) t JOIN products p ON p.id = t.product_id ORDER BY t.ranked DESC"
LOW="SELECT id, seller_id, name, description, batch, expires_at, price_cents, stock, created_at, updated_at \
FROM products WHERE seller_id = :seller AND stock <= 10 ORDER BY stock ASC, updated_at DESC"
RATING="SELECT AVG(rating)::float AS avg, COUNT(*) AS count FROM reviews WHERE seller_id = :seller"
printf '%s;\n%s;\n%s;\n' "$SALES" "$TOP" "$LOW" >"$TMP/dashboard.sql"
printf '%s;\n' "$RATING" >"$TMP/rating.sql"

explain() {
  echo "---- $1"
  local sql=${2//:seller/\$1}
  sql=${sql//:statuses/\$2}
  bench_psql -At <<SQL
PREPARE q(uuid, text) AS $sql;
SET plan_cache_mode = force_generic_plan;
EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF, SUMMARY OFF) EXECUTE q('$SELLER', '$STATUSES');
SQL
}
{
  explain "dashboard: sales" "$SALES"
  explain "dashboard: top products" "$TOP"
  explain "dashboard: low stock" "$LOW"
  explain "rating" "$RATING"
} >"$TMP/plans.txt"

DASHBOARD_URL="http://127.0.0.1:$API_PORT/api/v1/dashboard"
RATING_URL="http://127.0.0.1:$API_PORT/api/v1/companies/$SELLER/rating"
curl -fs -H "Authorization: Bearer $TOKEN" "$DASHBOARD_URL" | python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d["orders_count"] == 5000 and len(d["top_products"]) == 5 and len(d["low_stock_alerts"]) == 12, d'
curl -fs "$RATING_URL" | python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d["total_reviews"] == 1667 and d["average_score"] > 2.9, d'
cat >"$TMP/auth.lua" <<LUA
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA

# --- measurements -------------------------------------------------------------
api_rps() {  # URL [wrk args]
  local url=$1
  shift
  wrk -t2 -c"$CONNS" -d"${SECS}s" "$@" "$url" >"$TMP/wrk.out"
  grep -q "Non-2xx" "$TMP/wrk.out" && { say "non-2xx answers from $url:"; cat "$TMP/wrk.out" >&2; exit 1; }
  awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out"
}
pg_tps() {  # FILE [-T seconds]
  pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M prepared -c "$CONNS" -j 2 -T "${2:-$SECS}" \
    -D seller="$SELLER" -D statuses="$STATUSES" -f "$1" kestrova 2>"$TMP/pgbench.err" |
    awk '/^tps/ && !done {print $3; done = 1}'
}

say "warming up"
wrk -t2 -c"$CONNS" -d2s -s "$TMP/auth.lua" "$DASHBOARD_URL" >/dev/null
wrk -t2 -c"$CONNS" -d2s "$RATING_URL" >/dev/null
pg_tps "$TMP/dashboard.sql" 2 >/dev/null
pg_tps "$TMP/rating.sql" 2 >/dev/null

say "measuring, $CONNS connections, ${SECS}s each, $ROUNDS rounds"
bench_rounds dashboard "api_rps $DASHBOARD_URL -s $TMP/auth.lua" "pg_tps $TMP/dashboard.sql"
mapfile -t dashboard < <(bench_medians)
bench_rounds rating "api_rps $RATING_URL" "pg_tps $TMP/rating.sql"
mapfile -t rating < <(bench_medians)

cat "$TMP/plans.txt"
echo "---- results ($CONNS connections, ${SECS}s each, $ROUNDS rounds, medians, $(nproc) cores)"
printf '%-34s api %10s req/s   pgbench -M prepared %10s tps   ratio %s (target >= 0.95)\n' \
  "seller dashboard (3 statements)" "${dashboard[@]}" "company rating" "${rating[@]}"
