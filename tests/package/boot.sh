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

security=$(inside systemd-analyze security vantrel.service 2>&1 | tail -n 1)
echo "# systemd-analyze security (online): $security"
exposure=$(grep -oP 'exposure level for vantrel.service: \K[0-9.]+' <<<"$security")
check "systemd-analyze rates the running unit's exposure at most 2.0 ($exposure)" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'

stop_started=$(date +%s.%N)
inside systemctl stop vantrel.service
stop_took=$(awk -v a="$stop_started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "# systemctl stop took $stop_took s"
check "systemctl stop ends it cleanly (result $(unit_prop Result), status $(unit_prop ExecMainStatus))" \
  eval '[ "$(unit_prop Result)" = success ] && [ "$(unit_prop ExecMainStatus)" = 0 ]'
check "within 10 s" awk -v t="$stop_took" 'BEGIN { exit !(t < 10) }'
check "no Syncthing is left" [ -z "$(inside pgrep -u vantrel -x syncthing)" ]

finish
