#!/usr/bin/env bash
# Checks the Debian packages that tools/package.sh built: the files of each,
# the shared library's SONAME and exports, the dependencies, no maintainer
# scripts; then builds programs against the unpacked libwirebench-dev the
# way a user would (the examples with CMake's find_package, get_text with
# pkg-config against the shared and the static library) and runs them
# against the demo sites of the unpacked wirebench-cli.
#   bash tools/check-packages.sh [PACKAGE_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
debs=${1:-build/package/packages}
root=$(mktemp -d)
demo_pid=
cleanup() {
  [[ -z $demo_pid ]] || kill "$demo_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
declare -A deb
for name in libwirebench0 libwirebench-dev wirebench-cli wirebench; do
  files=("$debs/${name}_"*.deb)
  [[ -f ${files[0]} ]] || fail "no $name package in $debs"
  deb[$name]=${files[0]}
  echo "== $name: $(dpkg-deb -f "${deb[$name]}" Version)"
  dpkg-deb -f "${deb[$name]}" Depends
  dpkg-deb -c "${deb[$name]}" | awk '{ print "   " $6 ($7 ? " " $7 " " $8 : "") }'
  dpkg-deb -e "${deb[$name]}" "$root/control-$name"
  for script in preinst postinst prerm postrm config; do
    [[ ! -e $root/control-$name/$script ]] || fail "$name has a maintainer script: $script"
  done
done
grep -qx "libwirebench 0 libwirebench0 (>= 0.1.0-1)" "$root/control-libwirebench0/shlibs" ||
  fail "libwirebench0's shlibs: $(cat "$root/control-libwirebench0/shlibs")"
grep -qx "activate-noawait ldconfig" "$root/control-libwirebench0/triggers" ||
  fail "libwirebench0 does not trigger ldconfig"

# Each file a package must have; a path ending in "@" must be a symlink.
contains() {
  local name=$1 path listing
  listing=$(dpkg-deb -c "${deb[$name]}")
  shift
  for path in "$@"; do
    if [[ $path == *@ ]]; then
      grep -qE "^l.* \./${path%@} -> " <<<"$listing" || fail "$name: no symlink /${path%@}"
    else
      grep -qE " \./$path$" <<<"$listing" || fail "$name: no /$path"
    fi
  done
}
lacks() {
  local name=$1 pattern=$2 listing
  listing=$(dpkg-deb -c "${deb[$name]}")
  ! grep -qE "$pattern" <<<"$listing" || fail "$name holds $pattern"
}
depends_on() {
  local name=$1 want depends
  depends=$(dpkg-deb -f "${deb[$name]}" Depends)
  shift
  for want in "$@"; do
    [[ ", $depends," == *", $want"[\ ,]* ]] || fail "$name does not depend on $want: $depends"
  done
}

contains libwirebench0 "$libdir/libwirebench.so.0.1.0" "$libdir/libwirebench.so.0@"
lacks libwirebench0 '/include/|\.a$|libwirebench\.so ->|/bin/'
depends_on libwirebench0 libc6 libssl3 zlib1g libbrotli1 libzstd1
contains libwirebench-dev usr/include/wirebench/http/IdHTTP.h usr/include/wirebench/platform/Export.h \
  "$libdir/libwirebench.a" "$libdir/libwirebench.so@" "$libdir/pkgconfig/wirebench.pc" \
  "$libdir/cmake/wirebench/wirebenchConfig.cmake" "$libdir/cmake/wirebench/wirebenchTargets.cmake"
lacks libwirebench-dev '\./[^ ]*libwirebench\.so\.0'
depends_on libwirebench-dev libwirebench0 libssl-dev
contains wirebench-cli usr/bin/wirebench-cli usr/share/man/man1/wirebench-cli.1.gz
depends_on wirebench-cli libwirebench0 libc6 libstdc++6
contains wirebench usr/bin/wirebench usr/share/applications/wirebench.desktop
depends_on wirebench libwirebench0 libqt6widgets6

for name in libwirebench0 libwirebench-dev wirebench-cli; do dpkg-deb -x "${deb[$name]}" "$root"; done
lib=$root/$libdir/libwirebench.so.0
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[[ $soname == libwirebench.so.0 ]] || fail "SONAME is '$soname'"
# The public classes are exported, the helpers of the call are not.
exports=$(nm -DC --defined-only "$lib")
grep -q "wb::TIdCustomHTTP::Get(" <<<"$exports" || fail "TIdCustomHTTP::Get is not exported"
grep -q "typeinfo for wb::EIdReadTimeout" <<<"$exports" || fail "EIdReadTimeout's typeinfo is not exported"
! grep -qF "wb::SplitUriReference(" <<<"$exports" || fail "an internal function is exported"
echo "== $soname: $(grep -c ' [TW] ' <<<"$exports") functions exported"
grep -q '^\.SH FETCH OPTIONS' <<<"$(zcat "$root/usr/share/man/man1/wirebench-cli.1.gz")" ||
  fail "the man page is not wirebench-cli's"

export LD_LIBRARY_PATH=$root/$libdir
cli=$root/usr/bin/wirebench-cli
"$cli" --version

echo "== the examples, built with find_package(wirebench) from the unpacked package"
cmake -S examples -B "$root/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$root/cmake-build" -j "$(nproc)" >/dev/null
# Whole outputs go to grep -q: under pipefail a writer that grep -q left
# behind when it found its line would fail the check by SIGPIPE.
grep -q "libwirebench.so.0 => $root/" <<<"$(ldd "$root/cmake-build/get_text")" ||
  fail "the CMake-built example does not use the packaged library"
bash examples/run_examples.sh "$cli" "$root/cmake-build"

echo "== get_text built with pkg-config, against the shared and the static library"
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -o "$root/get_text_shared" examples/get_text.cpp \
  $(pkg-config --cflags --libs wirebench)
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -o "$root/get_text_static" examples/get_text.cpp \
  $(pkg-config --cflags wirebench) \
  $(pkg-config --static --libs wirebench | sed 's/-lwirebench\b/-l:libwirebench.a/')
grep -q 'NEEDED.*\[libwirebench.so.0\]' <<<"$(readelf -d "$root/get_text_shared")" || fail "not linked shared"
! grep -q 'NEEDED.*libwirebench' <<<"$(readelf -d "$root/get_text_static")" || fail "not linked static"

"$cli" demo-server --seconds 60 >"$root/demo.ini" 2>/dev/null &
demo_pid=$!
for ((i = 0; i < 100; i++)); do grep -q '^ForumHost=' "$root/demo.ini" && break; sleep 0.1; done
forum=http://$(sed -n 's/^ForumHost=//p' "$root/demo.ini")
for form in shared static; do
  out=$("$root/get_text_$form" "$forum/") || fail "get_text ($form) failed: $out"
  [[ $out == *"status: 200"* && $out == *"ruma 論壇"* ]] || fail "get_text ($form): $out"
  echo "get_text ($form): ok"
done
echo "== packages: all checks passed"
