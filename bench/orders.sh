#!/usr/bin/env bash
# Order creation under load, against PostgreSQL alone:
#
#   POST /api/v1/orders   (three lines of one seller, in random order)
#
# A throwaway cluster gets a database migrated by the api and seeded with 200
# sellers of 64 products each (stock that never runs out) and 16 buyer
# companies, each company with one user. wrk places orders as the 16 buyers;
# pgbench in prepared mode runs the transaction that the store runs for one
# order over the same number of connections, in the same run: BEGIN, the
# three guarded stock updates in product-id order (each returning price,
# batch and expiry), the order row, the three lines, COMMIT. Prints both
# rates and the median of the per-round ratios (target >= 1.0), the orders
# the api refused (there should be none: no deadlocks), the announcements
# written and dropped, and the plans of the statements.
#
# pgbench cannot make UUIDs in the client, so its statements build each id
# from an integer parameter (lpad(to_hex(n::bigint), 32, '0')::uuid) where the api
# sends the id itself; order and line ids grow per client as the api's
# time-ordered ids do. The api also announces every order in the background
# (a read of the newest users of buyer and seller, two log entries), work
# that pgbench does not do; what of it is still running when wrk stops is
# waited for and counted in the api's rate.
#
#   bench/orders.sh
#
# Environment: BENCH_SECONDS (per measurement, default 10), BENCH_CONNECTIONS
# (default 16), BENCH_ROUNDS (alternating rounds of both, default 3; the
# medians are reported).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk pgbench curl python3
bench_start

# Ids from integers: sellers 1..200, buyers 1001..1016, product k (0..63) of
# seller s is 100000 + s * 64 + k.
say "seeding 200 sellers with 64 products each, 16 buyers, one user per company"
bench_psql <<'SQL'
CREATE FUNCTION pg_temp.id(n bigint) RETURNS uuid LANGUAGE sql IMMUTABLE AS $$ SELECT lpad(to_hex(n), 32, '0')::uuid $$;
INSERT INTO companies (id, cnpj, corporate_name, license_number, created_at, updated_at)
SELECT pg_temp.id(i), lpad(i::text, 14, '0'), 'Farmacia ' || i, 'LIC-' || i, now(), now()
FROM (SELECT generate_series(1, 200) UNION ALL SELECT generate_series(1001, 1016)) AS c(i);
INSERT INTO users (id, company_id, role, name, username, email, password_hash, created_at, updated_at)
SELECT pg_temp.id(500000 + i), pg_temp.id(i), 'Customer', 'Usuario ' || i, 'user' || i, 'user' || i || '@example.com',
       'x', now(), now()
FROM (SELECT generate_series(1, 200) UNION ALL SELECT generate_series(1001, 1016)) AS c(i);
INSERT INTO products (id, seller_id, name, batch, expires_at, price_cents, stock)
SELECT pg_temp.id(100000 + s * 64 + k), pg_temp.id(s), 'Produto ' || s || '-' || k, 'L' || k,
       current_date + 365, 100 + (s * 64 + k) % 5000, 1000000000000
FROM generate_series(1, 200) AS s, generate_series(0, 63) AS k;
VACUUM ANALYZE companies;
VACUUM ANALYZE users;
VACUUM ANALYZE products;
SQL

# --- the api's requests -----------------------------------------------------------
TOKENS=$(python3 - <<'PY'
import base64, hashlib, hmac, json, time, uuid
def b64(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
out = []
for i in range(1001, 1017):
    head = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = b64(json.dumps({"sub": str(uuid.UUID(int=500000 + i)), "role": "Customer",
                           "company_id": str(uuid.UUID(int=i)), "exp": int(time.time()) + 86400}).encode())
    sig = b64(hmac.new(b"bench-secret", (head + "." + body).encode(), hashlib.sha256).digest())
    out.append('"%s.%s.%s"' % (head, body, sig))
print(",".join(out))
PY
)
cat >"$TMP/orders.lua" <<LUA
local tokens = {$TOKENS}
local function id(n) return string.format("00000000-0000-0000-0000-%012x", n) end
math.randomseed(os.time() + math.floor(os.clock() * 1000000))
request = function()
  local s = math.random(1, 200)
  local ks = {math.random(0, 20), math.random(21, 41), math.random(42, 63)}
  -- the lines in a random order; the store takes stock in product-id order
  for i = 3, 2, -1 do local j = math.random(1, i); ks[i], ks[j] = ks[j], ks[i] end
  local items = {}
  for i = 1, 3 do
    items[i] = string.format('{"product_id":"%s","quantity":%d}', id(100000 + s * 64 + ks[i]), math.random(1, 3))
  end
  local body = string.format('{"seller_id":"%s","items":[%s],"payment_method":"pix"}', id(s), table.concat(items, ","))
  return wrk.format("POST", "/api/v1/orders", {
    ["Content-Type"] = "application/json",
    ["Authorization"] = "Bearer " .. tokens[math.random(1, #tokens)],
  }, body)
end
LUA

# --- the store's transaction for pgbench ---------------------------------------
# The same statements as postgres/orders.cpp sends, with ids built
# from integer parameters. Variables n (order counter) persist per client.
ID="lpad(to_hex(:%s::bigint), 32, '0')::uuid"
take() {
  echo "UPDATE products SET stock = stock - :q$1, updated_at = now() WHERE id = $(printf "$ID" "p$1") AND stock >= :q$1 \
RETURNING seller_id, price_cents, batch, expires_at;"
}
line() {
  echo "INSERT INTO order_items (id, order_id, product_id, quantity, unit_cents, batch, expires_at) \
VALUES ($(printf "$ID" "l$1"), $(printf "$ID" o), $(printf "$ID" "p$1"), :q$1, 100, 'L1', current_date + 365);"
}
cat >"$TMP/order.sql" <<SQL
\set s random(1, 200)
\set b random(1001, 1016)
\set p1 100000 + :s * 64 + random(0, 20)
\set p2 100000 + :s * 64 + random(21, 41)
\set p3 100000 + :s * 64 + random(42, 63)
\set q1 random(1, 3)
\set q2 random(1, 3)
\set q3 random(1, 3)
\set n :n + 1
\set o 1000000000000 * (:client_id + 1) + :n * 4
\set l1 :o + 1
\set l2 :o + 2
\set l3 :o + 3
BEGIN;
$(take 1)
$(take 2)
$(take 3)
INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, payment_method, shipping_recipient_name, \
shipping_street, shipping_number, shipping_complement, shipping_district, shipping_city, shipping_state, \
shipping_zip_code, shipping_country, created_at, updated_at) \
VALUES ($(printf "$ID" o), $(printf "$ID" b), $(printf "$ID" s), 'Pendente', 1000, 'pix', '', '', '', '', '', '', '', '', '', now(), now());
$(line 1)
$(line 2)
$(line 3)
COMMIT;
SQL

URL="http://127.0.0.1:$API_PORT/api/v1/orders"
FIRST_TOKEN=$(echo "$TOKENS" | cut -d, -f1 | tr -d '"')
uid() { printf '00000000-0000-0000-0000-%012x' "$1"; }
LATER=$(uid $((100000 + 7 * 64 + 40))) EARLIER=$(uid $((100000 + 7 * 64 + 3)))
curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $FIRST_TOKEN" \
  -d "{\"seller_id\":\"$(uid 7)\",\"items\":[{\"product_id\":\"$LATER\",\"quantity\":1},{\"product_id\":\"$EARLIER\",\"quantity\":2}]}" \
  "$URL" | LATER=$LATER python3 -c '
import json, os, sys
text = sys.stdin.read()
d = json.loads(text)
assert isinstance(d, dict) and "status" in d, text
assert d["status"] == "Pendente" and [i["product_id"] for i in d["items"]][0] == os.environ["LATER"], d'

# The plans of one order's statements, in one transaction that is rolled back
# (psql fills in the variables).
{
  echo "BEGIN;"
  for statement in "$(take 1)" "INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, payment_method, \
created_at, updated_at) VALUES ($(printf "$ID" o), $(printf "$ID" b), $(printf "$ID" s), 'Pendente', 1000, 'pix', now(), \
now());" "$(line 1)"; do
    echo "\\echo ---- ${statement:0:50}..."
    echo "EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF, SUMMARY OFF) $statement"
  done
  echo "ROLLBACK;"
} >"$TMP/explain.sql"
bench_psql -At -v q1=2 -v p1=100455 -v l1=99999999 -v o=99999996 -v b=1001 -v s=7 -f "$TMP/explain.sql" \
  >"$TMP/plans.txt" 2>&1 || { say "explaining failed:"; cat "$TMP/plans.txt" >&2; exit 1; }

# --- measurements -------------------------------------------------------------
# The announcements still running when wrk stops are the api's work too: the
# rate is the orders placed over the time until the api is idle again, and
# pgbench starts only then.
api_rps() {
  wrk -t2 -c"$CONNS" -d"${SECS}s" -s "$TMP/orders.lua" "$URL" >"$TMP/wrk.out"
  awk '/Non-2xx/ {print $NF}' "$TMP/wrk.out" >>"$TMP/refused"
  local rps drain
  rps=$(awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out")
  drain=$(bench_settle "$BENCH_API_PID")
  echo "$drain" >>"$TMP/drains"
  python3 -c "print(f'{$rps * $SECS / ($SECS + $drain):.2f}')"
}
pg_tps() {
  pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M prepared -c "$CONNS" -j 2 -T "$SECS" \
    -D n=$((BENCH_ROUND * 10000000)) -f "$TMP/order.sql" kestrova 2>"$TMP/pgbench.err" | tee -a "$TMP/pgbench.out" | awk '/^tps/ && !done {print $3; done = 1}'
}

say "warming up"
: >"$TMP/refused"
: >"$TMP/drains"
wrk -t2 -c"$CONNS" -d2s -s "$TMP/orders.lua" "$URL" >"$TMP/warm.out" 2>&1 || { cat "$TMP/warm.out" >&2; exit 1; }
bench_settle "$BENCH_API_PID" >/dev/null
pgbench -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -M prepared -c "$CONNS" -j 2 -T 2 -D n=0 \
  -f "$TMP/order.sql" kestrova >"$TMP/warm.out" 2>&1 || { cat "$TMP/warm.out" >&2; exit 1; }

say "measuring, $CONNS connections, ${SECS}s each, $ROUNDS rounds"
bench_rounds "" api_rps pg_tps

api_median=$(bench_median 1 "${BENCH_API[@]}")
pg_median=$(bench_median 1 "${BENCH_PG[@]}")
cat "$TMP/plans.txt"
echo "---- results ($CONNS connections, ${SECS}s each, $ROUNDS rounds, medians, $(nproc) cores)"
printf '%-20s api %10s req/s   pgbench -M prepared %10s tps   median of the round ratios %s (target >= 1.0)\n' \
  "order of 3 lines" "$api_median" "$pg_median" "$(bench_median 2 "${BENCH_RATIOS[@]}")"
echo "pgbench failed transactions: $(awk '/failed transactions/ {s += $4} END {print s + 0}' "$TMP/pgbench.out")"
echo "orders refused by the api (non-2xx answers): $(awk '{s += $1} END {print s + 0}' "$TMP/refused")"
echo "seconds the api went on announcing after each of its rounds (counted in its rate): $(tr '\n' ' ' <"$TMP/drains")"
echo "announcements: $(grep -c 'confirmado!' "$BENCH_TMP/api.log") written, \
$(grep -c 'order announcement dropped' "$BENCH_TMP/api.log") dropped, \
$(grep -c 'order announcement failed' "$BENCH_TMP/api.log") failed"
