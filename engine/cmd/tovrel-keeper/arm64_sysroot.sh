#!/bin/sh
# Fills a folder with the arm64 builds of the few libraries the static
# keeper links, straight from Debian's arm64 packages, for the cross build of
# the linux-arm64 keeper. The packages are unpacked, never installed: an
# installed arm64 C library must match this machine's own version exactly,
# which the archive does not always offer, and the keeper needs none of it
# at run time on this machine.
#
#   arm64_sysroot.sh FOLDER
set -eu
root=$1
# libfmt9 only because fmt's CMake package checks that its shared library is there.
packages="libre2-dev:arm64 libssl-dev:arm64 libfmt-dev:arm64 libfmt9:arm64 nlohmann-json3-dev"
stamp="$root/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ]; then exit 0; fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  apt-get update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user, which must be able to write there.
chmod 0755 "$work"
chown _apt "$work" 2>/dev/null || true
(cd "$work" && apt-get download -q $packages) || {
  apt-get update -q
  (cd "$work" && apt-get download -q $packages)
}
rm -rf "$root"
mkdir -p "$root"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$root"; done
printf '%s' "$packages" > "$stamp"
echo "arm64 libraries for the keeper unpacked in $root"
