#!/usr/bin/env bash
# The main job, end to end: install what is missing, build, start a simulated
# device on a pseudo-terminal and write a sample image into it with the
# command-line companion; then compare what the device saved with the image.
#   scripts/demo.sh          the command line
#   scripts/demo.sh --gui    the window instead: pick the device's port and the
#                            sample image, press Start
set -euo pipefail
cd "$(dirname "$0")/.."

gui=0
case "${1:-}" in
  --gui) gui=1 ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--gui]" >&2; exit 64 ;;
esac

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs the demo runs; scripts/test.sh builds the rest.
targets=(ravik-update-cli ravik-devsim)
((gui)) && targets+=(ravik-update)
cmake --build build -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d /tmp/ravik-demo-XXXXXX)
devsim_pid=""
gui_pid=""
cleanup() {
  for pid in $gui_pid $devsim_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $gui_pid $devsim_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A 64 KiB sample image.
head -c 65536 /dev/urandom > "$work/sample.frw"

# A realistic device: it erases before it writes (a pause right behind its
# answer), then pages of 1 KiB, 20 ms to write each, on a 115200-baud line.
devsim_args=(--page 1024 --pause 20 --pause-first --baud 115200 --save "$work/saved.frw")
if ((gui)); then
  # The window looks for COM0..COM24 in /dev; put the device at COM24 when we
  # may, else the user types the device's path into the port selector.
  link=/dev/COM24
  if ! { [ ! -e "$link" ] || [ -L "$link" ]; } || ! touch /dev/.ravik-probe 2>/dev/null; then
    link="$work/COM24"
  fi
  rm -f /dev/.ravik-probe
  build/sim/ravik-devsim --link "$link" "${devsim_args[@]}" > "$work/port" &
  devsim_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  echo "Simulated device on $(cat "$work/port"), linked as $link"
  echo "Sample image: $work/sample.frw"
  if [ "$link" = /dev/COM24 ]; then
    echo "In the window: open the port list and pick COM24, open the file list and pick the image, press Start."
  else
    echo "In the window: type $link into the port selector, pick the image, press Start."
  fi
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: set DISPLAY (or run under xvfb-run) to see the window." >&2
  fi
  # In the background, so that an interrupt still reaches the clean-up.
  build/app/ravik-update &
  gui_pid=$!
  wait "$gui_pid" || true
  gui_pid=""
  exit 0
fi

build/sim/ravik-devsim --link "$work/COM3" --once "${devsim_args[@]}" > "$work/port" &
devsim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "demo: the simulated device did not start" >&2; exit 1; }
echo "Simulated device on $(cat "$work/port"), linked as $work/COM3"

echo "Writing a 64 KiB image at 115200 baud:"
status=0
build/cli/ravik-update-cli --lang en --device-dir "$work" COM3 "$work/sample.frw" || status=$?
wait "$devsim_pid" || true
devsim_pid=""

if [ "$status" -eq 0 ] && cmp -s "$work/sample.frw" "$work/saved.frw"; then
  echo "demo: the device holds exactly the image ($(stat -c %s "$work/saved.frw") bytes)"
else
  echo "demo: update ended with status $status; the device's copy differs" >&2
  exit 1
fi
