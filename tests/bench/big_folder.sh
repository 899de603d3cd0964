#!/usr/bin/env bash
# What a big folder costs, on a 3-node plant (scripts/cluster): FILES small files (1 KB,
# 1,000 to a directory) written on node1 and synchronised, then on node2:
# - the initial synchronisation: from the files written to node2 and node3 holding all;
# - idle: vantrel's CPU (from /proc/PID/stat, % of one core) over SECONDS and its RSS,
#   and Syncthing's CPU (monitor and server);
# - the commands: vantrel-status, --json, --prometheus and vantrel-ctl conflicts, the
#   median of 5 each;
# - one conflict copy keeping alarm 1061 raised: vantrel's CPU over SECONDS;
# - a mistaken `rm -r` of half the directories on node1: when node2 and node3 hold the
#   rest only, when each raises alarm 1067;
# - `vantrel-ctl restore docs --since 30m` on node2: its exit status and time, and when
#   every node holds every file again (then their contents are checked);
# - vantrel's CPU on each node from the rm to everything restored, and its peak RSS.
# Usage (as root, after a release build):
#   tests/bench/big_folder.sh [--files FILES] [--seconds SECONDS]   (default 1000, 60)
# The command times are wall and CPU (user and system) times of the command run in the
# node's namespace.
set -euo pipefail
files=1000
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--files FILES] [--seconds SECONDS]" >&2; exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-big-folder-bench}
export VANTREL_CLUSTER_NAME=${VANTREL_CLUSTER_NAME:-vbf}
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
export VANTREL_STATUS_BINARY=${VANTREL_STATUS_BINARY:-$src/build/release/status/vantrel-status}
export VANTREL_CTL_BINARY=${VANTREL_CTL_BINARY:-$src/build/release/ctl/vantrel-ctl}
dir=$VANTREL_CLUSTER_DIR
cluster() { "$src/scripts/cluster" "$@"; }
trap 'cluster down >/dev/null 2>&1 || true' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
ns() { echo "$VANTREL_CLUSTER_NAME-node$1"; }
docs() { echo "$dir/node$1/root/data/sync/docs"; }
rest() {  # rest I PATH: a GET of node I's Syncthing
  ip netns exec "$(ns "$1")" curl -sf -m 30 -H @"$dir/node$1/api-key.header" "http://127.0.0.1:8384$2"
}
local_files() { rest "$1" "/rest/db/status?folder=docs" | jq '.localFiles'; }
holds() { [ "$(local_files "$1" 2>/dev/null)" = "$2" ]; }  # holds I COUNT
wait_until() {  # wait_until SECONDS command...: polls every 0.2 s
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}
vantrel_pid() { cat "$dir/node$1/vantrel.pid"; }
syncthing_pids() { pgrep -f -- "[-]-home=$dir/node$1/root/data/syncthing_home" || true; }
ticks() { for pid in "$@"; do cat "/proc/$pid/stat"; done | awk '{ t += $14 + $15 } END { print t + 0 }'; }
cpu_percent() {  # cpu_percent TICKS SECONDS
  awk -v t="$1" -v s="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}
rss_mib() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
hwm_mib() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
idle_cpu() {  # idle_cpu WHAT: node2's vantrel and Syncthing over $seconds
  local v s t1 t2 st1 st2 start
  v=$(vantrel_pid 2)
  s=$(syncthing_pids 2)
  t1=$(ticks "$v"); st1=$(ticks $s); start=$(now)
  sleep "$seconds"
  t2=$(ticks "$v"); st2=$(ticks $s)
  local span; span=$(since "$start")
  echo "$1: vantrel $(cpu_percent $((t2 - t1)) "$span") % of a core, RSS $(rss_mib "$v") MiB;" \
    "Syncthing $(cpu_percent $((st2 - st1)) "$span") % (over $span s)"
}
median_time() {  # median_time COMMAND...: of 5 runs in node2's namespace, the median
  local i        # time and the median CPU time (user and system) of the command, in s
  local runs
  runs=$(for i in 1 2 3 4 5; do
    TIMEFORMAT='%R %U %S'
    { time ip netns exec "$(ns 2)" "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1
  done)
  printf '%.3f s, CPU %.3f s' "$(awk '{ print $1 }' <<<"$runs" | sort -n | sed -n 3p)" \
    "$(awk '{ print $2 + $3 }' <<<"$runs" | sort -n | sed -n 3p)"
}
journal() { echo "$dir/node$1/root/data/alarm/alarms.jsonl"; }
raised() {  # raised I CODE: node I's journal holds a raise of CODE (any line, not the last)
  jq -c --argjson c "$2" 'select(.status == $c and .almStyle == 0)' "$(journal "$1")" \
    2>/dev/null | grep -q .
}
write_files() {  # write_files DIR COUNT: COUNT files of 1 KB, 1,000 to a directory
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    d = os.path.join(root, "d%04d" % (n // 1000))
    if n % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    name = "f%06d.txt" % n
    with open(os.path.join(d, name), "w") as f:
        f.write((name + " ") * (1024 // (len(name) + 1)))
PY
}
all_content() {  # all_content I: node I holds every file with its content
  python3 - "$(docs "$1")" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    name = "f%06d.txt" % n
    with open(os.path.join(root, "d%04d" % (n // 1000), name)) as f:
        if f.read() != (name + " ") * (1024 // (len(name) + 1)):
            sys.exit(1)
PY
}

# --- up, and the files synchronised ------------------------------------------------------
cluster up 3 >"$dir.up.out" 2>&1 || { cat "$dir.up.out"; exit 1; }
echo "$files files of 1 KB in $(((files + 999) / 1000)) directories, 3 nodes," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
write_files "$(docs 1)" "$files"
start=$(now)
ip netns exec "$(ns 1)" curl -sf -m 600 -X POST -H @"$dir/node1/api-key.header" \
  "http://127.0.0.1:8384/rest/db/scan?folder=docs" >/dev/null
both_hold() { holds 2 "$files" && holds 3 "$files"; }
if wait_until 1800 both_hold; then
  initial=$(since "$start")
  echo "initial sync: node2 and node3 hold all $files files $initial s after they were written"
else
  echo "initial sync: not done within 1800 s"; exit 1
fi
sleep 30

# --- idle, the commands, one conflict ------------------------------------------------------
idle_cpu "idle"
bin=$dir/node2/root/app/bin
# With VANTREL_BENCH_COMPARE_BIN, that directory's vantrel-status and vantrel-ctl are
# timed on the same node too (installed beside the node's own, as they find the node
# from where they lie).
compare=
if [ -n "${VANTREL_BENCH_COMPARE_BIN:-}" ]; then
  compare=$dir/node2/root/app/bin-compared
  mkdir -p "$compare"
  cp "$VANTREL_BENCH_COMPARE_BIN/vantrel-status" "$VANTREL_BENCH_COMPARE_BIN/vantrel-ctl" "$compare/"
fi
for b in "$bin" ${compare:+"$compare"}; do
  for command in "vantrel-status" "vantrel-status --json" "vantrel-status --prometheus" \
    "vantrel-ctl conflicts"; do
    # shellcheck disable=SC2086
    echo "$command${compare:+ ($(basename "$b"))}: $(median_time "$b/"$command) (medians of 5)"
  done
done
# In the first directory: the rm takes it too and the restore brings it back; it stays
# until the end, one file more.
conflict="$(docs 1)/d0000/report.sync-conflict-20270101-120000-ABCDEFG.txt"
echo "a conflict copy" >"$conflict"
if wait_until 60 raised 2 1061; then
  sleep 10
  idle_cpu "one conflict copy, 1061 raised"
else
  echo "one conflict copy: node2 raised no 1061 within 60 s"
fi
sleep 10

# --- the mistaken rm, and the restore -------------------------------------------------------
declare -A cpu_before=()
for i in 1 2 3; do cpu_before[$i]=$(ticks "$(vantrel_pid "$i")"); done
half=$(((files + 999) / 1000 / 2))
[ "$half" -ge 1 ] || half=1
kept=$((files - half * 1000))
[ "$kept" -ge 0 ] || kept=0
start=$(now)
for n in $(seq 0 $((half - 1))); do rm -r "$(docs 1)/$(printf 'd%04d' "$n")"; done
echo "rm -r of $half directories ($((files + 1 - kept)) files) on node1, $(since "$start") s"
declare -A gone_at=() alarm_at=()
until [ ${#alarm_at[@]} -eq 2 ] || [ "$(since "$start" | cut -d. -f1)" -ge 300 ]; do
  for i in 2 3; do
    [ -z "${gone_at[$i]:-}" ] && holds "$i" "$kept" && gone_at[$i]=$(since "$start")
    [ -z "${alarm_at[$i]:-}" ] && raised "$i" 1067 && alarm_at[$i]=$(since "$start")
  done
  sleep 0.2
done
for i in 2 3; do
  echo "node$i: the deletion applied ${gone_at[$i]:-never (within 300 s)} s after the rm," \
    "alarm 1067 ${alarm_at[$i]:-never (within 300 s)} s after the rm"
done
start=$(now)
set +e
ip netns exec "$(ns 2)" "$bin/vantrel-ctl" restore docs --since 30m >"$dir.restore.out" 2>&1
code=$?
set -e
echo "vantrel-ctl restore docs --since 30m on node2: exit $code, $(since "$start") s;" \
  "$(grep '^docs: ' "$dir.restore.out" || tail -n 1 "$dir.restore.out")"
all_hold() { holds 1 $((files + 1)) && holds 2 $((files + 1)) && holds 3 $((files + 1)); }
if wait_until 1800 all_hold; then
  echo "every node holds all $files files again $(since "$start") s after the restore began" \
    "(the initial sync took $initial s)"
else
  echo "not every node holds all $files files within 1800 s of the restore"
fi
for i in 1 2 3; do
  if all_content "$i"; then content=yes; else content=NO; fi
  echo "node$i: every file with its content: $content; vantrel CPU from the rm to here" \
    "$(awk -v t="$(($(ticks "$(vantrel_pid "$i")") - cpu_before[$i]))" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.2f", t / hz }') s, peak RSS $(hwm_mib "$(vantrel_pid "$i")") MiB"
done
rm -f "$conflict"
sleep 10
for i in 2 3; do
  echo "node$i after the restore: $(ip netns exec "$(ns "$i")" "$dir/node$i/root/app/bin/vantrel-status" | head -n 1)"
done
