#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a warnings-as-errors
# build (the library shared), the Debian packages and their checks, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer (the
# library static), then every fuzz target over its seed corpus and for a
# short search of its own (WIREBENCH_FUZZ_SECONDS, default 20, per target).
# Each stage has a heading; when one fails, the script names the stages
# that did not run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh

jobs=$(nproc)

# The release build makes the library shared (libwirebench.so.0), so that the
# programs and the tests that link it run against its exported interface,
# and the package stage reuses it; the sanitizer build stays static.
build_release() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_GUI=ON -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build build/release -j "$jobs"
}

test_release() {
  ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 120
}

# The Debian packages from the release build: contents, dependencies, and
# programs built against the unpacked development package.
packages() {
  bash tools/package.sh build/release
  bash tools/check-packages.sh build/release/packages
}

# The sanitizer build also takes the plain loops of the text scans instead of
# their vector steps, so that both are tested on x86.
build_sanitize() {
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_SANITIZE=ON -DWIREBENCH_NO_SIMD=ON -DWIREBENCH_GUI=ON
  cmake --build build/sanitize -j "$jobs"
}

test_sanitize() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 300
}

# The library and its thread test only, under ThreadSanitizer: clients on
# eight threads sharing one cookie manager and one decompressor.
test_threads_tsan() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_TSAN=ON
  cmake --build build/tsan -j "$jobs" --target test_threads
  ctest --test-dir build/tsan --output-on-failure --timeout 300
}

fuzz_seed_corpora() {
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_FUZZ=ON -DWIREBENCH_TESTS=OFF
  cmake --build build/fuzz -j "$jobs"
  shopt -s nullglob
  local target name corpus
  for target in build/fuzz/fuzz/fuzz_*; do
    [[ -x $target && -f $target ]] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus/${name#fuzz_}"
    if [[ -d $corpus ]]; then
      echo "-- $name over $corpus"
      "$target" -runs=0 "$corpus"
    else
      echo "-- $name (no corpus): 2000 generated inputs"
      "$target" -runs=2000
    fi
  done
}

# Into a scratch copy of the seed corpora, so that the tree stays clean; a
# finding fails the stage, printed in hex with the command that replays it.
fuzz_search() {
  local corpus status=0
  corpus=$(mktemp -d)
  WIREBENCH_FUZZ_CORPUS=$corpus WIREBENCH_FUZZ_NO_BUILD=1 \
    bash tools/fuzz.sh "${WIREBENCH_FUZZ_SECONDS:-20}" || status=$?
  rm -rf "$corpus"
  return "$status"
}

stage "install what is missing" bash tools/setup.sh
stage "build (warnings are errors)" build_release
stage "tests" test_release
stage "Debian packages" packages
stage "build with AddressSanitizer and UndefinedBehaviorSanitizer" build_sanitize
stage "tests under sanitizers" test_sanitize
stage "thread test under ThreadSanitizer" test_threads_tsan
stage "fuzz targets over their seed corpora" fuzz_seed_corpora
stage "fuzz search: ${WIREBENCH_FUZZ_SECONDS:-20}s per target" fuzz_search
run_stages
echo
echo "== all tests passed =="
