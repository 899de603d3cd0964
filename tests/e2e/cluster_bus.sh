#!/usr/bin/env bash
# The bus as the package's generator (vantrel-bus-config) makes it, on five real nodes
# (scripts/cluster up 5, its own bus configuration replaced): a core of nodes 1 to 3 and
# leaf nodes 4 and 5. Network A cut on every node at once: every node stays on the bus
# (no peer dropped, every server routed or joined again), and every pair of Syncthings
# is connected again over network B within 15 s (the time is printed; most cuts take
# 1-2 s, the first after the start up to 9.1 s). Then the same with
# network B cut. VANTREL_CUT_ROUNDS=N cuts A and B N times each and prints the times'
# median and maximum. Needs root; cleans up after itself.
. "$(dirname "$0")/lib.sh"
cluster_test_begin bus vtb "$@"
cluster_test_traps
nodes="1 2 3 4 5"
generator=$src/packaging/vantrel-bus-config

# The package's examples are the generator's output for their plant of four nodes.
example_plant=$work/example.plant
for i in 1 2 3 4; do echo "node$i 10.99.0.$i 10.98.0.$i"; done >"$example_plant"
printf 'bus_password=CHANGE-ME-client-password\nroute_password=CHANGE-ME-route-password\nleaf_password=CHANGE-ME-leaf-password\n' \
  >"$work/example.secrets"
for example in "node2 nats-server.conf" "node4 nats-server-leaf.conf"; do
  read -r node file <<<"$example"
  check "the package's $file is vantrel-bus-config's for $node" \
    diff <(grep -v '^#' "$src/packaging/cfg/platform/$file") \
      <("$generator" server "$node" "$example_plant" "$work/example.secrets" | grep -v '^#')
done
check "the generator refuses a password a URL would break" \
  not "$generator" server node1 "$example_plant" \
    <(printf 'bus_password=aaaaaaaaaaaa\nroute_password=pass/word+x=12\nleaf_password=bbbbbbbbbbbb\n')
secrets_alphabet() { "$generator" secrets | cut -d= -f2 | grep -qvE '^[A-Za-z0-9]{32}$'; }
check "the passwords it makes are 32 letters and digits" not secrets_alphabet

cluster up 5 >"$work/up.out" 2>&1
check "up 5" [ $? -eq 0 ]
for i in $nodes; do dev[i]=$(device_id "$i"); done

# --- the bus made by the generator, from a plant file and the cluster's passwords ---------
for i in $nodes; do echo "node$i 10.99.0.$i 10.98.0.$i"; done >"$work/plant"
nats_pid() { cat "$work/node$1/nats.pid" 2>/dev/null; }
for i in $nodes; do
  pid=$(nats_pid "$i")
  {
    "$generator" server "node$i" "$work/plant" "$work/secrets"
    # What scripts/cluster's own commands look at.
    printf 'http: 127.0.0.1:8222\npid_file: "%s"\nlog_file: "%s"\n' \
      "$work/node$i/nats.pid" "$work/node$i/nats.log"
  } >"$work/node$i/nats.conf"
  kill "$pid"
  wait_for 10 not kill -0 "$pid" 2>/dev/null
  (cd / && exec ip netns exec "$(ns "$i")" setsid nats-server -c "$work/node$i/nats.conf") \
    </dev/null >/dev/null 2>&1 &
done
check "vantrel.conf's [bus] is what the generator gives" \
  diff <("$generator" client "$work/secrets" | grep -v '^url') \
    <(sed -n '/^\[bus\]/,$p' "$work/node1/root/cfg/platform/vantrel.conf" | grep -v '^url')
nats_monitor() { ip netns exec "$(ns "$1")" curl -sf -m 2 "http://127.0.0.1:8222/$2"; }
on_bus() {  # on_bus I: a core server routed to the two others, a leaf joined to the core
  if [ "$1" -le 3 ]; then
    [ "$(nats_monitor "$1" routez | jq .num_routes)" -ge 2 ]
  else
    [ "$(nats_monitor "$1" leafz | jq '.leafs | length')" -eq 1 ]
  fi
}
check "the generator's bus: nodes 1 to 3 routed, 4 and 5 leaf nodes" wait_for 20 on_nodes "$nodes" on_bus
for i in 4 5; do echo "# node$i's leaf connection: $(nats_monitor "$i" leafz | jq -r '.leafs[0].ip')"; done
all_pairs_connected() {
  local i j
  for i in $nodes; do
    for j in $nodes; do
      [ "$i" = "$j" ] || connected_to_peers "$i" "${dev[j]}" || return 1
    done
  done
}
check "every pair of Syncthings connected" wait_for 60 all_pairs_connected

# all_pairs_over SUBNET: every Syncthing connected to every other over that network (a
# connection over a cut network stays "connected" in Syncthing until it times out).
all_pairs_over() {
  local i conns
  for i in $nodes; do
    conns=$(rest "$i" GET /rest/system/connections) || return 1
    jq -e --arg net "$1" '[.connections | to_entries[] | select(.value.connected)
      | select(.value.address | startswith($net))] | length == 4' <<<"$conns" >/dev/null || return 1
  done
}
pairs_over() {  # pairs_over SUBNET: connections over that network, of every node's
  local i
  for i in $nodes; do rest "$i" GET /rest/system/connections; done |
    jq -s --arg net "$1" '[.[].connections[] | select(.connected) | select(.address | startswith($net))] | length'
}
removals() { cat "$work"/node*/root/data/log/vantrel.log | grep -c 'removed!'; }
# Syncthing takes a peer's new connection in place of one it holds only when that one is
# older than 10 s: a cut is measured on connections older than that, as a plant's are.
connections_settled() {
  local i
  for i in $nodes; do
    rest "$i" GET /rest/system/connections | jq -e --argjson now "$(date +%s)" '
      [.connections[] | select(.connected)] | length == 4 and
      all(.[]; $now - (.startedAt | sub("\\.[0-9]+"; "") | sub("\\+00:00$"; "Z")
                       | fromdateiso8601) > 11)' >/dev/null || return 1
  done
}
took_all=()
# cut_everywhere NET DEV OTHER_SUBNET: the network's link down on every node at once; then
# the bus and Syncthing checked, and the link up again.
cut_everywhere() {
  local net=$1 link=$2 other=$3 before started took i pids=()
  check "network $net to be cut: every connection older than 10 s" wait_for 40 connections_settled
  echo "# before the cut: $(pairs_over 10.99.) connections over network A, $(pairs_over 10.98.) over B (of 20)"
  before=$(removals)
  started=$(date +%s.%N)
  for i in $nodes; do ip -n "$(ns "$i")" link set "$link" down & pids+=($!); done
  wait "${pids[@]}"
  wait_for 30 all_pairs_over "$other"
  took=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
  echo "# network $net cut on every node: every pair connected again over the other after $took s"
  took_all+=("$net $took")
  check "network $net cut on every node: every pair of Syncthings connected again within 15 s ($took s)" \
    awk -v t="$took" 'BEGIN { exit !(t <= 15) }'
  check "... every node still on the bus" wait_for 10 on_nodes "$nodes" on_bus
  sleep 8  # longer than a peer's lifetime: a node off the bus would be dropped meanwhile
  check "... no node dropped a peer" [ "$(removals)" -eq "$before" ]
  check "... the bus held throughout" on_nodes "$nodes" on_bus
  for i in $nodes; do ip -n "$(ns "$i")" link set "$link" up; done
  check "network $net back: every pair connected" wait_for 60 all_pairs_connected
  sleep 5
}
for _ in $(seq "${VANTREL_CUT_ROUNDS:-1}"); do
  cut_everywhere A eth0 10.98.
  cut_everywhere B eth1 10.99.
done
for net in A B; do
  printf '%s\n' "${took_all[@]}" | awk -v net="$net" '$1 == net { print $2 }' | sort -n |
    awk -v net="$net" '{ t[NR] = $1 } END {
      printf "# network %s cut %d times: median %.2f s, max %.2f s\n", net, NR,
        NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, t[NR] }'
done

finish
