#!/usr/bin/env bash
# Five real nodes started at once (scripts/cluster up 5): every pair of Syncthings is
# connected within 90 s of the start; the time it took is printed. Usually it is about
# 5 s; when two Syncthing 1.19 dial each other at the same instant, each handles the
# other's connection only after its own Hello exchange timed out (20 s), and such
# waits can follow one another (one CI run took over 30 s).
# Needs root; cleans up after itself.
set -u
binary=$1
status_binary=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

cluster_test_begin five vt5 "$binary" "$status_binary"
# `up` waits until every Syncthing is connected to every other one.
export VANTREL_UP_TIMEOUT=90

cluster_test_traps

cluster up 5 >"$work/up.out" 2>&1
check "up 5: every pair of Syncthings connected within 90 s of the start" [ $? -eq 0 ]
echo "# $(grep -o 'all 5 nodes connected.*\|not every peer connected.*' "$work/up.out")"
# A table in flux would drop a peer and add it again. (A cycle that takes two broadcasts
# of a new peer logs its addition twice.)
added_once() {
  local log=$work/node$1/root/data/log/vantrel.log
  [ "$(grep -o 'device id:\[[^]]*\] added!' "$log" | sort -u | wc -l)" -eq 4 ] &&
    ! grep -q 'removed!' "$log"
}
check "every node added its four peers and removed none" on_nodes "1 2 3 4 5" added_once
finish
