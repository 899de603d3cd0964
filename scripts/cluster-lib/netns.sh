# The network: every node a namespace with a leg on network A (eth0) and one on B
# (eth1), bridged (or with --routed, routed) in a namespace of the cluster's own.

ns_bridge() { echo "$prefix-br"; }
# The subnet of node I's network (a or b): 10.99.0 / 10.98.0, or with --routed
# 10.99.1 or 10.99.2 by the node's parity.
net_subnet() {  # net_subnet I a|b
  local base=10.99
  [ "$2" = b ] && base=10.98
  if [ "${routed:-false}" = true ]; then echo "$base.$(( ($1 - 1) % 2 + 1 ))"; else echo "$base.0"; fi
}
addr() { echo "$(net_subnet "$1" "$2").$1"; }  # addr I a|b: node I's address on that network
ns_node() { echo "$prefix-node$1"; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# One bridge per network and subnet, all in the bridge namespace; with --routed
# that namespace also routes between the subnets of each network.
bridge_of() { echo "br$2$(net_subnet "$1" "$2" | cut -d. -f3)"; }  # bridge_of I a|b

make_bridge() {  # make_bridge NAME [ROUTER_ADDRESS/24]
  local br
  br=$(ns_bridge)
  ip -n "$br" link show "$1" >/dev/null 2>&1 && return 0
  ip -n "$br" link add "$1" type bridge
  ip -n "$br" link set "$1" up
  [ -n "${2:-}" ] && ip -n "$br" addr add "$2" dev "$1"
  return 0
}

# Node I's leg on network a (eth0) or b (eth1).
attach_node() {  # attach_node I a|b
  local i=$1 net=$2 ns dev bridge router=""
  ns=$(ns_node "$i")
  dev=eth0
  [ "$net" = b ] && dev=eth1
  bridge=$(bridge_of "$i" "$net")
  [ "$routed" = true ] && router="$(net_subnet "$i" "$net").254"
  make_bridge "$bridge" "${router:+$router/24}"
  ip -n "$(ns_bridge)" link add "v$net$i" type veth peer name "$dev" netns "$ns"
  ip -n "$(ns_bridge)" link set "v$net$i" master "$bridge" up
  ip -n "$ns" addr add "$(addr "$i" "$net")/24" dev "$dev"
  ip -n "$ns" link set "$dev" up
  if [ -n "$router" ]; then
    local wide=10.99.0.0/16
    [ "$net" = b ] && wide=10.98.0.0/16
    ip -n "$ns" route add "$wide" via "$router" dev "$dev"
  fi
}

make_network() {
  local br i ns
  br=$(ns_bridge)
  ip netns add "$br"
  in_ns "$br" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  [ "$routed" = true ] && in_ns "$br" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$br" link set lo up
  for i in $(seq 1 "$nodes"); do
    ns=$(ns_node "$i")
    ip netns add "$ns"
    # IPv4 only: every packet a node sends stays on 10.99.0.0/16, 10.98.0.0/16 or loopback.
    in_ns "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" link set lo up
    attach_node "$i" a
    attach_node "$i" b
  done
}
