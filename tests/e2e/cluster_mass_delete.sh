#!/usr/bin/env bash
# A mistaken `rm -r` too big for Syncthing's event buffer, on three real nodes
# (scripts/cluster up 3): 10,000 files of docs on node1, 6,000 of them removed at once.
# node2 and node3 delete more files between two polls than Syncthing keeps events for,
# and each still raises alarm 1067, counting all 6,000, within 10 s of holding the rest
# only; one restore on node2 brings every file back on every node with its content and
# clears the alarm on both. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin massdel vtm "$@"
# The nodes keep what peers delete in Syncthing's trash can, as an install without
# vantrel-keep does: it deletes about 2,500 files a second here, enough to overflow
# Syncthing's event buffer. vantrel-keep, one process per file kept, deletes about 730
# a second, and the buffer seldom overflows.
export VANTREL_KEEP_BINARY=none
export VANTREL_UP_TIMEOUT=100
cluster_test_traps

files=10000
removed=6000
local_files() { rest "$1" GET "/rest/db/status?folder=docs" | jq '.localFiles'; }
holds() { [ "$(local_files "$1" 2>/dev/null)" = "$2" ]; }  # holds I COUNT
# files_of PY DIR: runs PY over every file of the test (its path and content as `path`
# and `text`), in DIR.
files_of() {
  python3 - "$2" "$files" "$1" <<'PY'
import os, sys
root, count, action = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for n in range(count):
    path = os.path.join(root, "d%02d" % (n // 1000), "f%05d.txt" % n)
    text = "content of f%05d\n" % n
    exec(action)
PY
}
write_files() {
  files_of 'os.makedirs(os.path.dirname(path), exist_ok=True); open(path, "w").write(text)' "$1"
}
all_content() {
  files_of 'os.path.isfile(path) and open(path).read() == text or sys.exit(1)' "$(dir "$1" docs)"
}

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]

write_files "$(dir 1 docs)"
rest 1 POST "/rest/db/scan?folder=docs" >/dev/null
check "$files files of node1's docs reach node2 and node3" wait_for 180 on_nodes "2 3" holds "$files"

# --- the mistaken rm ----------------------------------------------------------------------
log() { echo "$work/node$1/root/data/log/vantrel.log"; }
declare -A before_rm
for i in 2 3; do before_rm[$i]=$(wc -l <"$(log "$i")"); done
start=$(date +%s.%N)
for d in 0 1 2 3 4 5; do rm -r "$(dir 1 docs)/d0$d"; done
applied() {  # applied I: node I holds the rest only; the time it did so is noted
  holds "$1" $((files - removed)) || return 1
  [ -e "$work/applied$1" ] || date +%s.%N >"$work/applied$1"
}
check "the deletion reaches node2 and node3" wait_for 120 on_nodes "2 3" applied
for i in 2 3; do
  check "node$i raises 1067 within 10 s of holding the rest only" wait_for 10 has_alarm_count "$i" 0 1
  echo "# node$i: deletion applied $(awk -v s="$start" -v e="$(cat "$work/applied$i")" 'BEGIN { printf "%.1f", e - s }') s after the rm"
done
drops() {  # drops I: what node I's log says Syncthing dropped since the rm
  tail -n +$((before_rm[$1] + 1)) "$(log "$1")" | grep -o "syncthing dropped [0-9]* change events"
}
dropped_on_2_or_3() { drops 2 >/dev/null || drops 3 >/dev/null; }
check "Syncthing's buffer dropped deletions on node2 or node3" dropped_on_2_or_3
for i in 2 3; do echo "# node$i: $(drops "$i" | tr '\n' ' ')"; done
for i in 2 3; do
  check "node$i's alarm counts all $removed files" \
    [ "$(alarm_lines "$i" 0 | jq -r '.keywords[0].value')" = "同步批量删除 node$i(cluster node $i)docs $removed" ]
done
check "node1 raises no 1067" has_alarm_count 1 0 0

# --- one restore on node2 -------------------------------------------------------------------
start=$(date +%s.%N)
ctl 2 restore docs --since 10m >"$work/restore.out" 2>&1
check "vantrel-ctl restore exits 0" [ $? -eq 0 ]
tail -n 1 "$work/restore.out"
check "it restored all $removed" grep -q "^docs: $removed restored, 0 skipped, 0 failed" "$work/restore.out"
check "every node holds all $files files again within 60 s" wait_for 60 on_nodes "1 2 3" holds "$files"
echo "# back on all three nodes $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s after the restore began"
check "... each with its content" on_nodes "1 2 3" all_content
check "1067 is cleared on node2 and node3" wait_for 20 on_nodes "2 3" has_alarm_count 1 1
finish
