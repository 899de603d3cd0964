#!/usr/bin/env bash
# One real node (vantrel, its Syncthing, a nats-server) under a hostile bus, played by
# bus_load.py. Each scenario starts a fresh node, loads it, waits for it to settle and
# stops it with SIGTERM; it prints what it measured:
#   burst   10,000 distinct valid device ids announced within 5 s, then silence
#   steady  200 new device ids a second for 10 s, then silence
#   junk    10,000 messages a second that are no JSON, for 30 s, beside one valid peer
#   big     80 announcements a second of 1 MB each, for 30 s, beside one valid peer
#   stop    the burst, and SIGTERM as soon as the first peers are removed, while the
#           node still has most of their removals from Syncthing before it
# Figures: the largest gap between this node's own broadcasts as a bus subscriber sees
# them (from the load's start until every added peer is gone again, or the flood's end),
# peers added and removed (log records), the time until Syncthing holds no peer again,
# the valid peer's removals during a flood, vantrel's peak resident memory (VmHWM) and
# CPU use, Syncthing's CPU use, and the time from SIGTERM to vantrel's exit.
# Usage (root or not; it runs itself in a network namespace of its own; a RelWithDebInfo
# or Release build):
#   tests/bench/bus_flood.sh BINARY [SCENARIO...]     (default: all five)
# The node's log and the subscriber's record stay in $VANTREL_LOAD_DIR/<scenario>
# (default /var/tmp/vantrel-load).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VANTREL_BENCH_NETNS:-}" ]; then
  VANTREL_BENCH_NETNS=1 exec "$here/../../scripts/netns-run" bash "$0" "$@"
fi
binary=$(realpath "$1")
shift
[ $# -gt 0 ] || set -- burst steady junk big stop
. "$here/../e2e/lib.sh"
load=(python3 "$here/bus_load.py")

api_key='bflod@7302'
out_dir=${VANTREL_LOAD_DIR:-/var/tmp/vantrel-load}
# Seconds to wait for every added peer to be removed from Syncthing again.
settle_limit=${VANTREL_LOAD_SETTLE_S:-900}
clk_tck=$(getconf CLK_TCK)
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  pkill -9 -f -- "[-]-home=$work/" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
cpu_ticks() {  # cpu_ticks PID...: user and system time of the processes together
  local pid
  for pid in "$@"; do cat "/proc/$pid/stat" 2>/dev/null; done |
    awk '{ t += $14 + $15 } END { print t + 0 }'
}
cpu_share() {  # cpu_share TICKS_BEFORE TICKS_AFTER SECONDS: percent of one core
  awk -v a="$1" -v b="$2" -v s="$3" -v hz="$clk_tck" \
    'BEGIN { printf "%.1f%%", (b - a) / hz / s * 100 }'
}
records() { grep -cF -- "$1" "$root/data/log/vantrel.log"; }
devices() {
  curl -sf -m 10 -H "X-API-Key: $api_key" http://127.0.0.1:8384/rest/config/devices | jq length
}

start_node() {
  root=$work/$1
  make_root "$root" "$binary" node1 10.99.0.1 10.98.0.1 \
    "$(printf '[syncthing]\napi_key = %s\n[bus]\nurl = nats://127.0.0.1:4222' "$api_key")"
  write_folders "$root" platform "$(folder docs sync/docs hmi)"
  write_folders "$root" product
  nats-server -a 127.0.0.1 -p 4222 -m 8222 >"$root/nats.log" 2>&1 &
  nats_pid=$!
  pids+=("$nats_pid")
  wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null
  "$root/app/bin/vantrel" >"$root/service.out" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_for 30 log_has "$root" "current syncthing deviceId is" || {
    echo "the node did not start; see $root"
    return 1
  }
  own=$(grep -oP 'current syncthing deviceId is \K\S+' "$root/data/log/vantrel.log" | tail -1)
  mapfile -t syncthing_pids < <(pgrep -f -- "[-]-home=$root/data/syncthing_home")  # monitor, server
  "${load[@]}" watch "$own" "$root/broadcasts" &
  watch_pid=$!
  pids+=("$watch_pid")
  wait_for 10 grep -qs ready "$root/broadcasts"
  wait_for 10 grep -qs '^[0-9]' "$root/broadcasts"  # the subscriber hears the node
}

begin_episode() {
  episode_start=$(now)
  service_ticks=$(cpu_ticks "$service_pid")
  syncthing_ticks=$(cpu_ticks "${syncthing_pids[@]}")
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
}

end_episode() {
  local seconds
  seconds=$(since "$episode_start")
  read -r gap heard < <("${load[@]}" gaps "$root/broadcasts")
  echo "largest gap between own broadcasts: $gap s ($heard broadcasts heard in $seconds s," \
    "$(grep -c resubscribed "$root/broadcasts") resubscriptions)"
  echo "vantrel: VmHWM $(awk '/VmHWM/ { print $2, $3 }' "/proc/$service_pid/status")," \
    "CPU $(cpu_share "$service_ticks" "$(cpu_ticks "$service_pid")" "$seconds") of one core;" \
    "Syncthing: CPU" \
    "$(cpu_share "$syncthing_ticks" "$(cpu_ticks "${syncthing_pids[@]}")" "$seconds")"
  kill "$watch_pid"
  wait "$watch_pid" 2>/dev/null
  delivered
}

# What nats-server handed to vantrel's connection (the one with a name) and how many
# slow consumers it cut off.
delivered() {
  local connz varz
  connz=$(curl -sf http://127.0.0.1:8222/connz)
  varz=$(curl -sf http://127.0.0.1:8222/varz)
  echo "nats-server: $(jq -r '.connections[] | select((.name // "") != "") |
    "\(.out_msgs) messages, \(.out_bytes) bytes delivered to \(.name)"' <<<"$connz")," \
    "slow consumers $(jq .slow_consumers <<<"$varz")"
}

# Every peer the log added is removed again and Syncthing holds only this node.
all_removed() {
  local added
  added=$(records "added!")
  [ "$added" -gt 0 ] && [ "$(records "removed!")" -ge "$added" ] && [ "$(devices)" = 1 ]
}

settle() {
  local silent_since=$1 added left
  added=$(records "added!")
  if wait_for "$settle_limit" all_removed; then
    echo "every added peer removed from Syncthing $(since "$silent_since") s" \
      "after the last announcement"
  else
    left=$(($(devices) - 1))
    echo "NOT settled $(since "$silent_since") s after the last announcement:" \
      "$(records "removed!") of $added 'removed!' records, $((added - left)) of $added devices" \
      "deleted from Syncthing, $left left"
  fi
  echo "'removed!' records from $(grep -F 'removed!' "$root/data/log/vantrel.log" | head -1 |
    cut -c12-23) to $(grep -F 'removed!' "$root/data/log/vantrel.log" | tail -1 | cut -c12-23)"
}

stop_node() {
  local stop_start rc
  stop_start=$(now)
  kill -TERM "$service_pid"
  wait "$service_pid"
  rc=$?
  echo "SIGTERM to exit: $(since "$stop_start") s, exit code $rc"
  kill "$nats_pid"
  wait "$nats_pid" 2>/dev/null
  rm -rf "${out_dir:?}/$1"
  mkdir -p "$out_dir/$1"
  cp -r "$root/data/log" "$root/broadcasts" "$root/service.out" "$root/nats.log" "$out_dir/$1/"
}

new_ids() {  # new_ids NAME COUNT SECONDS
  start_node "$1" || return 1
  begin_episode
  "${load[@]}" ids "$2" "$3"
  local silent_since
  silent_since=$(now)
  settle "$silent_since"
  echo "peers added: $(records "added!") (max_peers 1000)," \
    "ignored-id warnings: $(records "peer limit of")"
  end_episode
  stop_node "$1"
}

# The burst, stopped as soon as its removals begin.
stop_while_removing() {
  start_node stop || return 1
  begin_episode
  "${load[@]}" ids 10000 5
  wait_for 30 log_has "$root" "removed!"
  echo "SIGTERM with $(records "removed!") 'removed!' records and $(($(devices) - 1)) peers" \
    "in Syncthing"
  end_episode
  stop_node stop
}

flood() {  # flood NAME COMMAND...: the flood beside one peer that announces every second
  start_node "$1" || return 1
  local name=$1 peer peer_pid
  shift
  peer=$("${load[@]}" device-ids 1)
  "${load[@]}" peer "$peer" &
  peer_pid=$!
  pids+=("$peer_pid")
  wait_for 10 log_has "$root" "device id:[$peer] added!"
  begin_episode
  "${load[@]}" "$@"
  end_episode
  echo "valid peer: $(records "device id:[$peer] added!") added," \
    "$(records "device id:[$peer] removed!")" \
    "removed records; peers added in all: $(records "added!")"
  echo "records of dropped messages or a slow consumer: vantrel.log" \
    "$(grep -ciE 'dropp|slow consumer' "$root/data/log/vantrel.log")," \
    "service output $(grep -ciE 'dropp|slow consumer' "$root/service.out")"
  kill "$peer_pid"
  stop_node "$name"
}

for scenario in "$@"; do
  echo "=== $scenario"
  case $scenario in
    burst) new_ids burst 10000 5 ;;
    steady) new_ids steady 2000 10 ;;
    junk) flood junk junk 10000 30 ;;
    big) flood big big 1000000 80 30 ;;
    stop) stop_while_removing ;;
    *) echo "unknown scenario $scenario" ;;
  esac
done
