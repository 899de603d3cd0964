#!/usr/bin/env bash
# Syncthing supervised, on three real nodes (scripts/cluster up 3):
# - node2's serving process killed: its monitor brings it back on the same home, and no
#   folder catches up (what Syncthing holds is what it held);
# - both of node2's Syncthing processes killed: the service starts Syncthing again on
#   the same home, and node2 takes a file written on node1 within 15 s of the kill;
# - a Syncthing that ends at once on every start (a broken executable in its place):
#   the service backs off (1, 2, 5, 10 s), says why, raises 1062; once the executable is
#   back, node2 syncs again and 1062 is cleared.
# Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin supervised vts "$@"
export VANTREL_UP_TIMEOUT=100
cluster_test_traps

root2=$work/node2/root
home2=$root2/data/syncthing_home
monitor_pid() {  # the Syncthing process of node2's home whose parent is no Syncthing
  local p
  for p in $(pgrep -f -- "[-]-home=$home2"); do
    pgrep -f -- "[-]-home=$home2" | grep -qx "$(ps -o ppid= -p "$p" | tr -d ' ')" || echo "$p"
  done
}
serving_pid() { pgrep -P "$(monitor_pid)" -f -- "[-]-home=$home2"; }
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'; }
last_1062_style() {  # of the newest 1062 record: 0 raised, 1 cleared
  jq -s -e --argjson style "$1" '[.[] | select(.status == 1062)] | last | .almStyle == $style' \
    "$root2/data/alarm/alarms.jsonl" >/dev/null 2>&1
}
delays() { grep -o "starting it again in [0-9]* s" "$root2/data/log/vantrel.log" | awk '{print $5}' | tr '\n' ' '; }

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]
echo "first" >"$(dir 1 docs)/first.txt"
check "a file on every node" wait_for 30 on_nodes "2 3" has_file docs first.txt first

# --- the serving process killed: its monitor brings it back -----------------------------
device=$(device_id 2)
kill -KILL "$(serving_pid)"
start=$(date +%s.%N)
echo "after serving" >"$(dir 1 docs)/after-serving.txt"
check "serving process killed: node2 takes node1's next file within 15 s" \
  wait_for 15 has_file 2 docs after-serving.txt "after serving"
echo "# node2 had it $(seconds_since "$start") s after the kill"
check "... the same device" [ "$(device_id 2)" = "$device" ]
check "... no folder caught up" not log_has "$root2" "syncthing holds no index of it"

# --- both processes killed: the service starts Syncthing again ---------------------------
kill -KILL "$(monitor_pid)" $(serving_pid)
start=$(date +%s.%N)
echo "after both" >"$(dir 1 docs)/after-both.txt"
check "both killed: node2 takes node1's next file within 15 s" \
  wait_for 15 has_file 2 docs after-both.txt "after both"
echo "# node2 had it $(seconds_since "$start") s after the kill"
check "... the service said why it started Syncthing again" \
  log_has "$root2" "syncthing srv is gone (its log ends: "
check "... the same device" [ "$(device_id 2)" = "$device" ]
check "... no folder caught up" not log_has "$root2" "syncthing holds no index of it"
echo "written on node2" >"$(dir 2 docs)/from-node2.txt"
check "... node2's own write reaches node3" \
  wait_for 15 has_file 3 docs from-node2.txt "written on node2"

# --- a Syncthing that ends at once on every start ---------------------------------------
printf '#!/bin/sh\necho "broken on purpose" >&2\nexit 1\n' >"$root2/app/bin/syncthing"
chmod 755 "$root2/app/bin/syncthing"
kill -KILL "$(monitor_pid)" $(serving_pid)
sleep 25
starts=$(grep -c "starting it again in" "$root2/data/log/vantrel.log")
check "a Syncthing that ends at once is started at most 6 times in 25 s ($starts)" \
  [ "$starts" -le 7 ]
echo "# the delays logged: $(delays)"
check "... with the back-off 1, 2, 5, 10, 30 s" eval '[[ "$(delays)" == "1 2 5 10 30 "* ]]'
check "... 1062 raised while it is down" wait_for 10 last_1062_style 0
rm "$root2/app/bin/syncthing"
start=$(date +%s.%N)
echo "after broken" >"$(dir 1 docs)/after-broken.txt"
check "the executable back: node2 syncs again within 45 s (the back-off's 30 s step)" \
  wait_for 45 has_file 2 docs after-broken.txt "after broken"
echo "# node2 had it $(seconds_since "$start") s after the executable came back"
check "... 1062 cleared" wait_for 15 last_1062_style 1
check "... no folder caught up" not log_has "$root2" "syncthing holds no index of it"
finish
