#!/usr/bin/env bash
# How fast clusters connect (scripts/cluster, real nodes in network namespaces):
# - fresh starts: over RUNS fresh N-node starts, the time from the start of the nodes
#   to every pair connected (a pair counts from the later of its two sides' last
#   DeviceConnected event, or from the one side's that Syncthing did not drop), and the
#   "Failed to exchange Hello messages" records the Syncthings logged meanwhile;
# - restarts (RESTARTS, default 5): on one more cluster, the vantrel of the node every
#   peer dials (the lowest device id) stopped until its peers dropped it, then started:
#   the time from its Syncthing listening (port 22000 in its namespace, looked at every
#   20 ms) to the node connected to every peer; as many restarts after 2 s down (its
#   peers still have it and dialled it in vain meanwhile), and as many started again at
#   once;
# - heals (HEALS, default 3): on the same cluster, both networks of node1 cut for 30 s,
#   then back: the time from the heal to every pair connected again.
# Prints each measurement, then median and max.
# Usage (as root, after a release build):
#   tests/bench/connect_times.sh [--nodes N] [--runs RUNS] [--routed]
# VANTREL_SYNCTHING=/path/to/syncthing runs that Syncthing on every node.
set -euo pipefail
nodes=3
runs=10
cluster_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --routed) cluster_args+=(--routed); shift ;;
    *) echo "usage: $0 [--nodes N] [--runs RUNS] [--routed]" >&2; exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-connect-bench}
export VANTREL_CLUSTER_NAME=${VANTREL_CLUSTER_NAME:-vcb}
name=$VANTREL_CLUSTER_NAME
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
export VANTREL_UP_TIMEOUT=${VANTREL_UP_TIMEOUT:-300}
cluster() { "$src/scripts/cluster" "$@"; }
# The cluster's names and what its Syncthings report (st_get, connected_peers,
# all_connected), as scripts/cluster reads them.
dir=$VANTREL_CLUSTER_DIR prefix=$name
# shellcheck source-path=SCRIPTDIR/../..
for part in state netns syncthing-view; do . "$src/scripts/cluster-lib/$part.sh"; done
results=$(mktemp)
trap 'cluster down >/dev/null 2>&1 || true; rm -f "$results"' EXIT

summary() {  # summary WHAT: median and max of the numbers on standard input, one a line
  sort -n | awk -v what="$1" '{ t[NR] = $1 } END {
    if (NR == 0) exit
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%s: median %.2f s, max %.2f s over %d\n", what, m, t[NR], NR }'
}
wait_connected() {  # wait_connected CHECK...: seconds until CHECK holds (60 s at most)
  local t0 deadline
  t0=$(date +%s.%N)
  deadline=$((SECONDS + 60))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && { echo 60; return; }
    sleep 0.05
  done
  awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
}

# --- fresh starts -------------------------------------------------------------------
for run in $(seq 1 "$runs"); do
  cluster up "$nodes" "${cluster_args[@]}" >/dev/null
  started=$(grep '^started=' "$VANTREL_CLUSTER_DIR/cluster.env" | cut -d= -f2)
  for i in $(seq 1 "$nodes"); do
    st_get "$i" /rest/system/status | jq -c --arg node "$i" '{node: $node, id: .myID}'
    # Unfiltered: Syncthing keeps a type-filtered event buffer only from its first request.
    st_get "$i" '/rest/events?since=0&timeout=0' |
      jq -c --arg node "$i" '{node: $node, connected: [.[] | select(.type == "DeviceConnected") |
                                                       {id: .data.id, time: .time}]}'
    jq -n -c --arg node "$i" --argjson n \
      "$(grep -c 'Failed to exchange Hello messages' \
        "$VANTREL_CLUSTER_DIR/node$i/root/data/log/syncthing.log" || true)" '{node: $node, hello_failures: $n}'
  done | jq -s -c --argjson started "$started" --argjson run "$run" \
      '{run: $run, started: $started, records: .}' >>"$results"
  cluster down >/dev/null
done

python3 - "$results" "$nodes" <<'PY'
import json, re, statistics, sys
from datetime import datetime

def epoch(stamp):  # Syncthing's RFC 3339, the fraction optional
    m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$", stamp)
    frac = (m.group(2) or "")[:6].ljust(6, "0")
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    return datetime.fromisoformat(f"{m.group(1)}.{frac}{zone}").timestamp()

nodes = [str(n) for n in range(1, int(sys.argv[2]) + 1)]
times, failures = [], []
for line in open(sys.argv[1]):
    run = json.loads(line)
    ids = {r["node"]: r["id"] for r in run["records"] if "id" in r}
    node_of = {v: k for k, v in ids.items()}
    connected = {}  # (node, peer node) -> its last DeviceConnected
    for r in run["records"]:
        for event in r.get("connected", []):
            connected[(r["node"], node_of.get(event["id"]))] = epoch(event["time"])
    # Syncthing drops an event its REST buffer does not take in time (seen on a loaded
    # machine): a pair with one side's event missing counts from the other side's.
    pairs = [max(sides) if sides else float("inf")
             for a in nodes for b in nodes if a < b
             for sides in [[connected[k] for k in ((a, b), (b, a)) if k in connected]]]
    missing = sum(1 for a in nodes for b in nodes if a != b and (a, b) not in connected)
    times.append(max(pairs) - run["started"])
    failures.append(sum(r.get("hello_failures", 0) for r in run["records"]))
    print(f"run {run['run']}: every pair connected {times[-1]:.2f} s after the start; "
          f"{failures[-1]} 'Failed to exchange Hello messages' records"
          + (f"; {missing} DeviceConnected events missing" if missing else ""))
print(f"{len(nodes)} nodes, fresh start to every pair connected: median "
      f"{statistics.median(times):.2f} s, max {max(times):.2f} s over {len(times)} starts; "
      f"'Failed to exchange Hello messages' records: {sum(failures)} in all")
PY

# --- restarts and heals on one more cluster ------------------------------------------
cluster up "$nodes" "${cluster_args[@]}" >/dev/null
# The node with the lowest device id: every peer dials it, so its peers' redials are
# what its return waits for.
last=$(for i in $(seq 1 "$nodes"); do
  echo "$(st_get "$i" /rest/system/status | jq -r .myID) $i"
done | sort | head -n 1 | cut -d' ' -f2)
connected_to_all() { [ "$(connected_peers "$last")" -eq $((nodes - 1)) ]; }
listening() { ip netns exec "$name-node$last" ss -Hltn 'sport = :22000' | grep -q .; }
wait_listening() {
  local deadline=$((SECONDS + 60))
  until listening; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.02
  done
}
# time_restarts SETTLE DOWN: RESTARTS times, SETTLE s of quiet, node N's vantrel stopped
# for DOWN s and started; the time to node N connected to every peer, a line each.
time_restarts() {
  for _ in $(seq 1 "${RESTARTS:-5}"); do
    sleep "$1"
    cluster kill "node$last" >/dev/null
    sleep "$2"
    cluster start "node$last" >/dev/null &
    wait_listening
    wait_connected connected_to_all
    wait
  done
}
# Its peers drop it 5.5 to 6.5 s after its last broadcast.
time_restarts 0 8 | summary "restart of node$last: listening to connected to every peer"
time_restarts 3 2 |
  summary "restart of node$last after 2 s down (its peers still have it): listening to connected to every peer"
time_restarts 3 0 |
  summary "quick restart of node$last (its peers still have it): listening to connected to every peer"

cut_node1() { ip -n "$name-node1" link set eth0 "$1" && ip -n "$name-node1" link set eth1 "$1"; }
for _ in $(seq 1 "${HEALS:-3}"); do
  cut_node1 down
  sleep 30
  cut_node1 up
  wait_connected all_connected
  sleep 5
done | summary "both networks of node1 cut for 30 s: heal to every pair connected"
