#!/usr/bin/env bash
# What the node summaries cost on a real N-node cluster (scripts/cluster, default 10
# nodes), over SECONDS (default 60) once every node runs:
# - the bus: every message on node1's nats-server, per subject (qor.bus.1.220 the
#   device-id broadcasts, qor.bus.1.221 the summaries), in messages a second;
# - the CPU: every vantrel sampled by perf (cpu-clock, DWARF call stacks); the share of
#   samples under the summary code (the summary cycle: making, sending, reading the
#   summaries and writing plant.json; and the check of each arriving summary on the bus
#   thread) times each process's CPU time, in % of a core per node.
# Usage (as root, after a release build):
#   tests/bench/summary_cost.sh [--nodes N] [--seconds SECONDS]
set -euo pipefail
nodes=10
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --nodes) nodes=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--nodes N] [--seconds SECONDS]" >&2; exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-summary-bench}
export VANTREL_CLUSTER_NAME=vsb
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
export VANTREL_UP_TIMEOUT=${VANTREL_UP_TIMEOUT:-300}
work=$(mktemp -d)
trap '"$src/scripts/cluster" down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
command -v perf >/dev/null || { echo "summary_cost: perf is needed (apt-get install linux-perf)" >&2; exit 2; }

"$src/scripts/cluster" up "$nodes" >/dev/null
sleep 15  # every node has sent several summaries and settled its dials

pids=()
for i in $(seq 1 "$nodes"); do pids+=("$(cat "$VANTREL_CLUSTER_DIR/node$i/vantrel.pid")"); done
cpu_ticks() {  # the user and system ticks of every vantrel, summed
  local pid total=0
  for pid in "${pids[@]}"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# shellcheck disable=SC1091
. "$VANTREL_CLUSTER_DIR/secrets"
NATS_USER=vantrel NATS_PASSWORD=$bus_password ip netns exec vsb-node1 \
  python3 "$src/tests/bench/bus_load.py" tally "$seconds" >"$work/tally" &
tally=$!
before=$(cpu_ticks)
perf record -q -e cpu-clock -F 499 --call-graph dwarf,16384 -o "$work/perf.data" \
  -p "$(IFS=,; echo "${pids[*]}")" -- sleep "$seconds" 2>/dev/null
after=$(cpu_ticks)
wait "$tally"

perf report -q -i "$work/perf.data" --children --stdio --no-demangle -g none \
  --sort symbol 2>/dev/null >"$work/report"
share() {  # share PATTERN: the percentage of samples with PATTERN on the stack
  awk -v p="$1" '$0 ~ p {gsub("%", "", $1); if ($1 > best) best = $1} END {print best + 0}' \
    "$work/report"
}
cycle=$(share 'CPlantView7onCycle')
admission=$(share 'CPlantView9subscribe')
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v n="$nodes" -v c="$cycle" -v a="$admission" '
  BEGIN {
    core = 100 * t / hz / s / n
    printf "vantrel: %.3f %% of a core per node (%d nodes, %d s)\n", core, n, s
    printf "summaries: %.2f %% of its samples in the cycle, %.2f %% checking arrivals: %.4f %% of a core per node\n",
      c, a, core * (c + a) / 100
  }'
echo "bus, as node1's nats-server delivers it:"
cat "$work/tally"
