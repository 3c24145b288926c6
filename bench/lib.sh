#!/usr/bin/env bash
# Shared pieces of the benchmarks: a Release build, a throwaway PostgreSQL
# cluster, the api on a free port, and small measuring helpers. Sourced.
# shellcheck disable=SC2034  # the settings and ports are read by the scripts
set -euo pipefail

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The program measured: the Release api built here, or BENCH_API_BINARY (a
# build made elsewhere, of this or another revision), which is used as it is:
# nothing is built or installed then, and the scripts' bench_need names any
# missing tool. BENCH_API_WRAPPER holds words put before it on its command
# line (prlimit and its options, say).
if [[ -n "${BENCH_API_BINARY:-}" ]]; then
  [[ -x "$BENCH_API_BINARY" ]] || { echo "bench: BENCH_API_BINARY $BENCH_API_BINARY is not an executable" >&2; exit 1; }
else
  "$BENCH_ROOT/scripts/setup.sh" release --bench >&2
fi
# shellcheck source=scripts/pg.sh
source "$BENCH_ROOT/scripts/pg.sh"
BENCH_API=${BENCH_API_BINARY:-"$BENCH_ROOT/build/release/api"}
BENCH_API_WRAPPER=()
BENCH_PIDS=()
BENCH_TMP=$(mktemp -d /tmp/kestrova-bench.XXXXXX)
# The settings the scripts share: seconds per measurement, connections, and
# alternating rounds of api and reference.
SECS=${BENCH_SECONDS:-10}
CONNS=${BENCH_CONNECTIONS:-16}
ROUNDS=${BENCH_ROUNDS:-3}
TMP=$BENCH_TMP

bench_cleanup() {
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  kestrova_pg_test_stop || true
  rm -rf "$BENCH_TMP"
}
trap bench_cleanup EXIT
trap 'exit 130' INT

say() { echo "bench: $*" >&2; }

# A free TCP port on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts the throwaway cluster; sets BENCH_PG_PORT and BENCH_DB_URL (database kestrova).
bench_pg_start() {
  kestrova_pg_test_start
  BENCH_PG_PORT=$KESTROVA_PG_RUNNING_PORT
  kestrova_pg_createdb "$BENCH_PG_PORT" kestrova
  BENCH_DB_URL=$(kestrova_pg_url "$BENCH_PG_PORT")
}

# bench_psql SQL...: runs SQL on the kestrova database.
bench_psql() {
  _kpg_psql "$BENCH_PG_PORT" -d kestrova -v ON_ERROR_STOP=1 -q "$@"
}

# Starts the api with extra environment (KEY=VALUE...); sets BENCH_API_PORT and BENCH_API_PID.
bench_api_start() {
  BENCH_API_PORT=$(free_port)
  (cd "$BENCH_TMP" && exec env -i PATH="$PATH" TZ="${TZ:-UTC}" DATABASE_URL="$BENCH_DB_URL" \
    JWT_SECRET=bench-secret BACKEND_PORT="$BENCH_API_PORT" "$@" "${BENCH_API_WRAPPER[@]}" "$BENCH_API" 2>"$BENCH_TMP/api.log") &
  BENCH_API_PID=$!
  BENCH_PIDS+=("$BENCH_API_PID")
  for _ in $(seq 1 200); do
    if grep -q "starting " "$BENCH_TMP/api.log" 2>/dev/null && curl -fs "http://127.0.0.1:$BENCH_API_PORT/health" >/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  say "api did not start:"; cat "$BENCH_TMP/api.log" >&2; return 1
}

# bench_start [KEY=VALUE...]: the cluster, then the api with that extra
# environment; also sets PG_PORT and API_PORT.
bench_start() {
  bench_pg_start
  PG_PORT=$BENCH_PG_PORT
  bench_api_start "$@"
  API_PORT=$BENCH_API_PORT
}

# Resident memory of a process in MiB.
rss_mib() {
  awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$1/status"
}

# wrk_rps URL CONNECTIONS SECONDS [wrk args...]: prints requests per second.
wrk_rps() {
  local url=$1 conns=$2 secs=$3
  shift 3
  wrk -t2 -c"$conns" -d"${secs}s" --latency "$@" "$url" | tee -a "$BENCH_TMP/wrk.log" | awk '/Requests\/sec/ {print $2}'
}

ratio() { python3 -c "print(f'{float($1)/float($2):.2f}')"; }

# bench_need TOOL...: stops with a hint when a tool is missing.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh deps --bench)"; exit 1; }
  done
}

# bench_settle PID: waits (at most 60 s) until the process uses less than a
# tenth of a core over 200 ms; prints the seconds it took. Work that a
# process defers past its measurement (background tasks) is its work too.
bench_settle() {
  python3 - "$1" <<'PY'
import os, sys, time
pid, hz = sys.argv[1], os.sysconf("SC_CLK_TCK")
def cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / hz
start = time.monotonic()
last = cpu()
while time.monotonic() - start < 60:
    time.sleep(0.2)
    now = cpu()
    if now - last < 0.02:
        break
    last = now
print(f"{max(0.0, time.monotonic() - start - 0.2):.2f}")
PY
}

# bench_median DIGITS VALUE...: prints the median with DIGITS decimals.
bench_median() {
  python3 -c 'import statistics, sys; print(f"{statistics.median(float(x) for x in sys.argv[2:]):.{sys.argv[1]}f}")' "$@"
}

# bench_rounds LABEL API_COMMAND PG_COMMAND: ROUNDS alternating rounds of the
# api's rate (API_COMMAND prints req/s) and PostgreSQL's (PG_COMMAND prints
# tps); the commands are split into words at spaces and see the round's number
# in BENCH_ROUND. Logs each round and leaves the rates and the per-round ratios
# in BENCH_API, BENCH_PG and BENCH_RATIOS.
bench_rounds() {
  local label=$1 api_command pg_command
  read -ra api_command <<<"$2"
  read -ra pg_command <<<"$3"
  BENCH_API=() BENCH_PG=() BENCH_RATIOS=()
  for BENCH_ROUND in $(seq 1 "$ROUNDS"); do
    BENCH_API+=("$("${api_command[@]}")")
    BENCH_PG+=("$("${pg_command[@]}")")
    BENCH_RATIOS+=("$(ratio "${BENCH_API[-1]}" "${BENCH_PG[-1]}")")
    say "${label:+$label }round $BENCH_ROUND: api ${BENCH_API[-1]} req/s, pgbench ${BENCH_PG[-1]} tps," \
      "ratio ${BENCH_RATIOS[-1]}"
  done
}

# bench_medians: the medians of BENCH_API, BENCH_PG and BENCH_RATIOS, one a line.
bench_medians() {
  bench_median 2 "${BENCH_API[@]}"
  bench_median 2 "${BENCH_PG[@]}"
  bench_median 2 "${BENCH_RATIOS[@]}"
}

# bench_seed_products: 10 000 products of the 200 sellers md5('seller' || 1..200)::uuid,
# which must exist.
bench_seed_products() {
  bench_psql -f - <<'SQL'
-- One product in ten is out of stock; expiry dates spread over 100 days ago
-- to 800 days ahead; creation and update times over the last 10 000 minutes.
INSERT INTO products (id, seller_id, ean_code, name, description, manufacturer, category, subcategory, batch,
                      expires_at, price_cents, stock, observations, created_at, updated_at)
SELECT md5('product' || i)::uuid, md5('seller' || (1 + i % 200))::uuid, lpad(i::text, 13, '7'),
       'Produto ' || i || ' ' || (ARRAY['Dipirona', 'Paracetamol', 'Amoxicilina', 'Losartana'])[1 + i % 4],
       'Caixa com ' || (i % 30) || ' unidades', 'Fabricante ' || (i % 17), 'medicamentos', '', 'L' || i,
       current_date + ((i * 37) % 900 - 100), 100 + (i * 131) % 90000,
       CASE WHEN i % 10 = 0 THEN 0 ELSE 1 + i % 50 END, '',
       now() - make_interval(mins => i), now() - make_interval(mins => (i * 7) % 10000)
FROM generate_series(1, 10000) AS i;
VACUUM ANALYZE products;
SQL
}

# bench_seed_orders: 200 sellers md5('seller' || 1..200)::uuid with 50
# products each; seller 1 has 6 000 orders (the first 5 000 paid, invoiced or
# delivered, 100 more as the buyer of seller 200), the others 100 each; every
# order has three lines and the delivered ones a review. The tables end
# vacuumed and analysed.
bench_seed_orders() {
  say "seeding 200 sellers, 10 000 products, 25 900 orders with 3 lines each, their reviews"
  bench_psql <<'SQL'
INSERT INTO companies (id, cnpj, corporate_name, license_number, city, state, created_at, updated_at)
SELECT md5('seller' || s)::uuid, lpad(s::text, 14, '0'), 'Distribuidora ' || s, 'LIC-' || s, 'Recife', 'PE',
       now() - make_interval(days => s), now()
FROM generate_series(1, 200) AS s;

-- One product in four has 10 or fewer units.
INSERT INTO products (id, seller_id, name, description, batch, expires_at, price_cents, stock, created_at, updated_at)
SELECT md5('product' || s || '-' || j)::uuid, md5('seller' || s)::uuid, 'Produto ' || j, 'Caixa', 'L' || j,
       current_date + 365, 100 + j * 37, CASE WHEN j % 4 = 0 THEN j % 11 ELSE 20 + j END,
       now() - make_interval(mins => j), now() - make_interval(mins => j * 7)
FROM generate_series(1, 200) AS s, generate_series(1, 50) AS j;

-- Seller 1: 6 000 orders, the first 5 000 paid, invoiced or delivered, the
-- rest pending, shipped or cancelled. Sellers 2 to 200: 100 orders each.
-- Buyers are the other sellers.
CREATE TEMP TABLE seed_orders AS
SELECT 1 AS s, o, (ARRAY['Pago', 'Faturado', 'Entregue'])[1 + o % 3] AS status FROM generate_series(1, 5000) AS o
UNION ALL
SELECT 1, o, (ARRAY['Pendente', 'Enviado', 'Cancelado'])[1 + o % 3] FROM generate_series(5001, 6000) AS o
UNION ALL
SELECT s, o, (ARRAY['Pago', 'Faturado', 'Entregue', 'Pendente', 'Cancelado'])[1 + o % 5]
FROM generate_series(2, 200) AS s, generate_series(1, 100) AS o;

INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, created_at, updated_at)
SELECT md5('order' || s || '-' || o)::uuid, md5('seller' || (1 + s % 200))::uuid, md5('seller' || s)::uuid, status,
       1000 + o % 777, now() - make_interval(mins => o), now()
FROM seed_orders;

INSERT INTO order_items (id, order_id, product_id, quantity, unit_cents, batch, expires_at)
SELECT md5('line' || s || '-' || o || '-' || l)::uuid, md5('order' || s || '-' || o)::uuid,
       md5('product' || s || '-' || (1 + (o * 3 + l) % 50))::uuid, 1 + (o + l) % 9, 100 + (o * l) % 500, 'L',
       current_date + 365
FROM seed_orders, generate_series(1, 3) AS l;

INSERT INTO reviews (id, order_id, buyer_id, seller_id, rating, comment, created_at)
SELECT md5('review' || s || '-' || o)::uuid, md5('order' || s || '-' || o)::uuid,
       md5('seller' || (1 + s % 200))::uuid, md5('seller' || s)::uuid, 1 + o % 5, 'ok',
       now() - make_interval(mins => o)
FROM seed_orders WHERE status = 'Entregue';
DROP TABLE seed_orders;
ANALYZE;
SQL
  # Index-only scans need the visibility map; a vacuum can leave pages unmarked
  # while autovacuum's analyze holds an older snapshot, so repeat until done.
  for _ in $(seq 1 10); do
    bench_psql -c "VACUUM orders" -c "VACUUM order_items" -c "VACUUM products" -c "VACUUM reviews"
    [[ $(bench_psql -At -c "SELECT count(*) FROM pg_class WHERE relname IN ('orders', 'order_items', 'products', \
'reviews') AND relallvisible < relpages") == 0 ]] && break
    sleep 1
  done
}

# bench_seller_token ID: an access token of a "Seller" member of company ID
# whose user id is ID too (HS256 under the api's secret bench-secret, valid a day).
bench_seller_token() {
  python3 - "$1" <<'PY'
import base64, hashlib, hmac, json, sys, time
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
head = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
body = b64(json.dumps({"sub": sys.argv[1], "role": "Seller", "company_id": sys.argv[1],
                       "exp": int(time.time()) + 86400}).encode())
sig = b64(hmac.new(b"bench-secret", f"{head}.{body}".encode(), hashlib.sha256).digest())
print(f"{head}.{body}.{sig}")
PY
}
