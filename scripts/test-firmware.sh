#!/usr/bin/env bash
# Builds the example firmware (device/examples/lm3s6965-qemu) with
# arm-none-eabi-gcc, runs it in QEMU's lm3s6965evb with its update UART on a
# pseudo-terminal, and updates it with the real command line: images of 1 B,
# 1000 B and 64 KiB must arrive whole (the firmware shows what it stored on
# its second UART), and a build that reports a wrong CRC must end with 10.
#   scripts/test-firmware.sh            five rounds
#   RAVIK_FIRMWARE_RUNS=N scripts/test-firmware.sh
# Installs what is missing. The command line comes from build/ (made here
# when scripts/test.sh has not made it yet).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh firmware

runs=${RAVIK_FIRMWARE_RUNS:-5}
out=$root/build-firmware
mkdir -p "$out"

# The library alone, held to C99 for the target as well as for the host.
arm-none-eabi-gcc -std=c99 -Wall -Wextra -Werror -mcpu=cortex-m3 -mthumb -Os \
  -c device/ravik_device.c -o "$out/ravik_device.o"
make -s -C device/examples/lm3s6965-qemu BUILD="$out"

cli=$root/build/cli/ravik-update-cli
if [ ! -x "$cli" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target ravik-update-cli
fi

# The images: random bytes, so 0x11, 0x13 and the header's bytes all occur.
head -c 1 /dev/urandom >"$out/image-1.bin"
head -c 1000 /dev/urandom >"$out/image-1000.bin"
head -c 65536 /dev/urandom >"$out/image-64k.bin"

qemu_pid=""
line_fd=""
stop_board() {
  if [ -n "$line_fd" ]; then exec {line_fd}>&-; line_fd=""; fi
  if [ -n "$qemu_pid" ]; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
  fi
}
trap stop_board EXIT

fail() {
  echo "test-firmware: FAILED: $*" >&2
  echo "--- device log ($dir/log.txt):" >&2
  cat "$dir/log.txt" >&2 2>/dev/null || true
  exit 1
}

# Waits (at most $2 seconds) until file $1 has a line matching $3.
wait_for_line() {
  local deadline=$((SECONDS + $2))
  until grep -q -- "$3" "$1" 2>/dev/null; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Starts QEMU with firmware $1, its files in folder $2; sets $dir and $pty.
start_board() {
  dir=$2
  mkdir -p "$dir"
  rm -f "$dir/copy.bin" "$dir/log.txt" "$dir/qemu.txt"
  qemu-system-arm -M lm3s6965evb -nographic -monitor none -kernel "$1" \
    -serial pty -serial "file:$dir/copy.bin" -serial "file:$dir/log.txt" >"$dir/qemu.txt" 2>&1 &
  qemu_pid=$!
  wait_for_line "$dir/qemu.txt" 10 "redirected to /dev/pts/" || fail "QEMU gave no pseudo-terminal"
  pty=$(sed -n 's|.*redirected to \(/dev/pts/[0-9]*\).*|\1|p' "$dir/qemu.txt" | head -n 1)
  wait_for_line "$dir/log.txt" 10 "^ready" || fail "the firmware did not start"
  exec {line_fd}<>"$pty"
}

# QEMU reads its pseudo-terminal only while someone has it open, and finds
# out that someone has opened it by looking about once a second; a device
# would hear the tool's header late. So the terminal is held open (never
# read) from here on, and a 00 byte, which the device logs as "ping", shows
# that the line is through.
check_line() {
  local before
  if [ -z "$line_fd" ]; then exec {line_fd}<>"$pty"; fi
  before=$(grep -c '^ping' "$dir/log.txt" || true)
  printf '\000' >&"$line_fd"
  local deadline=$((SECONDS + 10))
  until [ "$(grep -c '^ping' "$dir/log.txt" || true)" -gt "$before" ]; do
    [ $SECONDS -lt "$deadline" ] || fail "the line to the device is not through"
    sleep 0.05
  done
}

# The tool refuses a port that another program has open, so the holder hands
# the terminal over: the tool is started with the descriptor (its own, then)
# while the script lets go of its copy, and the script opens it again once
# the tool has the port.
run_tool() {  # image; sets $status
  local fifo=$dir/go
  rm -f "$fifo"
  mkfifo "$fifo"
  ( read -r _ <"$fifo"; exec "$cli" --lang=en --quiet "$pty" "$1" ) &
  local tool=$!
  exec {line_fd}>&-
  line_fd=""
  echo go >"$fifo"
  local deadline=$((SECONDS + 10)) opened=0 fd
  while [ $SECONDS -lt "$deadline" ] && kill -0 "$tool" 2>/dev/null; do
    opened=0
    for fd in /proc/"$tool"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$pty" ] && opened=$((opened + 1))
    done
    [ "$opened" -ge 2 ] && break
    sleep 0.01
  done
  # Opening fails for anyone but root once the tool has marked the port
  # exclusive; check_line then opens it after the update.
  { exec {line_fd}<>"$pty"; } 2>/dev/null || line_fd=""
  status=0
  wait "$tool" || status=$?
  rm -f "$fifo"
}

# Updates the board with image $1; $2 is the exit status wanted.
update() {
  local image=$1 want=$2 before status=0
  check_line
  before=$(stat -c %s "$dir/copy.bin")
  local began=$SECONDS
  run_tool "$image"
  [ "$status" -eq "$want" ] || fail "$(basename "$image"): exit status $status, wanted $want"
  # The device writes its last page before it sends the end signal, so its
  # copy is complete by now.
  tail -c +$((before + 1)) "$dir/copy.bin" | cmp -s - "$image" ||
    fail "$(basename "$image"): the device's copy differs from the image"
  echo "  $(basename "$image"): exit $status, device copy identical ($((SECONDS - began)) s)"
}

for run in $(seq 1 "$runs"); do
  echo "test-firmware: round $run of $runs"
  start_board "$out/ravik-device.elf" "$out/run-$run/good"
  update "$out/image-1.bin" 0
  update "$out/image-1000.bin" 0
  update "$out/image-64k.bin" 0
  stop_board
  start_board "$out/ravik-device-wrong-crc.elf" "$out/run-$run/wrong-crc"
  update "$out/image-1000.bin" 10
  stop_board
done
echo "test-firmware: $runs rounds passed"
