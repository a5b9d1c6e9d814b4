#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a warnings-as-errors
# build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target over its seed corpus and for a short search of its
# own (WIREBENCH_FUZZ_SECONDS, default 20, per target).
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
fuzz_seconds=${WIREBENCH_FUZZ_SECONDS:-20}
echo "== fuzz search: ${fuzz_seconds}s per target =="
# Into a scratch copy of the seed corpora, so that the tree stays clean; a
# finding fails the stage, printed in hex with the command that replays it.
fuzz_corpus=$(mktemp -d)
WIREBENCH_FUZZ_CORPUS=$fuzz_corpus WIREBENCH_FUZZ_NO_BUILD=1 bash tools/fuzz.sh "$fuzz_seconds" ||
  { rm -rf "$fuzz_corpus"; exit 1; }
rm -rf "$fuzz_corpus"
echo "== all tests passed =="
