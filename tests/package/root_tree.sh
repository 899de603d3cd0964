# A root tree for a chroot made from this machine, cheaply: /usr is the machine's
# behind an overlay whose changes go to a directory of the test's own, /etc and the
# dpkg database are copies (so installed dependencies count and users added stay
# here), and /proc, /dev, /sys, /tmp and /run are mounted as a service sees them. No
# /run/systemd/system: the maintainer scripts see a system without a running systemd.
# Call it inside a private mount namespace; the mounts go with it.

# make_root_tree ROOT CHANGES_DIR
make_root_tree() {
  local root=$1 changes=$2 link
  mkdir -p "$root"/{usr,etc,proc,dev,sys,tmp,run,opt,var/lib,var/log} "$changes"/{upper,work}
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$changes/upper,workdir=$changes/work" \
    "$root/usr"
  for link in bin sbin lib lib32 lib64 libx32; do
    [ -L "/$link" ] && cp -P "/$link" "$root/$link"
  done
  cp -a /etc/. "$root/etc/"
  cp -a /var/lib/dpkg "$root/var/lib/"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind -o ro /sys "$root/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
}

# in_own_namespaces SCRIPT ARGS... [-- UNSHARE OPTIONS...]: a package test is skipped
# without root (exit 77); otherwise it runs again in a private mount namespace (the
# mounts go with it; with UNSHARE OPTIONS, in those namespaces too) with a work
# directory of its own, removed afterwards, and exits with that run's status. The run
# itself gets `work`.
in_own_namespaces() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root for the tree, its mounts and namespaces"
    exit 77
  fi
  if [ -n "${VANTREL_PACKAGE_TEST_WORK:-}" ]; then
    work=$VANTREL_PACKAGE_TEST_WORK
    return
  fi
  local args=() options=() rc
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && options=("$@")
  work=$(mktemp -d)
  VANTREL_PACKAGE_TEST_WORK=$work unshare --mount --propagation private "${options[@]}" -- \
    bash "${args[@]}"
  rc=$?
  rm -rf "$work"
  exit $rc
}
