# The bus: its credentials and TLS, each node's nats-server configuration (a core of
# routed servers, the other nodes' servers leaf nodes of it), and the servers' start.
# The routes' networks and the leaves' URLs follow the package's generator, whose rules
# (route_net, leaf_targets) are taken from it.
# shellcheck source=../../packaging/vantrel-bus-config
. "$src/packaging/vantrel-bus-config"

# The bus's credentials, made at `up`: one pair for the clients (vantrel), one for the
# routes between the core servers, one for the leaf nodes. Kept beside the state,
# readable by root only.
make_bus_credentials() {
  (umask 077; printf 'bus_password=%s\nroute_password=%s\nleaf_password=%s\n' \
     "$(secret)" "$(secret)" "$(secret)" >"$dir/secrets")
}
# Routes and leaf connections run over TLS with certificates of a CA of the cluster's
# own, made at `up` (root only): a route peer or leaf node must show one, and each
# certificate names its node's two addresses, which the URLs dial.
make_bus_tls() {
  local tls=$dir/tls i
  rm -rf "$tls"
  (umask 077; mkdir "$tls")
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=vantrel cluster CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  for i in $(seq 1 "$nodes"); do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=node$i" \
      -keyout "$tls/node$i.key" -out "$tls/node$i.csr" 2>/dev/null
    openssl x509 -req -in "$tls/node$i.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -CAcreateserial -days 30 -out "$tls/node$i.pem" -extfile <(
        printf 'subjectAltName=IP:%s,IP:%s\nextendedKeyUsage=serverAuth,clientAuth\n' \
          "$(addr "$i" a)" "$(addr "$i" b)") 2>/dev/null
  done
  rm -f "$tls"/*.csr "$tls/ca.key"  # no certificate is issued after `up`
  [ -s "$tls/node$nodes.pem" ] || die "could not make the bus's TLS certificates (openssl)"
}
load_bus_credentials() {
  # shellcheck disable=SC1090
  . "$dir/secrets"
}

# The bus: a small core of servers (nodes 1 to core_size) routed to each other, and
# every other node's server joined to the core as a leaf node. Each node then holds one
# connection to the bus (a core server: core_size - 1 routes and its share of the
# leaves), where a full mesh of N servers would hold N - 1 routes each.
core_size() { echo $((nodes < bus_core ? nodes : bus_core)); }
is_core() { [ "$1" -le "$(core_size)" ]; }

# Settings every server shares: the clients' login and the pings that close a
# connection over a cut network within about a second. nats-server 2.9 pings a route
# only after a gap of ping_interval with nothing sent on it, so the interval must stay
# below the gap between this node's own messages (one a second); with "1s" no route
# was ever pinged and a cut one lived on until TCP gave up. A leaf pings its core
# server at every interval.
nats_common_cfg() {  # nats_common_cfg I
  local i=$1
  cat <<CONF
server_name: node$i
listen: 127.0.0.1:4222
# Clients, routes and leaf nodes each need their own credentials.
authorization {
  user: "vantrel"
  password: "$bus_password"
}
http: 127.0.0.1:8222
ping_interval: "200ms"
ping_max: 3
pid_file: "$(node_dir "$i")/nats.pid"
log_file: "$(node_dir "$i")/nats.log"
CONF
}

nats_tls_cfg() {  # nats_tls_cfg I INDENT: node I's certificate, the cluster's CA
  cat <<CONF | sed "s/^/$2/"
tls {
  cert_file: "$dir/tls/node$1.pem"
  key_file: "$dir/tls/node$1.key"
  ca_file: "$dir/tls/ca.pem"
  verify: true
  timeout: 2
}
CONF
}

# A core server: routes to the other core servers, where of each pair the lower dials
# the higher over network A and the higher the lower over network B, so the core
# survives a cut network. One URL per peer, because nats-server 2.9 never dials again
# a route URL it dropped as a duplicate while another route to that server stands,
# and so could be left retrying only the cut network. It takes leaf nodes on both
# networks.
write_core_cfg() {  # write_core_cfg I
  local i=$1 j net routes=""
  for j in $(seq 1 "$(core_size)"); do
    [ "$j" -eq "$i" ] && continue
    net=$(route_net "$i" "$j")
    routes+="    nats://route:$route_password@$(addr "$j" "$net"):6222"$'\n'
  done
  nats_common_cfg "$i"
  cat <<CONF
cluster {
  name: vantrel
  listen: 0.0.0.0:6222
  no_advertise: true
  authorization {
    user: "route"
    password: "$route_password"
  }
$(nats_tls_cfg "$i" "  ")
  routes: [
$routes  ]
}
leafnodes {
  listen: 0.0.0.0:7422
  no_advertise: true
  authorization {
    user: "leaf"
    password: "$leaf_password"
  }
$(nats_tls_cfg "$i" "  ")
}
CONF
}

# A leaf node: one connection to one core server, and in turn the next URL when it
# closes. The URLs alternate servers and networks (so the next one is on another
# server and network than the one lost), and each leaf starts at another server and
# network, so the leaves spread over the core.
write_leaf_cfg() {  # write_leaf_cfg I
  local i=$1 core net urls=""
  while read -r core net; do
    urls+="        nats-leaf://leaf:$leaf_password@$(addr "$core" "$net"):7422"$'\n'
  done < <(leaf_targets "$i" "$(core_size)")
  nats_common_cfg "$i"
  cat <<CONF
leafnodes {
  reconnect: 1
  remotes: [
    {
      urls: [
$urls      ]
      no_randomize: true
$(nats_tls_cfg "$i" "      ")
    }
  ]
}
CONF
}

write_nats_cfg() {  # write_nats_cfg I
  local i=$1
  (umask 077
   if is_core "$i"; then write_core_cfg "$i"; else write_leaf_cfg "$i"; fi >"$(node_dir "$i")/nats.conf")
}

start_nats() {  # start_nats I
  local i=$1 d
  d=$(node_dir "$i")
  rm -f "$d/nats.pid"
  (cd / && exec ip netns exec "$(ns_node "$i")" setsid nats-server -c "$d/nats.conf") \
    </dev/null >/dev/null 2>&1 &
}

nats_ready() {  # nats_ready I: accepting clients
  in_ns "$(ns_node "$1")" bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null
}

# nats_joined I: node I's server is on the bus: a core server routed to the rest of
# the core, a leaf connected to a core server.
nats_joined() {
  local field=num_routes want=$(($(core_size) - 1)) path=routez got
  is_core "$1" || { field=leafnodes; want=1; path=leafz; }
  got=$(in_ns "$(ns_node "$1")" curl -sf -m 2 "http://127.0.0.1:8222/$path" 2>/dev/null |
        jq -r ".$field // 0" 2>/dev/null) || return 1
  [ "${got:-0}" -ge "$want" ]
}

# Every node's server accepting clients and joined to the bus, within 30 s.
wait_bus_joined() {
  local deadline=$((SECONDS + 30))
  until_each_server nats_ready 0.1 "nats-server does not answer"
  until_each_server nats_joined 0.2 "its nats-server did not join the bus"
}
# until_each_server CHECK PAUSE FAULT: CHECK I holds for every node I before the caller's
# deadline; the first node that misses it ends the script with FAULT.
until_each_server() {
  local i
  for i in $(seq 1 "$nodes"); do
    until "$1" "$i"; do
      [ $SECONDS -ge $deadline ] && die "node$i: $3 (log: $(node_dir "$i")/nats.log)"
      sleep "$2"
    done
  done
}
