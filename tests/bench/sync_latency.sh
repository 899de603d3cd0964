#!/usr/bin/env bash
# How fast a change on one node reaches the others, on a real 3-node cluster
# (scripts/cluster up 3): small files written one by one, deletions, renames, a burst
# of 1,000 files, one 100 MB file, and the idle cost of vantrel and Syncthing.
# Every time is from the change on node1 to the result on node2 and node3, polled
# every 20 ms. Prints one line per measurement.
# The changes one by one come in two rhythms: at random moments (each 0 to 1.5 s after
# the previous one arrived, COUNT of them), and paced (each 0.5 s after the previous
# one arrived, COUNT / 2 of them).
# Usage (as root, after a release build): tests/bench/sync_latency.sh [WATCH_DELAY_S [COUNT]]
#   WATCH_DELAY_S  watch_delay_s of the nodes (default: the setting's default)
#   COUNT          files written, deleted and renamed one by one (default 20)
# VANTREL_SYNCTHING=/path/to/syncthing runs that Syncthing on every node.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
export VANTREL_CLUSTER_DIR=${VANTREL_CLUSTER_DIR:-/var/tmp/vantrel-latency-bench}
export VANTREL_CLUSTER_NAME=${VANTREL_CLUSTER_NAME:-vlb}
export VANTREL_BINARY=${VANTREL_BINARY:-$src/build/release/service/vantrel}
[ -n "${1:-}" ] && export VANTREL_WATCH_DELAY=$1
count=${2:-20}
trap '"$src/scripts/cluster" down >/dev/null 2>&1 || true' EXIT

docs() { echo "$VANTREL_CLUSTER_DIR/node$1/root/data/sync/docs"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# until_true LIMIT_S COMMAND...: polls every 20 ms; fails after LIMIT_S seconds
until_true() {
  local deadline; deadline=$(awk -v a="$(now)" -v l="$1" 'BEGIN { printf "%.3f", a + l }'); shift
  until "$@"; do
    awk -v d="$deadline" -v n="$(now)" 'BEGIN { exit !(n > d) }' && return 1
    sleep 0.02
  done
}
same_on_others() { cmp -s "$(docs 1)/$1" "$(docs 2)/$1" && cmp -s "$(docs 1)/$1" "$(docs 3)/$1"; }
gone_on_others() { [ ! -e "$(docs 2)/$1" ] && [ ! -e "$(docs 3)/$1" ]; }
renamed_on_others() { gone_on_others "$1" && same_on_others "$2"; }
count_on() { find "$(docs "$1")/$2" -type f 2>/dev/null | wc -l; }
burst_on_others() { [ "$(count_on 2 "$1")" -eq "$2" ] && [ "$(count_on 3 "$1")" -eq "$2" ]; }
stats() {  # stats NAME: median and max of the times on standard input
  sort -n | awk -v name="$1" '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%-26s n=%d median %.2f s, max %.2f s\n", name, NR, m, t[NR] }'
}
measure() {  # measure START CHECK ARGS...: the seconds from START until CHECK ARGS holds (60 s at most)
  local t0=$1; shift
  if until_true 60 "$@"; then since "$t0"; echo; else echo "timeout"; fi
}

"$src/scripts/cluster" up 3 >/dev/null
echo "watch_delay_s: ${VANTREL_WATCH_DELAY:-default}"

pause() {  # pause RHYTHM: before the next change
  if [ "$1" = random ]; then sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", r % 1500 / 1000 }')"; else sleep 0.5; fi
}
for rhythm in random paced; do
  n=$count; [ "$rhythm" = paced ] && n=$((count / 2))
  label="($rhythm)"
  for i in $(seq 1 "$n"); do
    pause "$rhythm"
    printf 'small file %d\n' "$i" >"$(docs 1)/small-$i.txt"; t0=$(now)
    measure "$t0" same_on_others "small-$i.txt"
  done | stats "small file $label"
  for i in $(seq 1 "$n"); do
    pause "$rhythm"
    rm "$(docs 1)/small-$i.txt"; t0=$(now)
    measure "$t0" gone_on_others "small-$i.txt"
  done | stats "deletion $label"
  for i in $(seq 1 "$n"); do
    printf 'to rename %d\n' "$i" >"$(docs 1)/rename-$i.txt"
  done
  until_true 60 same_on_others "rename-$n.txt"
  for i in $(seq 1 "$n"); do
    pause "$rhythm"
    mv "$(docs 1)/rename-$i.txt" "$(docs 1)/renamed-$i.txt"; t0=$(now)
    measure "$t0" renamed_on_others "rename-$i.txt" "renamed-$i.txt"
  done | stats "rename $label"
  rm -f "$(docs 1)"/renamed-*.txt
  sleep 2
done

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
pids_named() {
  for p in $(ip netns pids "$VANTREL_CLUSTER_NAME-node$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ]; then echo "$p"; fi
  done
}
cpu_of_node1() {  # seconds of CPU node1's vantrel and Syncthing have used
  local t=0 p
  for p in $(pids_named 1 vantrel) $(pids_named 1 syncthing); do t=$((t + $(ticks "$p"))); done
  awk -v t="$t" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

mkdir "$(docs 1)/burst"
t0=$(now)
for i in $(seq 1 1000); do printf 'burst %d\n' "$i" >"$(docs 1)/burst/f$i.txt"; done
echo "burst of 1000 files         $(measure "$t0" burst_on_others burst 1000 | tr -d '\n') s"

# 10,000 files at once, and what node1's vantrel and Syncthing spent on them until they
# were on both other nodes.
mkdir "$(docs 1)/burst10k"
cpu0=$(cpu_of_node1)
t0=$(now)
for i in $(seq 1 10000); do printf 'burst %d\n' "$i" >"$(docs 1)/burst10k/f$i.txt"; done
took=$(measure "$t0" burst_on_others burst10k 10000 | tr -d '\n')
echo "burst of 10000 files        $took s, node1's vantrel and Syncthing $(awk -v a="$cpu0" -v b="$(cpu_of_node1)" 'BEGIN { printf "%.2f", b - a }') s of CPU"

head -c 100000000 /dev/urandom >"$VANTREL_CLUSTER_DIR/big.bin"
t0=$(now)
cp "$VANTREL_CLUSTER_DIR/big.bin" "$(docs 1)/big.bin"
big=$(measure "$t0" same_on_others big.bin | tr -d '\n')
echo "one 100 MB file             $big s ($(awk -v t="$big" 'BEGIN { printf "%.1f", 100 / t }') MB/s)"

# Idle: CPU over 30 s and resident memory, per process, summed over the nodes.
sleep 10
for name in vantrel syncthing; do
  pids=$(for n in 1 2 3; do pids_named "$n" "$name"; done)
  before=0; for p in $pids; do before=$((before + $(ticks "$p"))); done
  sleep 30
  after=0; rss=0
  for p in $pids; do
    after=$((after + $(ticks "$p")))
    rss=$((rss + $(awk '/VmRSS/ { print $2 }' "/proc/$p/status")))
  done
  awk -v name="$name" -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v rss="$rss" 'BEGIN {
    printf "idle %-22s %.2f%% of a core per node, %.1f MiB resident per node\n",
      name, 100 * d / hz / 30 / 3, rss / 1024 / 3 }'
done
