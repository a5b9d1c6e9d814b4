#!/usr/bin/env bash
# Sets everything up, builds, and runs the test bench on its demo sites.
# With a display ($DISPLAY or $WAYLAND_DISPLAY) it opens the window. Without
# one it runs the six commands from the terminal, printing the text box after
# each, then renders the window off screen after the commands and writes it
# to a PNG file.
#
# The stock-exchange page is Big5; the system ANSI code page decides how the
# "stock" command shows it. Unless WIREBENCH_ANSI_CODEPAGE is set, it is 950
# (Traditional Chinese) here, so that the page reads correctly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
# A font with Chinese characters for the window's captions and pages.
if ! dpkg-query -W -f='${Status}' fonts-wqy-microhei 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "Installing: fonts-wqy-microhei"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends fonts-wqy-microhei
fi

build=${WIREBENCH_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWIREBENCH_WERROR=ON -DWIREBENCH_GUI=ON
cmake --build "$build" -j "$(nproc)" --target wirebench-cli wirebench_window

export WIREBENCH_ANSI_CODEPAGE=${WIREBENCH_ANSI_CODEPAGE:-950}
window="$build/src/app/wirebench"

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  echo "== opening the window on the demo sites =="
  exec "$window" --demo
fi

echo "== no display: the six commands from the terminal (ANSI code page $WIREBENCH_ANSI_CODEPAGE) =="
"$build/wirebench-cli" bench --demo login get memory stock charset agent

# The window gets the same commands with the stock page last, so that the
# picture shows the decoded table.
picture="$(realpath "$build")/wirebench-window.png"
echo "== the window after: login get memory charset agent stock =="
QT_QPA_PLATFORM=offscreen "$window" --demo --screenshot "$picture" login get memory charset agent stock
