#!/usr/bin/env bash
# Five real nodes started at once (scripts/cluster up 5): every pair of Syncthings is
# connected within 10 s of the start (the time it took is printed), and no Syncthing
# lost a Hello exchange on the way: of each pair, one side dials, at one address.
# Then the bus of a core (nodes 1 to 3) and two leaf nodes (4 and 5): a leaf whose core
# server stops, or whose core server's network is cut, is on the bus again through
# another core server within seconds, and no node drops another meanwhile.
# Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin five vt5 "$@"
# `up` waits until every Syncthing is connected to every other one.
export VANTREL_UP_TIMEOUT=10

cluster_test_traps

cluster up 5 >"$work/up.out" 2>&1
check "up 5: every pair of Syncthings connected within 10 s of the start" [ $? -eq 0 ]
echo "# $(grep -o 'all 5 nodes connected.*\|not every peer connected.*' "$work/up.out")"
# A table in flux would drop a peer and add it again. (A cycle that takes two broadcasts
# of a new peer logs its addition twice.)
added_once() {
  local log=$work/node$1/root/data/log/vantrel.log
  [ "$(grep -o 'device id:\[[^]]*\] added!' "$log" | sort -u | wc -l)" -eq 4 ] &&
    ! grep -q 'removed!' "$log"
}
check "every node added its four peers and removed none" on_nodes "1 2 3 4 5" added_once
no_lost_hello() {
  ! grep 'Failed to exchange Hello messages' "$work/node$1/root/data/log/syncthing.log"
}
check "no Syncthing lost a Hello exchange" on_nodes "1 2 3 4 5" no_lost_hello

# --- the bus: a core of three servers and two leaf nodes ------------------------------------
nats_monitor() { ip netns exec "$(ns "$1")" curl -sf -m 2 "http://127.0.0.1:8222/$2"; }
hub_of() {  # hub_of I: the address node I's leaf connection goes to ("" while none)
  nats_monitor "$1" leafz | jq -r '.leafs[0].ip // ""'
}
core_formed() {
  [ "$(nats_monitor 1 routez | jq .num_routes)" -eq 2 ] && [ -n "$(hub_of 4)" ] && [ -n "$(hub_of 5)" ]
}
check "the bus: nodes 1 to 3 routed to each other, nodes 4 and 5 leaf nodes of them" core_formed
core_at() { grep -o "[0-9]*$" <<<"$1"; }  # core_at ADDRESS: the node of a cluster address
# away_from I ADDRESS: node I's leaf connection is up and goes elsewhere
away_from() { local hub; hub=$(hub_of "$1"); [ -n "$hub" ] && [ "$hub" != "$2" ]; }
now() { date +%s.%3N; }
diff_s() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
removals() {  # removals [ID_PATTERN]: peer removals logged by all nodes
  cat "$work"/node*/root/data/log/vantrel.log | grep -cE "${1:-}.*removed!"
}
leaf_ids="($(device_id 4)|$(device_id 5))"

hub=$(hub_of 4)
core=$(core_at "$hub")
t=$(now)
kill -TERM "$(cat "$work/node$core/nats.pid")"
check "node$core's nats-server stopped: node4 is on the bus through another core server within 3 s" \
  wait_for 3 away_from 4 "$hub"
echo "# node4 moved from node$core's server ($hub) to $(hub_of 4) $(diff_s "$t" "$(now)") s after it stopped"
(cd / && exec ip netns exec "$(ns "$core")" setsid nats-server -c "$work/node$core/nats.conf") </dev/null >/dev/null 2>&1 &
wait_for 10 core_formed
check "... and no node dropped node4 or node5" [ "$(removals "$leaf_ids")" -eq 0 ]
# node$core's own vantrel was off the bus meanwhile: what it dropped, it drops within a
# peer lifetime.
sleep 6
before=$(removals)

hub=$(hub_of 5)
core=$(core_at "$hub")
dev=eth0
[[ "$hub" == 10.98.* ]] && dev=eth1
t=$(now)
ip -n "$(ns "$core")" link set "$dev" down
check "node$core's $dev cut: node5 is on the bus through another core server within 3 s" \
  wait_for 3 away_from 5 "$hub"
echo "# node5 moved from $hub to $(hub_of 5) $(diff_s "$t" "$(now)") s after the cut"
ip -n "$(ns "$core")" link set "$dev" up
sleep 5
check "... and no node dropped another" [ "$(removals)" -eq "$before" ]
finish
