#!/usr/bin/env bash
# Private PostgreSQL 15 clusters for development and tests.
#
# As a command (the development cluster, durable settings, kept between runs):
#   scripts/pg.sh start    start it (creating it on first use) and print its DATABASE_URL
#   scripts/pg.sh stop     stop it (the data stays)
#   scripts/pg.sh status   tell whether it runs, and its URL
#   scripts/pg.sh url      print its DATABASE_URL (it must be running)
#   scripts/pg.sh psql     open psql on the kestrova database
#
# Sourced (run.sh, test.sh): defines the kestrova_pg_* functions below.
#
# Environment:
#   KESTROVA_PG_PORT       first port tried for the development cluster (default 55432);
#                          when set explicitly it must be free, no other port is tried
#   KESTROVA_TEST_PG_PORT  first port tried for a test cluster (default 55433)
#   KESTROVA_PG_BIN        PostgreSQL server binaries (default /usr/lib/postgresql/15/bin)
#
# PostgreSQL refuses to run as root: as root, the server runs as the `postgres`
# user. Its files live in .data/ of the work tree, or, when `postgres` cannot
# reach that folder (a clone under /root, say), in /var/tmp/kestrova-<hash>/.

KESTROVA_ROOT=${KESTROVA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
KESTROVA_PG_BIN=${KESTROVA_PG_BIN:-/usr/lib/postgresql/15/bin}

_kpg_log() { echo "pg: $*" >&2; }

# Runs a command as the owner of the clusters.
_kpg_as() {
  if ((EUID == 0)); then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

_kpg_owner() {
  if ((EUID == 0)); then echo postgres; else id -un; fi
}

# Succeeds when something accepts connections on 127.0.0.1:$1.
_kpg_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Prints the folder that holds the clusters; creates it.
kestrova_pg_base() {
  local base="$KESTROVA_ROOT/.data"
  mkdir -p "$base" && chmod a+x "$base"
  if ((EUID == 0)) && ! runuser -u postgres -- test -x "$base" 2>/dev/null; then
    base="/var/tmp/kestrova-$(printf %s "$KESTROVA_ROOT" | sha256sum | cut -c1-12)"
    mkdir -p "$base" && chmod 755 "$base"
  fi
  echo "$base"
}

# kestrova_pg_init DATADIR MODE: creates a cluster unless DATADIR holds one.
# MODE "test" trades durability for speed; MODE "run" keeps the defaults.
kestrova_pg_init() {
  local dir=$1 mode=$2
  [[ -s "$dir/PG_VERSION" ]] && return 0
  if ((EUID == 0)) && ! id postgres >/dev/null 2>&1; then
    _kpg_log "the user 'postgres' is missing; run scripts/setup.sh first"
    return 1
  fi
  mkdir -p "$dir"
  chown "$(_kpg_owner)" "$dir"
  chmod 700 "$dir"
  local extra=()
  [[ $mode == test ]] && extra+=(--no-sync)
  if ! _kpg_as "$KESTROVA_PG_BIN/initdb" -D "$dir" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
      "${extra[@]}" >"$dir.initdb.log" 2>&1; then
    _kpg_log "initdb failed:"; cat "$dir.initdb.log" >&2
    return 1
  fi
  rm -f "$dir.initdb.log"
  # Unix sockets only when the path fits the 107-byte limit; everything here uses TCP.
  local sockets=""
  ((${#dir} < 80)) && sockets=$dir
  {
    echo ""
    echo "# Kestrova private cluster ($mode)"
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$sockets'"
    echo "max_connections = 200"
    if [[ $mode == test ]]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } | _kpg_as tee -a "$dir/postgresql.conf" >/dev/null
}

# Succeeds when the cluster in DATADIR runs.
kestrova_pg_running() {
  [[ -f "$1/postmaster.pid" ]] && _kpg_as "$KESTROVA_PG_BIN/pg_ctl" status -D "$1" >/dev/null 2>&1
}

# Prints the port of the running cluster in DATADIR.
kestrova_pg_port() {
  sed -n 4p "$1/postmaster.pid"
}

_kpg_psql() {
  local port=$1
  shift
  "$KESTROVA_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres "$@"
}

# kestrova_pg_start DATADIR MODE FIRST_PORT FIXED: starts the cluster (creating
# it first when needed) and sets KESTROVA_PG_RUNNING_PORT. With FIXED=1 only
# FIRST_PORT is tried, otherwise the next free one of 20.
kestrova_pg_start() {
  local dir=$1 mode=$2 first=$3 fixed=${4:-0}
  kestrova_pg_init "$dir" "$mode" || return 1
  if kestrova_pg_running "$dir"; then
    KESTROVA_PG_RUNNING_PORT=$(kestrova_pg_port "$dir")
    return 0
  fi
  local tries=20 i port
  ((fixed)) && tries=1
  for ((i = 0; i < tries; i++)); do
    port=$((first + i))
    if _kpg_port_busy "$port"; then
      ((fixed)) && { _kpg_log "port $port is in use; choose another with KESTROVA_PG_PORT"; return 1; }
      continue
    fi
    if _kpg_as "$KESTROVA_PG_BIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 \
        -o "-p $port" start >/dev/null 2>&1; then
      KESTROVA_PG_RUNNING_PORT=$port
      return 0
    fi
    if ! grep -qE 'could not bind|already in use' "$dir/server.log" 2>/dev/null; then
      break
    fi
  done
  _kpg_log "could not start the cluster in $dir; end of its log:"
  tail -n 20 "$dir/server.log" >&2 2>/dev/null
  return 1
}

# kestrova_pg_createdb PORT NAME: creates the database NAME unless it exists.
kestrova_pg_createdb() {
  local port=$1 name=$2
  if [[ "$(_kpg_psql "$port" -d postgres -Atc "SELECT 1 FROM pg_database WHERE datname = '$name'")" != 1 ]]; then
    _kpg_psql "$port" -d postgres -c "CREATE DATABASE \"$name\"" || return 1
  fi
}

# kestrova_pg_stop DATADIR [fast|immediate]
kestrova_pg_stop() {
  local dir=$1 how=${2:-fast}
  if kestrova_pg_running "$dir"; then
    _kpg_as "$KESTROVA_PG_BIN/pg_ctl" -D "$dir" -m "$how" -w -t 60 stop >/dev/null
  fi
}

kestrova_pg_url() {
  echo "postgres://postgres@127.0.0.1:$1/${2:-kestrova}?sslmode=disable"
}

# The development cluster: kestrova_pg_dev_start sets DATABASE_URL.
kestrova_pg_dev_dir() {
  echo "$(kestrova_pg_base)/pg"
}

kestrova_pg_dev_start() {
  local dir fixed=0
  dir=$(kestrova_pg_dev_dir) || return 1
  [[ -n "${KESTROVA_PG_PORT:-}" ]] && fixed=1
  kestrova_pg_start "$dir" run "${KESTROVA_PG_PORT:-55432}" "$fixed" || return 1
  kestrova_pg_createdb "$KESTROVA_PG_RUNNING_PORT" kestrova || return 1
  DATABASE_URL=$(kestrova_pg_url "$KESTROVA_PG_RUNNING_PORT")
}

# A throwaway test cluster: kestrova_pg_test_start sets KESTROVA_PG_TEST_DIR and
# KESTROVA_TEST_DATABASE_URL (the admin URL, database postgres);
# kestrova_pg_test_stop stops it and deletes its files.
kestrova_pg_test_start() {
  local base
  base=$(kestrova_pg_base) || return 1
  KESTROVA_PG_TEST_DIR=$(mktemp -d "$base/pg-test.XXXXXX") || return 1
  kestrova_pg_start "$KESTROVA_PG_TEST_DIR" test "${KESTROVA_TEST_PG_PORT:-55433}" 0 || return 1
  KESTROVA_TEST_DATABASE_URL=$(kestrova_pg_url "$KESTROVA_PG_RUNNING_PORT" postgres)
}

kestrova_pg_test_stop() {
  [[ -n "${KESTROVA_PG_TEST_DIR:-}" && -d "$KESTROVA_PG_TEST_DIR" ]] || return 0
  kestrova_pg_stop "$KESTROVA_PG_TEST_DIR" immediate || true
  rm -rf "$KESTROVA_PG_TEST_DIR"
  KESTROVA_PG_TEST_DIR=
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    start)
      kestrova_pg_dev_start
      _kpg_log "running in $(kestrova_pg_dev_dir) on port $KESTROVA_PG_RUNNING_PORT"
      echo "$DATABASE_URL"
      ;;
    stop)
      kestrova_pg_stop "$(kestrova_pg_dev_dir)"
      ;;
    status | url)
      dir=$(kestrova_pg_dev_dir)
      if kestrova_pg_running "$dir"; then
        [[ $1 == status ]] && _kpg_log "running in $dir"
        kestrova_pg_url "$(kestrova_pg_port "$dir")"
      else
        _kpg_log "not running ($dir)"
        exit 3
      fi
      ;;
    psql)
      dir=$(kestrova_pg_dev_dir)
      kestrova_pg_running "$dir" || { _kpg_log "not running; use: scripts/pg.sh start"; exit 3; }
      shift
      exec "$KESTROVA_PG_BIN/psql" -h 127.0.0.1 -p "$(kestrova_pg_port "$dir")" -U postgres -d kestrova "$@"
      ;;
    *)
      sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
fi
