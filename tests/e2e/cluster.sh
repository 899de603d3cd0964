#!/usr/bin/env bash
# Three real nodes made by scripts/cluster (network namespaces on a private bridge,
# a NATS cluster, vantrel and its Syncthing on every node): files, blacklists and
# disabled processes, a conflict across a cut link and its alarms, a node stopped and
# started, and the faults that recover by themselves or by a restart of the node.
# Needs root. Cleans up every namespace and process it made, also when it fails.
. "$(dirname "$0")/lib.sh"
cluster_test_begin cluster vte "$@"
export VANTREL_UP_TIMEOUT=100

busmon_pid=
watchdog_pid=
cleanup() {
  trap - EXIT INT TERM
  [ -n "$watchdog_pid" ] && kill "$watchdog_pid" 2>/dev/null
  [ -n "$busmon_pid" ] && kill "$busmon_pid" 2>/dev/null
  if [ "$failed" -gt 0 ] || [ "${1:-}" = signal ]; then
    echo "--- diagnostics"
    [ -f "$work/cluster.env" ] && cluster status 2>&1
    for i in 1 2 3; do
      echo "--- node$i: the end of vantrel.log"
      tail -n 15 "$work/node$i/root/data/log/vantrel.log" 2>/dev/null
    done
  fi
  cluster_test_end
}
trap cleanup EXIT
trap 'not_ok "the test was interrupted"; cleanup signal; finish; exit 1' INT TERM
# ctest's TIMEOUT kills without a chance to clean up; stop ourselves well before it.
( trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep 1000 & nap=$!
  wait "$nap" && kill -TERM $$ ) 2>/dev/null &
watchdog_pid=$!

# --- helpers ----------------------------------------------------------------------
root() { echo "$work/node$1/root"; }
log_of() { echo "$work/node$1/root/data/log/vantrel.log"; }
scan() { rest "$1" POST "/rest/db/scan?folder=$2" >/dev/null; }
refresh_ids() { local i; for i in 1 2 3; do dev[i]=$(device_id "$i"); done; }
connected() {  # connected I ID: node I's Syncthing is connected to device ID
  [ "$(rest "$1" GET /rest/system/connections | jq -r --arg id "$2" '.connections[$id].connected // false')" = true ]
}
all_connected() {
  local i j
  for i in 1 2 3; do
    for j in 1 2 3; do
      [ "$i" = "$j" ] || connected "$i" "${dev[j]}" || return 1
    done
  done
}
knows_device() { rest "$1" GET /rest/config/devices | jq -e --arg id "$2" 'any(.[]; .deviceID == $id)' >/dev/null; }
shares_with() { rest "$1" GET /rest/config/folders | jq -e --arg id "$2" 'any(.[].devices[]; .deviceID == $id)' >/dev/null; }
forgot_device() { ! knows_device "$1" "$2" && ! shares_with "$1" "$2" && knows_device "$1" "${dev[$1]}"; }
folder_ids() { rest "$1" GET /rest/config/folders | jq -r '.[].id' | sort | tr '\n' ' '; }
indexed() { rest "$1" GET "/rest/db/file?folder=$2&file=$3" >/dev/null; }

write() {  # write NODE FOLDER NAME CONTENT
  mkdir -p "$(dirname "$(dir "$1" "$2")/$3")"
  printf '%s' "$4" >"$(dir "$1" "$2")/$3"
}
lacks() { [ ! -e "$(dir "$1" "$2")${3:+/$3}" ]; }

# The logs from a mark on: mark_logs notes where each node's log ends now.
mark_logs() { local i; for i in 1 2 3; do mark[i]=$(wc -l <"$(log_of "$i")"); done; }
new_log() { tail -n +$((${mark[$1]:-0} + 1)) "$(log_of "$1")"; }
logged() { new_log "$1" | grep -qF -- "$2"; }
log_count() { new_log "$1" | grep -cF -- "$2"; }
log_time() {  # log_time NODE TEXT: the time (epoch seconds) of the first new record holding TEXT
  local line
  line=$(new_log "$1" | grep -F -- "$2" | head -n 1)
  [ -n "$line" ] && date -d "${line:0:23}" +%s.%3N
}
last_heard() { grep -F " $1" "$work/bus.log" | tail -n 1 | cut -d' ' -f1; }  # from the bus monitor
heard_after() { local t; t=$(last_heard "$1"); [ -n "$t" ] && awk -v a="$t" -v b="$2" 'BEGIN { exit !(a > b) }'; }
diff_s() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
now() { date +%s.%3N; }
sleep_until() { local left; left=$(diff_s "$(now)" "$1"); awk -v l="$left" 'BEGIN { exit !(l > 0) }' && sleep "$left"; return 0; }
same_id() {  # same_id NODE OLD_ID: the node's Syncthing answers, with the id OLD_ID
  [ "$(device_id "$1")" = "$2" ]
}
conflict_copies() { find "$work"/node[123]/root/data/sync -name "*.sync-conflict-*" | grep -F -- "$1"; }
no_conflict_copy() { [ -z "$(conflict_copies "$1")" ]; }
all_of() { local n=$1 c; shift; for c in "$@"; do eval "$c" || return 1; done; }  # all_of NODE 'COND($n)'...
all_of_docs() {  # all_of_docs NODE CHECK PREFIX: CHECK NODE docs FILE "PREFIX FILE" for each test file
  local f
  for f in keep.txt gone.txt changed.txt before-rename.txt olddir/inner.txt; do "$2" "$1" docs "$f" "$3$f" || return 1; done
}
changes_of_node1() {  # changes_of_node1 NODE: node1's changes made while node3 was down are there
  all_of "$1" 'lacks $n docs gone.txt' 'lacks $n docs olddir' 'lacks $n docs before-rename.txt' \
    'has_file $n docs after-rename.txt "first before-rename.txt"' 'has_file $n docs changed.txt "node1'"'"'s version"' \
    'has_file $n docs while-node3-down.txt "node3 was away"'
}

gone() { [ ! -d "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
all_gone() { local p; for p in "$@"; do gone "$p" || return 1; done; }
syncthing_pids() {
  local p
  for p in $(ip netns pids "$(ns "$1")"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = syncthing ] && echo "$p"
  done
}
no_syncthing() { [ -z "$(syncthing_pids "$1")" ]; }
alarm_lines() { cat "$(root "$1")/data/alarm/alarms.jsonl" 2>/dev/null | grep -cF -- "$2"; }
last_alarm() {  # last_alarm NODE TAG: the newest record of that key tag
  jq -c --arg t "$2" 'select(.keyIdTag == $t)' "$(root "$1")/data/alarm/alarms.jsonl" 2>/dev/null | tail -n 1
}
raised() {  # raised NODE TAG STATUS [TEXT]: the alarm of that tag is raised (with that text)
  local a; a=$(last_alarm "$1" "$2")
  [ -n "$a" ] && jq -e --argjson s "$3" --arg text "${4:-}" \
    '.almStyle == 0 and .status == $s and .almType == 5 and
     ($text == "" or .keywords == [{"id": 21, "value": $text}])' <<<"$a" >/dev/null
}
cleared() { local a; a=$(last_alarm "$1" "$2"); [ -n "$a" ] && jq -e '.almStyle == 1' <<<"$a" >/dev/null; }
status_exit() { status_of "$1" >/dev/null 2>&1; echo $?; }
status_is() { [ "$(status_exit "$1")" -eq "$2" ]; }  # status_is NODE EXIT

# A subscriber on the bus (inside node2's namespace) that notes when each device id
# was broadcast: the reference for the peer lifetime.
cat >"$work/busmon.py" <<'PY'
import json, os, socket, sys, time
s = socket.create_connection(("127.0.0.1", 4222))
connect = {"verbose": False, "pedantic": False, "user": "vantrel", "pass": os.environ["BUS_PASSWORD"]}
s.sendall(b"CONNECT " + json.dumps(connect).encode() + b"\r\nSUB qor.bus.1.220 1\r\n")
buf = b""
while True:
    data = s.recv(65536)
    if not data:
        break
    buf += data
    while True:
        end = buf.find(b"\r\n")
        if end < 0:
            break
        head = buf[:end]
        if head.startswith(b"MSG "):
            size = int(head.split()[-1])
            if len(buf) < end + 2 + size + 2:
                break
            payload = buf[end + 2:end + 2 + size]
            buf = buf[end + 2 + size + 2:]
            try:
                print("%.3f %s %s" % (time.time(), json.loads(payload)["DEVICE_ID"],
                                      payload.decode()), flush=True)
            except (ValueError, KeyError, TypeError):
                pass
        else:
            buf = buf[end + 2:]
            if head == b"PING":
                s.sendall(b"PONG\r\n")
PY

# --- the cluster comes up ---------------------------------------------------------------
started=$(now)
cluster up 3 >"$work/up.out" 2>&1
rc=$?
check "up: three nodes, every Syncthing connected to the two others" [ "$rc" -eq 0 ]
if [ "$rc" -ne 0 ]; then cat "$work/up.out"; finish; exit 1; fi
echo "# up took $(diff_s "$started" "$(now)") s; $(grep -o 'all 3 nodes connected.*' "$work/up.out")"
declare -a dev mark
refresh_ids
mark_logs

BUS_PASSWORD=$(sed -n 's/^password = //p' "$(root 2)/cfg/platform/vantrel.conf") \
  ip netns exec "$(ns 2)" python3 -u "$work/busmon.py" >"$work/bus.log" 2>&1 &
busmon_pid=$!

# nats_refuses NODE HOST:PORT [tls]: from NODE's namespace, the server at HOST:PORT
# asks for credentials in its INFO and answers a CONNECT without them "Authorization
# Violation"; with tls the connection is made with node NODE's route certificate.
nats_refuses() {
  ip netns exec "$(ns "$1")" python3 - "$2" "${3:-}" "$work/tls/node$1" "$work/tls/ca.pem" <<'PY'
import socket, ssl, sys
host, port = sys.argv[1].rsplit(":", 1)
s = socket.create_connection((host, int(port)), timeout=5)
if sys.argv[2] == "tls":
    context = ssl.create_default_context(cafile=sys.argv[4])
    context.check_hostname = False
    context.load_cert_chain(sys.argv[3] + ".pem", sys.argv[3] + ".key")
    s = context.wrap_socket(s)
info = s.recv(4096)
s.sendall(b'CONNECT {"verbose":false,"pedantic":false}\r\nPING\r\n')
reply = b""
try:
    while b"Authorization Violation" not in reply:
        data = s.recv(4096)
        if not data:
            break
        reply += data
except socket.timeout:
    pass
sys.exit(0 if b'"auth_required":true' in info and b"Authorization Violation" in reply else 1)
PY
}
check "the bus refuses a client without credentials" nats_refuses 1 127.0.0.1:4222
check "... and a route over TLS with a cluster certificate but without credentials" \
  nats_refuses 2 10.99.0.1:6222 tls
# route_needs_tls NODE HOST:PORT: a route connection without TLS gets no INFO and is
# closed once the server's TLS handshake time is up.
route_needs_tls() {
  ip netns exec "$(ns "$1")" python3 - "$2" <<'PY'
import socket, sys
host, port = sys.argv[1].rsplit(":", 1)
s = socket.create_connection((host, int(port)), timeout=10)
s.sendall(b'CONNECT {"verbose":false,"user":"route"}\r\nPING\r\n')
reply = b""
try:
    while True:
        data = s.recv(4096)
        if not data:
            break
        reply += data
except (socket.timeout, ConnectionResetError):
    pass
sys.exit(0 if b"INFO" not in reply and b"PONG" not in reply else 1)
PY
}
check "... and a route without TLS" route_needs_tls 2 10.99.0.1:6222
check "no vantrel.conf or nats.conf of the cluster is readable by other users" \
  eval '[ -z "$(find "$work" -name vantrel.conf -perm /o+r -o -name nats.conf -perm /o+r)" ]'

cluster up 3 >"$work/out" 2>&1
check "up refuses while the cluster runs" [ $? -ne 0 ]
check "... and says why" grep -q "already up" "$work/out"
setpriv --reuid=65534 --regid=65534 --clear-groups bash -s -- status <"$src/scripts/cluster" >"$work/out" 2>&1
check "the script refuses a user other than root" [ $? -ne 0 ]
check "... and says that it needs root" grep -q "must be run as root" "$work/out"

check "vantrel-status: every node of the healthy cluster is OK (exit 0)" \
  wait_for 90 on_nodes "1 2 3" status_is 0
status_of 1 --json >"$work/status1.json"
check "... its --json parses: OK, the service running, both peers connected by name" \
  jq -e '.status == "OK" and .exitCode == 0 and .service.running == true and .syncthing.answering and
         ([.peers[] | select(.connected) | .name] | sort) == ["node2", "node3"]' "$work/status1.json"
check "... and lists the expected nodes, both connected" \
  jq -e '.expectedNodes == [{"name": "node2", "connected": true}, {"name": "node3", "connected": true}]' \
  "$work/status1.json"
cluster status >"$work/status" 2>&1
check "cluster status runs it on every node" [ "$(grep -c '^VANTREL OK' "$work/status")" -eq 3 ]
sleep 2  # a broadcast or two on the bus monitor
broadcast1=$(grep -F " ${dev[1]} " "$work/bus.log" | tail -n 1 | cut -d' ' -f3-)
echo "# a broadcast of node1 on the bus: $broadcast1"
started1=$(rest 1 GET /rest/system/status | jq -r .startTime)
check "node1's broadcast carries its id, its addresses on both networks, its name and its Syncthing's start" \
  jq -e --arg id "${dev[1]}" --arg started "$started1" '. == {"DEVICE_ID": $id, "NODE": "node1",
    "ADDRESSES": ["tcp://10.99.0.1:22000", "tcp://10.98.0.1:22000"], "STARTED": $started}' <<<"$broadcast1"
# All its addresses come 6 s after the pair was made (3 s after the dial, on the dialling
# side), with the next batch of widenings: the cluster may have come up sooner than that.
check "node2's Syncthing has node1 by name, at its announced addresses and no others" \
  wait_for 15 eval 'rest 2 GET /rest/config/devices | jq -e --arg id "${dev[1]}" '"'"'.[] | select(.deviceID == $id) |
    .name == "node1" and .addresses == ["tcp://10.99.0.1:22000", "tcp://10.98.0.1:22000"]'"'"' >/dev/null'
check "... and options that keep it inside the platform" \
  eval 'rest 2 GET /rest/config/options | jq -e '"'"'.globalAnnounceEnabled == false and .relaysEnabled == false and
    .natEnabled == false and .crashReportingEnabled == false and .urAccepted == -1 and
    .autoUpgradeIntervalH == 0 and .localAnnounceEnabled == true'"'"' >/dev/null'

check "a folder needed only by a process disabled on node3 has no directory there" \
  on_nodes 3 lacks reports
check "... but has one on node1 and node2" all '[ -d "$(dir 1 reports)" ]' '[ -d "$(dir 2 reports)" ]'
check "... and node3's Syncthing does not have that folder" [ "$(folder_ids 3)" = "archive docs recipes " ]

# --- files --------------------------------------------------------------------------------
# No scan asked for: Syncthing's watcher alone, with the service's one-second delay.
t_w=$(now)
write 1 docs hello.txt "hello from node1 $$"
check "a file written on node1 reaches node2 and node3 with the same content within 5 s" \
  wait_for 5 on_nodes "2 3" has_file docs hello.txt "hello from node1 $$"
echo "# hello.txt on node2 and node3 $(diff_s "$t_w" "$(now)") s after it was written on node1"

write 1 recipes bread.txt "flour, water, salt"
scan 1 recipes
check "a folder of the product configuration is synchronised too" \
  wait_for 60 on_nodes "2 3" has_file recipes bread.txt "flour, water, salt"

write 1 docs notes.tmp "scratch"
write 1 docs cache/blob.bin "cached"
write 1 docs after.txt "written after the blacklisted ones"
scan 1 docs
check "a file written after blacklisted ones arrives" \
  wait_for 60 on_nodes "2 3" has_file docs after.txt "written after the blacklisted ones"
check "... the files matching the blacklist (*.tmp, cache) do not" \
  all 'on_nodes "2 3" lacks docs notes.tmp' 'on_nodes "2 3" lacks docs cache'
check "... node1's Syncthing has indexed the one and not the others" \
  all 'indexed 1 docs after.txt' '! indexed 1 docs notes.tmp' '! indexed 1 docs cache/blob.bin'

write 1 reports q3.txt "quarterly report"
scan 1 reports
check "the folder of the report process syncs between node1 and node2" \
  wait_for 60 has_file 2 reports q3.txt "quarterly report"
check "... and node3 still has no directory for it" lacks 3 reports

t=$(now)
write 2 docs watched.txt "no scan request for this one"
check "without a scan request, Syncthing's watcher sends a new file (node2 to node1 and node3)" \
  wait_for 90 on_nodes "1 3" has_file docs watched.txt "no scan request for this one"
echo "# watcher path: $(diff_s "$t" "$(now)") s from the write to both peers"

# --- a conflict across a cut link ------------------------------------------------------
write 1 docs shared.txt "base"
scan 1 docs
wait_for 60 on_nodes "2 3" has_file docs shared.txt "base"

write 1 docs other.txt "base"
scan 1 docs
wait_for 60 on_nodes "2 3" has_file docs other.txt "base"

mark_logs
cut_node() { ip -n "$(ns "$1")" link set eth0 "$2" && ip -n "$(ns "$1")" link set eth1 "$2"; }
cut_node 1 down  # both networks: node1 is alone, its bus included
t_cut=$(now)
write 1 docs shared.txt "edited on node1"
write 1 docs other.txt "edited on node1"
scan 1 docs
sleep 1.5  # the two edits must be at least a second apart for Syncthing to order them
write 2 docs shared.txt "edited on node2"
write 2 docs other.txt "edited on node2"
scan 2 docs
check "node1's link cut: node1 drops node2 and node3" \
  wait_for 20 all 'logged 1 "device id:[${dev[2]}] removed!"' 'logged 1 "device id:[${dev[3]}] removed!"'
check "... node2 and node3 drop node1" \
  wait_for 20 on_nodes "2 3" logged "device id:[${dev[1]}] removed!"
# Syncthing forgets a removed peer in the next cycle (peers falling silent together go
# with one push).
check "... node1's Syncthing no longer has their devices" \
  wait_for 3 all 'forgot_device 1 "${dev[2]}"' 'forgot_device 1 "${dev[3]}"'
echo "# partition: node1 dropped its peers $(diff_s "$t_cut" "$(log_time 1 "device id:[${dev[3]}] removed!")") s after the cut"

cut_node 1 up
t_mend=$(now)
check "link back: all peers connected again" wait_for 120 all_connected
echo "# partition healed: all connected $(diff_s "$t_mend" "$(now)") s after the link came back"
conflict_files() { (cd "$(dir "$1" docs)" && ls "${2:-shared}".sync-conflict-*.txt 2>/dev/null); }
one_conflict() { [ "$(conflict_files "$1" | wc -l)" -eq 1 ] && [ "$(conflict_files "$1" other | wc -l)" -eq 1 ]; }
check "one conflict file for each of the two files on each node" wait_for 120 on_nodes "1 2 3" one_conflict
conflict=$(conflict_files 1)
conflict2=$(conflict_files 1 other)
same_as_node1() { cmp -s "$(dir 1 docs)/$2" "$(dir "$1" docs)/$2"; }
both_edits() {  # the file and its conflict copy hold the two edits, one each
  local d; d=$(dir 1 docs)
  [ "$({ cat "$d/shared.txt"; echo; cat "$d/$conflict"; echo; } | sort | tr '\n' '|')" = "edited on node1|edited on node2|" ]
}
check "the nodes agree on the file and its conflict copy, which hold the two edits" \
  all 'on_nodes "2 3" same_as_node1 shared.txt' 'on_nodes "2 3" same_as_node1 "$conflict"' both_edits
alarmed() { [ "$(alarm_lines "$1" "$conflict")" -ge 1 ] && [ "$(alarm_lines "$1" "$conflict2")" -ge 1 ]; }
check "each node raises an alarm for each of the two conflict files" wait_for 30 on_nodes "1 2 3" alarmed
the_alarm() {  # exactly the two conflict alarms of node I, one per file
  local journal; journal="$(root "$1")/data/alarm/alarms.jsonl"
  [ "$(jq -c 'select(.status == 1061)' "$journal" | wc -l)" -eq 2 ] &&
    jq -se --arg tag "node$1_fileConflicts" --arg prefix "冲突 node$1(cluster node $1)docs/" \
      --arg a "$conflict" --arg b "$conflict2" \
      '[.[] | select(.status == 1061)] | all(.almType == 5 and .almStyle == 0 and .locationId == 7 and
       .keyIdTag == $tag and (.keywords | length) == 1 and .keywords[0].id == 21) and
       ([.[].keywords[0].value] | sort) == ([$prefix + $a, $prefix + $b] | sort)' "$journal" >/dev/null
}
for i in 1 2 3; do
  check "node$i: exactly two conflict alarms, naming the node and each file" the_alarm "$i"
done

# --- a restarted nats-server --------------------------------------------------------------
mark_logs
nats_pid=$(cat "$work/node1/nats.pid")
kill -TERM "$nats_pid"
wait_for 10 gone "$nats_pid"
t_nats=$(now)
(cd / && exec ip netns exec "$(ns 1)" setsid nats-server -c "$work/node1/nats.conf") </dev/null >/dev/null 2>&1 &
check "node1's nats-server restarted: node1's broadcasts reach the other nodes again" \
  wait_for 30 heard_after "${dev[1]}" "$t_nats"
echo "# nats restart: node1 heard again $(diff_s "$t_nats" "$(last_heard "${dev[1]}")") s after its server was stopped"
sleep 5  # one peer lifetime: a peer dropped during the restart would show by now
check "... no node dropped a peer meanwhile" all '! logged 1 removed!' '! logged 2 removed!' '! logged 3 removed!'
write 2 docs after-nats.txt "sent after the restart"
scan 2 docs
check "... files still flow (node2 to node1 and node3)" \
  wait_for 60 on_nodes "1 3" has_file docs after-nats.txt "sent after the restart"
for i in 1 2 3; do
  check "node$i: still the two conflict alarms after many more cycles and events" the_alarm "$i"
done

# --- network A of node1 cut: the nodes keep syncing over network B --------------------------
echo "# node2 reaches node1 at $(peer_address 2 "${dev[1]}"); cutting node1's network A (eth0)"
mark_logs
ip -n "$(ns 1)" link set eth0 down
t_a=$(now)
write 1 docs over-b.txt "written while node1's network A was cut"
scan 1 docs
# node1's vantrel ends a Syncthing connection over A at its next connection check (every
# 5 s) and Syncthing dials B; the NATS routes fail over within seconds.
check "network A of node1 cut: a file written on node1 reaches node2 and node3 over network B within 30 s" \
  wait_for 30 on_nodes "2 3" has_file docs over-b.txt "written while node1's network A was cut"
echo "# network A cut: the file reached node2 and node3 $(diff_s "$t_a" "$(now)") s after the cut"
wait_for 120 all_connected
echo "# network A cut: every pair connected again $(diff_s "$t_a" "$(now)") s after the cut; node2 reaches node1 at $(peer_address 2 "${dev[1]}")"
echo "# network A cut: $(( $(log_count 1 removed!) + $(log_count 2 removed!) + $(log_count 3 removed!) )) peer removals while the NATS routes failed over"
ip -n "$(ns 1)" link set eth0 up
check "network A back: all peers connected" wait_for 120 all_connected

# --- node2's Syncthing killed, and every new start of it ends at once ----------------------
# (the service starts a killed Syncthing again: a broken executable in its place keeps it
# down, as a Syncthing that cannot start would)
mark_logs
printf '#!/bin/sh\nexit 1\n' >"$(root 2)/app/bin/syncthing"
chmod 755 "$(root 2)/app/bin/syncthing"
kill -KILL $(syncthing_pids 2)
t_st=$(now)
check "node2's Syncthing killed: none left in its namespace" wait_for 10 no_syncthing 2
check "... node2's vantrel keeps running and logs its failing REST calls each cycle" \
  wait_for 10 eval '[ "$(log_count 2 "catch exception")" -ge 3 ]'
check "... its starts of Syncthing end at once" no_syncthing 2
check "... node2 still broadcasts" wait_for 10 heard_after "${dev[2]}" "$(plus "$t_st" 3)"
check "... node2 raises 1062, Syncthing not answering, within 12 s" \
  wait_for 15 raised 2 node2_syncthingDown 1062 "同步服务无响应 node2(cluster node 2)"
echo "# 1062 on node2 $(diff_s "$t_st" "$(now)") s after its Syncthing was killed"
check "... vantrel-status on node2: CRITICAL (exit 2)" status_is 2 2
check "... on node1 and node3 node2 is a peer not connected: WARNING (exit 1)" on_nodes "1 3" status_is 1
sleep_until "$(plus "$t_st" 6)"  # longer than a peer lifetime
check "... so node1 and node3 keep it as a peer" \
  all '! logged 1 "device id:[${dev[2]}] removed!"' '! logged 3 "device id:[${dev[2]}] removed!"'
write 1 docs during-crash.txt "written while node2's Syncthing was down"
scan 1 docs
check "... node1 and node3 keep synchronising" \
  wait_for 60 has_file 3 docs during-crash.txt "written while node2's Syncthing was down"
write 2 docs on-node2-during-crash.txt "written on node2 while its Syncthing was down"
check "... node1 and node3 raise 1064 for node2, announcing but unreachable (goal: 70 s, time below)" \
  wait_for 130 all 'raised 1 "node1_peerUnreachable_${dev[2]}" 1064 "同步节点不可达 node1(cluster node 1)node2"' \
                  'raised 3 "node3_peerUnreachable_${dev[2]}" 1064 "同步节点不可达 node3(cluster node 3)node2"'
echo "# 1064 on node1 and node3 $(diff_s "$t_st" "$(now)") s after node2's Syncthing was killed"
check "... vantrel-status there: CRITICAL (exit 2)" on_nodes "1 3" status_is 2
check "... each raised once" all '[ "$(alarm_lines 1 "node1_peerUnreachable_${dev[2]}")" -eq 1 ]' \
                                 '[ "$(alarm_lines 2 node2_syncthingDown)" -eq 1 ]'
old2=${dev[2]}
mark_logs
rm "$(root 2)/app/bin/syncthing"
cluster kill node2 >/dev/null 2>&1 && cluster start node2 >/dev/null 2>&1
check "node2 restarted (kill, start)" [ $? -eq 0 ]
check "... with the same device id" wait_for 30 same_id 2 "$old2"
check "... node1 and node3 clear their 1064 for it once it is back" \
  wait_for 60 all 'cleared 1 "node1_peerUnreachable_$old2"' 'cleared 3 "node3_peerUnreachable_$old2"'
check "... node2's vantrel cleared its 1062 on its orderly stop" cleared 2 node2_syncthingDown
check "... all peers connect again" wait_for 120 all_connected
check "... node2 gets what was written meanwhile" \
  wait_for 60 has_file 2 docs during-crash.txt "written while node2's Syncthing was down"
scan 2 docs
check "... and what was written on node2 meanwhile reaches node1 and node3" \
  wait_for 60 on_nodes "1 3" has_file docs on-node2-during-crash.txt "written on node2 while its Syncthing was down"

# --- a synchronised folder's directory removed on node3 -------------------------------------
# archive holds no file: a directory restored empty would tell Syncthing to delete them.
rm -rf "$(dir 3 archive)"
t_f=$(now)
check "node3's archive directory removed: node3 raises 1063 with Syncthing's words within 20 s" \
  wait_for 25 raised 3 node3_folderError_archive 1063 "同步目录异常 node3(cluster node 3)archive: folder path missing"
echo "# 1063 on node3 $(diff_s "$t_f" "$(now)") s after the directory was removed"
check "... vantrel-status on node3: CRITICAL (exit 2)" status_is 3 2
mkdir -p "$(dir 3 archive)/.stfolder"
t_f=$(now)
check "... directory and marker restored: cleared within 10 s" wait_for 15 cleared 3 node3_folderError_archive
echo "# 1063 cleared $(diff_s "$t_f" "$(now)") s after the directory was restored"
check "... raised and cleared once" [ "$(alarm_lines 3 node3_folderError_archive)" -eq 2 ]

# --- node3's bus cut: its nats-server stopped for longer than a peer lifetime ---------------
mark_logs
nats_pid=$(cat "$work/node3/nats.pid")
kill -TERM "$nats_pid"
check "node3's bus cut: node1 and node2 drop node3" \
  wait_for 20 on_nodes "1 2" logged "device id:[${dev[3]}] removed!"
check "... node3 drops node1 and node2" \
  wait_for 20 all 'logged 3 "device id:[${dev[1]}] removed!"' 'logged 3 "device id:[${dev[2]}] removed!"'
check "... node1's Syncthing forgets node3 although their link is up" \
  all 'wait_for 3 forgot_device 1 "${dev[3]}"' 'wait_for 10 eval "! connected 1 ${dev[3]}"'
check "... and so does node2's" \
  all 'wait_for 3 forgot_device 2 "${dev[3]}"' 'wait_for 10 eval "! connected 2 ${dev[3]}"'
write 1 docs during-bus-cut.txt "written while node3 was off the bus"
scan 1 docs
wait_for 60 has_file 2 docs during-bus-cut.txt "written while node3 was off the bus"
check "... a file written meanwhile does not reach node3" lacks 3 docs during-bus-cut.txt
(cd / && exec ip netns exec "$(ns 3)" setsid nats-server -c "$work/node3/nats.conf") </dev/null >/dev/null 2>&1 &
check "bus back: node1 and node2 add node3 again, with the same device id" \
  wait_for 30 on_nodes "1 2" logged "device id:[${dev[3]}] added!"
check "... all peers connected again" wait_for 120 all_connected
check "... and node3 gets the file" wait_for 60 has_file 3 docs during-bus-cut.txt "written while node3 was off the bus"

# --- an expected node missing: node2's vantrel stopped for more than a minute ---------------
# Earlier sections cut the bus for longer than a minute at times, which rightly raised
# and cleared 1066; none may be raised now that every node runs.
missing_alarms() { local i; for i in 1 2 3; do alarm_lines "$i" '"status":1066'; done | tr '\n' ' '; }
missing_raised() {  # missing_raised NODE: one of the node's 1066 alarms is raised now
  jq -s -e '[.[] | select(.status == 1066)] | group_by(.keyIdTag) | map(last) | any(.almStyle == 0)' \
    "$(root "$1")/data/alarm/alarms.jsonl" >/dev/null
}
check "no node has 1066 raised while every node runs" \
  wait_for 10 all '! missing_raised 1' '! missing_raised 2' '! missing_raised 3'
missing_before=$(missing_alarms)
t_m=$(now)
cluster kill node2 >/dev/null 2>&1
check "node2 stopped: node1 and node3 raise 1066 for it after a minute" \
  wait_for 75 all 'raised 1 node1_nodeMissing_node2 1066 "同步节点缺失 node1(cluster node 1)node2"' \
                  'raised 3 node3_nodeMissing_node2 1066 "同步节点缺失 node3(cluster node 3)node2"'
echo "# 1066 on node1 and node3 $(diff_s "$t_m" "$(now)") s after node2's vantrel was stopped"
status_of 1 >"$work/status-missing" 2>&1
check "... vantrel-status on node1 says WARNING (exit 1) and names node2" \
  all 'status_is 1 1' 'grep -q "expected node node2 not connected" "$work/status-missing"'
# The same as monitoring sees it: node1's textfile written by the package's writer and
# scraped by a real node_exporter in node1's namespace.
textfile=$work/textfile
mkdir -p "$textfile"
cp "$src/status/vantrel-prometheus-textfile" "$(root 1)/app/bin/"
ip netns exec "$(ns 1)" "$(root 1)/app/bin/vantrel-prometheus-textfile" "$textfile"
ip netns exec "$(ns 1)" prometheus-node-exporter --web.listen-address=127.0.0.1:9100 \
  --collector.disable-defaults --collector.textfile --collector.textfile.directory="$textfile" \
  >"$work/node-exporter.log" 2>&1 &
exporter_pid=$!
scrape() { ip netns exec "$(ns 1)" curl -sf -m 5 http://127.0.0.1:9100/metrics; }
check "node_exporter serves node1's alarm 1066 as raised" \
  wait_for 10 eval 'scrape | grep -qx "vantrel_alarms_raised{code=\"1066\"} 1"'
check "... node2, stopped and gone from Syncthing's devices, as a peer not connected" \
  eval 'scrape | grep -qE "^vantrel_peer_connected\{device=\"[A-Z2-7]{7}\",peer=\"node2\"\} 0$"'
check "... and as an expected node not connected" \
  eval 'scrape | grep -qx "vantrel_expected_node_connected{expected_node=\"node2\"} 0"'
kill "$exporter_pid"
cluster start node2 >/dev/null 2>&1
check "node2 back: node1 and node3 clear their 1066" \
  wait_for 20 all 'cleared 1 node1_nodeMissing_node2' 'cleared 3 node3_nodeMissing_node2'
check "... each raised and cleared once" \
  [ "$(missing_alarms)" = "$(awk '{ printf "%d %d %d ", $1 + 2, $2, $3 + 2 }' <<<"$missing_before")" ]
check "... all peers connected again" wait_for 60 all_connected

# --- node3 stopped and started: nothing deleted comes back, nothing unchanged conflicts ------
for f in keep.txt gone.txt changed.txt before-rename.txt olddir/inner.txt; do write 1 docs "$f" "first $f"; done
scan 1 docs
check "files to keep, delete, change and rename are on every node" \
  wait_for 60 on_nodes "2 3" all_of_docs has_file "first "
conflicts_before=$(alarm_lines 1 '"status":1061'; alarm_lines 2 '"status":1061'; alarm_lines 3 '"status":1061')
old3=${dev[3]}
old3_pid=$(cat "$work/node3/vantrel.pid")
mark_logs
t_kill=$(now)
cluster kill node3 >/dev/null 2>&1
check "kill node3: its vantrel ends and leaves no Syncthing in its namespace" \
  all 'gone "$old3_pid"' 'no_syncthing 3'
for i in 1 2; do
  check "node$i logs node3's removal" wait_for 15 logged "$i" "device id:[$old3] removed!"
  t_removed=$(log_time "$i" "device id:[$old3] removed!")
  gap=$(diff_s "$(last_heard "$old3")" "$t_removed")
  check "node$i removes node3 at its first cycle 5.5 s after its last broadcast (${gap} s after it)" \
    between "$gap" 5.4 6.9
  echo "# node$i: node3 removed $(diff_s "$t_kill" "$t_removed") s after SIGTERM"
  check "node$i's Syncthing forgets node3's device and shares no folder with it" \
    wait_for 3 forgot_device "$i" "$old3"
done
# While node3 is down, node1 deletes a file and a directory, changes a file and renames one.
rm "$(dir 1 docs)/gone.txt"
rm -r "$(dir 1 docs)/olddir"
write 1 docs changed.txt "node1's version"
mv "$(dir 1 docs)/before-rename.txt" "$(dir 1 docs)/after-rename.txt"
write 1 docs while-node3-down.txt "node3 was away"
scan 1 docs
check "node2 takes node1's changes" wait_for 60 changes_of_node1 2

t_start=$(now)
back=$(start_timed 3 "${dev[1]}" "${dev[2]}")
check "start node3" [ "$back" != unstarted ]
check "node3 connected to both peers within 2 s of its Syncthing listening ($back s)" \
  between "$back" 0 2
check "node3 comes back with the same device id" wait_for 30 same_id 3 "$old3"
check "node1 and node2 add it" wait_for 15 on_nodes "1 2" logged "device id:[${dev[3]}] added!"
check "all peers connected again" wait_for 120 all_connected
echo "# node3 connected to every peer $(diff_s "$t_start" "$(now)") s after its start"
check "node3 takes node1's changes" wait_for 60 changes_of_node1 3
sleep 12  # a scan of node3's stale copies would have shown by now
check "... no node holds a deleted file or directory again" \
  on_nodes "1 2 3" all_of 'lacks $n docs gone.txt' 'lacks $n docs olddir' 'lacks $n docs before-rename.txt'
check "... changed.txt holds node1's version everywhere" on_nodes "1 2 3" has_file docs changed.txt "node1's version"
check "... no conflict copy anywhere" all 'no_conflict_copy changed' 'no_conflict_copy keep' 'no_conflict_copy after-rename'
check "... no conflict alarm" [ "$(alarm_lines 1 '"status":1061'; alarm_lines 2 '"status":1061'; alarm_lines 3 '"status":1061')" = "$conflicts_before" ]
check "... and the earlier files; blacklist and disabled folder still hold" \
  all 'has_file 3 docs hello.txt "hello from node1 $$"' 'has_file 3 recipes bread.txt "flour, water, salt"' \
      'lacks 3 docs notes.tmp' 'lacks 3 reports'

# --- node2 and node3 stopped and started together ----------------------------------------
cluster kill node2 >/dev/null 2>&1 && cluster kill node3 >/dev/null 2>&1
rm "$(dir 1 docs)/keep.txt"
write 1 docs changed.txt "node1's second version"
scan 1 docs
sleep 2
t_start=$(now)
cluster start node2 >/dev/null 2>&1 && cluster start node3 >/dev/null 2>&1
check "node2 and node3 started together" [ $? -eq 0 ]
check "... both keep their device ids" all 'wait_for 30 same_id 2 "$old2"' 'wait_for 30 same_id 3 "$old3"'
check "... all peers connected again" wait_for 120 all_connected
echo "# node2 and node3 connected to every peer $(diff_s "$t_start" "$(now)") s after their start"
check "... both take node1's deletion and change" \
  wait_for 60 on_nodes "2 3" all_of 'lacks $n docs keep.txt' 'has_file $n docs changed.txt "node1'"'"'s second version"'
sleep 12
check "... nothing deleted came back and no conflict copy appeared" \
  all 'on_nodes "1 2 3" all_of "lacks \$n docs keep.txt" "lacks \$n docs gone.txt"' 'no_conflict_copy changed' 'no_conflict_copy keep'
check "... no conflict alarm" [ "$(alarm_lines 1 '"status":1061'; alarm_lines 2 '"status":1061'; alarm_lines 3 '"status":1061')" = "$conflicts_before" ]

cluster kill node3 >/dev/null 2>&1 && cluster start node3 >/dev/null 2>&1 && cluster kill node3 >/dev/null 2>&1
rc=$?
check "kill right after start: no Syncthing is left in node3's namespace" all '[ $rc -eq 0 ]' 'no_syncthing 3'

# --- down --------------------------------------------------------------------------------------
pids=$(for i in 1 2 3; do cat "$work/node$i/vantrel.pid" "$work/node$i/nats.pid" 2>/dev/null; syncthing_pids "$i"; done)
kill "$busmon_pid" 2>/dev/null
busmon_pid=
cluster down >"$work/out" 2>&1
check "down succeeds" [ $? -eq 0 ]
check "down removes the namespaces and the bridge" eval '! ip netns list | grep -qE "^$name-"'
# shellcheck disable=SC2086
check "down stops every vantrel, nats-server and Syncthing of the cluster" wait_for 10 all_gone $pids

finish
