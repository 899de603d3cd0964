#!/usr/bin/env bash
# A flapping link on a real 3-node cluster (scripts/cluster up 3): both networks of
# node3 go down for DOWN_S seconds and up for UP_S, over and over, for TOTAL_S seconds.
# Meanwhile a small file is written on node1 every few seconds and timed to node2 and
# node3 (polled every 20 ms). Prints the peer removals every node logged, the longest
# gaps between node3's broadcasts as node1 heard them (and node1's as node3 heard
# them), and the files' median and max.
# Usage (as root, after a release build): tests/bench/flapping_link.sh [DOWN_S UP_S TOTAL_S]
# VANTREL_SYNCTHING=/path/to/syncthing runs that Syncthing on every node.
set -euo pipefail
down_s=${1:-3}
up_s=${2:-7}
total_s=${3:-120}
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-flap-bench}
export VANTREL_CLUSTER_NAME=${VANTREL_CLUSTER_NAME:-vfb}
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
name=$VANTREL_CLUSTER_NAME
watchers=()
cleanup() {
  local pid
  for pid in "${watchers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for eth in eth0 eth1; do ip -n "$name-node3" link set "$eth" up 2>/dev/null || true; done
  "$src/scripts/cluster" down >/dev/null 2>&1 || true
}
trap cleanup EXIT

docs() { echo "$VANTREL_CLUSTER_DIR/node$1/root/data/sync/docs"; }
now() { date +%s.%N; }
rest() {
  ip netns exec "$name-node$1" curl -sf -m 5 -H @"$VANTREL_CLUSTER_DIR/node$1/api-key.header" \
    "http://127.0.0.1:8384$2"
}
removals() { grep -cF 'removed!' "$VANTREL_CLUSTER_DIR/node$1/root/data/log/vantrel.log" || true; }
same_on_others() { cmp -s "$(docs 1)/$1" "$(docs 2)/$1" && cmp -s "$(docs 1)/$1" "$(docs 3)/$1"; }
"$src/scripts/cluster" up 3 >/dev/null
# The bus's client credentials, for the watchers.
bus_password=$(sed -n 's/^bus_password=//p' "$VANTREL_CLUSTER_DIR/secrets")
id1=$(rest 1 /rest/system/status | jq -r .myID)
id3=$(rest 3 /rest/system/status | jq -r .myID)
before=$(( $(removals 1) + $(removals 2) + $(removals 3) ))
watch() {  # watch NODE OWN_ID OUT: node NODE's arrivals of OWN_ID's broadcasts
  ip netns exec "$name-node$1" env NATS_USER=vantrel NATS_PASSWORD="$bus_password" \
    python3 -u "$src/tests/bench/bus_load.py" watch "$2" "$3" &
  watchers+=($!)
}
watch 1 "$id3" "$VANTREL_CLUSTER_DIR/heard-node3.txt"
watch 3 "$id1" "$VANTREL_CLUSTER_DIR/heard-node1.txt"

(
  end=$((SECONDS + total_s))
  while [ $SECONDS -lt $end ]; do
    for eth in eth0 eth1; do ip -n "$name-node3" link set "$eth" down; done
    sleep "$down_s"
    for eth in eth0 eth1; do ip -n "$name-node3" link set "$eth" up; done
    sleep "$up_s"
  done
) &
flapper=$!

times=$(mktemp)
n=0
while kill -0 "$flapper" 2>/dev/null; do
  n=$((n + 1))
  printf 'flap %d\n' "$n" >"$(docs 1)/flap-$n.txt"; t0=$(now)
  deadline=$((SECONDS + 60))
  until same_on_others "flap-$n.txt" || [ $SECONDS -ge $deadline ]; do sleep 0.02; done
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }' >>"$times"
  sleep "0.$((RANDOM % 10))"
done
wait "$flapper"
sleep 6  # a removal still due would be logged by now

echo "link of node3 ${down_s} s down, ${up_s} s up, for ${total_s} s"
echo "peer removals logged: node1 $(removals 1), node2 $(removals 2), node3 $(removals 3) (before the flapping: $before)"
for f in heard-node3 heard-node1; do
  grep -v '^[a-z]' "$VANTREL_CLUSTER_DIR/$f.txt" | awk -v f="$f" '
    NR > 1 { g = $1 - prev; if (g > 1.5) gaps[int(g + 0.5)]++; if (g > max) max = g }
    { prev = $1 }
    END { printf "%s: longest gap %.2f s; gaps over 1.5 s by whole seconds:", f, max
          for (s in gaps) printf " %d s x%d", s, gaps[s]; print "" }'
done
sort -n "$times" | awk '{ t[NR] = $1 } END {
  m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
  printf "a file written on node1 during the flapping, on node2 and node3: n=%d median %.2f s, max %.2f s\n", NR, m, t[NR] }'
rm -f "$times"
