# The cluster's state directory, messages and the node names every part uses. Sourced
# by scripts/cluster after it set dir (the state directory) and state (its env file).

die() { echo "cluster: $*" >&2; exit 1; }
say() { echo "cluster: $*"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Root runs, sources and installs what the state directory holds, and it lives under
# a directory every user may write to: it must be a real directory of root's that no
# one else can write to.
check_state_dir() {
  [ -L "$dir" ] && die "$dir is a symbolic link; refusing to use it"
  [ -e "$dir" ] || return 0
  [ -d "$dir" ] || die "$dir is not a directory"
  local owner mode
  read -r owner mode < <(stat -c '%u %a' "$dir")
  [ "$owner" -eq 0 ] || die "$dir belongs to uid $owner, not root; refusing to use it"
  (( (8#$mode & 8#022) == 0 )) || die "$dir can be written by others (mode $mode); refusing to use it"
}
make_state_dir() {
  check_state_dir
  mkdir -p -m 0755 "$dir"
  check_state_dir  # another user may have made it in between
}
load_state() {
  check_state_dir
  [ -f "$state" ] || die "no cluster is up (no $state)"
  # shellcheck disable=SC1090
  . "$state"
}
secret() { head -c 24 /dev/urandom | base64 | tr -d '/+=\n'; }
node_dir() { echo "$dir/node$1"; }
node_root() { echo "$dir/node$1/root"; }
node_index() {  # node1 | 1 -> 1
  local i=${1#node}
  [[ "$i" =~ ^[0-9]+$ ]] && [ "$i" -ge 1 ] && [ "$i" -le "$nodes" ] ||
    die "no node '$1' (the cluster has node1 to node$nodes)"
  echo "$i"
}
