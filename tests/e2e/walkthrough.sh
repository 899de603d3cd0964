#!/usr/bin/env bash
# The README's walk-through, run as it stands: the ```sh block between the lines
# "<!-- walkthrough -->" and "<!-- /walkthrough -->" of README.md goes to
# `bash -euo pipefail` from the top of the tree, and any command that fails fails the
# test. It brings a 3-node cluster up (scripts/cluster) and down again.
#
# Usage (as root): tests/e2e/walkthrough.sh [VANTREL VANTREL_STATUS VANTREL_CTL]
#   with the three executables, the cluster runs them instead of building its own.
# The cluster's state goes to a directory of the test's own (VANTREL_CLUSTER_DIR), so an
# operator's cluster under /var/tmp/vantrel-cluster is never touched; its namespaces keep
# the names the README shows (vtl-br, vtl-node1, ...), so the test is skipped (exit 77)
# while namespaces of that name exist, and without root. Cleans up every namespace and
# process of its cluster, also when it fails or is interrupted.
. "$(dirname "$0")/lib.sh"

if [ $# -ne 0 ] && [ $# -ne 3 ]; then
  echo "usage: $0 [VANTREL VANTREL_STATUS VANTREL_CTL]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the walk-through needs root (network namespaces)"
  exit 77
fi
name=vtl  # the README's namespace prefix; cluster_test_end removes these namespaces
if ip netns list | awk '{print $1}' | grep -qE "^$name-(br|node[0-9]+)\$"; then
  echo "skipped: namespaces named $name-... exist already (a cluster runs under that name)"
  exit 77
fi

# The block: the first ```sh fence after the opening comment, up to its closing fence.
block=$(awk '/^<!-- walkthrough -->$/ { inside = 1; next }
             /^<!-- \/walkthrough -->$/ { inside = 0 }
             inside && !fenced && /^```sh$/ { fenced = 1; next }
             inside && fenced && /^```$/ { fenced = 0; inside = 0; next }
             inside && fenced' "$src/README.md")
if [ -z "$block" ]; then
  not_ok "README.md holds a \`\`\`sh block between <!-- walkthrough --> and <!-- /walkthrough -->"
  finish
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-walkthrough-test.XXXXXX")
export VANTREL_CLUSTER_DIR=$work
# The README's names and binaries: the build's own, or the cluster builds them.
unset VANTREL_CLUSTER_NAME VANTREL_BINARY VANTREL_STATUS_BINARY VANTREL_CTL_BINARY
if [ $# -eq 3 ]; then
  export VANTREL_BINARY=$1 VANTREL_STATUS_BINARY=$2 VANTREL_CTL_BINARY=$3
fi
printf '%s\n' "$block" >"$work/walkthrough.sh"

walker=
cleanup() {
  trap - EXIT INT TERM
  # The block runs in a process group of its own: whatever it still runs goes with it.
  if [ -n "$walker" ]; then
    kill -TERM -- "-$walker" 2>/dev/null
    wait "$walker" 2>/dev/null
  fi
  if [ "$failed" -gt 0 ]; then
    local log
    for log in "$work"/node*/root/data/log/vantrel.log; do
      [ -f "$log" ] && { echo "== the end of $log"; tail -n 20 "$log"; }
    done
  fi
  cluster_test_end  # scripts/cluster down if it is still up, leftovers, $work
}
trap cleanup EXIT
trap 'not_ok "the test was interrupted"; cleanup; finish; exit 1' INT TERM

# In the background, so that a signal reaches the trap at once; setsid runs in place
# (this shell's background job leads no group), so the pid is the group's.
(cd "$src" && exec setsid bash -euo pipefail "$work/walkthrough.sh") &
walker=$!
wait "$walker"
rc=$?
walker=
check "every command of the README's walk-through succeeds (exit $rc)" [ "$rc" -eq 0 ]
check "... and it ends with the cluster down" [ ! -f "$work/cluster.env" ]
finish
