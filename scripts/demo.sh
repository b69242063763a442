#!/usr/bin/env bash
# The main job, end to end: install what is missing, build, start a simulated
# device on a pseudo-terminal and write a sample image into it with the
# command-line companion; then compare what the device saved with the image.
#   scripts/demo.sh          the command line
#   scripts/demo.sh --gui    the window instead: pick the device's port and the
#                            sample image, press Start
# It installs only the build tools (and Qt with --gui) and builds only the
# programs it runs, in build-demo/. Package and build output go to
# build-demo/demo.log; a step that fails prints the log's last lines.
set -euo pipefail
cd "$(dirname "$0")/.."

gui=0
case "${1:-}" in
  --gui) gui=1 ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--gui]" >&2; exit 64 ;;
esac

dir=build-demo
log=$dir/demo.log
mkdir -p "$dir"
: >"$log"

step() {  # what, command...
  local what=$1 started=$SECONDS; shift
  printf 'demo: %s ... ' "$what"
  echo "=== $what: $*" >>"$log"
  if "$@" >>"$log" 2>&1; then
    echo "done ($((SECONDS - started)) s)"
  else
    echo "failed"
    echo "demo: the last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

groups=(build)
((gui)) && groups+=(window)
step "installing what is missing (${groups[*]})" scripts/setup.sh "${groups[@]}"
gui_option=OFF
((gui)) && gui_option=ON
# The tests and benchmarks need more packages; scripts/test.sh builds them.
step "configuring $dir" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVIK_BUILD_WINDOW=$gui_option -DRAVIK_BUILD_TESTS=OFF -DRAVIK_BUILD_BENCH=OFF
targets=(ravik-update-cli ravik-devsim)
((gui)) && targets+=(ravik-update)
step "building ${targets[*]}" cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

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
head -c 65536 /dev/urandom >"$work/sample.frw"

# Starts the simulated device and waits for the line with its port, which it
# prints once the link is made.
start_device() {  # link, more options...
  mkfifo "$work/ready"
  "$dir/sim/ravik-devsim" --link "$@" >"$work/ready" 2>>"$log" &
  devsim_pid=$!
  local port
  if ! read -r -t 30 port <"$work/ready"; then
    echo "demo: the simulated device did not start; the last lines of $log:" >&2
    tail -n 5 "$log" >&2
    exit 1
  fi
  echo "demo: simulated device on $port, linked as $1"
}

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
  start_device "$link" "${devsim_args[@]}"
  echo "demo: sample image $work/sample.frw"
  if [ "$link" = /dev/COM24 ]; then
    echo "demo: in the window, pick COM24 in the port list and the image in the file list, press Start"
  else
    echo "demo: in the window, type $link into the port selector, pick the image, press Start"
  fi
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display: set DISPLAY (or run under xvfb-run) to see the window" >&2
  fi
  echo "demo: log in $log"
  # In the background, so that an interrupt still reaches the clean-up.
  "$dir/app/ravik-update" &
  gui_pid=$!
  wait "$gui_pid" || true
  gui_pid=""
  exit 0
fi

start_device "$work/COM3" --once "${devsim_args[@]}"
echo "demo: writing a 64 KiB image at 115200 baud with ravik-update-cli COM3 sample.frw"
status=0
"$dir/cli/ravik-update-cli" --lang en --device-dir "$work" COM3 "$work/sample.frw" || status=$?
wait "$devsim_pid" || true
devsim_pid=""

echo "demo: log in $log"
if [ "$status" -eq 0 ] && cmp -s "$work/sample.frw" "$work/saved.frw"; then
  echo "demo: the device holds exactly the image ($(stat -c %s "$work/saved.frw") bytes)"
else
  echo "demo: update ended with status $status; the device's copy differs" >&2
  exit 1
fi
