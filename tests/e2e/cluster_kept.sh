#!/usr/bin/env bash
# Nothing a node deletes is gone, on three real nodes (scripts/cluster up 3): a mistaken
# `rm` of all 20 files of docs on node1 leaves them kept on node2 and node3, each raises
# alarm 1067, vantrel-ctl lists them there and one restore on node2 brings them back on
# every node with their content; the alarm is cleared on both. A file rewritten five
# times leaves each replaced version kept, and any of them is restored by its time; one
# rewritten every 0.15 s keeps every version, also those replaced within one second.
# Then a deletion that was meant is cleared by hand, and vantrel-ctl's bad input
# changes nothing.
# Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin kept vtk "$@"
export VANTREL_UP_TIMEOUT=100
cluster_test_traps

file_count() { find "$(dir "$1" docs)" -maxdepth 1 -name 'f*.txt' | wc -l; }
has_files() { [ "$(file_count "$1")" -eq "$2" ]; }
kept_count() { find "$(dir "$1" docs)/.stversions" -name 'f*.txt' 2>/dev/null | wc -l; }
all_content_back() {
  local n
  for n in $(seq -w 1 20); do has_file "$1" docs "f$n.txt" "content of f$n" || return 1; done
}

cluster up 3 >"$work/up.out" 2>&1
check "up 3" [ $? -eq 0 ]

for n in $(seq -w 1 20); do echo "content of f$n" >"$(dir 1 docs)/f$n.txt"; done
check "20 files of node1's docs reach node2 and node3" wait_for 30 on_nodes "2 3" all_content_back

# --- the mistaken rm --------------------------------------------------------------------
rm "$(dir 1 docs)"/f*.txt
check "the deletion reaches node2 and node3" wait_for 30 on_nodes "2 3" has_files 0
check "node2 and node3 keep all 20 files" [ "$(kept_count 2)" -eq 20 ] && [ "$(kept_count 3)" -eq 20 ]
check "node1 keeps nothing of its own deletion" [ "$(kept_count 1)" -eq 0 ]
# counter_is I NAME VALUE: node I's counter as vantrel-status --prometheus has it.
counter_is() { status_of "$1" --prometheus | grep -qx "$2 $3"; }
check "node2 and node3 counted the 20 kept files, node1 none" \
  all 'counter_is 2 vantrel_files_kept_total 20' 'counter_is 3 vantrel_files_kept_total 20' \
      'counter_is 1 vantrel_files_kept_total 0'
check "node2 and node3 raise 1067 once" wait_for 15 on_nodes "2 3" has_alarm_count 0 1
check "the alarm's text counts 20 files" \
  [ "$(alarm_lines 2 0 | jq -r '.keywords[0].value')" = "同步批量删除 node2(cluster node 2)docs 20" ]
echo "# $(alarm_lines 3 0)"
check "node1 raises no 1067" has_alarm_count 1 0 0

listing=$(ctl 2 deleted docs --json)
check "vantrel-ctl deleted lists all 20 on node2" [ "$(jq '.count' <<<"$listing")" -eq 20 ]
check "each listed as node1's change" [ "$(jq '[.files[] | select(.by == "node1")] | length' <<<"$listing")" -eq 20 ]
ctl 3 deleted docs | head -n 4
check "vantrel-ctl deleted lists all 20 on node3" [ "$(ctl 3 deleted docs --json | jq '.count')" -eq 20 ]
status=$(status_of 2)
echo "# $(head -n 1 <<<"$status")"
check "vantrel-status on node2 warns of the mass deletion" \
  grep -q "WARNING.*mass deletion in docs: 20 files deleted by a peer" <<<"$status"
# The service counts the kept files again once the folder's changes pause.
shows_kept() { ip netns exec "$(ns 2)" "$work/node2/root/app/bin/vantrel-status" | grep -qE "^  docs .* 20 \(300 B\)"; }
check "vantrel-status shows the kept files" wait_for 10 shows_kept

# --- bad input changes nothing ------------------------------------------------------------
expect_exit() {  # expect_exit CODE I ARGS...
  local code=$1; shift
  ctl "$@" >/dev/null 2>"$work/ctl.err"
  [ $? -eq "$code" ] && [ "$(wc -l <"$work/ctl.err")" -eq 1 ]
}
check "an unknown folder: exit 1" expect_exit 1 2 deleted nosuch
check "a folder node3 does not synchronise: exit 1" expect_exit 1 3 deleted reports
check "--since 5x: exit 2" expect_exit 2 2 deleted docs --since 5x
check "a path with '..': exit 2" expect_exit 2 2 restore docs ../f01.txt
check "an absolute path: exit 2" expect_exit 2 2 restore docs /etc/passwd
check "a path nothing is kept of: exit 1" expect_exit 1 2 restore docs nosuch.txt
# Syncthing's monitor and its server both carry the home on their command lines.
syncthing_pids=$(pgrep -f -- "[-]-home=$work/node3/root/data/syncthing_home")
kill -STOP $syncthing_pids
check "a restore while Syncthing does not answer: exit 1" expect_exit 1 3 restore docs
kill -CONT $syncthing_pids
check "...and nothing was restored" [ "$(kept_count 3)" -eq 20 ] && has_files 3 0
check "no file came back anywhere meanwhile" on_nodes "1 2 3" has_files 0

# --- one restore on node2 -------------------------------------------------------------------
start=$(date +%s.%N)
ctl 2 restore docs --since 10m >"$work/restore.out"
check "vantrel-ctl restore exits 0" [ $? -eq 0 ]
tail -n 2 "$work/restore.out"
check "it restored all 20" grep -q "^docs: 20 restored, 0 skipped, 0 failed" "$work/restore.out"
check "... and counted them" \
  all 'counter_is 2 vantrel_files_restored_total 20' 'counter_is 3 vantrel_files_restored_total 0'
check "all 20 are back on every node with their content within 10 s" \
  wait_for 10 on_nodes "1 2 3" all_content_back
echo "# back on all three nodes $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after the restore began"
check "1067 is cleared on node2 and node3" wait_for 15 on_nodes "2 3" has_alarm_count 1 1
check "vantrel-status on node2 no longer warns" \
  not grep -q "mass deletion" <(status_of 2)

# --- every version of a file rewritten, one of them restored by its time ---------------------
for v in 1 2 3 4 5; do
  echo "version $v" >"$(dir 1 docs)/v.txt"
  check "version $v of v.txt reaches node2 and node3" \
    wait_for 20 on_nodes "2 3" has_file docs v.txt "version $v"
done
versions=$(ctl 2 deleted docs --json | jq -c '[.files[] | select(.path == "v.txt")]')
ctl 2 deleted docs | grep -E "PATH|v.txt"
check "node2 keeps the four versions replaced, each node1's change" \
  [ "$(jq '[.[] | select(.by == "node1")] | length' <<<"$versions")" -eq 4 ]
kept_content() {  # kept_content I N: the content of the Nth newest version of v.txt on node I
  cat "$(dir "$1" docs)/.stversions/$(jq -r ".[$2].keptAs" <<<"$versions")"
}
check "... with their contents, newest first" \
  [ "$(for n in 0 1 2 3; do kept_content 2 "$n"; done | tr '\n' ,)" = "version 4,version 3,version 2,version 1," ]
check "node3 keeps all four as well" \
  [ "$(ctl 3 deleted docs --json | jq '[.files[] | select(.path == "v.txt")] | length')" -eq 4 ]
at=$(jq -r '.[2].keptAt' <<<"$versions")
check "restore --at a time no version was kept at: exit 1" \
  expect_exit 1 2 restore docs v.txt --at 2000-01-01T00:00:00.000Z
check "restore --at a malformed time: exit 2" expect_exit 2 2 restore docs v.txt --at "${at%.*}Z"
v_unchanged() {
  has_file 2 docs v.txt "version 5" &&
    [ "$(ctl 2 deleted docs --json | jq '[.files[] | select(.path == "v.txt")] | length')" -eq 4 ]
}
check "...and v.txt is unchanged, its four versions kept" v_unchanged
check "vantrel-ctl restore docs v.txt --at $at on node2 exits 0" ctl 2 restore docs v.txt --at "$at"
check "version 2 is back on every node" wait_for 15 on_nodes "1 2 3" has_file docs v.txt "version 2"
check "node2 keeps what v.txt held (version 5) as a version of its own" \
  grep -qx "version 5" <(for f in "$(dir 2 docs)"/.stversions/v~*.txt; do cat "$f"; done)
# Rewritten every 0.15 s: node2 replaces it several times within one second, and keeps
# each version it replaced (one per change Syncthing applied to it after the first).
changes_of_r() {  # changes_of_r SINCE: node2's changes to r.txt after event SINCE
  rest 2 GET "/rest/events?events=RemoteChangeDetected&since=$1&timeout=0" |
    jq '[.[] | select(.data.path == "r.txt")]'
}
echo 0 >"$(dir 1 docs)/r.txt"
check "r.txt reaches node2" wait_for 20 has_file 2 docs r.txt 0
since=$(changes_of_r 0 | jq 'last.id')
for n in $(seq 1 30); do echo "w$n" >"$(dir 1 docs)/r.txt"; sleep 0.15; done
check "its last version reaches node2" wait_for 20 has_file 2 docs r.txt w30
r_versions() { ctl 2 deleted docs --json | jq -r '.files[] | select(.path == "r.txt") | .keptAs'; }
changes=$(changes_of_r "$since" | jq length)
echo "# node2 replaced r.txt $changes times; kept versions by second: $(r_versions |
  sed 's/.*~\([0-9-]*\)-[0-9]*\.txt/\1/' | sort | uniq -c | awk '{ printf "%s ", $1 }')"
check "node2 keeps as many versions of r.txt as it replaced it" [ "$(r_versions | wc -l)" -eq "$changes" ]
check "... some of them replaced within the same second" \
  [ "$(r_versions | sed 's/-[0-9]*\.txt$//' | sort | uniq -d | wc -l)" -gt 0 ]
# A file kept by Syncthing's trash can, before versions carried their time.
echo "trash-can copy" >"$(dir 3 docs)/.stversions/old.txt"
check "a file of the trash can is listed" \
  [ "$(ctl 3 deleted docs --json | jq '[.files[] | select(.path == "old.txt" and .keptAs == "old.txt")] | length')" -eq 1 ]
check "... and restored" ctl 3 restore docs old.txt
check "... onto every node" wait_for 15 on_nodes "1 2 3" has_file docs old.txt "trash-can copy"

# --- a deletion that was meant, cleared by hand -------------------------------------------------
rm "$(dir 1 docs)"/f0*.txt "$(dir 1 docs)"/f1[0-2].txt
check "12 of 20 deleted: node2 and node3 raise 1067 again" wait_for 30 on_nodes "2 3" has_alarm_count 0 2
check "clear with nothing raised on node1 says so" \
  grep -q "no mass-deletion alarm of docs is raised" <(ctl 1 clear docs)
check "vantrel-ctl clear on node2 clears it" grep -q "alarm 1067 of docs cleared" <(ctl 2 clear docs)
check "the journal of node2 has the clear" has_alarm_count 2 1 2
check "vantrel-ctl clear on node3 clears it" grep -q "alarm 1067 of docs cleared" <(ctl 3 clear docs)
check "the files stay deleted" on_nodes "1 2 3" has_files 8

# --- a conflict made as docs/cluster.md shows, listed and resolved ----------------------------
echo "first version" >"$(dir 1 docs)/hello.txt"
check "hello.txt reaches every node" wait_for 15 on_nodes "2 3" has_file docs hello.txt "first version"
ip -n "$(ns 1)" link set eth0 down
ip -n "$(ns 1)" link set eth1 down
sleep 6
echo "node1's version" >"$(dir 1 docs)/hello.txt"
sleep 2
echo "node2's version" >"$(dir 2 docs)/hello.txt"
sleep 5
ip -n "$(ns 1)" link set eth0 up
ip -n "$(ns 1)" link set eth1 up
# What a resolve removes is kept in .stversions like any deletion: not a copy left.
copies_of() {
  find "$(dir "$1" docs)" -path '*/.stversions' -prune -o -name 'hello.sync-conflict-*' -print | wc -l
}
has_copy() { [ "$(copies_of "$1")" -eq 1 ]; }
check "node1 cut off, both changed hello.txt: every node gets a conflict copy" \
  wait_for 90 on_nodes "1 2 3" has_copy
listed() { [ "$(ctl "$1" conflicts docs --json | jq -r '[.conflicts[] | select(.path == "hello.txt")] | length')" -eq 1 ]; }
# Known from Syncthing's events: once it has indexed the copy (its watch, about a second).
check "vantrel-ctl conflicts lists it on every node" wait_for 20 on_nodes "1 2 3" listed
ctl 1 conflicts docs
listing=$(ctl 1 conflicts docs --json)
copy=$(jq -r '.conflicts[0].copies[0].path' <<<"$listing")
kept=$(cat "$(dir 1 docs)/$copy")
echo "# keeping $copy ($kept), by $(jq -r '.conflicts[0].copies[0].node' <<<"$listing")"
raised_1061() { grep -q "\"status\":1061,.*\"almStyle\":0" "$(journal "$1")"; }
check "1061 raised on every node" wait_for 20 on_nodes "1 2 3" raised_1061
start=$(date +%s.%N)
check "vantrel-ctl resolve --keep the copy on node1 exits 0" ctl 1 resolve docs hello.txt --keep "$copy"
resolved() { has_file "$1" docs hello.txt "$kept" && [ "$(copies_of "$1")" -eq 0 ]; }
check "the kept content on all three nodes, no copy left (goal: 5 s, time below)" wait_for 15 on_nodes "1 2 3" resolved
echo "# resolved everywhere $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after the resolve began"
cleared_1061() { grep -q "\"status\":1061,.*\"almStyle\":1,\"keyIdTag\":\"node$1_fileConflicts\"" "$(journal "$1")"; }
check "1061 cleared on every node" wait_for 15 on_nodes "1 2 3" cleared_1061
check "vantrel-status counts no unresolved conflict" \
  not grep -q "unresolved conflict" <(status_of 2)
check "resolve of a file without a conflict: exit 1" expect_exit 1 1 resolve docs hello.txt --keep current

# --- the plant at a glance from node1 -----------------------------------------------------
plant() { status_of 1 --cluster "$@"; }
all_ok() { plant >/dev/null; }
check "vantrel-status --cluster on node1: every node OK (exit 0)" wait_for 20 all_ok
plant
rows_ok() { [ "$(plant --json | jq '[.nodes[] | select(.verdict == "OK")] | length')" -eq 3 ]; }
check "... one row per node, each OK" rows_ok
times=$(for _ in 1 2 3 4 5; do
  s=$(date +%s%N); plant >/dev/null; echo $((($(date +%s%N) - s) / 1000000))
done | sort -n)
echo "# --cluster answered in $(tr '\n' ' ' <<<"$times")ms (median $(sed -n 3p <<<"$times") ms)"
check "... median answer within 200 ms" [ "$(sed -n 3p <<<"$times")" -le 200 ]
cluster kill node2 >/dev/null 2>&1
t_kill=$(date +%s.%N)
not_heard() { plant | grep -q "^node2 *not heard for"; }
check "node2 killed: --cluster on node1 shows it not heard (goal 15 s, time below)" wait_for 25 not_heard
echo "# node2 not heard $(awk -v s="$t_kill" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s after its kill"
plant >/dev/null
check "... and exits 2" [ $? -eq 2 ]
check "... the first line names it" grep -q "^VANTREL CRITICAL - node2 not heard for" <(plant)
finish
