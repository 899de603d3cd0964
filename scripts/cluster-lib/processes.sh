# The processes of the cluster's nodes, always by pid and only in its own namespaces:
# vantrel's launch, start and stop.

pid_alive() {  # pid_alive PID NAME: running (a zombie counts as gone)
  [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] &&
    [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
# A process launched as vantrel runs as bash, flock and ip netns exec first: it has
# ended only once its pid is gone (or a zombie), whatever its name was.
pid_gone() {  # pid_gone PID
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
ns_pids_named() {  # ns_pids_named NS NAME
  local p
  for p in $(ip netns pids "$1" 2>/dev/null); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] && echo "$p"
  done
  return 0
}
wait_gone() {  # wait_gone SECONDS PID NAME
  local deadline=$((SECONDS + $1))
  while pid_alive "$2" "$3"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
terminate() {  # terminate PID NAME: SIGTERM, then SIGKILL after 10 s
  pid_alive "$1" "$2" || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait_gone 10 "$1" "$2" && return 0
  kill -KILL "$1" 2>/dev/null || true
  wait_gone 5 "$1" "$2" || true
}

# stop_all SECONDS NAME PID...: SIGTERM to each at once, SIGKILL to those still
# running after SECONDS.
stop_all() {
  local seconds=$1 name=$2 pid left
  shift 2
  for pid in "$@"; do pid_alive "$pid" "$name" && kill -TERM "$pid" 2>/dev/null || true; done
  local deadline=$((SECONDS + seconds))
  while :; do
    left=()
    for pid in "$@"; do pid_alive "$pid" "$name" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  say "${#left[@]} ${name} still ran $seconds s after SIGTERM; killing them"
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

vantrel_pid() { cat "$(node_dir "$1")/vantrel.pid" 2>/dev/null || true; }
vantrel_running() { pid_alive "$(vantrel_pid "$1")" vantrel; }

# launch_vantrel I [GATE]: detached, in the node's namespace, pid recorded; with GATE,
# vantrel runs once the launcher's lock on that file is released.
launch_vantrel() {
  local i=$1 gate=${2:-} d root
  d=$(node_dir "$i")
  root=$(node_root "$i")
  rm -f "$d/vantrel.pid"
  # setsid runs in place (we are not a group leader), so the pid written is vantrel's.
  (cd / && exec setsid bash -c 'echo $$ >"$1" && { [ -z "$4" ] || flock -s "$4" true; } &&
                                exec ip netns exec "$2" "$3"' vantrel \
     "$d/vantrel.pid" "$(ns_node "$i")" "$root/app/bin/vantrel" "$gate") \
    9>&- </dev/null >>"$d/vantrel.out" 2>&1 &
}

# All at once, as the nodes of a plant start together. Launched one after another on a
# loaded machine, ten nodes would start over a second and more: each waits at a gate
# that opens when all are launched.
launch_all_vantrels() {
  local i gate="$dir/start.gate"
  exec 9>"$gate"
  flock 9
  for i in $(seq 1 "$nodes"); do launch_vantrel "$i" "$gate"; done
  local deadline=$((SECONDS + 30))
  for i in $(seq 1 "$nodes"); do
    until [ -s "$(node_dir "$i")/vantrel.pid" ]; do
      [ $SECONDS -ge $deadline ] && die "node$i: vantrel could not be launched (output: $(node_dir "$i")/vantrel.out)"
      sleep 0.01
    done
  done
  started=$(now)
  flock -u 9
  exec 9>&-
}

start_vantrel() {  # start_vantrel I: launched, and reporting itself running
  launch_vantrel "$1"
  wait_vantrel_running "$1"
}

# Read with the shell's own means: on a machine busy starting fifty nodes, a jq per
# node and check took over a second.
reports_running() {  # reports_running I: vantrel.status names the running vantrel
  local pid status pid_file=$dir/node$1/vantrel.pid status_file=$dir/node$1/root/data/run/vantrel.status
  # The status file is replaced whole (a rename): once there, it is always there.
  [ -s "$pid_file" ] && [ -f "$status_file" ] || return 1
  pid=$(<"$pid_file")
  status=$(<"$status_file")
  [[ "$status" == *"\"pid\":$pid,"* && "$status" == *'"running":true'* ]]
}

wait_vantrel_running() {  # wait_vantrel_running I
  local i=$1 d root
  d=$(node_dir "$i")
  root=$(node_root "$i")
  local deadline=$((SECONDS + 60))
  until reports_running "$i"; do
    if [ -s "$d/vantrel.pid" ] && pid_gone "$(vantrel_pid "$i")"; then
      tail -n 20 "$root/data/log/vantrel.log" >&2 2>/dev/null || true
      die "node$i: vantrel ended during its start (log: $root/data/log/vantrel.log, output: $d/vantrel.out)"
    fi
    [ $SECONDS -ge $deadline ] && die "node$i: vantrel did not report running within 60 s"
    sleep 0.1
  done
}

# Stops node I's vantrel with SIGTERM (it shuts its Syncthing down itself), then
# makes sure no Syncthing is left in the node's namespace.
stop_vantrel() {  # stop_vantrel I
  local i=$1 pid p
  pid=$(vantrel_pid "$i")
  if pid_alive "$pid" vantrel; then
    kill -TERM "$pid" 2>/dev/null || true  # it may have ended since the check
    if ! wait_gone 90 "$pid" vantrel; then
      say "node$i: vantrel (pid $pid) did not stop within 90 s of SIGTERM; killing it"
      terminate "$pid" vantrel
    fi
  fi
  rm -f "$(node_dir "$i")/vantrel.pid"
  # vantrel has asked its Syncthing to shut down; give it a moment to finish.
  local deadline=$((SECONDS + 10))
  while [ -n "$(ns_pids_named "$(ns_node "$i")" syncthing)" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
  done
  for p in $(ns_pids_named "$(ns_node "$i")" syncthing); do
    say "node$i: a syncthing (pid $p) still ran 10 s after vantrel stopped; terminating it"
    terminate "$p" syncthing
  done
}
