#!/usr/bin/env bash
# The Debian package on a booted system: installed into a root tree of the test's own,
# configured as docs/operating.md's "Installing a node" says, and booted with systemd as PID 1
# (systemd-nspawn, private network). Checks that the unit starts at boot and runs as
# vantrel without capabilities, that its Syncthing runs in the unit's cgroup, that
# `systemctl stop` stops it cleanly and in time, and systemd-analyze security on the
# running system. Needs root and systemd-nspawn (scripts/setup installs it).
. "$(dirname "$0")/lib.sh"
package_test_begin "$@"
prefix=/opt/vantrel
root=$work/root

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  not_ok "cpack builds the package"
  finish
  exit
fi

# --- installed and configured, as an operator does it ---------------------------------
make_root_tree "$root" "$work/usr-changes"
cp "$work"/cpack/vantrel_*.deb "$root/tmp/vantrel.deb"
check "dpkg installs the package into the tree" chroot "$root" dpkg -i /tmp/vantrel.deb
cfg=$root$prefix/cfg/platform
# A node of several: a second platform address makes it one.
sed -i 's|<address>127.0.0.1</address>|<address>10.98.0.1</address>|' "$cfg/sysinfo.xml"
chroot "$root" systemctl enable vantrel.service >/dev/null 2>&1
check "the operator's 'systemctl enable' links the unit" \
  [ -L "$root/etc/systemd/system/multi-user.target.wants/vantrel.service" ]

# node_exporter's textfile directory, as Debian's prometheus-node-exporter makes it.
mkdir -p "$root/var/lib/prometheus/node-exporter"

# --- booted -------------------------------------------------------------------------
booted=$SECONDS
boot_container "$root" "$work/boot.log"
check "the container boots with systemd as PID 1" [ -n "$init" ]
state=$(inside timeout 60 systemctl is-system-running --wait 2>/dev/null)
echo "# the boot ended '$state' $((SECONDS - booted)) s after the start of the container;" \
  "failed units (the tree is this machine's system): $(inside systemctl --failed --no-legend --plain | awk '{print $1}' | tr '\n' ' ')"

check "the unit is active after the boot" wait_for 30 eval '[ "$(unit_prop ActiveState)" = active ]'
main_pid=$(unit_prop MainPID)
check "it runs as vantrel" [ "$(inside ps -o user= -p "$main_pid" | tr -d ' ')" = vantrel ]
check "without capabilities" \
  eval '[ "$(inside grep -E "^CapEff" "/proc/$main_pid/status" | awk "{print \$2}")" = 0000000000000000 ]'
node=$root$prefix
check "the service reaches its Syncthing's device id" \
  wait_for 60 log_has "$node" "current syncthing deviceId is "
syncthing_in_unit() {
  local p
  for p in $(inside pgrep -u vantrel -x syncthing); do
    inside grep -q "/system.slice/vantrel.service" "/proc/$p/cgroup" || return 1
  done
  [ -n "$(inside pgrep -u vantrel -x syncthing)" ]
}
check "its Syncthing runs as vantrel in the unit's cgroup" wait_for 20 syncthing_in_unit
key_file=$node/data/run/syncthing-api.key
check "the service made the node's API key in ROOT/data, not in the conffile" \
  eval '[ -s "$key_file" ] && ! grep -q "^api_key" "$node/cfg/platform/vantrel.conf"'
check "... readable by root and the vantrel group only" \
  [ "$(inside stat -c '%U:%G %a' "${key_file#"$root"}")" = "vantrel:vantrel 640" ]
verify=$(inside dpkg --verify vantrel 2>&1)
check "dpkg --verify names only the operator's edit of sysinfo.xml${verify:+ ($verify)}" \
  eval '[ "$(awk "{print \$NF}" <<<"$verify")" = "$prefix/cfg/platform/sysinfo.xml" ]'

security=$(inside systemd-analyze security vantrel.service 2>&1 | tail -n 1)
echo "# systemd-analyze security (online): $security"
exposure=$(grep -oP 'exposure level for vantrel.service: \K[0-9.]+' <<<"$security")
check "systemd-analyze rates the running unit's exposure at most 2.0 ($exposure)" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'

# --- what systemd sees: readiness, status line, heartbeat, watchdog, journal ------------
check "the unit reports its verdict as its status ($(unit_prop StatusText))" \
  eval '[[ "$(unit_prop StatusText)" =~ ^(OK|WARNING|CRITICAL)\ -\ [0-9]+\ of\ [0-9]+\ peers\ connected ]]'
heartbeat_age_ms() {
  local beat
  beat=$(grep -oP '"heartbeatMs":\K[0-9]+' "$node/data/run/vantrel.status") || return 1
  echo $(($(date +%s%3N) - beat))
}
sleep 2
check "the status file's heartbeat is fresh ($(heartbeat_age_ms) ms)" \
  eval '[ "$(heartbeat_age_ms)" -lt 2500 ]'
check "vantrel-status does not say 'not cycling' while it cycles" \
  not eval 'inside vantrel-status 2>&1 | grep -q "not cycling"'

# --- the metrics for node_exporter -----------------------------------------------------
check "the package enabled its metrics timer" inside systemctl -q is-enabled vantrel-prometheus.timer
prom=/var/lib/prometheus/node-exporter/vantrel.prom
check "within 30 s of the boot it writes $prom" wait_for 30 inside test -s "$prom"
written=$(inside stat -c %Y "$prom")
check "and writes it again 15 s later" wait_for 25 eval '[ "$(inside stat -c %Y "$prom")" -gt "$written" ]'
check "whole, no temporary file left" eval '[ -z "$(inside find /var/lib/prometheus/node-exporter -name ".vantrel.prom.*")" ]'
if inside systemctl -q is-active prometheus-node-exporter.service; then
  check "node_exporter's textfile collector serves vantrel_up 1" \
    wait_for 20 eval 'inside curl -sf http://127.0.0.1:9100/metrics | grep -qx "vantrel_up 1"'
fi

# The watchdog, shortened for the test: a service that stops cycling is killed and
# started again.
mkdir -p "$root/etc/systemd/system/vantrel.service.d"
printf '[Service]\nWatchdogSec=10s\n' >"$root/etc/systemd/system/vantrel.service.d/watchdog.conf"
inside systemctl daemon-reload
restart_at=$(date +%s.%N)
inside systemctl restart --no-block vantrel.service
check "the unit is active again after a restart" wait_for 30 eval '[ "$(unit_prop ActiveState)" = active ]'
echo "# active $(awk -v a="$restart_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after systemctl restart"
frozen_pid=$(unit_prop MainPID)
restarts=$(unit_prop NRestarts)
inside kill -STOP "$frozen_pid"
frozen_at=$SECONDS
check "vantrel-status says CRITICAL, not cycling, once the heartbeat is 3 cycles old" \
  wait_for 8 eval 'inside vantrel-status | grep -q "CRITICAL.*service not cycling"'
check "a frozen service is restarted within WatchdogSec + 5 s" \
  wait_for 15 eval '[ "$(unit_prop NRestarts)" -gt "$restarts" ] && [ "$(unit_prop MainPID)" != "$frozen_pid" ] && [ "$(unit_prop MainPID)" != 0 ]'
echo "# restarted $((SECONDS - frozen_at)) s after the freeze"
check "the journal says the watchdog fired" \
  eval 'inside journalctl -u vantrel.service -o cat | grep -q "Watchdog timeout"'
check "and the new process becomes ready" wait_for 30 eval '[ "$(unit_prop ActiveState)" = active ]'
rm -r "$root/etc/systemd/system/vantrel.service.d"
inside systemctl daemon-reload

# A start with the bus down: "activating", never "active", the reason in the journal at
# error priority, and ready once the bus is back.
inside systemctl stop vantrel.service nats-server.service
inside journalctl --rotate >/dev/null 2>&1
since=$(inside date '+%Y-%m-%d %H:%M:%S')
inside systemctl start --no-block vantrel.service
states=
for _ in $(seq 1 70); do states+="$(unit_prop ActiveState) "; sleep 0.2; done
echo "# while the bus was down for 14 s the unit was: $(tr ' ' '\n' <<<"$states" | sort | uniq -c | tr '\n' ' ')"
check "the unit is never active while the bus is down" not grep -qw active <<<"$states"
bus_errors=$(inside journalctl -u vantrel.service --since "$since" -p err -o cat | grep -c "message bus: cannot connect")
check "the journal says why, at error priority, once per start ($bus_errors in 14 s)" \
  eval '[ "$bus_errors" -ge 1 ] && [ "$bus_errors" -le 2 ]'
inside systemctl start nats-server.service
bus_back=$SECONDS
check "the unit becomes active once the bus is back" wait_for 40 eval '[ "$(unit_prop ActiveState)" = active ]'
echo "# active $((SECONDS - bus_back)) s after the bus came back"

# A start on a full disk: the reason, once, in the journal; not log4cplus's complaints.
inside systemctl stop vantrel.service
vantrel_ids="uid=$(inside id -u vantrel),gid=$(inside id -g vantrel)"
inside mount -t tmpfs -o "size=256k,mode=0750,$vantrel_ids" tmpfs $prefix/data
inside dd if=/dev/zero of=$prefix/data/fill bs=4k status=none 2>/dev/null
since=$(inside date '+%Y-%m-%d %H:%M:%S')
inside systemctl start --no-block vantrel.service
sleep 5
full_journal=$(inside journalctl -u vantrel.service --since "$since" -p err -o cat)
echo "# a start on a full disk, the journal's errors:"; sed 's/^/#   /' <<<"$full_journal" | sort -u | head -n 8
check "the journal says the disk is full" grep -q "cannot be written: No space left on device" <<<"$full_journal"
check "without log4cplus's own complaints" not grep -q "log4cplus:ERROR" <<<"$full_journal"
check "the unit is not active on a full disk" not eval '[ "$(unit_prop ActiveState)" = active ]'
inside umount $prefix/data
inside systemctl start vantrel.service
check "and it starts once the disk is back" wait_for 30 eval '[ "$(unit_prop ActiveState)" = active ]'

stop_started=$(date +%s.%N)
inside systemctl stop vantrel.service
stop_took=$(awk -v a="$stop_started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "# systemctl stop took $stop_took s"
check "systemctl stop ends it cleanly (result $(unit_prop Result), status $(unit_prop ExecMainStatus))" \
  eval '[ "$(unit_prop Result)" = success ] && [ "$(unit_prop ExecMainStatus)" = 0 ]'
check "within 10 s" awk -v t="$stop_took" 'BEGIN { exit !(t < 10) }'
check "no Syncthing is left" [ -z "$(inside pgrep -u vantrel -x syncthing)" ]

finish
