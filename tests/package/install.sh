#!/usr/bin/env bash
# The Debian package, end to end: packed from this build, its metadata and file list,
# lintian, installed by dpkg in a chroot of the test's own, its unit checked by
# systemd-analyze, the installed binary run the way the unit runs it (as the package's
# user, in a network namespace with a nats-server and the real Syncthing), then the
# package removed and purged. Needs root; the tree, its mounts and every process
# started here live in private mount, PID and network namespaces.
. "$(dirname "$0")/lib.sh"
package_test_begin "$@" -- --net --pid --fork --mount-proc
mount -t tmpfs tmpfs "$work"
ip link set lo up
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
prefix=/opt/vantrel
unit=/lib/systemd/system/vantrel.service

# --- the package ------------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  not_ok "cpack builds the package"
  finish
  exit
fi
deb=$(echo "$work"/cpack/vantrel_*.deb)
check "the package is vantrel_${version}_$arch.deb" [ "$(basename "$deb")" = "vantrel_${version}_$arch.deb" ]
echo "--- dpkg -I"; dpkg-deb -I "$deb"
echo "--- dpkg -c"; dpkg-deb -c "$deb"

check "the package lists /opt/vantrel, not /opt itself" \
  eval '! dpkg-deb -c "$deb" | awk "{ print \$6 }" | grep -qx "./opt/" && dpkg-deb -c "$deb" | grep -q " ./opt/vantrel/$"'

field() { dpkg-deb -f "$deb" "$1"; }
# in_relation FIELD PACKAGE: PACKAGE is named in that relationship field.
in_relation() { field "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep -qx -- "$2"; }
check "Version is the project's version" [ "$(field Version)" = "$version" ]
check "Depends on syncthing" in_relation Depends syncthing
check "Depends on adduser, which postinst runs" in_relation Depends adduser
check "Recommends nats-server" in_relation Recommends nats-server

dpkg-deb -x "$deb" "$work/unpacked"
# library_package SONAME: the installed package that ships the library the dynamic
# linker finds for SONAME (dpkg knows it by its path before or after merged /usr).
library_package() {
  local path real
  path=$(ldconfig -p | awk -v l="$1" '$1 == l && /x86-64/ { print $NF; exit }')
  real=$(readlink -f "$path")
  dpkg -S "$path" "$real" "${real#/usr}" 2>/dev/null | head -1 | cut -d: -f1
}
# Every shared library an executable of the package needs comes from a package that
# Depends names.
missing_libs=()
while read -r exe; do
  for lib in $(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(library_package "$lib")
    in_relation Depends "$owner" || missing_libs+=("$lib ($owner)")
  done
done < <(find "$work/unpacked" -type f -perm -u+x -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
check "Depends covers every shared library the executables need" [ ${#missing_libs[@]} -eq 0 ]
[ ${#missing_libs[@]} -eq 0 ] || echo "  not covered: ${missing_libs[*]}"

# Whatever the install step lays out is in the package, below the install root.
cmake --install "$build" --prefix "$work/stage" >/dev/null
(cd "$work/stage" && find . -mindepth 1 | sort) >"$work/installed"
(cd "$work/unpacked$prefix" && find . -mindepth 1 | sort) >"$work/packaged"
check "everything the install step lays out is packaged below $prefix" \
  [ -z "$(comm -23 "$work/installed" "$work/packaged")" ]
check "the unit is packaged" [ -f "$work/unpacked$unit" ]
check "the metrics timer and its service are packaged" \
  test -f "$work/unpacked/lib/systemd/system/vantrel-prometheus.timer" -a \
  -f "$work/unpacked/lib/systemd/system/vantrel-prometheus.service"
check "nothing lies outside the root, the units, and the package's documentation" \
  [ -z "$(cd "$work/unpacked" && find . -type f | grep -v -e "^\.$prefix/" -e "^\.$unit\$" \
    -e '^\./lib/systemd/system/vantrel-prometheus\.\(timer\|service\)$' \
    -e '^\./usr/share/man/man1/vantrel-\(status\|ctl\)\.1\.gz$' \
    -e '^\./usr/share/doc/vantrel/' -e '^\./usr/share/lintian/overrides/vantrel$')" ]
conffiles=$(dpkg-deb -I "$deb" conffiles)
echo "--- conffiles"; echo "$conffiles"
for f in cfg/platform/vantrel.conf cfg/platform/sysinfo.xml cfg/platform/file_sync_cfg.xml \
  cfg/platform/nats-server.conf cfg/platform/nats-server-leaf.conf cfg/product/file_sync_cfg.xml; do
  check "$f is packaged and a conffile" \
    bash -c "[ -f '$work/unpacked$prefix/$f' ] && grep -qx '$prefix/$f' <<<'$conffiles'"
done

echo "--- lintian"
lintian_rc=0
# As an ordinary user: lintian advises against running as root.
setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work" \
  lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$work/lintian.log" 2>&1 ||
  lintian_rc=$?
cat "$work/lintian.log"
check "lintian --pedantic reports no error, warning or pedantic tag" [ "$lintian_rc" -eq 0 ]

# Debian's hardening in every executable: PIE, read-only relocations bound at load,
# the stack protector and fortified functions.
hardening_gaps=()
for exe in vantrel vantrel-status vantrel-ctl; do
  elf=$work/unpacked$prefix/app/bin/$exe
  readelf -h "$elf" | grep -q 'Type: *DYN' || hardening_gaps+=("$exe: not PIE")
  readelf -d "$elf" | grep -q 'BIND_NOW' || hardening_gaps+=("$exe: no bindnow")
  readelf -l "$elf" | grep -q 'GNU_RELRO' || hardening_gaps+=("$exe: no relro")
  readelf --dyn-syms -W "$elf" | grep -q '__stack_chk_fail' || hardening_gaps+=("$exe: no stack protector")
  readelf --dyn-syms -W "$elf" | grep -qE '__[a-z_]+_chk@' || hardening_gaps+=("$exe: no fortified functions")
done
check "every executable is hardened${hardening_gaps:+: ${hardening_gaps[*]}}" [ ${#hardening_gaps[@]} -eq 0 ]
for link in vantrel-status vantrel-ctl; do
  check "/usr/bin/$link is a link to the root's" \
    [ "$(readlink "$work/unpacked/usr/bin/$link")" = "$prefix/app/bin/$link" ]
done
for doc in README.md docs/operating.md docs/design.md docs/cluster.md examples/vantrel-alerts.yml \
  examples/vantrel-dashboard.json; do
  check "the package's documentation holds $doc" [ -s "$work/unpacked/usr/share/doc/vantrel/$doc" ]
done

# --- installed into a root tree -----------------------------------------------------
root=$work/root
make_root_tree "$root" "$work/usr-changes"
in_root() { chroot "$root" "$@"; }
owner_mode() { in_root stat -c '%U:%G %a' "$1"; }
installed_status() { in_root dpkg-query -W -f='${db:Status-Abbrev}' vantrel; }
# dpkg runs inside the tree, so that it and the maintainer scripts resolve the users
# the package adds there.
cp "$deb" "$root/tmp/vantrel.deb"

echo "--- dpkg -i"; check "dpkg installs the package into the tree" in_root dpkg -i /tmp/vantrel.deb
IFS=: read -r _ _ uid gid _ home shell <<<"$(in_root getent passwd vantrel)"
check "a system user vantrel exists (uid $uid)" [ "${uid:-1000}" -lt 1000 ]
check "the user's home is ROOT/data" [ "$home" = "$prefix/data" ]
check "the user has no login shell" [ "$shell" = /usr/sbin/nologin ]
check "the user's own group" [ "$(in_root getent group vantrel | cut -d: -f3)" = "$gid" ]
while read -r path want; do
  check "$path is ${want/ /, mode }" [ "$(owner_mode "$path")" = "$want" ]
done <<TABLE
$prefix/app/bin/vantrel root:root 755
$prefix/cfg/platform root:root 755
$prefix/cfg/platform/vantrel.conf root:vantrel 640
$prefix/cfg/platform/sysinfo.xml root:root 644
$prefix/cfg/product/file_sync_cfg.xml root:root 644
$prefix/data vantrel:vantrel 750
$unit root:root 644
TABLE
check "the service is not enabled before the node is configured" \
  [ ! -e "$root/etc/systemd/system/multi-user.target.wants/vantrel.service" ]

echo "--- systemd-analyze verify"
verify_out=$(in_root systemd-analyze verify "$unit" 2>&1)
verify_rc=$?
echo "$verify_out"
check "systemd-analyze verify accepts the unit" [ "$verify_rc" -eq 0 ]
check "and has nothing to say about it" [ -z "$verify_out" ]
security=$(in_root systemd-analyze security --offline=true "$unit" 2>&1 | tail -1)
echo "--- systemd-analyze security: $security"
exposure=$(grep -oP 'exposure level for vantrel.service: \K[0-9.]+' <<<"$security")
check "systemd-analyze rates the unit's exposure at most 2.0 ($exposure)" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'

# The operator's edits: a key of this node, and its second address (multi-node).
cfg=$root$prefix/cfg/platform
verify=$(in_root dpkg --verify vantrel 2>&1)
check "dpkg --verify finds the fresh install as shipped, conffiles included${verify:+: $verify}" \
  [ -z "$verify" ]
check "the first install sets no API key in the conffile" not grep -q '^api_key' "$cfg/vantrel.conf"
api_key='pkgtest@4711'
sed -i "s/^#api_key =\$/api_key = $api_key/" "$cfg/vantrel.conf"
sed -i 's|<address>127.0.0.1</address>|<address>10.98.0.1</address>|' "$cfg/sysinfo.xml"
in_root dpkg -i /tmp/vantrel.deb >/dev/null
check "reinstalling keeps the edited vantrel.conf" grep -qx "api_key = $api_key" "$cfg/vantrel.conf"
check "and its owner and mode" [ "$(owner_mode "$prefix/cfg/platform/vantrel.conf")" = "root:vantrel 640" ]

# --- the installed binary, run as the unit runs it ------------------------------------
# The node's platform address lives on a veth pair of this namespace.
ip link add vpkg0 type veth peer name vpkg1
ip addr add 10.99.0.1/24 dev vpkg0
ip link set vpkg0 up
ip link set vpkg1 up
nats-server -a 127.0.0.1 -p 4222 >"$work/nats.log" 2>&1 &
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4222' 2>/dev/null

unit_value() { sed -n "s/^$1=//p" "$root$unit"; }
exec_start=$(unit_value ExecStart)
user=$(unit_value User)
check "the unit runs the service as the package's user" [ "$user" = vantrel ]
# What systemd gives a service with User=: that user's identity and groups, no
# capabilities, no new privileges, its HOME and the unit's environment, umask and
# working directory.
run_as_unit() {
  # shellcheck disable=SC2046  # one word per Environment= assignment
  exec chroot "$root" setpriv --reuid="$user" --regid="$(unit_value Group)" --init-groups \
    --no-new-privs --inh-caps=-all --bounding-set=-all \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$home" USER="$user" LOGNAME="$user" $(unit_value Environment) \
    sh -c 'umask "$1" && cd "$2" && exec $3' sh "$(unit_value UMask)" \
    "$(unit_value WorkingDirectory)" "$exec_start"
}
run_as_unit >"$work/service.out" 2>&1 &
service_pid=$!
node=$root$prefix
check "the installed service reaches its Syncthing's device id" \
  wait_for 60 log_has "$node" "current syncthing deviceId is "
check "it runs as the vantrel user" [ "$(ps -o uid= -p "$service_pid" | tr -d ' ')" = "$uid" ]
check "its Syncthing runs as the vantrel user" \
  [ "$(pgrep -u "$uid" -f -- "[-]-home=$prefix/data/syncthing_home" | wc -l)" -ge 1 ]
check "it takes the node as one of several" log_has "$node" "non-singleNode deploy, vantrel enabled!"
check "it reaches the bus" log_has "$node" "订阅通道:220[CH_WEB_FILE_SYNCTHING_BROADCAST]成功"
check "Syncthing answers the configured key" wait_for 20 bash -c \
  "[ \"\$(curl -s -o /dev/null -w '%{http_code}' -H 'X-API-Key: $api_key' \
    http://127.0.0.1:8384/rest/system/version)\" = 200 ]"
check "the example folder is created below ROOT/data" [ -d "$node/data/sync/docs" ]
# Other users cannot reach into ROOT/data, nor into the directories made below it.
open_dirs=$(find "$node/data" -type d -perm /o=rwx)
check "ROOT/data stays closed to other users" [ "$(owner_mode "$prefix/data")" = "vantrel:vantrel 750" ]
check "the directories it makes below ROOT/data are closed to other users" [ -z "$open_dirs" ]
[ -z "$open_dirs" ] || echo "  open: $open_dirs"

stop_timeout=$(unit_value TimeoutStopSec | tr -d s)
stop_started=$SECONDS
kill -TERM "$service_pid"  # KillMode=mixed: SIGTERM to the main process only
wait "$service_pid"
rc=$?
stop_took=$((SECONDS - stop_started))
check "SIGTERM stops it with exit code 0" [ "$rc" -eq 0 ]
check "within the unit's stop timeout (${stop_took} s of ${stop_timeout} s)" \
  [ "$stop_took" -lt "$stop_timeout" ]
check "its Syncthing is shut down with it" wait_for 10 not syncthing_runs_for "$prefix"
kill "$(pgrep -x nats-server)" 2>/dev/null

# --- removal and purge -----------------------------------------------------------
check "dpkg removes the package" in_root dpkg -r vantrel
check "the binary is gone" [ ! -e "$node/app/bin/vantrel" ]
check "the unit is gone" [ ! -e "$root$unit" ]
check "ROOT/data is kept" [ -s "$node/data/log/vantrel.log" ]
check "the edited vantrel.conf is kept" grep -qx "api_key = $api_key" "$cfg/vantrel.conf"
check "the package is left with its configuration" [ "$(installed_status)" = "rc " ]
check "dpkg purges the package" in_root dpkg -P vantrel
check "dpkg --verify has nothing to say of vantrel after the purge" \
  not eval 'in_root dpkg --verify 2>&1 | grep -q vantrel' 
check "purge deletes the install root" [ ! -e "$node" ]
check "purge keeps /opt" [ -d "$root/opt" ]
check "purge drops the owner and mode overrides" \
  not bash -c "chroot '$root' dpkg-statoverride --list | grep -q '$prefix'"

finish
