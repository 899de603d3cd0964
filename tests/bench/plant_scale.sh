#!/usr/bin/env bash
# A plant of N nodes on this machine (scripts/cluster, real nodes in network
# namespaces), measured as it starts, works, idles, loses a node and stops:
# - start: from the nodes' start to every pair of Syncthings connected (as `up` sees
#   it), the "Failed to exchange Hello messages" records and the folder restarts of the
#   start;
# - propagation: FILES small files written on node1, one at a time, each timed to its
#   arrival on every other node (polled every 50 ms): median and max over all;
# - idle: once settled, the CPU (in % of one core) and memory (RSS) of the vantrels,
#   Syncthings and nats-servers over SECONDS, for the plant and per node, and the
#   messages a second that node1's nats-server delivers; with --idle-cpus LIST (say
#   0,1) the plant idles held to those processors, as on a machine of that many: its
#   Go servers start sized for them (GOMAXPROCS) and every process of the plant moves
#   to them once settled, 30 s before the measurement;
# - a node stopped: node N's vantrel stopped, timed to every other node removing it;
# - down: the time `scripts/cluster down` takes.
# Usage (as root, after a release build):
#   tests/bench/plant_scale.sh [--nodes N] [--files FILES] [--seconds SECONDS]
#                              [--idle-cpus LIST]
set -euo pipefail
nodes=10
files=10
seconds=30
idle_cpus=
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --idle-cpus) idle_cpus=$2; shift 2 ;;
    *) echo "usage: $0 [--nodes N] [--files FILES] [--seconds SECONDS] [--idle-cpus LIST]" >&2
       exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-scale-bench}
export VANTREL_CLUSTER_NAME=${VANTREL_CLUSTER_NAME:-vpb}
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
export VANTREL_UP_TIMEOUT=${VANTREL_UP_TIMEOUT:-300}
dir=$VANTREL_CLUSTER_DIR
cluster() { "$src/scripts/cluster" "$@"; }
trap 'cluster down >/dev/null 2>&1 || true' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
summary() {  # summary WHAT: median and max of the numbers on standard input, one a line
  sort -n | awk -v what="$1" '{ t[NR] = $1 } END {
    if (NR == 0) { printf "%s: none\n", what; exit }
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%s: median %.2f s, max %.2f s over %d\n", what, m, t[NR], NR }'
}
hello_failures() {
  cat "$dir"/node*/root/data/log/syncthing.log | grep -c 'Failed to exchange Hello messages' || true
}
# Syncthing restarts a folder (and scans it again) when its device list changes.
folder_restarts() {
  cat "$dir"/node*/root/data/log/syncthing.log | grep -c 'Restarted folder' || true
}

if [ -n "$idle_cpus" ]; then
  GOMAXPROCS=$(taskset -c "$idle_cpus" nproc)
  export GOMAXPROCS
fi

# --- start --------------------------------------------------------------------------
cluster up "$nodes" >"$dir.up.out" 2>&1 || { cat "$dir.up.out"; exit 1; }
grep -o 'all .* nodes connected.*' "$dir.up.out"
echo "start: $(hello_failures) 'Failed to exchange Hello messages' records, $(folder_restarts) folder restarts on all nodes"

# --- propagation --------------------------------------------------------------------
docs() { echo "$dir/node$1/root/data/sync/docs"; }
on_every_node() {  # on_every_node NAME CONTENT: every node but node1 has the file
  local i
  for i in $(seq 2 "$nodes"); do
    [ "$(cat "$(docs "$i")/$1" 2>/dev/null)" = "$2" ] || return 1
  done
}
for n in $(seq 1 "$files"); do
  name="scale-$n-$RANDOM.txt"
  content="probe $n of $(now)"
  start=$(now)
  printf '%s' "$content" >"$(docs 1)/$name"
  deadline=$((SECONDS + 60))
  until on_every_node "$name" "$content"; do
    [ $SECONDS -ge $deadline ] && { echo "propagation: $name not on every node within 60 s"; break; }
    sleep 0.05
  done
  since "$start"
  echo
done | summary "a small file from node1 on all $((nodes - 1)) other nodes"

# --- idle ---------------------------------------------------------------------------
if [ -n "$idle_cpus" ]; then
  for pid in $(pgrep -x 'vantrel|syncthing|nats-server'); do
    taskset -a -p -c "$idle_cpus" "$pid" >/dev/null
  done
  echo "idle: the plant held to processors $idle_cpus (GOMAXPROCS=$GOMAXPROCS)"
fi
sleep 30
ticks() { awk '{c = $2; gsub(/[()]/, "", c); print FILENAME, c, $14 + $15}' /proc/[0-9]*/stat 2>/dev/null | sort; }
ticks >"$dir.ticks1"
t1=$(now)
# shellcheck disable=SC1091
. "$dir/secrets"
NATS_USER=vantrel NATS_PASSWORD=$bus_password ip netns exec "$VANTREL_CLUSTER_NAME-node1" \
  python3 "$src/tests/bench/bus_load.py" tally "$seconds" >"$dir.tally"
ticks >"$dir.ticks2"
t2=$(now)
rss() {  # rss NAME: the RSS of every process NAME, in kB, summed
  ps -C "$1" -o rss= | awk '{ s += $1 } END { print s + 0 }'
}
join "$dir.ticks1" "$dir.ticks2" | awk -v dt="$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')" \
  -v hz="$(getconf CLK_TCK)" -v n="$nodes" \
  -v rv="$(rss vantrel)" -v rs="$(rss syncthing)" -v rn="$(rss nats-server)" '
  $2 == "vantrel" || $2 == "syncthing" || $2 == "nats-server" { d[$2] += $5 - $3 }
  END {
    r["vantrel"] = rv; r["syncthing"] = rs; r["nats-server"] = rn
    for (k in d) {
      c = 100 * d[k] / hz / dt
      total += c; mem += r[k]
      printf "idle %s: %.1f %% of a core (%.2f %% per node), %.0f MB (%.1f MB per node)\n",
        k, c, c / n, r[k] / 1024, r[k] / 1024 / n
    }
    printf "idle plant: %.1f %% of a core, %.0f MB\n", total, mem / 1024
  }'
echo "bus, as node1's nats-server delivers it:"
cat "$dir.tally"

# --- a node stopped -----------------------------------------------------------------
last_id=$(ip netns exec "$VANTREL_CLUSTER_NAME-node$nodes" curl -sf -m 10 -H @"$dir/node$nodes/api-key.header" \
  http://127.0.0.1:8384/rest/system/status | jq -r .myID)
removed_everywhere() {
  local i
  for i in $(seq 1 $((nodes - 1))); do
    grep -qF "device id:[$last_id] removed!" "$dir/node$i/root/data/log/vantrel.log" || return 1
  done
}
start=$(now)
cluster kill "$nodes" >/dev/null
deadline=$((SECONDS + 60))
until removed_everywhere || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
if removed_everywhere; then
  echo "node$nodes stopped: removed on every other node $(since "$start") s after its stop began"
else
  echo "node$nodes stopped: not removed on every other node within 60 s"
fi

# --- down ---------------------------------------------------------------------------
start=$(now)
cluster down >/dev/null
echo "down: $(since "$start") s"
trap - EXIT
