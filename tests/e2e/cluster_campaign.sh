#!/usr/bin/env bash
# The seeded fault campaign (fault_campaign.py) on a real cluster of its own:
#   cluster_campaign.sh SEED SECONDS NODES VANTREL VANTREL_STATUS VANTREL_CTL
# Random operations and faults for SECONDS on NODES nodes, then the checker: trees
# identical within 60 s, every node's last write kept somewhere in the plant, deletions
# kept and never back, every verdict true. A failing run keeps the nodes' logs in
# VANTREL_CAMPAIGN_KEEP (default /var/tmp/vantrel-campaign-SEED-PID). Needs root;
# cleans up after itself.
. "$(dirname "$0")/lib.sh"
seed=$1 seconds=$2 nodes=$3
shift 3
cluster_test_begin campaign vtf "$@"
export VANTREL_UP_TIMEOUT=120
cluster_test_traps

cluster up "$nodes" >"$work/up.out" 2>&1
check "up $nodes" [ $? -eq 0 ]
python3 "$here/fault_campaign.py" --seed "$seed" --duration "$seconds" --nodes "$nodes" \
  --keep "${VANTREL_CAMPAIGN_KEEP:-/var/tmp/vantrel-campaign-$seed-$$}"
check "seed $seed: $seconds s of operations and faults on $nodes nodes, no violation" [ $? -eq 0 ]
finish
