#!/usr/bin/env bash
# What removing devices costs on a real Syncthing holding many of them. For each COUNT:
# a fresh Syncthing gets this device and COUNT others (PUT /rest/config/devices) and one
# folder shared with all of them (PUT /rest/config/folders), as the service pushes them;
# then it times DELETE /rest/config/devices/<id> (several single removals), a PUT of the
# device list without some devices (does Syncthing drop the missing ones?), and a PUT of
# the whole configuration without them. Each call is a new connection, as the service's;
# Syncthing has the service's closed-network options unless VANTREL_BENCH_OPEN_NETWORK is
# set (then it keeps its defaults: global discovery, relays and NAT on, all failing here).
# Usage (as root or not; it runs itself in a network namespace of its own):
#   tests/bench/delete_cost.sh [COUNT...]      (default: 1000 5000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VANTREL_BENCH_NETNS:-}" ]; then
  VANTREL_BENCH_NETNS=1 exec "$here/../../scripts/netns-run" bash "$0" "$@"
fi
[ $# -gt 0 ] || set -- 1000 5000
. "$here/../e2e/lib.sh"

api_key='dlcst@4410'
deletes=10     # single DELETEs timed per count
dropped=100    # devices left out of the list and the configuration PUTs
work=$(mktemp -d)
syncthing_pid=
cleanup() {
  [ -n "$syncthing_pid" ] && kill "$syncthing_pid" 2>/dev/null && wait "$syncthing_pid"
  rm -rf "$work"
}
trap cleanup EXIT

call() {  # call METHOD PATH [BODYFILE]: prints "<http code> <seconds>"; the answer in $work/answer
  local body=()
  [ $# -gt 2 ] && body=(--data-binary "@$3")
  curl -s -o "$work/answer" -w '%{http_code} %{time_total}\n' -X "$1" \
    -H "X-API-Key: $api_key" "${body[@]}" "http://127.0.0.1:8384$2"
}
get() { call GET "$1" >/dev/null && cat "$work/answer"; }
device_count() { get /rest/config/devices | jq length; }
shared_count() { get /rest/config/folders | jq '.[] | select(.id == "docs") | .devices | length'; }
syncthing_ticks() {  # user and system time of Syncthing's monitor and server processes
  local pid
  for pid in $(pgrep -f -- "[-]-home=$work/home"); do cat "/proc/$pid/stat"; done |
    awk '{ t += $14 + $15 } END { print t + 0 }'
}
timed() {  # timed LABEL METHOD PATH [BODYFILE]: one call, its status and time printed
  local label=$1 ticks; shift
  ticks=$(syncthing_ticks)
  read -r code secs < <(call "$@")
  ticks=$(($(syncthing_ticks) - ticks))
  printf '  %-44s HTTP %s  %6.3f s, Syncthing CPU %.3f s\n' "$label" "$code" "$secs" \
    "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')"
}

start_syncthing() {
  rm -rf "${work:?}/home" "${work:?}/folder"
  mkdir -p "$work/folder"
  syncthing generate --home="$work/home" >/dev/null 2>&1
  STGUIAPIKEY=$api_key syncthing serve --home="$work/home" --no-browser --no-restart \
    --gui-address=127.0.0.1:8384 >"$work/syncthing.log" 2>&1 &
  syncthing_pid=$!
  wait_for 30 bash -c "curl -sf -o /dev/null -H 'X-API-Key: $api_key' \
    http://127.0.0.1:8384/rest/system/version"
  own=$(get /rest/system/status | jq -r .myID)
  # The options the service sets: no discovery, relays or NAT outside the platform.
  [ -n "${VANTREL_BENCH_OPEN_NETWORK:-}" ] && return
  echo '{"globalAnnounceEnabled":false,"relaysEnabled":false,"natEnabled":false,
    "crashReportingEnabled":false,"urAccepted":-1,"autoUpgradeIntervalH":0}' >"$work/options.json"
  call PATCH /rest/config/options "$work/options.json" >/dev/null
}

stop_syncthing() {
  kill "$syncthing_pid"
  wait "$syncthing_pid" || true
  syncthing_pid=
}

time_deletes() {  # time_deletes WHAT: the next $deletes ids of $work/ids deleted one by one
  local times=() id code secs ticks
  ticks=$(syncthing_ticks)
  for id in $(sed -n "$((next_id)),$((next_id + deletes - 1))p" "$work/ids"); do
    read -r code secs < <(call DELETE "/rest/config/devices/$id")
    [ "$code" = 200 ] || echo "  DELETE answered $code"
    times+=("$secs")
  done
  next_id=$((next_id + deletes))
  ticks=$(($(syncthing_ticks) - ticks))
  printf '  DELETE /rest/config/devices/<id> %s, x%d: median %.3f s, max %.3f s,' "$1" \
    "$deletes" \
    "$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" \
    "$(printf '%s\n' "${times[@]}" | sort -n | tail -1)"
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$deletes" \
    'BEGIN { printf " Syncthing CPU %.3f s per DELETE\n", t / hz / n }'
  echo "  devices now $(device_count), folder shared with $(shared_count)"
}

measure() {
  local count=$1
  start_syncthing
  python3 "$here/bus_load.py" device-ids "$count" >"$work/ids"
  next_id=1
  { echo "$own"; cat "$work/ids"; } | jq -R . | jq -s 'map({deviceID: .})' >"$work/devices.json"
  jq -R . "$work/ids" | jq -s --arg path "$work/folder" \
    '[{id: "docs", path: $path, devices: map({deviceID: .})}]' >"$work/folders.json"
  echo "Syncthing $(get /rest/system/version | jq -r .version)" \
    "with $count devices besides its own" \
    "(closed-network options ${VANTREL_BENCH_OPEN_NETWORK:+not }set," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  timed "PUT /rest/config/devices ($((count + 1)) devices)" PUT /rest/config/devices \
    "$work/devices.json"
  echo "  devices now $(device_count)"
  time_deletes "in no folder"
  timed "PUT /rest/config/folders (shared with $count)" PUT /rest/config/folders \
    "$work/folders.json"
  echo "  devices now $(device_count), folder shared with $(shared_count)"
  time_deletes "shared in the folder"
  echo "  config.xml: $(stat -c %s "$work/home/config.xml") bytes"

  # The device list without the next $dropped devices: replaced, or merged into the old one?
  get /rest/config/devices | jq --slurpfile drop <(sed -n "$next_id,$((next_id + dropped - 1))p" \
    "$work/ids" | jq -R .) 'map(select(.deviceID as $d | $drop | index($d) | not))' \
    >"$work/fewer-devices.json"
  timed "PUT /rest/config/devices ($(jq length "$work/fewer-devices.json") devices)" \
    PUT /rest/config/devices "$work/fewer-devices.json"
  echo "  devices now $(device_count), folder shared with $(shared_count)"

  # The whole configuration without them, from the folders as well.
  get /rest/config | jq --slurpfile drop <(sed -n "$next_id,$((next_id + dropped - 1))p" \
    "$work/ids" | jq -R .) \
    '.devices |= map(select(.deviceID as $d | $drop | index($d) | not))
     | .folders |= map(.devices |= map(select(.deviceID as $d | $drop | index($d) | not)))' \
    >"$work/fewer-config.json"
  timed "PUT /rest/config (without $dropped devices)" PUT /rest/config "$work/fewer-config.json"
  echo "  devices now $(device_count), folder shared with $(shared_count)"
  stop_syncthing
}

for count in "$@"; do measure "$count"; done
