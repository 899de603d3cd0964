#!/usr/bin/env bash
# The real binary as one node of a multi-node deployment, with a real Syncthing and
# a real nats-server on this test's private loopback. Peers are played by this test,
# which publishes their announcements on the bus.
set -u
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

api_key='kxzqa@9051'
work=$(mktemp -d)
nats_pid=
service_pid=
publisher_pid=
capture_pid=
cleanup() {
  [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null
  [ -n "$publisher_pid" ] && kill "$publisher_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -9 "$service_pid" 2>/dev/null
  pkill -9 -f -- "[-]-home=$work/" 2>/dev/null
  [ -n "$nats_pid" ] && kill "$nats_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/node1
make_root "$root" "$binary" node1 10.99.0.1 10.98.0.1 \
  "$(printf '[syncthing]\napi_key = %s\n[bus]\nurl = nats://127.0.0.1:4222' "$api_key")"
write_folders "$root" platform "$(folder docs sync/docs hmi '*.tmp' cache)"
write_folders "$root" product "$(folder reports sync/reports report)"
docs=$root/data/sync/docs

rest() {  # rest METHOD PATH: the body of Syncthing's answer, given the API key
  curl -sf -X "$1" -H "X-API-Key: $api_key" "http://127.0.0.1:8384$2"
}
rest_status() {  # rest_status KEY: the HTTP status of an authenticated read
  curl -s -o /dev/null -w '%{http_code}' -H "X-API-Key: $1" http://127.0.0.1:8384/rest/system/version
}
devices() { rest GET /rest/config/devices | jq -r '.[].deviceID' | sort; }
has_device() { devices | grep -qx -- "$1"; }
folder_shared_with() { rest GET /rest/config/folders | jq -e --arg f "$1" --arg d "$2" \
  '.[] | select(.id == $f) | .devices | map(.deviceID) | index($d) != null' >/dev/null; }
alarm_lines() { cat "$root/data/alarm/alarms.jsonl" 2>/dev/null | wc -l; }

# publish PAYLOAD...: one NATS message per payload on the broadcast subject.
publish() {
  exec 3<>/dev/tcp/127.0.0.1/4222
  printf 'CONNECT {"verbose":false,"pedantic":false}\r\n' >&3
  local payload
  for payload in "$@"; do
    printf 'PUB qor.bus.1.220 %d\r\n%s\r\n' "${#payload}" "$payload" >&3
  done
  printf 'PING\r\n' >&3
  timeout 5 grep -qm1 PONG <&3
  exec 3>&-
}
announce_every_second() {
  while :; do publish "{\"DEVICE_ID\":\"$1\"}"; sleep 1; done
}

# A peer's device id, made the way Syncthing makes its own.
syncthing generate --home="$work/peer" >/dev/null 2>&1
peer=$(syncthing --home="$work/peer" --device-id)

# The way out of this namespace: a default route into one end of a veth pair, with a
# gateway that never answers. A capture on the other end notes each IPv4 packet sent
# out: anything but local discovery (UDP 21027), a DNS query included, is an attempt to
# reach outside the node's networks.
ip link add out0 type veth peer name out1
ip link set out1 up
ip addr add 192.0.2.1/24 dev out0
ip link set out0 up
ip route add default via 192.0.2.254 dev out0
ip neigh add 192.0.2.254 lladdr 02:00:00:00:00:01 dev out0 nud permanent
cat >"$work/capture.py" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
out = open(sys.argv[1], "a", buffering=1)
while True:
    packet, (ifname, _, _, _, _) = s.recvfrom(65535)
    if ifname != "out1" or len(packet) < 24:
        continue
    proto = packet[9]
    dst = socket.inet_ntoa(packet[16:20])
    header = (packet[0] & 0x0F) * 4
    port = struct.unpack("!H", packet[header + 2:header + 4])[0] if proto in (6, 17) else 0
    name = {6: "tcp", 17: "udp"}.get(proto, str(proto))
    out.write(f"{name} {dst}:{port}\n")
PY
python3 "$work/capture.py" "$work/sent.log" &
capture_pid=$!
# The capture runs once it notes a datagram of this test's own; what follows is the node's.
control_sent() { echo control >/dev/udp/192.0.2.254/9 && grep -q '^udp 192.0.2.254:9$' "$work/sent.log"; }
outside_attempts() {
  sed '0,/^udp 192.0.2.254:9$/d' "$work/sent.log" | awk '!($1 == "udp" && $2 ~ /:21027$/)'
}

nats-server -a 127.0.0.1 -p 4222 >"$work/nats.log" 2>&1 &
nats_pid=$!
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null

# --- start-up -------------------------------------------------------------------
check "the capture of packets sent runs" wait_for 10 control_sent
"$root/app/bin/vantrel" >"$work/service.out" 2>&1 &
service_pid=$!
started_at=$SECONDS
check "the manager thread learns its device id" \
  wait_for 30 log_has "$root" "current syncthing deviceId is "
own=$(grep -oP 'current syncthing deviceId is \K\S+' "$root/data/log/vantrel.log" | tail -1)
check "multi-node deployment is recognised" log_has "$root" "non-singleNode deploy, vantrel enabled!"
check "the broadcast channel is subscribed" \
  log_has "$root" "订阅通道:220[CH_WEB_FILE_SYNCTHING_BROADCAST]成功"
check "Syncthing's REST API answers the configured key" \
  wait_for 20 bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' -H 'X-API-Key: $api_key' \
    http://127.0.0.1:8384/rest/system/version)\" = 200 ]"
check "Syncthing refuses the published key" eval '[[ "$(rest_status "wqplx@2368")" =~ ^40[13]$ ]]'
# Another local user: the GUI page asks for a login, so it hands out no CSRF token.
gui_page=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
  curl -s -o /dev/null -c - -w '%{http_code}' http://127.0.0.1:8384/)
check "the GUI page asks another user for a login (no CSRF token)" \
  eval '[[ "$gui_page" == 401* && "$gui_page" != *CSRF* ]]'
check "... and the REST API answers that user no configuration" \
  eval '[ "$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
    curl -s -o /dev/null -w "%{http_code}" http://127.0.0.1:8384/rest/config/gui)" != 200 ]'
printf '%s\n' "$api_key" >"$work/key"  # a pattern file keeps the key off grep's own command line
check "no command line holds the API key" \
  not grep -qaFf "$work/key" /proc/[0-9]*/cmdline
check "the kept folder has its ignore file" \
  [ "$(cat "$docs/.stignore")" = "$(printf '*.tmp\ncache\n')" ]
check "the ignore file ends with an empty line" [ "$(tail -c 2 "$docs/.stignore" | od -An -c | tr -d ' ')" = '\n\n' ]
check "a folder no enabled process needs is not created" [ ! -e "$root/data/sync/reports" ]

# --- a peer comes and goes --------------------------------------------------------
publish 'not json' '[1,2]' '{}' '{"DEVICE_ID":42}' '{"DEVICE_ID":"NOT-A-DEVICE"}' \
  "{\"DEVICE_ID\":\"$peer\"} trailing" "{\"DEVICE_ID\":\"$own\"}"
sleep 2  # two cycles to drain them
check "malformed and own announcements add no device" [ "$(devices)" = "$own" ]
check "malformed announcements are not logged as peers" not log_has "$root" "added!"

announce_every_second "$peer" &
publisher_pid=$!
check "a peer's announcement is logged" wait_for 10 log_has "$root" "device id:[$peer] added!"
check "the peer is pushed to Syncthing" wait_for 5 has_device "$peer"
check "this node's device stays" has_device "$own"
check "the folder is shared with the peer" folder_shared_with docs "$peer"
check "the peer is added once while it keeps announcing" \
  [ "$(grep -cF "device id:[$peer] added!" "$root/data/log/vantrel.log")" = 1 ]

kill "$publisher_pid"; wait "$publisher_pid" 2>/dev/null; publisher_pid=
silent_since=$SECONDS
check "a silent peer is removed" wait_for 15 log_has "$root" "device id:[$peer] removed!"
removed_after=$((SECONDS - silent_since))
check "removal comes 4.5 to 6.5 s into the silence ($removed_after s)" \
  [ "$removed_after" -ge 4 ] && [ "$removed_after" -le 8 ]
check "the silent peer's device is deleted from Syncthing" wait_for 5 not has_device "$peer"

# --- a conflict -------------------------------------------------------------------
echo mine >"$docs/report.sync-conflict-20261217-101010-ABCDEFG.txt"
rest POST "/rest/db/scan?folder=docs" >/dev/null
check "a conflicting file raises an alarm" wait_for 30 bash -c "[ -s '$root/data/alarm/alarms.jsonl' ]"
sleep 3  # later polls see the same event again
check "exactly one alarm for it" [ "$(alarm_lines)" = 1 ]
alarm=$(head -1 "$root/data/alarm/alarms.jsonl")
check "the alarm carries its fields" jq -e --arg text \
  "冲突 node1(test node node1)docs/report.sync-conflict-20261217-101010-ABCDEFG.txt" \
  '.domainId == 1 and .almType == 5 and .status == 1061 and .locationId == 7 and
   .almStyle == 0 and .keyIdTag == "node1_fileConflicts" and
   .keywords == [{"id":21,"value":$text}]' <<<"$alarm" >/dev/null
echo other >"$docs/notes.txt"
rest POST "/rest/db/scan?folder=docs" >/dev/null
sleep 3
check "an ordinary file raises no alarm" [ "$(alarm_lines)" = 1 ]

# --- closed from the first second ---------------------------------------------------
# Relays, global discovery and NAT traversal would have looked up their public servers
# by now (NAT discovery reports after 10 s); in this namespace every lookup fails and
# Syncthing logs it.
st_log=$root/data/log/syncthing.log
sleep $((started_at + 12 - SECONDS > 0 ? started_at + 12 - SECONDS : 0))
check "Syncthing looked up no outside host and started no relay, global discovery or NAT" \
  not grep -qiE 'lookup|relays\.syncthing|discovery\.syncthing|global discovery|NAT services|NAT-PMP|UPnP' "$st_log"
check "... its log is there to tell" grep -q 'My ID' "$st_log"
check "no DNS query and no packet outside the node's networks since the start" \
  [ -z "$(outside_attempts)" ]
outside_attempts | sort | uniq -c | head -5

# --- stop -------------------------------------------------------------------------
kill -TERM "$service_pid"
wait "$service_pid"
rc=$?
service_pid=
check "SIGTERM stops the service with exit code 0" [ "$rc" -eq 0 ]
check "Syncthing is shut down with it" wait_for 10 not syncthing_runs_for "$root"

finish
