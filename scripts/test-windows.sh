#!/usr/bin/env bash
# Cross-builds the core, the command line, the window and the core's tests for Windows
# with mingw-w64 into build-windows/, and runs them under Wine against the
# Linux simulated device, whose pseudo-terminal Wine maps as a COM port.
#   scripts/test-windows.sh
# Installs what is missing. The simulated device comes from the Linux build
# in build/ (made here when scripts/test.sh has not made it yet).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
began=$SECONDS

scripts/setup.sh windows

# RAVIK_JOBS caps the parallel builds and tests on a shared machine.
jobs=${RAVIK_JOBS:-$(nproc)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# A Wine prefix of this run's own, in a folder of its own, so nothing depends
# on the user's ~/.wine and two runs on one machine never meet. No debug
# chatter, and no offer to install Mono or Gecko, which need the network.
prefix_dir=$(mktemp -d "${TMPDIR:-/tmp}/ravik-test-windows.XXXXXX")
export WINEPREFIX=$prefix_dir/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build-windows
log=$root/build-windows/test-windows.log
: >"$log"

device_pids=()
device_fds=()
cleanup() {
  local pid
  for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${device_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix_dir"
}
trap cleanup EXIT

echo "test-windows: making the Wine prefix"
# Without the 32-bit Wine (not needed here) wineboot reports a missing
# 32-bit helper and fails; the 64-bit prefix is complete all the same.
wineboot --init >>"$log" 2>&1 || true
wineserver -w  # the registry files are written when the server stops
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: wineboot made no Wine prefix (see $log)" >&2
  exit 1
fi
# One Wine server for the whole run: a cold start costs seconds per program.
# Its helper processes start with the first program; start them here, away
# from any output that a caller waits to see closed (test discovery does).
# (One may run already; it lists its leftover objects when it stops.)
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >>"$log" 2>&1

# The Linux simulated device, and the Linux program to compare exit statuses.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVIK_WERROR=$werror >/dev/null
fi
# The Linux window's geometry tool, which the Windows window is held against.
cmake --build build -j "$jobs" --target ravik-devsim ravik-update-cli ravik-render-window
devsim=$root/build/sim/ravik-devsim
linux_cli=$root/build/cli/ravik-update-cli

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVIK_WERROR=$werror \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DRAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-windows -j "$jobs"
windows_cli=$root/build-windows/cli/ravik-update-cli.exe
built=$SECONDS

# Starts a simulated device with the given options, maps its pseudo-terminal
# as COM<n> and leaves the terminal's path in $device_path.
start_device() {  # n, devsim options...
  local n=$1; shift
  local fd
  exec {fd}< <(exec "$devsim" "$@" 2>>"$log")
  device_pids+=($!)
  if ! read -r -t 10 -u "$fd" device_path; then
    echo "test-windows: the simulated device did not start" >&2
    exit 1
  fi
  device_fds+=("$fd")  # kept open: the device may not lose its stdout
  ln -sfn "$device_path" "$WINEPREFIX/dosdevices/com$n"
}

stop_devices() {
  local pid fd
  for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${device_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for fd in "${device_fds[@]}"; do exec {fd}<&-; done
  device_pids=()
  device_fds=()
  rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com6"
}

# The core's tests: whole updates and port tests on COM5, the stop in the
# middle of an update on a device of its own on COM6.
start_device 5 --pause-first --page 1024
start_device 6 --pause-first --page 1024
RAVIK_TEST_COM_PORT=COM5 RAVIK_TEST_STOP_COM_PORT=COM6 \
  ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 600
stop_devices
# The console's code page after the program: Wine gives a program a console
# only on a terminal, so this test runs on a pseudo-terminal of script's.
console_log=$root/build-windows/console-tests.log
if ! script -qec "wine '$root/build-windows/tests/cli/cli_console_tests.exe' >'$console_log' 2>&1" /dev/null \
  >/dev/null 2>&1 || grep -q SKIPPED "$console_log"; then
  echo "test-windows: the console's code page tests failed or found no console (log: $console_log)" >&2
  failed_early=1
fi
tested=$SECONDS

# The Windows program end to end: each row runs the same update on Linux and
# on Windows, each against a fresh device, and both must end with the status
# the row expects.
image=$root/build-windows/e2e-image.frw
head -c 30000 /dev/urandom >"$image"
failed=${failed_early:-0}
# What the Windows program tells a person names nothing only Linux has.
windows_words() {  # file with the program's words, what they were
  if ! tests/docs/system_words.sh --check-windows "$1"; then
    echo "test-windows: $2 speaks of Linux to a Windows user" >&2
    failed=1
  fi
}
for lang in en ru; do
  wine "$windows_cli" --help --lang=$lang >"$root/build-windows/help-$lang.txt" 2>>"$log"
  windows_words "$root/build-windows/help-$lang.txt" "--help --lang=$lang"
done
while read -r expected options; do
  [ -z "$expected" ] && continue
  # shellcheck disable=SC2086 # the options are words
  start_device 5 $options
  linux=0
  "$linux_cli" --quiet "$device_path" "$image" >>"$log" 2>&1 || linux=$?
  stop_devices
  # shellcheck disable=SC2086
  start_device 5 $options
  windows=0
  wine "$windows_cli" --quiet COM5 "$image" >"$root/build-windows/e2e-words.txt" 2>&1 || windows=$?
  cat "$root/build-windows/e2e-words.txt" >>"$log"
  windows_words "$root/build-windows/e2e-words.txt" "the outcome [${options:-a good device}]"
  stop_devices
  if [ "$linux" = "$expected" ] && [ "$windows" = "$expected" ]; then
    echo "test-windows: end to end [${options:-a good device}]: exit $windows, as on Linux"
  else
    echo "test-windows: end to end [${options:-a good device}]: Windows $windows, Linux $linux, expected $expected" >&2
    failed=1
  fi
done <<'ROWS'
0  --pause-first
0  --pause-first --baud 115200 --pause 5
10 --pause-first --wrong-crc
9  --pause-first --wrong-length
8  --never-pause
11 --silent
11 --pause-first --stop-after 5000
ROWS

# A stop in the middle of an update (Ctrl+C on Windows, where Wine turns
# SIGINT into the console's Ctrl+C event; SIGTERM on Linux, since a job this
# script starts in the background inherits SIGINT ignored, and keeps it so)
# ends it with exit 6. It is sent once the program holds the port.
port_in_use() {  # pid, pseudo-terminal path
  ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $2\$"
}
interrupted() {  # signal, program and arguments; prints the exit status
  local signal=$1 pid status=0 tries=0
  shift
  "$@" >>"$log" 2>&1 &
  pid=$!
  until port_in_use "$pid" "$device_path"; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then break; fi  # 30 s: then the status tells
    sleep 0.1
  done
  kill -"$signal" "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  echo "$status"
}
head -c 400000 /dev/urandom >"$root/build-windows/e2e-large.frw"
start_device 5 --pause-first --baud 115200
linux=$(interrupted TERM "$linux_cli" --quiet "$device_path" "$root/build-windows/e2e-large.frw")
stop_devices
start_device 5 --pause-first --baud 115200
windows=$(interrupted INT wine "$windows_cli" --quiet COM5 "$root/build-windows/e2e-large.frw")
stop_devices
if [ "$linux" = 6 ] && [ "$windows" = 6 ]; then
  echo "test-windows: end to end [interrupted]: exit $windows, as on Linux"
else
  echo "test-windows: end to end [interrupted]: Windows $windows, Linux $linux, expected 6" >&2
  failed=1
fi

# The console's code page after such a stop: cmd sets the user's code page,
# the program, on cmd's console (a pseudo-terminal of script's: Wine gives a
# console only there), is interrupted in the middle of an update, and cmd
# then tells the code page it has.
program_in_prefix() {  # the process of ravik-update-cli.exe in this Wine prefix
  local dir
  for dir in /proc/[0-9]*; do
    grep -qz 'ravik-update-cli\.exe$' "$dir/cmdline" 2>/dev/null || continue
    if grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null; then
      echo "${dir#/proc/}"
      return
    fi
  done
}
start_device 5 --pause-first --baud 115200
console_stop=$root/build-windows/console-stop.log
script -qec "wine cmd /c 'chcp 866 >nul & $(winepath -w "$windows_cli") --quiet COM5 \
$(winepath -w "$root/build-windows/e2e-large.frw") & chcp'" /dev/null >"$console_stop" 2>&1 &
script_pid=$!
program_pid="" tries=0
until [ -n "$program_pid" ] && port_in_use "$program_pid" "$device_path"; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ]; then break; fi  # 30 s: then the code page tells
  sleep 0.1
  [ -n "$program_pid" ] || program_pid=$(program_in_prefix)
done
if [ -n "$program_pid" ]; then kill -INT "$program_pid" 2>/dev/null || true; fi
wait "$script_pid" || true
stop_devices
if tr -d '\r' <"$console_stop" | grep -q 'Active code page: 866'; then
  echo "test-windows: the console's code page after a stop: the user's again"
else
  echo "test-windows: the console's code page after a stop is not the user's (log: $console_stop)" >&2
  failed=1
fi

# Faults that need no device.
windows=0
wine "$windows_cli" COM199 "$image" >"$root/build-windows/e2e-words.txt" 2>&1 || windows=$?
cat "$root/build-windows/e2e-words.txt" >>"$log"
[ "$windows" = 1 ] || { echo "test-windows: a missing port gave exit $windows, not 1" >&2; failed=1; }
windows_words "$root/build-windows/e2e-words.txt" "a missing port's hint"

# --all: Wine keeps no device records, so no COM port is known to be a USB
# adapter; --all takes none, Wine's COM1 (the machine's own /dev/ttyS0)
# least of all, says so, and leaves the device on COM5 untouched.
untouched=$root/build-windows/all-untouched.frw
rm -f "$untouched"
start_device 5 --pause-first --save "$untouched"
windows=0
out=$(wine "$windows_cli" --all --json "$image" 2>"$root/build-windows/e2e-words.txt") || windows=$?
cat "$root/build-windows/e2e-words.txt" >>"$log"
stop_devices  # the device writes what it took when it stops
if [ "$windows" = 1 ] && [[ "$out" == *'"error_kind":"no_adapter"'* ]] && [ ! -e "$untouched" ]; then
  echo "test-windows: --all under Wine took no port and wrote nothing"
else
  echo "test-windows: --all under Wine gave exit $windows, '$out'$([ -e "$untouched" ] && echo ', and the device took an image')" >&2
  failed=1
fi
windows_words "$root/build-windows/e2e-words.txt" "--all's refusal"
windows=0
wine "$windows_cli" COM5 "$root/build-windows/no-such-image.frw" >>"$log" 2>&1 || windows=$?
[ "$windows" = 12 ] || { echo "test-windows: a missing image gave exit $windows, not 12" >&2; failed=1; }

scripts/test-windows-network.sh || failed=1  # ports across the network, through ser2net
scripts/test-windows-installer.sh build-windows || failed=1  # the Windows setup, silently

# The window, ravik-update.exe, under Wine in Xvfb with openbox, with a
# display and a Wine prefix of its own; it tells where its log is when a
# test fails.
windows_began=$SECONDS
if ! scripts/test-windows-window.sh; then
  echo "test-windows: the window's tests failed" >&2
  failed=1
fi
echo "test-windows: window $((SECONDS - windows_began)) s"

echo "test-windows: build $((built - began)) s, tests $((tested - built)) s, end to end $((SECONDS - tested)) s (log: $log)"
exit $failed
