#!/usr/bin/env bash
# Five real nodes started at once (scripts/cluster up 5): every pair of Syncthings is
# connected within 10 s of the start (the time it took is printed), and no Syncthing
# lost a Hello exchange on the way: of each pair, one side dials, at one address.
# Needs root; cleans up after itself.
set -u
binary=$1
status_binary=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

cluster_test_begin five vt5 "$binary" "$status_binary"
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
finish
