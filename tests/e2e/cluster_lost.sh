#!/usr/bin/env bash
# A node whose folder is lost gets it back from its peers and never spreads the loss,
# on three real nodes (scripts/cluster up 3) with 20 files in docs on every node:
# node3's directory removed while it is stopped (a replaced disk), with a hand-made
# .stfolder afterwards; node2's directory emptied while it is stopped (an empty mount
# point); node1's directory removed while it runs. Each time: alarm 1068 on that node
# alone, nothing deleted anywhere, and one `vantrel-ctl rebuild docs` brings every file
# back. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin lost vtl "$@"
export VANTREL_UP_TIMEOUT=100
cluster_test_traps
# The disk faults mount over node2's docs: nothing may stay mounted in the state directory.
trap 'umount -l "$(dir 2 docs)" 2>/dev/null; cluster_test_cleanup' EXIT

lost_lines() {  # lost_lines I STYLE: node I's 1068 records of docs in that style
  jq -c --argjson s "$2" --arg k "node$1_folderLost_docs" \
    'select(.status == 1068 and .almStyle == $s and .keyIdTag == $k)' \
    "$work/node$1/root/data/alarm/alarms.jsonl" 2>/dev/null | wc -l
}
lost_alarms() { [ "$(lost_lines "$1" 0)" -eq "$2" ] && [ "$(lost_lines "$1" 1)" -eq "$3" ]; }
all_twenty() {
  local n
  for n in $(seq -w 1 20); do has_file "$1" docs "f$n.txt" "content of f$n" || return 1; done
}
refused() {  # refused TEXT I ARGS...: vantrel-ctl on node I exits 1 saying TEXT
  local text=$1 out; shift
  out=$(ctl "$@" 2>&1)
  [ $? -eq 1 ] && grep -qF -- "$text" <<<"$out"
}
no_1063() { ! grep -q '"keyIdTag":"node'"$1"'_folderError_docs"' "$work/node$1/root/data/alarm/alarms.jsonl"; }

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]
for n in $(seq -w 1 20); do echo "content of f$n" >"$(dir 1 docs)/f$n.txt"; done
check "20 files in docs on every node" wait_for 30 on_nodes "1 2 3" all_twenty

# rebuild I: the operator's one command, timed to every file back on node I.
rebuild() {
  local start
  start=$(date +%s.%N)
  ctl "$1" rebuild docs >"$work/rebuild.out" 2>&1
  check "vantrel-ctl rebuild docs on node$1 exits 0" [ $? -eq 0 ]
  sed "s/^/# /" "$work/rebuild.out"
  check "... all 20 files are back on node$1 within 10 s" wait_for 10 all_twenty "$1"
  echo "# node$1 whole $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after the rebuild began"
  check "... 1068 raised and cleared exactly once on node$1" wait_for 10 lost_alarms "$1" 1 1
  check "... vantrel-status on node$1 no longer says lost" \
    wait_for 15 eval "! status_of $1 | grep -q 'folder docs lost'"
  check "... every node still holds all 20" on_nodes "1 2 3" all_twenty
}

# --- node3: its directory removed while stopped, then a hand-made .stfolder -----------------
cluster kill node3 >/dev/null 2>&1
rm -rf "$(dir 3 docs)"
cluster start node3 >/dev/null 2>&1
check "node3 started without docs: 1068 raised" wait_for 30 lost_alarms 3 1 0
check "... vantrel-status on node3 says CRITICAL, folder docs lost" \
  grep -q "^VANTREL CRITICAL.*folder docs lost: its files are not on this node; run vantrel-ctl rebuild docs" <(status_of 3)
check "... the log says it once" [ "$(grep -c 'folder docs lost: its files are not on this node' "$work/node3/root/data/log/vantrel.log")" -eq 1 ]
check "... no 1063 in its place" no_1063 3
mkdir -p "$(dir 3 docs)/.stfolder"
sleep 15
check "a hand-made .stfolder on node3: after 15 s nothing is deleted on node1 and node2" on_nodes "1 2" all_twenty
check "... node3 is still lost" lost_alarms 3 1 0
check "rebuild of a folder that is not lost: exit 1, 'docs is not lost'" \
  refused "docs is not lost" 1 rebuild docs
check "rebuild of an unknown folder: exit 1" refused "unknown folder nosuch" 3 rebuild nosuch
ctl 3 rebuild docs >"$work/first.out" 2>&1 &
first=$!
sleep 0.3
check "a second rebuild while the first runs is refused" \
  grep -q "a rebuild is already running" <(ctl 3 rebuild docs 2>&1)
wait "$first"
check "the first rebuild exits 0" [ $? -eq 0 ]
cat "$work/first.out"
check "... all 20 files are back on node3" wait_for 10 all_twenty 3
check "... 1068 raised and cleared exactly once on node3" wait_for 10 lost_alarms 3 1 1
check "... nothing was deleted on node1 and node2" on_nodes "1 2" all_twenty

# --- node2: its directory emptied while stopped (an empty mount point) -----------------------
cluster kill node2 >/dev/null 2>&1
find "$(dir 2 docs)" -mindepth 1 -delete
cluster start node2 >/dev/null 2>&1
check "node2 started with docs empty: 1068 raised" wait_for 30 lost_alarms 2 1 0
check "... nothing deleted on node1 and node3 after 10 s" eval 'sleep 10; on_nodes "1 3" all_twenty'
echo "put here by hand" >"$(dir 2 docs)/stray.txt"
check "rebuild of a lost folder that holds files is refused without --force" \
  refused "holds files; --force moves them aside" 2 rebuild docs
check "... and changes nothing" has_file 2 docs stray.txt "put here by hand"
rm "$(dir 2 docs)/stray.txt"
rebuild 2

# --- node1: its directory removed while it runs ----------------------------------------------
rm -rf "$(dir 1 docs)"
check "node1's docs removed while it runs: 1068 raised" wait_for 20 lost_alarms 1 1 0
check "... no 1063 in its place" no_1063 1
check "... nothing deleted on node2 and node3 after 10 s" eval 'sleep 10; on_nodes "2 3" all_twenty'
rebuild 1

# --- --force: a folder that is not lost, what it holds moved aside, never deleted ------------
check "rebuild --force of node3's whole docs exits 0" eval 'ctl 3 rebuild docs --force >"$work/force.out" 2>&1'
cat "$work/force.out"
check "... what it held is aside in docs.lost-*, not deleted" \
  eval '[ "$(ls "$(dir 3 docs)".lost-*/f*.txt | wc -l)" -eq 20 ]'
check "... all 20 on every node" wait_for 10 on_nodes "1 2 3" all_twenty

# --- other faults of node2's disk: each alarmed, nothing spreads, each recovers by itself ----
error_lines() {  # error_lines STYLE: node2's 1063 records of docs in that style
  jq -c --argjson s "$1" 'select(.status == 1063 and .almStyle == $s and .keyIdTag == "node2_folderError_docs")' \
    "$work/node2/root/data/alarm/alarms.jsonl" 2>/dev/null | wc -l
}
folder_error() { [ "$(error_lines 0)" -eq "$1" ] && [ "$(error_lines 1)" -eq "$2" ]; }
error_text() {
  grep '"keyIdTag":"node2_folderError_docs"' "$work/node2/root/data/alarm/alarms.jsonl" |
    grep '"almStyle":0' | tail -n 1 | jq -r '.keywords[0].value'
}
everywhere_but_2() { on_nodes "1 3" all_twenty; }

mv "$(dir 2 docs)" "$(dir 2 docs).moved"
echo "not a directory" >"$(dir 2 docs)"
check "node2's docs replaced by a file: 1063 raised" wait_for 25 folder_error 1 0
echo "# $(error_text)"
check "... vantrel-status on node2: CRITICAL" grep -q "^VANTREL CRITICAL" <(status_of 2)
check "... nothing deleted on node1 and node3" everywhere_but_2
rm "$(dir 2 docs)"
mv "$(dir 2 docs).moved" "$(dir 2 docs)"
check "... the directory back: 1063 cleared by itself" wait_for 20 folder_error 1 1
check "... and no 1068" lost_alarms 2 1 1

# A node's processes live in a mount namespace of their own (ip netns exec): a mount
# reaches them only when it is made before the node starts.
cluster kill node2 >/dev/null 2>&1
mount --bind "$(dir 2 docs)" "$(dir 2 docs)" && mount -o remount,bind,ro "$(dir 2 docs)"
cluster start node2 >/dev/null 2>&1
wait_for 30 eval 'status_of 2 | grep -q "^VANTREL OK"'
echo "written while node2 is read-only" >"$(dir 1 docs)/during-ro.txt"
check "node2's docs read-only: 1063 raised for the file it cannot write" wait_for 40 folder_error 2 1
echo "# $(error_text)"
check "... the file reaches node3" wait_for 10 has_file 3 docs during-ro.txt "written while node2 is read-only"
check "... nothing deleted on node1 and node3" everywhere_but_2
cluster kill node2 >/dev/null 2>&1
umount "$(dir 2 docs)"
cluster start node2 >/dev/null 2>&1
check "... writable again (and node2 started again): node2 takes the file" \
  wait_for 90 has_file 2 docs during-ro.txt "written while node2 is read-only"
check "... and 1063 is cleared" wait_for 20 folder_error 2 2

cluster kill node2 >/dev/null 2>&1
mkdir -p "$work/docs-copy" && cp -a "$(dir 2 docs)/." "$work/docs-copy/"
mount -t tmpfs -o size=4m tmpfs "$(dir 2 docs)" && cp -a "$work/docs-copy/." "$(dir 2 docs)/"
cluster start node2 >/dev/null 2>&1
check "node2 started on a disk of its own (a 4 MB tmpfs) is whole" \
  wait_for 30 eval 'all_twenty 2 && [ "$(lost_lines 2 0)" -eq 1 ]'
# Syncthing never synchronises .stversions: the filler stays on node2.
mkdir -p "$(dir 2 docs)/.stversions"
dd if=/dev/zero of="$(dir 2 docs)/.stversions/filler" bs=64k 2>/dev/null
echo "written while node2's disk is full" >"$(dir 1 docs)/during-full.txt"
check "node2's disk full: 1063 raised (Syncthing's minDiskFree)" wait_for 40 folder_error 3 2
echo "# $(error_text)"
check "... nothing deleted on node1 and node3" everywhere_but_2
rm "$(dir 2 docs)/.stversions/filler"
freed=$(date +%s.%N)
check "... space again: node2 takes the file by itself within 15 s" \
  wait_for 15 has_file 2 docs during-full.txt "written while node2's disk is full"
echo "# node2 took it $(awk -v s="$freed" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after the space came back"
check "... and 1063 is cleared" wait_for 20 folder_error 3 3
check "... all 20 still on every node" on_nodes "1 2 3" all_twenty
cluster kill node2 >/dev/null 2>&1
umount "$(dir 2 docs)"
finish
