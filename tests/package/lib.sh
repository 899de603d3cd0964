# What the package tests share: the end-to-end helpers (tests/e2e/lib.sh: checks,
# waits, here and src), the root tree (root_tree.sh) and the container (container.sh).
pkg_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$pkg_lib_dir/../e2e/lib.sh"
. "$pkg_lib_dir/root_tree.sh"
. "$pkg_lib_dir/container.sh"
unset pkg_lib_dir

# package_test_begin BUILD_DIR [-- UNSHARE OPTIONS...]: build (the build tree, as
# tests/package/CMakeLists.txt passes it), then the test runs in namespaces of its own
# with a work directory (in_own_namespaces; skipped without root).
package_test_begin() {
  build=$(cd "$1" && pwd)
  in_own_namespaces "$0" "$@"
}
