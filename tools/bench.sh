#!/usr/bin/env bash
# Sets everything up, builds, and runs the test bench on its demo sites.
# With a display ($DISPLAY or $WAYLAND_DISPLAY) it opens the window. Without
# one it runs the six commands from the terminal, printing the text box after
# each, then renders the window off screen after the commands and writes it
# to a PNG file. Either way the six commands also run once over https, on
# demo sites that serve it with a certificate authority made for that run
# alone. Each stage has a heading; when one fails, the script names the
# stages that did not run.
#
# The stock-exchange page is Big5; the system ANSI code page decides how the
# "stock" command shows it. Unless WIREBENCH_ANSI_CODEPAGE is set, it is 950
# (Traditional Chinese) here, so that the page reads correctly.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh

build=${WIREBENCH_BUILD_DIR:-build/release}
export WIREBENCH_ANSI_CODEPAGE=${WIREBENCH_ANSI_CODEPAGE:-950}
window="$build/src/app/wirebench"
picture="$(realpath -m "$build")/wirebench-window.png"

build_bench() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWIREBENCH_WERROR=ON -DWIREBENCH_GUI=ON
  cmake --build "$build" -j "$(nproc)" --target wirebench-cli wirebench_window
}

# A font with Chinese characters for the window's captions and pages, in
# the same run of the package manager as everything else.
stage "install what is missing" bash tools/setup.sh fonts-wqy-microhei
stage "build the window and wirebench-cli into $build" build_bench
https_stage() {
  stage "the six commands over https, trusting only the demo sites' own certificate authority" \
    "$build/wirebench-cli" bench --demo --tls login get memory stock charset agent
}
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  https_stage
  stage "open the window on the demo sites" "$window" --demo
else
  stage "no display: the six commands from the terminal (ANSI code page $WIREBENCH_ANSI_CODEPAGE)" \
    "$build/wirebench-cli" bench --demo login get memory stock charset agent
  https_stage
  # The window gets the same commands with the stock page last, so that the
  # picture shows the decoded table.
  stage "the window off screen after: login get memory charset agent stock" \
    env QT_QPA_PLATFORM=offscreen "$window" --demo --screenshot "$picture" \
    login get memory charset agent stock
fi
run_stages
