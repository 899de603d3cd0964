#!/usr/bin/env bash
# An upgrade of the Debian package on a running node: this build packed as version
# 1.0.0 and as 1.0.1, the first installed, configured (with an operator's edit of
# vantrel.conf) and booted with systemd as PID 1 (systemd-nspawn, private network: the
# maintainer scripts' restart needs a running systemd), 1,000 files in its folder
# (shared as the service shares it with a first peer: the container has none); then
# the second installed with dpkg, as `apt install ./vantrel_1.0.1_<arch>.deb` does.
# Checks that the service runs again without an operator's step, restarted once, as the
# same device with the same API key and configuration files, that Syncthing kept its
# index (the folder's sequence and file count), that no alarm is raised, and that a
# purge leaves nothing below /opt/vantrel.
# Needs root and systemd-nspawn (scripts/setup installs it).
. "$(dirname "$0")/lib.sh"
package_test_begin "$@"
prefix=/opt/vantrel
root=$work/root
node=$root$prefix

for version in 1.0.0 1.0.1; do
  if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack-$version" \
      -D CPACK_PACKAGE_VERSION=$version >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    not_ok "cpack builds the package as $version"
    finish
    exit
  fi
done

# --- version 1.0.0 installed, configured, booted, with files --------------------------
make_root_tree "$root" "$work/usr-changes"
cp "$work"/cpack-1.0.0/vantrel_*.deb "$root/tmp/vantrel-old.deb"
cp "$work"/cpack-1.0.1/vantrel_*.deb "$root/var/lib/vantrel-new.deb"
check "dpkg installs 1.0.0" chroot "$root" dpkg -i /tmp/vantrel-old.deb
cfg=$node/cfg/platform
sed -i 's|<address>127.0.0.1</address>|<address>10.98.0.1</address>|' "$cfg/sysinfo.xml"
sed -i 's|^#\? *keep_deleted_days *=.*|keep_deleted_days = 7|' "$cfg/vantrel.conf"
grep -q '^keep_deleted_days = 7' "$cfg/vantrel.conf" ||
  printf '\n[syncthing]\nkeep_deleted_days = 7\n' >>"$cfg/vantrel.conf"
chroot "$root" systemctl enable vantrel.service >/dev/null 2>&1
# A container image's policy that forbids the maintainer scripts to start services: a
# node has none (it is this machine's, in the tree's own layer of /usr).
rm -f "$root/usr/sbin/policy-rc.d"
boot_container "$root" "$work/boot.log"
check "the container boots" [ -n "$init" ]
check "the service runs" wait_for 60 eval '[ "$(unit_prop ActiveState)" = active ]'
check "it reaches its Syncthing's device id" \
  wait_for 60 log_has "$node" "current syncthing deviceId is "

# dpkg --verify VERIFY_OUTPUT: the files it names are the two the operator edited.
only_edits() {
  [ "$(awk '{print $NF}' <<<"$1" | sort | tr '\n' ' ')" = \
    "$prefix/cfg/platform/sysinfo.xml $prefix/cfg/platform/vantrel.conf " ]
}
verify=$(inside dpkg --verify vantrel 2>&1)
check "dpkg --verify names only the operator's edits (sysinfo.xml, vantrel.conf)" \
  only_edits "$verify"
# The node's own key, made by the service (vantrel.conf sets none).
check "the service made the node's API key in ROOT/data" \
  wait_for 20 test -s "$node/data/run/syncthing-api.key"
api_key=$(cat "$node/data/run/syncthing-api.key")
st() { inside curl -sf -m 10 -H "X-API-Key: $api_key" "http://127.0.0.1:8384$1"; }
folder_figures() { st "/rest/db/status?folder=docs" | jq -c '{sequence, localFiles}'; }
docs=$node/data/sync/docs
# The service shares a folder with the first peer it hears; this node has none, so
# docs is added as that push adds it.
check "Syncthing answers" wait_for 30 eval 'st /rest/system/status >/dev/null'
inside curl -sf -m 10 -H "X-API-Key: $api_key" -X POST http://127.0.0.1:8384/rest/config/folders \
  -d "{\"id\":\"docs\",\"path\":\"$prefix/data/sync/docs\",\"type\":\"sendreceive\"}" >/dev/null
check "docs is synchronised" \
  wait_for 60 eval '[ "$(st "/rest/db/status?folder=docs" | jq -r .state)" = idle ]'
for n in $(seq 1 1000); do echo "file $n" >"$docs/f$n.txt"; done
chroot "$root" chown -R vantrel:vantrel "$prefix/data/sync/docs"
check "Syncthing holds the 1,000 files" \
  wait_for 60 eval '[ "$(folder_figures | jq .localFiles)" = 1000 ]'
sleep 2
device_before=$(st /rest/system/status | jq -r .myID)
figures_before=$(folder_figures)
pid_before=$(unit_prop MainPID)
starts_before=$(unit_prop InvocationID)
cfg_sums() { (cd "$node/cfg" && find . -type f -exec md5sum {} + | sort -k2); }
cfg_before=$(cfg_sums)
raised() { jq -r 'select(.almStyle == 0) | .keyIdTag' "$node/data/alarm/alarms.jsonl" 2>/dev/null | sort -u; }
alarms_before=$(raised)
echo "# before: device ${device_before:0:7}, docs $figures_before, alarms raised: $(echo $alarms_before)"

# --- upgraded to 1.0.1 while it runs -----------------------------------------------------
upgraded=$(date +%s.%N)
check "dpkg installs 1.0.1 over it" inside dpkg -i /var/lib/vantrel-new.deb
check "... the package is 1.0.1" [ "$(inside dpkg-query -W -f='${Version}' vantrel)" = 1.0.1 ]
check "... the service runs again without an operator's step" \
  wait_for 30 eval '[ "$(unit_prop ActiveState)" = active ] && [ "$(unit_prop MainPID)" != "$pid_before" ]'
check "... restarted once" \
  [ "$(inside journalctl -q -u vantrel.service --no-pager | grep -c 'Started vantrel')" -eq 2 ]
check "... as the same device" \
  wait_for 60 eval '[ "$(st /rest/system/status | jq -r .myID)" = "$device_before" ]'
echo "# Syncthing answered as the same device $(awk -v s="$upgraded" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after dpkg began"
check "... with the same API key and configuration files (the operator's edit kept)" \
  eval '[ "$(cfg_sums)" = "$cfg_before" ] && grep -q "^keep_deleted_days = 7" "$cfg/vantrel.conf" &&
    [ "$(cat "$node/data/run/syncthing-api.key")" = "$api_key" ]'
check "... Syncthing kept its index: the same sequence and file count" \
  wait_for 30 eval '[ "$(folder_figures)" = "$figures_before" ]'
echo "# after: docs $(folder_figures)"
check "... nothing Syncthing had to scan anew" \
  not grep -q "syncthing holds no index of it" "$node/data/log/vantrel.log"
sleep 5
check "... no alarm raised since" [ "$(raised)" = "$alarms_before" ]
[ "$(unit_prop InvocationID)" != "$starts_before" ] || not_ok "a new invocation of the unit"
verify=$(inside dpkg --verify vantrel 2>&1)
check "... dpkg --verify after the upgrade: again only the operator's edits" only_edits "$verify"

# --- purged ------------------------------------------------------------------------------
check "dpkg purges it" inside dpkg --purge vantrel
check "... the service is gone" eval '[ "$(unit_prop ActiveState)" != active ]'
check "... nothing is left below /opt/vantrel" [ ! -e "$node" ]
check "... dpkg --verify has nothing to say of vantrel" \
  not eval 'inside dpkg --verify 2>&1 | grep -q vantrel' 
finish
