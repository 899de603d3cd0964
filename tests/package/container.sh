# A root tree (root_tree.sh) booted with systemd as PID 1 in a container
# (systemd-nspawn, private network), for the package tests that need a running systemd.

# boot_container ROOT LOG: takes the tree's own mounts away (the container mounts its
# own /proc, /dev, /sys, /tmp and /run) and boots it; sets nspawn_pid and init (the
# container's systemd, empty when it did not boot) and has container_down run on exit.
boot_container() {
  local root=$1 log=$2 m
  for m in run tmp sys dev proc; do umount -R "$root/$m"; done
  printf 'vantrel-boot-test\n' >"$root/etc/hostname"
  systemd-nspawn -q -D "$root" -b --register=no --keep-unit --private-network \
    >"$log" 2>&1 </dev/null &
  nspawn_pid=$!
  init=
  trap container_down EXIT
  wait_for 30 eval '[ -n "$(container_init)" ]'
  init=$(container_init)
  [ -n "$init" ] && wait_for 30 inside test -S /run/systemd/private
}
container_init() { pgrep -P "$nspawn_pid" -x systemd | head -n 1; }
inside() { nsenter --target "$init" --all --root --wd=/ "$@"; }  # inside COMMAND...
container_down() {
  [ -n "$init" ] && inside systemctl poweroff >/dev/null 2>&1
  wait_for 30 not kill -0 "$nspawn_pid" 2>/dev/null || kill -KILL "$nspawn_pid" 2>/dev/null
  wait "$nspawn_pid" 2>/dev/null
}
# unit_prop PROPERTY: of vantrel.service in the container
unit_prop() { inside systemctl show -p "$1" --value vantrel.service; }
