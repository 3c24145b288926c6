#!/usr/bin/env bash
# The order listing under load, against PostgreSQL alone:
#
#   GET /api/v1/orders   (a member of a seller company, default page: 20 of
#                         its 6 100 orders, newest first, with their lines)
#
# A throwaway cluster gets a database migrated by the api and seeded as for
# bench/reviews.sh (bench_seed_orders): the measured company sells 6 000
# orders and buys 100, every order with three lines. wrk lists as a member of
# that company; pgbench in prepared mode runs the statements the store sends
# for one request over the same number of connections, in the same run, in
# alternating rounds: the count and the page sent together in one pipeline
# (one round trip, as the store batches them), then the lines of the page's
# 20 orders (their ids taken from the api's own first answer). Prints the
# plans, the medians of both rates and of the per-round ratios (target
# >= 0.95).
#
# pgbench numbers each use of a variable as a parameter of its own, so the
# company is $1 and $2 in its texts where the store sends $1 twice.
#
#   bench/listing.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (default 16), BENCH_ROUNDS (alternating rounds of both, default 3; the
# medians of the rates and of the per-round ratios are reported).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3
bench_start
bench_seed_orders

COMPANY=$(bench_psql -At -c "SELECT md5('seller1')::uuid")
TOTAL=$(bench_psql -At -c "SELECT count(*) FROM orders WHERE buyer_id = '$COMPANY' OR seller_id = '$COMPANY'")
TOKEN=$(bench_seller_token "$COMPANY")
URL="http://127.0.0.1:$API_PORT/api/v1/orders"

# The api's first answer: 200, the seeded total, a full page of orders with
# three lines each. The page's ids, in the page's order, become the
# parameter of the lines statement as the store writes it: {id,id,...}.
status=$(curl -s -o "$TMP/first.json" -w '%{http_code}' -H "Authorization: Bearer $TOKEN" "$URL")
[[ $status == 200 ]] || { say "GET /api/v1/orders answered $status:"; cat "$TMP/first.json" >&2; exit 1; }
PAGE_IDS=$(python3 - "$TMP/first.json" "$TOTAL" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
total = int(sys.argv[2])
assert total == 6100, total
assert d["total"] == total and d["page"] == 1 and d["page_size"] == 20, {k: d[k] for k in ("total", "page", "page_size")}
orders = d["orders"]
assert len(orders) == 20 and all(len(o["items"]) == 3 for o in orders), len(orders)
print("{" + ",".join(o["id"] for o in orders) + "}")
PY
)

# --- the statements of one request ----------------------------------------------
# The texts the store builds (postgres/orders.cpp, postgres/queries.cpp), with
# the page size and offset as variables.
WHERE="WHERE (buyer_id = :company OR seller_id = :company)"
COUNT="SELECT count(*) FROM orders $WHERE"
PAGE="SELECT id, buyer_id, seller_id, status, total_cents, payment_method, shipping_recipient_name, shipping_street, \
shipping_number, shipping_complement, shipping_district, shipping_city, shipping_state, shipping_zip_code, \
shipping_country, created_at, updated_at FROM orders $WHERE ORDER BY created_at DESC LIMIT :lim OFFSET :off"
LINES="SELECT id, order_id, product_id, quantity, unit_cents, batch, expires_at FROM order_items \
WHERE order_id = ANY(:page::uuid[]) ORDER BY order_id, id"
cat >"$TMP/listing.sql" <<SQL
\set lim 20
\set off 0
\startpipeline
$COUNT;
$PAGE;
\endpipeline
$LINES;
SQL

# explain TITLE SQL VALUE: the generic plan of SQL with its one variable
# (the company or the page's ids) as $1 bound to VALUE.
explain() {
  echo "---- $1"
  local sql=${2//:company/\$1}
  sql=${sql//:page/\$1}
  sql=${sql//:lim/20}
  sql=${sql//:off/0}
  bench_psql -At <<SQL
PREPARE q AS $sql;
SET plan_cache_mode = force_generic_plan;
EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF, SUMMARY OFF) EXECUTE q('$3');
SQL
}
{
  explain "listing: count" "$COUNT" "$COMPANY"
  explain "listing: page" "$PAGE" "$COMPANY"
  explain "listing: lines of the page" "$LINES" "$PAGE_IDS"
} >"$TMP/plans.txt"

cat >"$TMP/auth.lua" <<LUA
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA

# --- measurements -------------------------------------------------------------
api_rps() {  # [seconds]
  wrk -t2 -c"$CONNS" -d"${1:-$SECS}s" -s "$TMP/auth.lua" "$URL" >"$TMP/wrk.out"
  grep -q "Non-2xx" "$TMP/wrk.out" && { say "non-2xx answers from $URL:"; cat "$TMP/wrk.out" >&2; exit 1; }
  awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out"
}
pg_tps() {  # [seconds]
  if ! pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M prepared -c "$CONNS" -j 2 -T "${1:-$SECS}" \
    -D company="$COMPANY" -D page="$PAGE_IDS" -f "$TMP/listing.sql" kestrova >"$TMP/pgbench.out" 2>"$TMP/pgbench.err"; then
    say "pgbench failed:"; cat "$TMP/pgbench.err" >&2; exit 1
  fi
  awk '/^tps/ && !done {print $3; done = 1}' "$TMP/pgbench.out"
}

say "warming up"
api_rps 2 >/dev/null
pg_tps 2 >/dev/null

say "measuring, $CONNS connections, ${SECS}s each, $ROUNDS rounds"
bench_rounds listing api_rps pg_tps
mapfile -t listing < <(bench_medians)

cat "$TMP/plans.txt"
echo "---- results ($CONNS connections, ${SECS}s each, $ROUNDS rounds, medians, $(nproc) cores)"
printf '%-34s api %10s req/s   pgbench -M prepared %10s tps   ratio %s (target >= 0.95)\n' \
  "order listing (count + page, lines)" "${listing[@]}"
