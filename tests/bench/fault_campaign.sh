#!/usr/bin/env bash
# The fault campaign for any seed, length and node count, on the release build:
#   tests/bench/fault_campaign.sh [SEED [SECONDS [NODES]]]   (default: 1 360 3)
# SEED "random" picks one (printed first). Each run is a cluster of its own, so several
# may run at once. A failing run keeps the nodes' logs (the path is printed). As root.
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
seed=${1:-1} seconds=${2:-360} nodes=${3:-3}
[ "$seed" = random ] && seed=$((RANDOM * 32768 + RANDOM))
exec bash "$src/tests/e2e/cluster_campaign.sh" "$seed" "$seconds" "$nodes" \
  "$src/build/release/service/vantrel" "$src/build/release/status/vantrel-status" \
  "$src/build/release/ctl/vantrel-ctl"
