#!/usr/bin/env bash
# Builds the Debian packages (libwirebench0, libwirebench-dev, wirebench-cli,
# wirebench) with CPack from a shared build of the library, into
# BUILD_DIR/packages. BUILD_DIR defaults to build/package; tools/test.sh
# passes its release build, which is configured the same way.
#   bash tools/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DWIREBENCH_GUI=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target wirebench wirebench_static wirebench-cli \
  wirebench_window wirebench_man_page
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

# CPack gives a package with a shared library postinst and postrm scripts
# that run ldconfig. The ldconfig trigger does the same without maintainer
# scripts, as Debian's own library packages do.
use_ldconfig_trigger() {
  local deb=$1 dir
  dir=$(mktemp -d)
  dpkg-deb -R "$deb" "$dir"
  rm -f "$dir/DEBIAN/postinst" "$dir/DEBIAN/postrm"
  echo "activate-noawait ldconfig" >"$dir/DEBIAN/triggers"
  dpkg-deb --root-owner-group -Zgzip -b "$dir" "$deb" >/dev/null
  rm -rf "$dir"
}
use_ldconfig_trigger "$(ls "$build"/packages/libwirebench0_*.deb)"
ls -1 "$build"/packages/*.deb
