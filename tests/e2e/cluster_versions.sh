#!/usr/bin/env bash
# A plant upgraded one node at a time from Debian 12's Syncthing (1.19) to Debian 13's
# (1.29), then one node rolled back, on three real nodes (scripts/cluster up 3) with 20
# files in docs. node3's Syncthing is switched while node3 is stopped and node1 deletes
# one file and changes another:
# - upgraded on its kept home: the same device, connected to both peers within 2 s of
#   its Syncthing listening (so on rolling back too), both changes
#   taken, nothing deleted comes back, no conflict; then a small file each way while
#   the plant runs both releases;
# - rolled back: 1.19 refuses the home 1.29 wrote, the service moves it aside (1065) and
#   starts a new one; the node takes the plant's state first, so the file node1 deleted
#   meanwhile stays deleted everywhere.
# Debian 13's Syncthing comes from scripts/fetch-syncthing-trixie (VANTREL_SYNCTHING_NEW
# names another one); without it the test is skipped. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"

old_syncthing=$(command -v syncthing)
new_syncthing=${VANTREL_SYNCTHING_NEW:-$("$src/scripts/fetch-syncthing-trixie" 2>/dev/null)}
if [ ! -x "$new_syncthing" ]; then
  echo "skipped: no Syncthing of Debian 13 (scripts/fetch-syncthing-trixie could not fetch it)"
  exit 77
fi
cluster_test_begin versions vtv "$@"
export VANTREL_UP_TIMEOUT=100
cluster_test_traps

version_of() { rest "$1" GET /rest/system/version | jq -r '.version // empty'; }
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'; }

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]
for n in $(seq -w 1 20); do echo "content of f$n" >"$(dir 1 docs)/f$n.txt"; done
check "20 files in docs on every node" \
  wait_for 30 on_nodes "1 2 3" has_file docs f20.txt "content of f20"
sleep 2

# switch_node3 SYNCTHING DELETED CHANGED: node3 stopped, its Syncthing replaced, node1
# deletes DELETED and changes CHANGED, node3 started; sets start.
switch_node3() {
  cluster kill node3 >/dev/null 2>&1
  cp "$1" "$work/node3/root/app/bin/syncthing"
  rm "$(dir 1 docs)/$2"
  echo "changed on node1 for $3" >"$(dir 1 docs)/$3"
  check "node3 stopped: node2 takes node1's deletion and change" \
    wait_for 20 has_file 2 docs "$3" "changed on node1 for $3"
  start=$(date +%s.%N)
  back=$(start_timed 3 "$(device_id 1)" "$(device_id 2)")
  check "node3 starts again" [ "$back" != unstarted ]
  check "... connected to both peers within 2 s of its Syncthing listening ($back s)" \
    between "$back" 0 2
}

# --- upgraded on its kept home --------------------------------------------------------------
node3_id=$(device_id 3)
switch_node3 "$new_syncthing" f11.txt f01.txt
check "... on Debian 13's Syncthing" wait_for 10 eval 'version_of 3 | grep -q "^v1\.29\."'
echo "# node3 runs $(version_of 3); node1 and node2 run $(version_of 1)"
check "... as the same device" [ "$(device_id 3)" = "$node3_id" ]
check "... node1's change taken" wait_for 30 has_file 3 docs f01.txt "changed on node1 for f01.txt"
check "... the deleted f11.txt stays deleted everywhere" \
  wait_for 10 on_nodes "1 2 3" lacks f11.txt
check "... 1.29 keeps what it deleted and replaced through vantrel-keep" \
  eval 'kept 3 f11.txt && kept 3 f01.txt && [ ! -e "$(dir 3 docs)/.stversions/f01.txt" ]'
check "... no conflict copy on any node" on_nodes "1 2 3" no_conflict_copy
check "... not taken for a new replica" \
  not grep -q "syncthing holds no index of it" "$work/node3/root/data/log/vantrel.log"
echo "# what Syncthing 1.29 logged of the index written by 1.19:"
sed -n '/v1\.29\./,$p' "$work/node3/root/data/log/syncthing.log" |
  grep -iE "migrat|database|schema|index id" | head -n 8 | sed 's/^/#   /'

# --- a plant on both releases ---------------------------------------------------------------
start=$(date +%s.%N)
echo "from node3" >"$(dir 3 docs)/from-node3.txt"
check "a file written on node3 (1.29) reaches node1 and node2 (1.19)" \
  wait_for 10 on_nodes "1 2" has_file docs from-node3.txt "from node3"
echo "# in $(seconds_since "$start") s"
start=$(date +%s.%N)
echo "from node1" >"$(dir 1 docs)/from-node1.txt"
check "a file written on node1 (1.19) reaches node3 (1.29)" \
  wait_for 10 has_file 3 docs from-node1.txt "from node1"
echo "# in $(seconds_since "$start") s"

# --- rolled back ---------------------------------------------------------------------------
switch_node3 "$old_syncthing" f02.txt f03.txt
check "... 1.19 refused the home 1.29 wrote: 1065 raised on node3" \
  wait_for 20 grep -qs '"status":1065' "$work/node3/root/data/alarm/alarms.jsonl"
check "... back on Debian 12's Syncthing as a new device" \
  eval '[ "$(device_id 3)" != "$node3_id" ] && version_of 3 | grep -q "^v1\.19\."'
check "... node1's change taken" wait_for 60 has_file 3 docs f03.txt "changed on node1 for f03.txt"
echo "# node3 has node1's change $(seconds_since "$start") s after its start"
check "... the deleted f02.txt is gone on node3, kept in its .stversions" \
  wait_for 20 eval 'lacks 3 f02.txt && kept 3 f02.txt'
check "... it synchronises as usual again" \
  wait_for 60 log_has "$work/node3/root" "folder docs has taken the plant's state"
sleep 3
check "... f02.txt did not come back anywhere" on_nodes "1 2 3" lacks f02.txt
check "... no conflict copy on any node" on_nodes "1 2 3" no_conflict_copy
check "the files nobody touched are unchanged on every node" on_nodes "1 2 3" holds_originals 05 06 07 08 09 10 12 20
finish
