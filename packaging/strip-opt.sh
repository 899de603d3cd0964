#!/bin/sh
# Takes the entry of /opt itself out of the data archive of the .deb given; the
# entries below it stay. See StripOpt.cmake.
set -eu
deb=$(readlink -f "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ar x "$deb"
data=$(ls data.tar.*)
case $data in
  data.tar.gz) unpack="gzip -d"; pack="gzip -9n" ;;
  data.tar.xz) unpack="xz -d"; pack="xz" ;;
  data.tar.zst) unpack="zstd -dq --rm"; pack="zstd -q --rm" ;;
  *) echo "strip-opt: unknown data archive $data" >&2; exit 1 ;;
esac
$unpack "$data"
# Written anew in the same order without the one entry: GNU tar's --delete cuts the
# archives CPack writes short.
mkdir tree
tar -xpf data.tar -C tree
tar -tf data.tar | grep -vx './opt/' >members
rm data.tar
tar -cf data.tar --format=gnu --no-recursion --owner=root --group=root \
  -C tree -T "$tmp/members"
$pack data.tar
ar rc new.deb debian-binary control.tar.* "$data"
mv new.deb "$deb"
