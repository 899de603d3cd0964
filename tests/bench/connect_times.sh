#!/usr/bin/env bash
# Measures how fast fresh clusters connect: over RUNS fresh 3-node starts (scripts/cluster
# up), the time from the start of the nodes to every pair connected, and for every pair
# the time from the later of its two "added!" log records to the pair connected (the
# pair's last DeviceConnected event in Syncthing: the first ones may be refused by a
# side that does not know the other yet). Prints each run, then median and max.
# Then, on one more cluster, RESTARTS (default 5) restarts of node3's vantrel, each
# after its peers dropped it: the time from the start to node3 connected to both.
# Usage (as root): tests/bench/connect_times.sh RUNS [--routed]   (after a release build)
set -euo pipefail
runs=${1:-10}
shift || true
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-connect-bench}
export VANTREL_CLUSTER_NAME=vcb
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
results=$(mktemp)
trap '"$src/scripts/cluster" down >/dev/null 2>&1 || true; rm -f "$results"' EXIT

rest() { ip netns exec "vcb-node$1" curl -sf -m 5 -H @"$VANTREL_CLUSTER_DIR/node$1/api-key.header" "http://127.0.0.1:8384$2"; }

for run in $(seq 1 "$runs"); do
  "$src/scripts/cluster" up 3 "$@" >/dev/null
  started=$(grep '^started=' "$VANTREL_CLUSTER_DIR/cluster.env" | cut -d= -f2)
  for i in 1 2 3; do
    rest "$i" /rest/system/status | jq -c --arg node "$i" '{node: $node, id: .myID}'
    # Unfiltered: Syncthing keeps a type-filtered event buffer only from its first request.
    rest "$i" '/rest/events?since=0&timeout=0' |
      jq -c --arg node "$i" '{node: $node, connected: [.[] | select(.type == "DeviceConnected") |
                                                       {id: .data.id, time: .time}]}'
    grep -F 'added!' "$VANTREL_CLUSTER_DIR/node$i/root/data/log/vantrel.log" |
      jq -R -c --arg node "$i" '{node: $node, added: .}'
  done | jq -s -c --argjson started "$started" --argjson run "$run" \
      '{run: $run, started: $started, records: .}' >>"$results"
  "$src/scripts/cluster" down >/dev/null
done

python3 - "$results" <<'PY'
import json, re, statistics, sys
from datetime import datetime

def epoch(stamp):  # Syncthing's RFC 3339 (fraction optional), or the log's "YYYY-MM-DD HH:MM:SS.mmm"
    m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$", stamp)
    if m:
        frac = (m.group(2) or "")[:6].ljust(6, "0")
        zone = "+00:00" if m.group(3) == "Z" else m.group(3)
        return datetime.fromisoformat(f"{m.group(1)}.{frac}{zone}").timestamp()
    return datetime.strptime(stamp[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()

all_connected, after_added = [], []
for line in open(sys.argv[1]):
    run = json.loads(line)
    ids = {r["node"]: r["id"] for r in run["records"] if "id" in r}
    node_of = {v: k for k, v in ids.items()}
    connected = {}  # (node, peer node) -> last DeviceConnected
    for r in run["records"]:
        for event in r.get("connected", []):
            connected[(r["node"], node_of.get(event["id"]))] = epoch(event["time"])
    added = {}
    for r in run["records"]:
        if "added" in r:
            peer = r["added"].split("device id:[")[1].split("]")[0]
            added.setdefault((r["node"], node_of.get(peer)), epoch(r["added"]))
    pair_times = []
    for a in "123":
        for b in "123":
            if a < b:
                connected_at = min(connected[(a, b)], connected[(b, a)])
                pair_times.append(connected_at)
                later_added = max(added[(a, b)], added[(b, a)])
                after_added.append(connected_at - later_added)
    all_connected.append(max(pair_times) - run["started"])
    print(f"run {run['run']}: every pair connected {all_connected[-1]:.2f} s after the start")
print(f"start to every pair connected: median {statistics.median(all_connected):.2f} s, "
      f"max {max(all_connected):.2f} s over {len(all_connected)} starts")
print(f"later 'added!' to the pair connected: median {statistics.median(after_added):.2f} s, "
      f"max {max(after_added):.2f} s over {len(after_added)} pairs")
PY

# --- restarts: node3 stopped until its peers dropped it, then started -------------------
connected_to_both() {
  rest 3 /rest/system/connections |
    jq -e '[.connections[] | select(.connected)] | length == 2' >/dev/null 2>&1
}
"$src/scripts/cluster" up 3 "$@" >/dev/null
for restart in $(seq 1 "${RESTARTS:-5}"); do
  "$src/scripts/cluster" kill node3 >/dev/null
  sleep 6
  t0=$(date +%s.%N)
  "$src/scripts/cluster" start node3 >/dev/null
  for _ in $(seq 1 1200); do connected_to_both && break; sleep 0.05; done  # 60 s at most
  awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
done | sort -n | awk '{ t[NR] = $1 } END {
  m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
  printf "restart of node3 to connected to both peers: median %.2f s, max %.2f s over %d restarts\n", m, t[NR], NR }'
"$src/scripts/cluster" down >/dev/null
