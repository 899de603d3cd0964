# What the nodes' Syncthings report of their peers, asked from inside each node's
# namespace. Sourced by scripts/cluster and by the benchmarks that watch the cluster it
# made; needs ns_node and in_ns (netns.sh), node_dir (state.sh) and nodes, the cluster's
# size.

# REST call to the Syncthing of node I, from inside its namespace.
st_get() {  # st_get I PATH
  in_ns "$(ns_node "$1")" curl -sf -m 5 -H @"$(node_dir "$1")/api-key.header" "http://127.0.0.1:8384$2"
}

# How many peers node I's Syncthing is connected to (0 while it does not answer).
# Counted in the answer's text, with no process per peer: the check runs while the
# nodes start, and must leave them the CPU.
connected_peers() {  # connected_peers I
  local conns rest mark='"connected": true'
  conns=$(st_get "$1" /rest/system/connections 2>/dev/null) || { echo 0; return; }
  rest=${conns//"$mark"/}
  echo $(((${#conns} - ${#rest}) / ${#mark}))
}

# All peers connected: every node's Syncthing is connected to every other node's (the
# cluster's nodes are its only devices).
all_connected() {
  local i
  for i in $(seq 1 "$nodes"); do
    [ "$(connected_peers "$i")" -eq $((nodes - 1)) ] || return 1
  done
}
