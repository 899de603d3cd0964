#!/usr/bin/env bash
# A plant upgraded one node at a time while it is written to (scripts/cluster, 3 real
# nodes): every node writes a new small file a second into docs, node1 rewrites
# shared.txt every 5 s; nodes 1, 2 and 3 in turn are stopped, switched from Debian 12's
# Syncthing to Debian 13's and started, 15 s apart. Measures, for each start, the time
# to the node connected to both peers; while the plant runs both releases, the time a
# small file written on node1 takes to show on node2 and node3 (polled every 20 ms);
# at the end, with the writers stopped: every file written on every node with its
# content, shared.txt the same everywhere, no conflict copy, no alarm 1065.
# Usage (as root, after a release build): tests/bench/rolling_upgrade.sh [PROBES]
# VANTREL_SYNCTHING_NEW names Debian 13's Syncthing (else scripts/fetch-syncthing-trixie).
set -euo pipefail
probes=${1:-20}
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-rolling-bench}
export VANTREL_CLUSTER_NAME=vrb
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
new_syncthing=${VANTREL_SYNCTHING_NEW:-$("$src/scripts/fetch-syncthing-trixie")}
writers=()
stop_writers() { [ ${#writers[@]} -eq 0 ] || kill "${writers[@]}" 2>/dev/null || true; }
trap 'stop_writers; "$src/scripts/cluster" down >/dev/null 2>&1 || true' EXIT
cluster() { "$src/scripts/cluster" "$@"; }
docs() { echo "$VANTREL_CLUSTER_DIR/node$1/root/data/sync/docs"; }
rest() {
  ip netns exec "vrb-node$1" curl -sf -m 5 -H @"$VANTREL_CLUSTER_DIR/node$1/api-key.header" \
    "http://127.0.0.1:8384$2"
}
connected_peers() { rest "$1" /rest/system/connections | jq '[.connections[] | select(.connected)] | length'; }
elapsed() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cluster up 3 >/dev/null
for i in 1 2 3; do
  (k=0; while :; do k=$((k + 1)); echo "node$i file $k" >"$(docs "$i")/n$i-$k.txt"; sleep 1; done) &
  writers+=($!)
done
(k=0; while :; do k=$((k + 1)); echo "version $k" >"$(docs 1)/shared.txt"; sleep 5; done) &
writers+=($!)
sleep 10

probe_propagation() {  # probe_propagation ROUND: the median time of PROBES new files from node1 to node2 and node3
  local n start times=() name
  for n in $(seq 1 "$probes"); do
    start=$(date +%s.%N)
    name=probe-$1-$n.txt
    echo "probe $n" >"$(docs 1)/$name"
    until [ "$(cat "$(docs 2)/$name" 2>/dev/null)" = "probe $n" ] &&
          [ "$(cat "$(docs 3)/$name" 2>/dev/null)" = "probe $n" ]; do sleep 0.02; done
    times+=("$(elapsed "$start")")
  done
  printf '%s\n' "${times[@]}" | median
}

for i in 1 2 3; do
  cluster kill "node$i" >/dev/null
  cp "$new_syncthing" "$VANTREL_CLUSTER_DIR/node$i/root/app/bin/syncthing"
  start=$(date +%s.%N)
  cluster start "node$i" >/dev/null
  until [ "$(connected_peers "$i" 2>/dev/null || echo 0)" -eq 2 ]; do sleep 0.05; done
  echo "node$i on $(rest "$i" /rest/system/version | jq -r .version): connected to both peers $(elapsed "$start") s after its start"
  if [ "$i" -lt 3 ]; then
    echo "plant mixed ($i of 3 upgraded): a small file from node1 on both others in median $(probe_propagation "$i") s ($probes files)"
  fi
  sleep 15
done

stop_writers
writers=()
echo "writers stopped; waiting for the plant to settle"
all_there() {
  local i f
  for i in 1 2 3; do
    for f in "$(docs 1)"/n*-*.txt "$(docs 2)"/n*-*.txt "$(docs 3)"/n*-*.txt; do
      cmp -s "$f" "$(docs "$i")/$(basename "$f")" || return 1
    done
    cmp -s "$(docs 1)/shared.txt" "$(docs "$i")/shared.txt" || return 1
  done
}
deadline=$((SECONDS + 120))
until all_there || [ $SECONDS -ge $deadline ]; do sleep 1; done
written=$(for i in 1 2 3; do ls "$(docs "$i")"/n*-*.txt; done | xargs -n1 basename | sort -u | wc -l)
conflicts=$(for i in 1 2 3; do find "$(docs "$i")" -path '*/.stversions' -prune -o -name '*sync-conflict*' -print; done | wc -l)
resets=$(cat "$VANTREL_CLUSTER_DIR"/node*/root/data/alarm/alarms.jsonl 2>/dev/null | grep -c '"status":1065' || true)
if all_there; then verdict="every node holds all"; else verdict="NOT every node holds all"; fi
echo "end: $verdict $written files written, shared.txt '$(cat "$(docs 1)/shared.txt")' everywhere: $(all_there && echo yes || echo no); conflict copies: $conflicts; alarms 1065: $resets"
