#!/usr/bin/env bash
# Three real nodes on two subnets per network, joined by a router (scripts/cluster up
# --routed): no LAN discovery crosses the router, so the nodes reach each other only
# through the addresses they announce on the bus. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin routed vtr "$@"
export VANTREL_UP_TIMEOUT=60

cluster_test_traps

address_of() { ip -n "$(ns "$1")" -4 -o addr show dev "$2" | awk '{print $4}'; }

# --- the script's own faults --------------------------------------------------------
# A state directory that another user made or can write to is refused before use.
refuses_state_dir() {  # refuses_state_dir SETUP...: SETUP prepares $work/state
  rm -rf "$work/state"
  "$@"
  VANTREL_CLUSTER_DIR=$work/state cluster status >"$work/refused.out" 2>&1
  local rc=$?
  rm -rf "$work/state"
  [ $rc -ne 0 ] && grep -q "refusing to use it" "$work/refused.out"
}
check "a state directory of another user is refused" \
  refuses_state_dir eval 'mkdir "$work/state" && chown nobody "$work/state"'
check "a state directory others can write to is refused" \
  refuses_state_dir eval 'mkdir -m 777 "$work/state"'
check "a state directory that is a symbolic link is refused" \
  refuses_state_dir ln -s "$work" "$work/state"

# A node that fails its start takes down all that 'up' started.
VANTREL_BINARY=/bin/false cluster up 2 >"$work/failed-up.out" 2>&1
check "a failed up says so and leaves no namespace behind" \
  eval 'grep -q "up failed; taking everything down again" "$work/failed-up.out" &&
        ! ip netns list | grep -qE "^$name-"'

cluster up 3 --routed >"$work/up.out" 2>&1
check "up --routed: every Syncthing connected to the two others across the router" [ $? -eq 0 ]
echo "# $(grep -o 'all 3 nodes connected.*' "$work/up.out")"
check "node1 and node2 are on different subnets of both networks" \
  [ "$(address_of 1 eth0) $(address_of 1 eth1) $(address_of 2 eth0) $(address_of 2 eth1)" = \
    "10.99.1.1/24 10.98.1.1/24 10.99.2.2/24 10.98.2.2/24" ]
check "node1 reaches node2 at an address it announced, through the router" \
  eval '[[ "$(peer_address 1 "$(device_id 2)")" =~ ^10\.9[89]\.2\.2: ]] ||
        [[ "$(peer_address 2 "$(device_id 1)")" =~ ^10\.9[89]\.1\.1: ]]'

mkdir -p "$(dir 1 docs)"
printf 'across the router' >"$(dir 1 docs)/routed.txt"
rest 1 POST "/rest/db/scan?folder=docs" >/dev/null
check "a file written on node1 reaches node2 (other subnet) and node3 (same subnet)" \
  wait_for 60 on_nodes "2 3" has_file docs routed.txt "across the router"

cluster down >/dev/null 2>&1
check "down succeeds and removes the namespaces" eval '! ip netns list | grep -qE "^$name-"'
finish
