# Helpers of the end-to-end tests: checks that count, waits with deadlines, and a
# node install root. Sourcing it makes an unset variable an error and sets here (the
# directory of the test script) and src (the source tree).
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# write_node_files, folder, write_folders: the node files scripts/cluster writes too.
# shellcheck source=../../scripts/cluster-lib/node-files.sh
. "$src/scripts/cluster-lib/node-files.sh"

passed=0
failed=0

ok() { passed=$((passed + 1)); echo "ok - $*"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $*"; }
check() {  # check "description" command...
  local what=$1; shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# wait_for SECONDS command...: polls every 0.2 s until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# seconds_to SINCE LIMIT_S command...: polls every 50 ms until the command succeeds and
# prints the seconds from SINCE (epoch seconds) until then; fails, printing nothing, once
# LIMIT_S have passed since SINCE.
seconds_to() {
  local since=$1 limit=$2; shift 2
  until "$@"; do
    awk -v a="$since" -v b="$(date +%s.%N)" -v l="$limit" 'BEGIN { exit !(b - a > l) }' && return 1
    sleep 0.05
  done
  awk -v a="$since" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
}
# listening NS PORT: something listens on TCP PORT in network namespace NS.
listening() { ip netns exec "$1" ss -Hltn "sport = :$2" 2>/dev/null | grep -q .; }
# wait_listening NS PORT: polls every 20 ms, 60 s at most, until something listens on
# TCP PORT in namespace NS.
wait_listening() {
  local deadline=$((SECONDS + 60))
  until listening "$1" "$2"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.02
  done
}

not() { ! "$@"; }
# between X LO HI: X is a number from LO to HI.
between() { awk -v x="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(x != "" && x >= lo && x <= hi) }'; }
log_has() { grep -qF -- "$2" "$1/data/log/vantrel.log" 2>/dev/null; }
status_has() { grep -qF -- "$2" "$1/data/run/vantrel.status" 2>/dev/null; }

# make_root DIR BINARY NODE ADDR1 ADDR2 [CONF]: an install root of one node running the
# process hmi, with CONF as its vantrel.conf (default: the bus on 127.0.0.1:4222) and
# $VANTREL_KEEP_BINARY as its vantrel-keep when set (and not "none").
make_root() {
  local root=$1 binary=$2 node=$3 addr1=$4 addr2=$5
  local conf=${6:-$'[bus]\nurl = nats://127.0.0.1:4222'}
  mkdir -p "$root/app/bin"
  cp "$binary" "$root/app/bin/vantrel"
  case ${VANTREL_KEEP_BINARY:-none} in none) ;; *) cp "$VANTREL_KEEP_BINARY" "$root/app/bin/vantrel-keep" ;; esac
  write_node_files "$root" "$node" "test node $node" "$addr1" "$addr2" "$conf"
}

# True while a Syncthing with its home in ROOT runs. The bracket keeps pgrep from
# matching its own command line.
syncthing_runs_for() { pgrep -f -- "[-]-home=$1/data/syncthing_home" >/dev/null; }

# --- a cluster test's own cluster (scripts/cluster), needing root -------------------------
# cluster_test_begin KIND PREFIX BINARY STATUS_BINARY [CTL_BINARY]: a state directory
# (work) and namespace names (name: PREFIX and our pid) of the test's own, and the
# binaries under test (the script's arguments, as tests/e2e/CMakeLists.txt passes
# them). Without root the test is skipped (exit 77).
cluster_test_begin() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the cluster test needs root (network namespaces)"
    exit 77
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-$1-test.XXXXXX")
  name=$2$$
  export VANTREL_CLUSTER_DIR=$work VANTREL_CLUSTER_NAME=$name VANTREL_BINARY=$3
  export VANTREL_STATUS_BINARY=$4
  if [ $# -ge 5 ]; then export VANTREL_CTL_BINARY=$5; fi
}
cluster() { "$src/scripts/cluster" "$@"; }
# The clean-up of a test that needs nothing of its own: on failure the cluster's status
# and the output of `up` (in $work/up.out), then cluster_test_end; also when interrupted.
cluster_test_cleanup() {
  trap - EXIT INT TERM
  if [ "$failed" -gt 0 ]; then
    [ -f "$work/cluster.env" ] && cluster status 2>&1
    cat "$work/up.out" 2>/dev/null
    local log
    for log in "$work"/node*/root/data/log/vantrel.log; do
      [ -f "$log" ] && { echo "== the end of $log"; tail -n 40 "$log"; }
    done
  fi
  cluster_test_end
}
cluster_test_traps() {
  trap cluster_test_cleanup EXIT
  trap 'not_ok "the test was interrupted"; cluster_test_cleanup; finish; exit 1' INT TERM
}

# A node I of the test's cluster: its namespace, a synchronised folder's directory, its
# Syncthing's REST API (rest I METHOD PATH, inside the namespace, with the node's key).
ns() { echo "$name-node$1"; }
# status_of I ARGS..., ctl I ARGS...: vantrel-status and vantrel-ctl of node I, in its
# namespace.
status_of() { ip netns exec "$(ns "$1")" "$work/node$1/root/app/bin/vantrel-status" "${@:2}"; }
ctl() { ip netns exec "$(ns "$1")" "$work/node$1/root/app/bin/vantrel-ctl" "${@:2}"; }
dir() { echo "$work/node$1/root/data/sync/$2"; }
rest() {
  ip netns exec "$(ns "$1")" curl -sf -m 60 -X "$2" -H @"$work/node$1/api-key.header" "http://127.0.0.1:8384$3"
}
device_id() { rest "$1" GET /rest/system/status | jq -r '.myID // empty'; }
peer_address() {  # peer_address I ID: the address node I's Syncthing reaches device ID at
  rest "$1" GET /rest/system/connections | jq -r --arg id "$2" '.connections[$id].address // ""'
}
connected_to_peers() {  # connected_to_peers I ID...: node I's Syncthing is connected to every ID
  local conns id i=$1; shift
  conns=$(rest "$i" GET /rest/system/connections) || return 1
  for id in "$@"; do
    jq -e --arg id "$id" '.connections[$id].connected' <<<"$conns" >/dev/null || return 1
  done
}
# start_timed I ID...: starts node I and prints the seconds from its Syncthing listening
# (port 22000 in its namespace, looked at every 20 ms) to its connection to every device
# ID; "never" when that takes over 10 s, "unstarted" when the node did not start.
start_timed() {
  local i=$1 poller; shift
  rm -f "$work/listening.$i"
  (wait_listening "$(ns "$i")" 22000 && date +%s.%N >"$work/listening.$i") &
  poller=$!
  if ! cluster start "node$i" >/dev/null 2>&1; then
    kill "$poller" 2>/dev/null; wait "$poller" 2>/dev/null
    echo unstarted
    return
  fi
  wait "$poller"
  [ -s "$work/listening.$i" ] || { echo never; return; }
  seconds_to "$(cat "$work/listening.$i")" 10 connected_to_peers "$i" "$@" || echo never
}
has_file() { [ "$(cat "$(dir "$1" "$2")/$3" 2>/dev/null)" = "$4" ]; }
lacks() { [ ! -e "$(dir "$1" docs)/$2" ]; }  # lacks I FILE: node I's docs has no FILE
# kept I PATH: node I's docs keeps a version of PATH in .stversions, named with the
# time it was kept (PATH~YYYYMMDD-HHMMSS-mmm.EXT) or, kept by the trash can, as PATH.
kept() {
  local base=$(dir "$1" docs)/.stversions/$2 stem ext=
  stem=${base%/*}/$(basename "$2")
  if [[ $(basename "$2") == ?*.* ]]; then ext=.${2##*.}; stem=${stem%.*}; fi
  [ -e "$base" ] || compgen -G "$stem~[0-9]*-[0-9]*-[0-9][0-9][0-9]$ext" >/dev/null
}
# Conflict copies in node I's docs, not counting the kept files in .stversions.
conflict_copies() {
  find "$(dir "$1" docs)" -path '*/.stversions' -prune -o -name '*.sync-conflict-*' -print | wc -l
}
no_conflict_copy() { [ "$(conflict_copies "$1")" -eq 0 ]; }
holds_originals() {  # holds_originals I N...: node I's docs/fN.txt still say "content of fN"
  local i=$1 n; shift
  for n in "$@"; do has_file "$i" docs "f$n.txt" "content of f$n" || return 1; done
}
# Node I's alarm journal, and its alarms 1067 of docs.
journal() { echo "$work/node$1/root/data/alarm/alarms.jsonl"; }
alarm_lines() {  # alarm_lines I STYLE: node I's 1067 records of docs in that style
  jq -c --argjson s "$2" --arg k "node$1_massDeletion_docs" \
    'select(.status == 1067 and .almStyle == $s and .keyIdTag == $k)' "$(journal "$1")" 2>/dev/null
}
alarm_count() { alarm_lines "$1" "$2" | wc -l; }
has_alarm_count() { [ "$(alarm_count "$1" "$2")" -eq "$3" ]; }  # I STYLE COUNT
all() { local c; for c in "$@"; do eval "$c" || return 1; done; }  # all 'COND' 'COND'...
on_nodes() {  # on_nodes "1 2" CHECK ARGS...: CHECK NODE ARGS... holds on each node
  local nodes=$1 i; shift
  for i in $nodes; do "$1" "$i" "${@:2}" || return 1; done
}

# Takes the test's cluster down, then whatever 'down' could not stop (everything in
# the test's namespaces is its own), and removes the state directory.
cluster_test_end() {
  [ -f "$work/cluster.env" ] && cluster down >/dev/null 2>&1
  local ns p
  for ns in $(ip netns list | awk '{print $1}' | grep -E "^$name-(br|node[0-9]+)\$"); do
    for p in $(ip netns pids "$ns"); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns"
  done
  rm -rf "$work"
}
