#!/usr/bin/env bash
# How the cost of the main read paths grows with the data:
#
#   GET /api/v1/products/search?lat=..&lng=..   at 10 000, 100 000 and 1 000 000 products
#   GET /api/v1/marketplace/records            at the same sizes
#   GET /api/v1/orders                         at 10 000 and 1 000 000 orders (default page,
#                                              as a member of a company that is a party to all)
#   GET /api/v1/dashboard                      at 5 000 and 500 000 sales orders of that seller
#
# One throwaway cluster gets a database migrated by the api and grown stage by
# stage with generate_series (VACUUM ANALYZE after each stage):
#
#   stage 1: 200 companies, 10 000 products, 10 000 orders
#   stage 2: 100 000 products
#   stage 3: 1 000 000 products, 1 000 000 orders
#
# Company 1 is a party to every order: the seller of the even ones (paid,
# invoiced or delivered: its sales) and the buyer of the odd ones (any status,
# sold by the other companies). Every order has one to three lines of its
# seller's products. Company 1 keeps its 50 products from stage 1 on, so its
# low-stock list does not grow with the catalogue.
#
# For each path and size: the api's rate (wrk), and the statements the api
# sent for one request, taken from PostgreSQL's own log
# (log_min_duration_statement = 0 for that request only) with their
# parameters, each run again under EXPLAIN (ANALYZE, BUFFERS) as a prepared
# statement after five plain executions, so that the plan cache settles on
# the plan the api's prepared statements get (a generic plan shows $n in its
# conditions). Prints a table of path and size against the rate, the
# execution time of each statement and the plans in one line each; the full
# plans are left in BENCH_GROWTH_OUT when that is set.
#
#   bench/growth.sh
#
# Environment: BENCH_SECONDS (per wrk run, default 5), BENCH_CONNECTIONS
# (default 16; a path that answers fewer requests than that in one run is
# measured again with 2 connections for four times as long, its rate marked
# "(c2)"), BENCH_GROWTH_STAGES (how many stages to run, default 3),
# BENCH_GROWTH_PATHS (the paths measured: "catalogue" for search and records,
# "orders" for the order listing and the dashboard, default both; the
# products stay at 10 000 without "catalogue"), BENCH_GROWTH_OUT (a folder to
# keep the captured statements and full plans),
# BENCH_API_BINARY (another build of the api, to compare).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BENCH_SECONDS=${BENCH_SECONDS:-5}
# Release build (build/release), throwaway cluster, api on a free port.
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_need wrk curl python3
STAGES=${BENCH_GROWTH_STAGES:-3}
PATHS=${BENCH_GROWTH_PATHS:-catalogue orders}
OUT=${BENCH_GROWTH_OUT:-$TMP/out}
mkdir -p "$OUT"
bench_start
PG_LOG="$KESTROVA_PG_TEST_DIR/server.log"

# psql whose own statements are never logged (a session setting outranks the
# configuration that the captures switch on and off).
quiet_psql() { PGOPTIONS='-c log_min_duration_statement=-1' bench_psql "$@"; }

# Integer ids as uuids: companies 1..200, product i is 1 000 000 + i, order o
# is 10 000 000 + o, line l of order o is 100 000 000 + 4 o + l. Ids grow with
# creation time, as the api's time-ordered ids do.
ID_FUNCTION="CREATE FUNCTION pg_temp.id(n bigint) RETURNS uuid LANGUAGE sql IMMUTABLE AS
\$\$ SELECT lpad(to_hex(n), 32, '0')::uuid \$\$;"
uid() { printf '00000000-0000-0000-0000-%012x' "$1"; }
COMPANY=$(uid 1)

seed_companies() {
  quiet_psql <<SQL
$ID_FUNCTION
INSERT INTO companies (id, cnpj, corporate_name, license_number, latitude, longitude, city, state,
                       created_at, updated_at)
SELECT pg_temp.id(i), lpad(i::text, 14, '0'), 'Distribuidora ' || i, 'LIC-' || i,
       -33 + (i % 30), -60 + (i % 25), 'Cidade ' || (i % 40), 'SP', now(), now()
FROM generate_series(1, 200) AS i;
SQL
}

# seed_products FROM TO: products FROM..TO. The first 10 000 belong to the 200
# companies in turn, later ones to companies 2..200 only. One in ten is out of
# stock, one in five of the others has 10 units or fewer; expiry dates spread over 100 days ago to 800 days ahead; newer
# products were created and updated later.
seed_products() {
  quiet_psql -v from="$1" -v to="$2" <<SQL
$ID_FUNCTION
INSERT INTO products (id, seller_id, ean_code, name, description, manufacturer, category, subcategory, batch,
                      expires_at, price_cents, stock, observations, created_at, updated_at)
SELECT pg_temp.id(1000000 + i), pg_temp.id(CASE WHEN i <= 10000 THEN 1 + i % 200 ELSE 2 + i % 199 END),
       lpad(i::text, 13, '7'),
       'Produto ' || i || ' ' || (ARRAY['Dipirona', 'Paracetamol', 'Amoxicilina', 'Losartana'])[1 + i % 4],
       'Caixa com ' || (i % 30) || ' unidades', 'Fabricante ' || (i % 17), 'medicamentos', '', 'L' || i,
       current_date + ((i * 37) % 900 - 100), 100 + (i * 131) % 90000,
       CASE WHEN i % 10 = 3 THEN 0 ELSE 1 + (i / 7) % 50 END, '',
       timestamptz '2024-01-01' + make_interval(secs => i * 10),
       timestamptz '2024-01-01' + make_interval(secs => i * 10 + (i::bigint * 7919) % 100000)
FROM generate_series(:from, :to) AS i;
SQL
}

# seed_orders FROM TO: orders FROM..TO and their lines (see the top).
seed_orders() {
  quiet_psql -v from="$1" -v to="$2" <<SQL
$ID_FUNCTION
CREATE TEMP TABLE seed AS
SELECT o, CASE WHEN o % 2 = 0 THEN 1 ELSE 2 + o % 199 END AS seller,
       CASE WHEN o % 2 = 0 THEN 2 + o % 199 ELSE 1 END AS buyer,
       CASE WHEN o % 2 = 0 THEN (ARRAY['Pago', 'Faturado', 'Entregue'])[1 + (o / 2) % 3]
            ELSE (ARRAY['Pendente', 'Pago', 'Faturado', 'Entregue', 'Enviado', 'Cancelado'])[1 + o % 6] END AS status
FROM generate_series(:from, :to) AS o;
INSERT INTO orders (id, buyer_id, seller_id, status, total_cents, created_at, updated_at)
SELECT pg_temp.id(10000000 + o), pg_temp.id(buyer), pg_temp.id(seller), status, 1000 + o % 777,
       timestamptz '2024-01-01' + make_interval(secs => o * 10), timestamptz '2024-01-01' + make_interval(secs => o * 10)
FROM seed;
-- Product 200 k + (s - 1), k in 1..49, is one of the first 10 000 and belongs to company s.
INSERT INTO order_items (id, order_id, product_id, quantity, unit_cents, batch, expires_at)
SELECT pg_temp.id(100000000 + o * 4 + l), pg_temp.id(10000000 + o),
       pg_temp.id(1000000 + (seller - 1) + 200 * (1 + (o * 3 + l) % 49)), 1 + (o + l) % 9, 100 + (o * l) % 500, 'L',
       current_date + 365
FROM seed, generate_series(1, 1 + o % 3) AS l;
SQL
}

# Vacuums until every page is marked all-visible (index-only scans need it;
# a vacuum can leave pages unmarked while another snapshot is open).
vacuum_all() {
  quiet_psql -c "VACUUM (ANALYZE) companies, products, orders, order_items"
  for _ in $(seq 1 10); do
    [[ $(quiet_psql -At -c "SELECT count(*) FROM pg_class WHERE relname IN ('products', 'orders', 'order_items') \
AND relallvisible < relpages") == 0 ]] && return 0
    sleep 1
    quiet_psql -c "VACUUM products, orders, order_items"
  done
}

# A token of a member of company 1 (HS256 under the api's secret bench-secret).
TOKEN=$(bench_seller_token "$COMPANY")
cat >"$TMP/auth.lua" <<LUA
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA

# --- the helper that reads the log and the plans --------------------------------
cat >"$TMP/growth.py" <<'PY'
import json, re, sys

def statements(log, offset):
    """The SELECT statements executed in the log from byte offset on, with their
    parameters as SQL literals: [[sql, [literal, ...]], ...]."""
    with open(log, "rb") as f:
        f.seek(int(offset))
        lines = f.read().decode("utf-8", "replace").splitlines()
    out = []
    run = re.compile(r"LOG:  duration: [0-9.]+ ms  (?:execute [^:]+|statement): (.*)$")
    for i, line in enumerate(lines):
        m = run.search(line)
        if not m or not m.group(1).lstrip().upper().startswith(("SELECT", "WITH")):
            continue
        params = []
        if i + 1 < len(lines) and "DETAIL:  parameters: " in lines[i + 1]:
            detail = lines[i + 1].split("DETAIL:  parameters: ", 1)[1]
            params = [v for _, v in re.findall(r"\$(\d+) = (NULL|'(?:[^']|'')*')", detail)]
        out.append([m.group(1), params])
    return out

def explain_script(stmts, prefix):
    """psql input: each statement prepared, executed five times, then explained
    into prefix.N.json."""
    s = ["\\pset format unaligned", "\\pset tuples_only on"]
    for n, (sql, params) in enumerate(stmts):
        args = "(" + ", ".join(params) + ")" if params else ""
        s.append(f"PREPARE s{n} AS {sql};")
        s.append("\\o /dev/null")
        s.extend([f"EXECUTE s{n}{args};"] * 5)
        s.append(f"\\o {prefix}.{n}.json")
        s.append(f"EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, FORMAT JSON) EXECUTE s{n}{args};")
        s.append("\\o")
        s.append(f"DEALLOCATE s{n};")
    return "\n".join(s) + "\n"

def node_line(node):
    kind = node["Node Type"]
    if node.get("Scan Direction") == "Backward":
        kind += " Backward"
    if "Strategy" in node and node["Strategy"] not in ("Plain",):
        kind = node["Strategy"] + " " + kind
    words = [kind]
    if "Index Name" in node:
        words.append(node["Index Name"])
    elif "Relation Name" in node:
        words.append(node["Relation Name"])
    rows = node.get("Actual Rows", 0) * max(node.get("Actual Loops", 1), 1)
    text = " ".join(words) + f" {rows:g}"
    notes = []
    removed = node.get("Rows Removed by Filter", 0) + node.get("Rows Removed by Index Recheck", 0)
    if removed:
        notes.append(f"-{removed * max(node.get('Actual Loops', 1), 1):g} filtered")
    if node.get("Heap Fetches"):
        notes.append(f"{node['Heap Fetches']:g} heap fetches")
    if "Sort Method" in node:
        notes.append(node["Sort Method"] + (" on disk" if node.get("Sort Space Type") == "Disk" else ""))
    if node.get("Storage") == "Disk" or node.get("Temp Written Blocks", 0) and node["Node Type"] == "WindowAgg":
        notes.append("spills")
    if notes:
        text += " [" + ", ".join(notes) + "]"
    kids = node.get("Plans", [])
    if kids:
        text += " < " + (node_line(kids[0]) if len(kids) == 1 else "(" + " | ".join(node_line(k) for k in kids) + ")")
    return text

def summary(path):
    """'ms<TAB>one-line plan' of one EXPLAIN (FORMAT JSON) output."""
    text = open(path).read()
    doc = json.loads(text[text.index("["):])[0]
    top = doc["Plan"]
    buffers = f"{top.get('Shared Hit Blocks', 0)} hit, {top.get('Shared Read Blocks', 0)} read"
    if top.get("Temp Written Blocks"):
        buffers += f", {top['Temp Written Blocks']} temp written"
    generic = " (generic)" if re.search(r"\$\d", text) else ""
    return f"{doc['Execution Time']:.2f}\t{node_line(top)}; buffers {buffers}{generic}"

cmd = sys.argv[1]
if cmd == "statements":
    json.dump(statements(sys.argv[2], sys.argv[3]), sys.stdout)
elif cmd == "script":
    sys.stdout.write(explain_script(json.load(open(sys.argv[2])), sys.argv[3]))
elif cmd == "summary":
    print(summary(sys.argv[2]))
PY

# --- measuring one path at one size -----------------------------------------------
# Lines of the result table (ROWS) and of the plans (PLANS).
ROWS=()
PLANS=()

# measure LABEL SIZE URL CHECK [auth]: one request with the statement log on
# (its answer checked by the Python expression CHECK over d), the rate, the plans.
measure() {
  local label=$1 size=$2 url=$3 check=$4 auth=${5:-} name
  name=$(echo "$label-$size" | tr ' /' '__')
  local curl_args=() wrk_args=()
  if [[ -n "$auth" ]]; then
    curl_args=(-H "Authorization: Bearer $TOKEN")
    wrk_args=(-s "$TMP/auth.lua")
  fi
  say "$label at $size"

  # The rate first, so that the captured request finds the api's prepared
  # statements as they are under load.
  wrk -t2 -c"$CONNS" -d1s --timeout 60s "${wrk_args[@]}" "$url" >/dev/null
  wrk -t2 -c"$CONNS" -d"${SECS}s" --timeout 60s "${wrk_args[@]}" "$url" >"$TMP/wrk.out"
  if grep -qE "Non-2xx|Socket errors" "$TMP/wrk.out"; then
    say "errors from $url:"; cat "$TMP/wrk.out" >&2; exit 1
  fi
  local rate
  rate=$(awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out")
  if (($(awk '/requests in/ {print $1}' "$TMP/wrk.out") < CONNS)); then
    # Fewer answers than connections: a request outlasts the run under this
    # load. Measured again with one connection per core, for longer.
    say "  $rate req/s with $CONNS connections; again with 2 for $((SECS * 4)) s"
    wrk -t2 -c2 -d"$((SECS * 4))s" --timeout 120s "${wrk_args[@]}" "$url" >"$TMP/wrk.out"
    rate="$(awk '/Requests\/sec/ {print $2}' "$TMP/wrk.out")(c2)"
  fi

  local offset stmts=()
  for _ in 1 2 3; do
    offset=$(stat -c %s "$PG_LOG")
    quiet_psql -c "ALTER SYSTEM SET log_min_duration_statement = 0" -c "SELECT pg_reload_conf()" >/dev/null
    sleep 0.5
    curl -fs "${curl_args[@]}" "$url" >"$OUT/$name.answer.json"
    quiet_psql -c "ALTER SYSTEM RESET log_min_duration_statement" -c "SELECT pg_reload_conf()" >/dev/null
    python3 "$TMP/growth.py" statements "$PG_LOG" "$offset" >"$OUT/$name.statements.json"
    mapfile -t stmts < <(python3 -c 'import json, sys; [print(s[0]) for s in json.load(open(sys.argv[1]))]' \
      "$OUT/$name.statements.json")
    ((${#stmts[@]})) && break
    sleep 1
  done
  ((${#stmts[@]})) || { say "no statement logged for $url"; exit 1; }
  python3 -c "import json, sys; d = json.load(open(sys.argv[1])); assert $check, {k: v for k, v in d.items() if not isinstance(v, list)}" \
    "$OUT/$name.answer.json"

  python3 "$TMP/growth.py" script "$OUT/$name.statements.json" "$OUT/$name.plan" >"$TMP/explain.sql"
  quiet_psql -f "$TMP/explain.sql" >/dev/null
  local i ms=() line
  for i in "${!stmts[@]}"; do
    line=$(python3 "$TMP/growth.py" summary "$OUT/$name.plan.$i.json")
    ms+=("${line%%$'\t'*}")
    PLANS+=("$(printf '%-22s %-9s %2d  %s' "$label" "$size" "$((i + 1))" "${line#*$'\t'}")")
    PLANS+=("$(printf '%-36s %s' "" "${stmts[$i]:0:150}")")
  done
  local joined
  joined=$(IFS=+; echo "${ms[*]}")
  ROWS+=("$(printf '%-22s %-9s %10s  %s' "$label" "$size" "$rate" "${joined//+/ + }")")
  say "  $rate req/s; statements ${joined//+/ + } ms"
}

API="http://127.0.0.1:$API_PORT/api/v1"
count() { quiet_psql -At -c "$1"; }
measure_catalogue() {
  local size=$1 in_stock all
  in_stock=$(count "SELECT count(*) FROM products WHERE stock > 0")
  all=$(count "SELECT count(*) FROM products")
  measure "search" "$size" "$API/products/search?lat=-23.55&lng=-46.63" \
    "d['total'] == $in_stock and len(d['products']) == 20"
  measure "marketplace records" "$size" "$API/marketplace/records" \
    "d['total_count'] == $all and len(d['items']) == 20"
}
measure_orders() {
  local orders sales
  orders=$(count "SELECT count(*) FROM orders")
  sales=$(count "SELECT count(*) FROM orders WHERE seller_id = '$COMPANY' AND status IN ('Pago', 'Faturado', 'Entregue')")
  measure "orders" "$1" "$API/orders" "d['total'] == $orders and len(d['orders']) == 20" auth
  measure "seller dashboard" "$2" "$API/dashboard" "d['orders_count'] == $sales and len(d['top_products']) == 5" auth
}

# stage NAME COMMAND...: runs the seeding commands, vacuums, logs the time.
stage() {
  local name=$1 start=$SECONDS
  shift
  say "seeding $name"
  "$@"
  vacuum_all
  say "  seeded in $((SECONDS - start)) s"
  SEEDED+=("$name: $((SECONDS - start)) s")
}
SEEDED=()

wanted() { [[ " $PATHS " == *" $1 "* ]]; }
stage_1() { seed_companies; seed_products 1 10000; seed_orders 1 10000; }
stage_2() { seed_products 10001 100000; }
stage_3() {
  if wanted catalogue; then seed_products 100001 1000000; fi
  seed_orders 10001 1000000
}

stage "10 000 products, 10 000 orders" stage_1
if wanted catalogue; then measure_catalogue 10k; fi
if wanted orders; then measure_orders 10k 5k; fi
if ((STAGES >= 2)) && wanted catalogue; then
  stage "100 000 products" stage_2
  measure_catalogue 100k
fi
if ((STAGES >= 3)) && wanted orders; then
  if wanted catalogue; then
    stage "1 000 000 products, 1 000 000 orders" stage_3
    measure_catalogue 1M
  else
    stage "1 000 000 orders" stage_3
  fi
  measure_orders 1M 500k
elif ((STAGES >= 3)); then
  stage "1 000 000 products" seed_products 100001 1000000
  measure_catalogue 1M
fi

echo "---- seeding"
printf '%s\n' "${SEEDED[@]}"
echo "---- plans (statement number, nodes from the top with actual rows, < feeds from below)"
printf '%s\n' "${PLANS[@]}"
echo "---- results ($CONNS connections, ${SECS}s each, $(nproc) cores; ms: EXPLAIN ANALYZE execution time per statement)"
printf '%-22s %-9s %10s  %s\n' "path" "size" "req/s" "ms per statement"
printf '%s\n' "${ROWS[@]}"
