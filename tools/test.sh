#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a warnings-as-errors
# build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

jobs=$(nproc)

echo "== build (warnings are errors) =="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWIREBENCH_WERROR=ON -DWIREBENCH_GUI=ON
cmake --build build/release -j "$jobs"
echo "== tests =="
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 120

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DWIREBENCH_WERROR=ON -DWIREBENCH_SANITIZE=ON -DWIREBENCH_GUI=ON
cmake --build build/sanitize -j "$jobs"
echo "== tests under sanitizers =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 300

echo "== fuzz targets over their seed corpora =="
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWIREBENCH_WERROR=ON -DWIREBENCH_FUZZ=ON -DWIREBENCH_TESTS=OFF
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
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
echo "== all tests passed =="
