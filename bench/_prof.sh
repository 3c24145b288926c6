#!/usr/bin/env bash
# The shipping calculation under load, against PostgreSQL alone:
#
#   POST /api/v1/shipping/calculate   (anonymous; delivery and pickup offered)
#
# A throwaway cluster gets a database migrated by the api and seeded with 200
# vendor companies, each with delivery and pickup settings. wrk posts one
# buyer position 12 km from a vendor; pgbench in prepared mode runs the two
# reads the store sends for one request (the vendor's company, then its
# settings) over the same number of connections, in the same run. Prints both
# rates and their ratio (target >= 0.95).
#
#   bench/shipping.sh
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

say "seeding 200 vendors with shipping settings"
bench_psql <<'SQL'
INSERT INTO companies (id, cnpj, corporate_name, license_number, latitude, longitude, city, state,
                       created_at, updated_at)
SELECT md5('vendor' || i)::uuid, lpad(i::text, 14, '0'), 'Distribuidora ' || i, 'LIC-' || i,
       0, 0, 'Cidade ' || (i % 40), 'SP', now(), now()
FROM generate_series(1, 200) AS i;
INSERT INTO shipping_settings (vendor_id, active, max_radius_km, price_per_km_cents, min_fee_cents,
                               free_shipping_threshold_cents, pickup_active, pickup_address, pickup_hours,
                               latitude, longitude, created_at, updated_at)
SELECT md5('vendor' || i)::uuid, true, 20, 150, 500, 10000, true, 'Rua ' || i || ', 100', '8h-18h', 0, 0,
       now(), now()
FROM generate_series(1, 200) AS i;
VACUUM ANALYZE companies;
VACUUM ANALYZE shipping_settings;
SQL
VENDOR=$(bench_psql -At -c "SELECT md5('vendor7')::uuid")

# --- the statements of one request ----------------------------------------------
# The same texts as the stores send them (postgres/account.cpp and
# shipping.cpp), with the vendor id as the parameter.
COMPANY="SELECT id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, \
phone, operating_hours, is_24_hours, created_at, updated_at FROM companies WHERE id = :vendor"
SETTINGS="SELECT vendor_id, active, max_radius_km, price_per_km_cents, min_fee_cents, free_shipping_threshold_cents, \
pickup_active, pickup_address, pickup_hours, latitude, longitude, created_at, updated_at \
FROM shipping_settings WHERE vendor_id = :vendor"
printf '%s;\n%s;\n' "$COMPANY" "$SETTINGS" >"$TMP/calculate.sql"

# 12 km east of the vendors (0, 0): both options, delivery at 1800 cents.
BODY="{\"vendor_id\":\"$VENDOR\",\"cart_total_cents\":5000,\"buyer_latitude\":0,\"buyer_longitude\":0.10792}"
cat >"$TMP/calculate.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$BODY'
LUA

URL="http://127.0.0.1:$API_PORT/api/v1/shipping/calculate"
curl -fs -H 'Content-Type: application/json' -d "$BODY" "$URL" | python3 -c '
import json, sys
d = json.load(sys.stdin)
assert [o["type"] for o in d] == ["delivery", "pickup"] and d[0]["value_cents"] == 1800, d'

# --- measurements -------------------------------------------------------------
say "profiling"
wrk -t2 -c"$CONNS" -d3s -s "$TMP/calculate.lua" "$URL" >/dev/null
bench_psql -c "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" 2>/dev/null || true
wrk -t2 -c"$CONNS" -d14s -s "$TMP/calculate.lua" "$URL" > "$TMP/w.out" &
sleep 3
perf record -a -g -o /tmp/perf-ship.data -- sleep 6 2>/dev/null >/dev/null
wait
cat "$TMP/w.out" | grep Requests
_kpg_psql "$BENCH_PG_PORT" -d kestrova -c "select count(*) as backends, state from pg_stat_activity group by state"
