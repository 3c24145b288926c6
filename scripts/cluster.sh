#!/usr/bin/env bash
# Several api instances on one machine, wired the way they run on several:
# PostgreSQL, PgBouncer in transaction mode in front of it, N api instances
# that reach the database through PgBouncer (DB_PREPARED_STATEMENTS=off) and
# listen for token revocations on PostgreSQL directly, and HAProxy
# balancing requests over them.
#
#   scripts/cluster.sh start N      start everything; the last line printed is
#                                   the load balancer's URL
#   scripts/cluster.sh stop         stop everything it started (the data stays)
#   scripts/cluster.sh start-api I  start instance I (1..N) again, after it ended
#   scripts/cluster.sh status       tell what runs
#
# Environment:
#   KESTROVA_CLUSTER_DIR         state folder: pid files, generated configuration,
#                                logs, the PostgreSQL data (default: cluster/ beside
#                                the development cluster's data)
#   KESTROVA_CLUSTER_PORT        first port tried (default 55480): PostgreSQL, then
#                                PgBouncer, HAProxy and the instances on the next
#                                free ports
#   KESTROVA_CLUSTER_PG_MODE     run (default, durable) or test (fast, not durable)
#   KESTROVA_CLUSTER_CHECK_PATH  path of HAProxy's health checks (default /ready)
#   KESTROVA_API_BINARY          the api program (default build/release/api, built
#                                or brought up to date by scripts/setup.sh release)
#   JWT_SECRET and the api's other variables are passed to every instance;
#   without JWT_SECRET one is made once and kept in the state folder.
#
# The ports and URLs are written to <state>/cluster.env, the pids to <state>/*.pid.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/pg.sh
source "$ROOT/scripts/pg.sh"

say() { echo "cluster: $*" >&2; }
die() { say "$*"; exit 1; }

state=${KESTROVA_CLUSTER_DIR:-"$(kestrova_pg_base)/cluster"}
env_file="$state/cluster.env"
PGBOUNCER=${KESTROVA_PGBOUNCER:-/usr/sbin/pgbouncer}
HAPROXY=${KESTROVA_HAPROXY:-/usr/sbin/haproxy}

# The value of KEY in cluster.env.
setting() {
  sed -n "s/^$1=//p" "$env_file" 2>/dev/null | tail -n 1
}

# render TEMPLATE OUTPUT NAME=VALUE...: the template with each @NAME@
# replaced; a line holding @SERVERS@ becomes the lines in $servers.
render() {
  local template=$1 out=$2 line kv
  shift 2
  : >"$out"
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == *@SERVERS@* ]]; then
      printf '%s' "$servers" >>"$out"
      continue
    fi
    for kv in "$@"; do
      line=${line//@${kv%%=*}@/${kv#*=}}
    done
    printf '%s\n' "$line" >>"$out"
  done <"$template"
}

# free_port START: sets port_found to the first port from START on that
# nothing listens on and that no earlier call in this shell gave.
taken=" "
free_port() {
  port_found=$1
  while _kpg_port_busy "$port_found" || [[ $taken == *" $port_found "* ]]; do
    port_found=$((port_found + 1))
  done
  taken+="$port_found "
}

# wait_port PORT PID SECONDS: until something accepts on PORT, while PID lives.
wait_port() {
  local port=$1 pid=$2 tries=$(($3 * 10))
  while ((tries-- > 0)); do
    _kpg_port_busy "$port" && return 0
    alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# spawn NAME DIR COMMAND...: runs the command in the background in its own
# session, output to NAME.log, and records its pid in NAME.pid.
spawn() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && exec setsid "$@" </dev/null >>"$state/$name.log" 2>&1) &
  echo $! >"$state/$name.pid"
}

pid_of() { cat "$state/$1.pid" 2>/dev/null || true; }

# Succeeds while the process of NAME lives: a killed one whose parent has
# not collected it yet (a zombie) does not count.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

running() {
  local pid
  pid=$(pid_of "$1")
  [[ -n $pid ]] && alive "$pid"
}

# stop_one NAME: SIGTERM, then SIGKILL after 20 seconds.
stop_one() {
  local name=$1 pid tries=200
  pid=$(pid_of "$name")
  if [[ -n $pid ]] && alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    while alive "$pid" && ((tries-- > 0)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/$name.pid"
}

# launch_api I PORT: starts instance I on PORT and waits until it serves
# there; fails when it ends first (its log tells why) or after 60 seconds.
launch_api() {
  local i=$1 port=$2 pid from tries=600
  touch "$state/api-$i.log"
  from=$(($(stat -c %s "$state/api-$i.log") + 1))
  # An empty working directory: no stray .env is read.
  spawn "api-$i" "$state/api-$i" env \
    DATABASE_URL="$(setting DATABASE_URL)" \
    DATABASE_LISTEN_URL="$(setting DATABASE_LISTEN_URL)" \
    DB_PREPARED_STATEMENTS=off \
    BACKEND_PORT="$port" \
    JWT_SECRET="$(cat "$state/jwt_secret")" \
    "$(setting API_BINARY)"
  pid=$(pid_of "api-$i")
  # It logs "starting" just before it binds its port: a bind that fails is
  # logged as "server stopped" at once, and the port may be another's.
  until tail -c "+$from" "$state/api-$i.log" | grep -q '^.\{20\}starting ' && _kpg_port_busy "$port"; do
    alive "$pid" && ((tries-- > 0)) || return 1
    sleep 0.1
  done
  sleep 0.1
  alive "$pid" && ! tail -c "+$from" "$state/api-$i.log" | grep -q '^.\{20\}server stopped: '
}

# start_api I [MOVABLE]: starts instance I on the port in api-I.port. With
# MOVABLE (before HAProxy names the ports), a port that another program
# took meanwhile is traded for the next free one, up to five times.
start_api() {
  local i=$1 movable=${2:-0} port attempt
  port=$(cat "$state/api-$i.port" 2>/dev/null) || die "no instance $i in $state"
  running "api-$i" && die "instance $i runs already (pid $(pid_of "api-$i"))"
  mkdir -p "$state/api-$i"
  for ((attempt = 1; ; attempt++)); do
    if launch_api "$i" "$port"; then
      say "instance $i on port $port (pid $(pid_of "api-$i"))"
      return 0
    fi
    if ((movable && attempt < 5)) && tail -n 1 "$state/api-$i.log" | grep -q 'address already in use'; then
      free_port $((port + 1))
      port=$port_found
      echo "$port" >"$state/api-$i.port"
      continue
    fi
    stop_one "api-$i"
    say "instance $i did not come up; end of $state/api-$i.log:"
    tail -n 20 "$state/api-$i.log" >&2
    return 1
  done
}

cmd_start() {
  local n=${1:-}
  [[ $n =~ ^[1-9][0-9]?$ ]] || die "usage: scripts/cluster.sh start N (1 to 99 instances)"
  local api=${KESTROVA_API_BINARY:-}
  if [[ -z $api ]]; then
    "$ROOT/scripts/setup.sh" release
    api="$ROOT/build/release/api"
  fi
  [[ -x $api ]] || die "no api program at $api"
  command -v "$PGBOUNCER" >/dev/null || die "no pgbouncer at $PGBOUNCER; run scripts/setup.sh deps"
  command -v "$HAPROXY" >/dev/null || die "no haproxy at $HAPROXY; run scripts/setup.sh deps"
  mkdir -p "$state"
  # The postgres user (PostgreSQL as root, PgBouncer after it drops root)
  # reads its files here.
  chmod a+rx "$state"
  for name in pgbouncer haproxy; do
    running "$name" && die "already started in $state; scripts/cluster.sh stop first"
  done

  # Every instance signs and checks tokens with the same secret.
  if [[ -n ${JWT_SECRET:-} ]]; then
    (umask 077 && printf '%s' "$JWT_SECRET" >"$state/jwt_secret")
  elif [[ ! -s $state/jwt_secret ]]; then
    (umask 077 && head -c 48 /dev/urandom | base64 -w0 >"$state/jwt_secret")
  fi
  chmod 600 "$state/jwt_secret"

  # PostgreSQL, with the database the instances share.
  local mode=${KESTROVA_CLUSTER_PG_MODE:-run}
  kestrova_pg_start "$state/pg" "$mode" "${KESTROVA_CLUSTER_PORT:-55480}" 0 || die "PostgreSQL did not start"
  local pg_port=$KESTROVA_PG_RUNNING_PORT
  kestrova_pg_createdb "$pg_port" kestrova || die "could not create the database"
  taken+="$pg_port "

  local bouncer_port lb_port i
  free_port $((pg_port + 1))
  bouncer_port=$port_found
  free_port $((bouncer_port + 1))
  lb_port=$port_found
  {
    echo "PG_PORT=$pg_port"
    echo "PGBOUNCER_PORT=$bouncer_port"
    echo "LB_PORT=$lb_port"
    echo "API_COUNT=$n"
    echo "API_BINARY=$api"
    echo "DATABASE_URL=$(kestrova_pg_url "$bouncer_port")"
    echo "DATABASE_LISTEN_URL=$(kestrova_pg_url "$pg_port")"
    echo "LB_URL=http://127.0.0.1:$lb_port"
  } >"$env_file"
  for ((i = 1; i <= n; i++)); do
    free_port $((lb_port + 1))
    echo "$port_found" >"$state/api-$i.port"
  done

  # PgBouncer: PgBouncer refuses to run as root, so as root it drops to postgres.
  echo '"postgres" ""' >"$state/userlist.txt"
  servers=""
  render "$ROOT/deploy/pgbouncer.ini.in" "$state/pgbouncer.ini" PG_HOST=127.0.0.1 PG_PORT="$pg_port" \
    LISTEN_ADDR=127.0.0.1 LISTEN_PORT="$bouncer_port" AUTH_TYPE=trust AUTH_FILE="$state/userlist.txt"
  chmod a+r "$state/pgbouncer.ini" "$state/userlist.txt"
  local as_user=()
  ((EUID == 0)) && as_user=(-u postgres)
  spawn pgbouncer "$state" "$PGBOUNCER" "${as_user[@]}" "$state/pgbouncer.ini"
  wait_port "$bouncer_port" "$(pid_of pgbouncer)" 30 || { tail -n 20 "$state/pgbouncer.log" >&2; die "PgBouncer did not start"; }
  say "PgBouncer on port $bouncer_port"

  # The instances, all at once: they migrate the database in turn.
  local pids=() status=0
  for ((i = 1; i <= n; i++)); do
    start_api "$i" 1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  ((status == 0)) || die "not every instance came up; scripts/cluster.sh stop ends the others"
  for ((i = 1; i <= n; i++)); do echo "API_PORT_$i=$(cat "$state/api-$i.port")" >>"$env_file"; done

  # HAProxy, one server line per instance.
  servers=""
  for ((i = 1; i <= n; i++)); do
    servers+="    server api$i 127.0.0.1:$(setting "API_PORT_$i")"$'\n'
  done
  local check=${KESTROVA_CLUSTER_CHECK_PATH:-/ready}
  render "$ROOT/deploy/haproxy.cfg.in" "$state/haproxy.cfg" LB_ADDR=127.0.0.1 LB_PORT="$lb_port" \
    STATS_SOCKET="$state/haproxy.sock"
  sed -i "s|^\(    option httpchk GET \)/ready\$|\1$check|" "$state/haproxy.cfg"
  "$HAPROXY" -c -q -f "$state/haproxy.cfg" >&2 || die "HAProxy refuses $state/haproxy.cfg"
  spawn haproxy "$state" "$HAPROXY" -db -f "$state/haproxy.cfg"
  wait_port "$lb_port" "$(pid_of haproxy)" 30 || { tail -n 20 "$state/haproxy.log" >&2; die "HAProxy did not start"; }
  say "HAProxy on port $lb_port, health checks on $check"
  setting LB_URL
}

cmd_stop() {
  [[ -d $state ]] || return 0
  stop_one haproxy
  local f
  for f in "$state"/api-*.pid; do
    [[ -e $f ]] || continue
    f=${f##*/}
    stop_one "${f%.pid}" &
  done
  wait
  stop_one pgbouncer
  kestrova_pg_stop "$state/pg"
  say "stopped ($state)"
}

cmd_status() {
  [[ -f $env_file ]] || { say "never started in $state"; exit 3; }
  local name f
  for f in "$state"/*.pid; do
    [[ -e $f ]] || continue
    name=${f##*/}
    name=${name%.pid}
    if running "$name"; then say "$name runs (pid $(pid_of "$name"))"; else say "$name is not running"; fi
  done
  if kestrova_pg_running "$state/pg"; then
    say "PostgreSQL runs on port $(setting PG_PORT)"
  else
    say "PostgreSQL is not running"
  fi
  setting LB_URL
}

case "${1:-}" in
  start) cmd_start "${2:-}" ;;
  stop) cmd_stop ;;
  start-api)
    [[ ${2:-} =~ ^[0-9]+$ ]] || die "usage: scripts/cluster.sh start-api I"
    start_api "$2"
    ;;
  status) cmd_status ;;
  *)
    sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
