#!/usr/bin/env bash
# A node that starts from a new Syncthing home while its folders hold files takes the
# plant's state and offers nothing of its earlier files, on three real nodes (scripts/cluster up 3)
# with 20 files in docs on every node. While the node is stopped node1 deletes one
# file and changes another; then the node starts from a new home: its home deleted by
# hand (node3), or a home its Syncthing refuses, moved aside by the service with alarm
# 1065 (node2). Each time the deleted file stays deleted everywhere, the changed one
# has node1's content everywhere with no conflict copy, and what the node alone held
# is kept in its .stversions and not spread. What the node writes while it catches up
# (a file every 0.1 s, a rewrite of one of the plant's) reaches every node and is never
# taken from it. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin new-home vtn "$@"
export VANTREL_UP_TIMEOUT=100
cluster_test_traps

home() { echo "$work/node$1/root/data/syncthing_home"; }
alarm_1065() { grep -c '"status":1065' "$work/node$1/root/data/alarm/alarms.jsonl" 2>/dev/null; }

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]
for n in $(seq -w 1 20); do echo "content of f$n" >"$(dir 1 docs)/f$n.txt"; done
check "20 files in docs on every node" \
  wait_for 30 on_nodes "1 2 3" has_file docs f20.txt "content of f20"
sleep 2

# holds_somewhere I FILE CONTENT: node I's docs has FILE, or a conflict copy of it, with CONTENT.
holds_somewhere() {
  local base=${2%.*} ext=${2##*.}
  grep -qxF -- "$3" "$(dir "$1" docs)/$2" "$(dir "$1" docs)/$base".sync-conflict-*."$ext" 2>/dev/null
}
no_conflict_copy_but() {  # no_conflict_copy_but I FILE
  [ "$(find "$(dir "$1" docs)" -path '*/.stversions' -prune -o -name '*.sync-conflict-*' -print |
       grep -vc "/${2%.*}.sync-conflict-")" -eq 0 ]
}

# new_home_case I DELETED CHANGED HOW REWRITTEN: node I stopped; node1 deletes DELETED and
# changes CHANGED; HOW gives node I a new home; node I writes a file of its own and
# starts; while it catches up it writes a file every 0.1 s and rewrites REWRITTEN.
new_home_case() {
  local i=$1 deleted=$2 changed=$3 how=$4 rewritten=$5 old_id start
  old_id=$(device_id "$i")
  cluster kill "node$i" >/dev/null 2>&1
  rm "$(dir 1 docs)/$deleted"
  echo "changed on node1" >"$(dir 1 docs)/$changed"
  local others
  others=$(echo 1 2 3 | tr ' ' '\n' | grep -vx "$i" | tr '\n' ' ')
  check "node$i stopped: the other nodes take node1's deletion and change" \
    wait_for 20 on_nodes "$others" has_file docs "$changed" "changed on node1"
  echo "made on node$i while away" >"$(dir "$i" docs)/only-node$i.txt"
  "$how" "$i"
  start=$(date +%s.%N)
  cluster start "node$i" >"$work/start.out" 2>&1
  check "node$i starts again" [ $? -eq 0 ]
  # While it catches up, node I writes: a new file every 0.1 s, and one of the plant's.
  ( for n in $(seq 1 200); do echo "busy $n" >"$(dir "$i" docs)/busy-node$i.txt"; sleep 0.1; done ) &
  local writer=$!
  sleep 1
  echo "rewritten on node$i while catching up" >"$(dir "$i" docs)/$rewritten"
  check "... as a new device" [ "$(device_id "$i")" != "$old_id" ]
  check "... its log says it takes the plant's state first" \
    wait_for 10 log_has "$work/node$i/root" "folder docs: syncthing holds no index of it"
  check "... it takes node1's change with no conflict copy (within 60 s)" \
    wait_for 60 has_file "$i" docs "$changed" "changed on node1"
  echo "# node$i has node1's change $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after its start"
  check "... the deleted $deleted is gone on node$i, kept in its .stversions" \
    wait_for 20 eval "lacks $i $deleted && kept $i $deleted"
  check "... its own only-node$i.txt is kept aside in .stversions" \
    wait_for 20 eval "lacks $i only-node$i.txt && kept $i only-node$i.txt"
  check "... it synchronises as usual again within 20 s, while it writes every 0.1 s" \
    wait_for 20 log_has "$work/node$i/root" "folder docs has taken the plant's state"
  echo "# node$i caught up $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after its start"
  wait "$writer"
  check "... its last write of busy-node$i.txt reaches node1 and node3 within 15 s" \
    wait_for 15 on_nodes "$others" has_file docs "busy-node$i.txt" "busy 200"
  check "... none of its writes went to its .stversions" \
    not eval 'ls "$(dir "$i" docs)/.stversions" | grep -q "busy-node$i"'
  check "... its rewrite of $rewritten is on every node, as the file or a conflict copy" \
    wait_for 15 on_nodes "1 2 3" holds_somewhere "$rewritten" "rewritten on node$i while catching up"
  echo "catch-up of node$i" >"$(dir "$i" docs)/after-node$i.txt"
  check "... a file it writes then reaches node1" \
    wait_for 20 has_file 1 docs "after-node$i.txt" "catch-up of node$i"
  sleep 3
  check "... $deleted did not come back anywhere" on_nodes "1 2 3" lacks "$deleted"
  check "... only-node$i.txt reached no other node" on_nodes "$others" lacks "only-node$i.txt"
  check "... $changed has node1's content on every node" \
    on_nodes "1 2 3" has_file docs "$changed" "changed on node1"
  check "... no conflict copy on any node but of $rewritten" on_nodes "1 2 3" no_conflict_copy_but "$rewritten"
  check "... vantrel-ctl deleted docs on node$i lists $deleted" \
    grep -q "$deleted" <(ctl "$i" deleted docs)
}

home_deleted() { rm -rf "$(home "$1")"; }
# A configuration newer than this Syncthing reads, as after a roll-back: it refuses it,
# and the service moves the home aside (alarm 1065).
home_refused() { sed -i 's/<configuration version="[0-9]*"/<configuration version="999"/' "$(home "$1")/config.xml"; }

new_home_case 3 f02.txt f01.txt home_deleted f06.txt
new_home_case 2 f03.txt f04.txt home_refused f07.txt
check "node2 raised 1065 for the home it could not use" [ "$(alarm_1065 2)" -ge 1 ]
check "the files nobody touched are unchanged on every node" on_nodes "1 2 3" holds_originals 05 08 09 10 12 20
finish
