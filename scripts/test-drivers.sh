#!/usr/bin/env bash
# Runs the command line through real kernel serial drivers: a QEMU guest
# (TCG, no KVM needed) boots Debian's own kernel with a busybox initramfs
# that holds the command line (from build/, or built here when build/ is not
# there yet). The guest has an FTDI USB serial
# adapter on an xHCI host (ftdi_sio, /dev/ttyUSB0) and a 16550 UART (8250,
# /dev/ttyS1); the other end of each is a Unix socket on this side, where the
# simulated device answers (ravik-devsim --connect). The guest's console
# carries the test's commands and results (tests/drivers/guest_init.sh).
#   scripts/test-drivers.sh
# Installs what is missing; the kernel and busybox packages are downloaded
# with apt-get download and unpacked into build-drivers/, never installed.
# Exits non-zero when a case fails or the guest does not finish in time.
# RAVIK_DRIVERS_LIMIT: seconds the guest may run in all (default 240).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build-drivers
began=$SECONDS

scripts/setup.sh drivers
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

fail() {
  echo "test-drivers: $*" >&2
  exit 1
}

# The programs, from the Linux build in build/ when scripts/test.sh has made
# it; otherwise from a build of just these two, which needs neither Qt nor
# the test libraries.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
build=$root/build
if [ ! -f "$build/CMakeCache.txt" ]; then
  build=$work/build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVIK_WERROR=$werror \
    -DRAVIK_BUILD_WINDOW=OFF -DRAVIK_BUILD_TESTS=OFF -DRAVIK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target ravik-devsim ravik-update-cli
cli=$build/cli/ravik-update-cli
devsim=$build/sim/ravik-devsim

mkdir -p "$work/debs"
log=$work/test-drivers.log
: >"$log"

# --- The kernel and busybox, from Debian's packages -------------------------

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
lists_updated=no
update_lists() {
  [ $lists_updated = no ] || return 1
  lists_updated=yes
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
}

fetch() {  # package: leaves the path of its .deb in $deb
  deb=$(find "$work/debs" -name "${1}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    echo "test-drivers: downloading $1"
    (cd "$work/debs" && apt-get -o APT::Sandbox::User=root download "$1" >>"$log" 2>&1) || return 1
    deb=$(find "$work/debs" -name "${1}_*.deb" | head -n 1)
  fi
  [ -n "$deb" ]
}

# Package lists that are missing or older than the mirror (a kernel
# superseded by a security update is gone from it) are brought up to date
# once, and the kernel looked up again.
kpkg=$(kernel_package)
if [ -z "$kpkg" ] || ! fetch "$kpkg"; then
  update_lists
  kpkg=$(kernel_package)
  [ -n "$kpkg" ] || fail "apt-cache names no kernel behind linux-image-amd64"
  fetch "$kpkg" || fail "apt-get download $kpkg failed (see $log)"
fi
kversion=${kpkg#linux-image-}
kernel_deb=$deb
if ! fetch busybox-static; then
  update_lists || true
  fetch busybox-static || fail "apt-get download busybox-static failed (see $log)"
fi
busybox_deb=$deb

# Of the kernel package only the kernel, its configuration and the USB and
# serial drivers: the rest is hundreds of megabytes nobody here loads.
unpacked=$work/unpacked
if [ ! -f "$unpacked/.$kversion" ]; then
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  dpkg-deb --fsys-tarfile "$kernel_deb" |
    tar -x -C "$unpacked" --wildcards './boot/*' './lib/modules/*/kernel/drivers/usb/*' \
      './lib/modules/*/kernel/drivers/tty/*'
  touch "$unpacked/.$kversion"
fi
if [ ! -x "$unpacked/bin/busybox" ]; then
  dpkg-deb -x "$busybox_deb" "$unpacked"
fi
moddir=$unpacked/lib/modules/$kversion
config=$unpacked/boot/config-$kversion
if [ ! -d "$moddir" ] || [ ! -f "$config" ]; then
  fail "the kernel package has no modules or configuration for $kversion"
fi

# The kernel as an ELF with its PVH entry: QEMU starts it directly, without
# decompressing it under emulation first (seconds on a busy machine). The
# compressed image is the fallback.
kernel=$unpacked/boot/vmlinuz-$kversion
if grep -q '^CONFIG_PVH=y' "$config" && grep -q '^CONFIG_KERNEL_XZ=y' "$config"; then
  if [ ! -s "$work/vmlinux-$kversion" ]; then
    offset=$(grep -abo $'\xfd7zXZ\x00' "$kernel" | head -n 1 | cut -d: -f1 || true)
    if [ -n "$offset" ]; then
      tail -c +$((offset + 1)) "$kernel" | xz -dc --single-stream >"$work/vmlinux-$kversion.part" 2>/dev/null || true
      if head -c 4 "$work/vmlinux-$kversion.part" | grep -q ELF; then
        mv "$work/vmlinux-$kversion.part" "$work/vmlinux-$kversion"
      fi
      rm -f "$work/vmlinux-$kversion.part"
    fi
  fi
  [ -s "$work/vmlinux-$kversion" ] && kernel=$work/vmlinux-$kversion
fi

# --- The initramfs ----------------------------------------------------------

initroot=$work/root
rm -rf "$initroot"
mkdir -p "$initroot"/{bin,usr/bin,lib/modules,proc,sys,dev,run,tmp,images}
cp "$unpacked/bin/busybox" "$initroot/bin/busybox"
install -m 755 tests/drivers/guest_init.sh "$initroot/init"
cat >"$initroot/bin/tty-event" <<'EOF'
#!/bin/sh
[ "$SUBSYSTEM" = tty ] && echo "$ACTION $DEVNAME" >/run/tty-events
exit 0
EOF
chmod 755 "$initroot/bin/tty-event"

# The command line without its debugging sections, and the libraries the
# dynamic loader will ask for, at the same paths.
strip -o "$initroot/usr/bin/ravik-update-cli" "$cli"
gcc -O2 -shared -fPIC -o "$initroot/lib/outq_probe.so" tests/drivers/outq_probe.c
for lib in $( (ldd "$cli"; ldd "$initroot/lib/outq_probe.so") | awk '/=> \// { print $3 } /^\t\// { print $1 }' | sort -u); do
  mkdir -p "$initroot$(dirname "$lib")"
  cp -L "$lib" "$initroot$lib"
done

# Modules in dependency order, each after what it depends on.
declare -A module_files=()
while IFS= read -r f; do
  name=$(basename "$f")
  name=${name%%.ko*}
  module_files[${name//-/_}]=$f
done < <(find "$moddir/kernel/drivers" -name '*.ko*')
declare -A module_added=()
module_order=()
add_module() {  # name
  local key=${1//-/_} file deps dep
  [ -n "${module_added[$key]:-}" ] && return 0
  file=${module_files[$key]:-}
  [ -n "$file" ] || fail "no kernel module $1 in $kversion"
  module_added[$key]=1
  case $file in
    *.ko) cp "$file" "$initroot/lib/modules/$key.ko" ;;
    *.ko.xz) xz -dc "$file" >"$initroot/lib/modules/$key.ko" ;;
    *) fail "cannot unpack kernel module $file" ;;
  esac
  deps=$(tr '\0' '\n' <"$initroot/lib/modules/$key.ko" | sed -n 's/^depends=//p')
  for dep in ${deps//,/ }; do add_module "$dep"; done
  module_order+=("$key")
}
wanted=(xhci_pci ftdi_sio)
grep -q '^CONFIG_SERIAL_8250=m' "$config" && wanted+=(8250)
for m in "${wanted[@]}"; do add_module "$m"; done
printf '%s\n' "${module_order[@]}" >"$initroot/lib/modules/order"

# Images: one for whole updates, one large enough to still be running when
# the adapter is pulled. Kept here to compare with what the device received.
head -c 65536 /dev/urandom >"$work/good.frw"
head -c 1048576 /dev/urandom >"$work/large.frw"
cp "$work/good.frw" "$work/large.frw" "$initroot/images/"

initrd=$work/initramfs.cpio
(cd "$initroot" && find . | cpio -o -H newc --quiet) >"$initrd"
prepared=$SECONDS
echo "test-drivers: kernel $kversion, modules ${module_order[*]}; prepared in $((prepared - began)) s"

# --- The guest ----------------------------------------------------------------

run=$(mktemp -d /tmp/ravik-drivers.XXXXXX)  # socket paths must stay short
qemu_pid=""
device_pid=""
monitor_reader=""
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local pid
  for pid in "$device_pid" "$qemu_pid" "$monitor_reader"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # through the cleanup above

mkfifo "$run/console.in" "$run/console.out" "$run/monitor.in" "$run/monitor.out"
exec {to_guest}<>"$run/console.in" {from_guest}<>"$run/console.out"
exec {to_monitor}<>"$run/monitor.in" {from_monitor}<>"$run/monitor.out"
cat <&$from_monitor >"$work/monitor.log" &
monitor_reader=$!

# Boot settings that save emulated work: no crypto self-tests, no probing of
# a PS/2 controller nobody uses, a clock source taken as it is.
append="console=ttyS0 quiet loglevel=3 panic=-1 cryptomgr.notests mitigations=off tsc=reliable"
append+=" no_timer_check i8042.noaux i8042.nokbd i8042.nopnp audit=0"
limit=${RAVIK_DRIVERS_LIMIT:-240}
# The guest's hard limit: QEMU is stopped when it runs out, whatever happens.
timeout -k 5 "$limit" qemu-system-x86_64 -accel tcg -machine pc -m 256M -smp 1 \
  -nodefaults -no-user-config -display none -no-reboot \
  -kernel "$kernel" -initrd "$initrd" -append "$append" \
  -chardev pipe,id=console,path="$run/console" -serial chardev:console \
  -chardev socket,id=uart,path="$run/uart.sock",server=on,wait=off -serial chardev:uart \
  -device qemu-xhci,id=xhci \
  -chardev socket,id=usb,path="$run/usb.sock",server=on,wait=off \
  -device usb-serial,id=adapter,bus=xhci.0,chardev=usb,serial=RAVIK-DRV-01 \
  -chardev pipe,id=monitor,path="$run/monitor" -mon chardev=monitor,mode=readline \
  >"$work/qemu.log" 2>&1 &
qemu_pid=$!
deadline=$((SECONDS + limit))

# Reads the guest's console until a line "@@ WORDS..." that starts with
# $1 comes, for at most $2 seconds (and never past the overall limit). The
# line's words after the match are left in $reply, every "@@" line on the way
# in the array $said. Console lines all go to the log.
said=()
reply=""
results=()
await() {  # prefix, seconds
  local until=$((SECONDS + $2)) line
  ((until > deadline)) && until=$deadline
  said=()
  while ((SECONDS < until)); do
    if ! kill -0 "$qemu_pid" 2>/dev/null; then
      give_up "QEMU has ended (see $work/qemu.log and the console in $log)"
    fi
    if IFS= read -r -t 1 -u "$from_guest" line; then
      line=${line%$'\r'}
      echo "$line" >>"$log"
      case $line in
        "@@ "*)
          said+=("${line#@@ }")
          if [[ ${line#@@ } == "$1" || ${line#@@ } == "$1 "* ]]; then
            reply=${line#@@ "$1"}
            reply=${reply# }
            return 0
          fi
          ;;
      esac
    fi
  done
  if ((SECONDS >= deadline)); then
    give_up "the guest did not finish within $limit s (RAVIK_DRIVERS_LIMIT); QEMU stopped (console in $log)"
  fi
  echo "test-drivers: no '$1' from the guest within $2 s (console in $log)" >&2
  return 1
}

tell() { echo "$*" >&$to_guest; }

# Ends the run at once, with what the finished cases said.
give_up() {  # reason
  local r
  for r in "${results[@]}"; do echo "test-drivers: $r"; done
  fail "$1"
}

await "ready" 150 || fail "the guest did not start"
booted=$SECONDS
echo "test-drivers: the guest ($reply) started in $((booted - prepared)) s"
for line in "${said[@]}"; do
  [[ $line == fail* ]] && fail "guest: $line"
done

# One simulated device at a time, on the socket of the port under test. Its
# line on stdout comes once it is connected.
start_device() {  # socket, options...
  local socket=$1 fd
  shift
  exec {fd}< <(exec "$devsim" --connect "$run/$socket" --save "$run/received.frw" "$@" 2>>"$log")
  device_pid=$!
  device_fd=$fd
  read -r -t 10 -u "$fd" _ || fail "the simulated device did not connect to $socket"
}
stop_device() {
  [ -n "$device_pid" ] || return 0
  kill "$device_pid" 2>/dev/null || true
  wait "$device_pid" 2>/dev/null || true
  exec {device_fd}<&-
  device_pid=""
}

# The words key=value of the last reply, as ${field[key]}.
declare -A field=()
parse_reply() {
  field=()
  local word
  for word in $reply; do
    [[ $word == *=* ]] && field[${word%%=*}]=${word#*=}
  done
  return 0
}

failed=0
judge() {  # name, ok (0/1), text
  if [ "$2" = 1 ]; then
    results+=("ok    $1: $3")
  else
    results+=("FAIL  $1: $3")
    failed=1
  fi
}

# After an update through the adapter its device goes away; the next case
# must not find the old node still there.
adapter_gone() {  # name
  tell gone "$1-gone" /dev/ttyUSB0
  await "result $1-gone" 30 && [ "$reply" = gone ]
}

device_session() {  # the device's own account of the last session
  grep 'ravik-devsim: session' "$log" | tail -n 1 | sed 's/^ravik-devsim: //'
}

# A whole update or a fault: the exit status the tool must end with.
update_case() {  # name, port (usb|uart), expected exit, image, device options...
  local name=$1 port=$2 expected=$3 image=$4 node ok=1 text
  shift 4
  node=/dev/ttyS1
  [ "$port" = usb ] && node=/dev/ttyUSB0
  rm -f "$run/received.frw"
  start_device "$port.sock" "$@"
  tell update "$name" "$node" "/images/$image"
  if ! await "result $name" 90; then
    stop_device
    judge "$name" 0 "no result"
    return
  fi
  parse_reply
  stop_device
  text="exit ${field[exit]:-?} (expected $expected) in ${field[ms]:-?} ms"
  [ "${field[exit]:-}" = "$expected" ] || ok=0
  # A device that stops is given up on only after the engine's silence limit
  # (2 s once it has answered).
  if [ "$expected" = 11 ] && [ "${field[ms]:-0}" -lt 2000 ]; then
    text+=", sooner than the 2 s silence limit"
    ok=0
  fi
  if [ "$expected" = 0 ]; then
    if cmp -s "$run/received.frw" "$work/$image"; then
      text+=", the device received the image intact"
    else
      text+=", the device's copy differs from the image"
      ok=0
    fi
  fi
  # At most one chunk (64 bytes) may still be queued when the next one is
  # written, so the driver never holds more than that plus the chunk written.
  if [ -n "${field[answers]:-}" ] && [ "${field[answers]}" -gt 0 ]; then
    text+="; TIOCOUTQ: ${field[answers]} answers, most ${field[most]}, most before a write ${field[most_before_write]}"
    if [ "${field[most_before_write]}" -gt 64 ] || [ "${field[most]}" -gt 128 ]; then
      text+=" (more than one chunk queued)"
      ok=0
    fi
  elif [ "$expected" = 0 ]; then
    text+="; the driver was never asked for its queue"
    ok=0
  fi
  text+=" [device: $(device_session)]"
  judge "$name" $ok "$text"
  if [ "$port" = usb ] && ! adapter_gone "$name"; then
    judge "$name" 0 "the adapter's node stayed after the device left"
  fi
}

list_case() {  # name
  local name=$1 line ok=1 text rows=() json=()
  start_device usb.sock
  tell list "$name" /dev/ttyUSB0
  if ! await "result $name" 60; then
    stop_device
    judge "$name" 0 "no result"
    return
  fi
  parse_reply
  for line in "${said[@]}"; do
    case $line in
      "list $name "*) rows+=("${line#list "$name" }") ;;
      "json $name "*) json+=("${line#json "$name" }") ;;
    esac
  done
  stop_device
  adapter_gone "$name" || judge "$name" 0 "the adapter's node stayed after the device left"
  local adapter_row="" identifying=no
  for line in "${rows[@]}"; do
    [[ $line == COM0* || $line == *ttyUSB0* ]] && adapter_row=$line
  done
  # A tool whose --list --json gives JSON identifies adapters in both forms.
  [ "${#json[@]}" -gt 0 ] && [[ ${json[0]} == "{"* ]] && identifying=yes
  text="--list exit ${field[exit]:-?}, ${#rows[@]} rows"
  [ "${field[exit]:-}" = 0 ] || ok=0
  if [ -z "$adapter_row" ]; then
    text+=", no row for the adapter"
    ok=0
  elif [[ $adapter_row == *0403* || $identifying == yes ]]; then
    # A row that identifies the adapter must name all of it.
    text+=", adapter row '$adapter_row'"
    [[ $adapter_row == *6001* && $adapter_row == *RAVIK-DRV-01* ]] || { text+=" (product or serial missing)"; ok=0; }
  else
    text+=", adapter row '$adapter_row' names no vendor yet (pending: the identifying --list)"
  fi
  if [ $identifying = yes ]; then
    local adapter_json=""
    for line in "${json[@]}"; do [[ $line == *ttyUSB0* ]] && adapter_json=$line; done
    if [[ $adapter_json == *0403* && $adapter_json == *6001* && $adapter_json == *RAVIK-DRV-01* ]]; then
      text+="; --list --json names the adapter: $adapter_json"
    else
      text+="; --list --json has no object naming 0403:6001 RAVIK-DRV-01 for ttyUSB0"
      ok=0
    fi
  else
    text+="; --list --json gives no JSON yet (pending: the identifying --list)"
  fi
  judge "$name" $ok "$text"
}

# The adapter pulled in the middle of an update (QEMU's device_del): the tool
# must end with a port fault (2 to 5) within a second and say why.
unplug_case() {  # name
  local name=$1 ok=1 text started ended
  start_device usb.sock --pause-first
  tell unplug "$name" /dev/ttyUSB0 /images/large.frw
  if ! await "unplug $name" 90; then
    stop_device
    judge "$name" 0 "no update under way to interrupt (${said[*]: -1})"
    return
  fi
  started=$(date +%s%N)
  echo "device_del adapter" >&$to_monitor
  if ! await "result $name" 30; then
    stop_device
    judge "$name" 0 "the tool did not end after the adapter went"
    return
  fi
  ended=$(date +%s%N)
  parse_reply
  stop_device
  local host_ms=$(((ended - started) / 1000000)) stderr=""
  for line in "${said[@]}"; do
    [[ $line == "stderr $name "* ]] && stderr+="${line#stderr "$name" } "
  done
  text="exit ${field[exit]:-?} ${field[ms]:-?} ms after the guest's kernel saw the adapter go"
  text+=" ($host_ms ms from device_del to the result on this side)"
  case ${field[exit]:-} in 2 | 3 | 4 | 5) ;; *) ok=0 ;; esac
  # The kernel stamps its log from a clock of its own, which may run a few
  # milliseconds apart from /proc/uptime: a small negative figure is "at once".
  if ! [[ ${field[ms]:-} =~ ^-?[0-9]+$ ]] || [ "${field[ms]}" -lt -50 ] || [ "${field[ms]}" -gt 1000 ]; then
    text+=", not within a second"
    ok=0
  fi
  if [[ $stderr == *unplugged* ]]; then
    text+=", said: ${stderr% }"
  else
    text+=", did not say the port went away: '${stderr% }'"
    ok=0
  fi
  judge "$name" $ok "$text"
}

update_case good-usb usb 0 good.frw --pause-first
update_case good-uart uart 0 good.frw --pause-first
update_case crc-usb usb 10 good.frw --pause-first --wrong-crc
update_case crc-uart uart 10 good.frw --pause-first --wrong-crc
update_case stop-usb usb 11 good.frw --pause-first --stop-after 5000
update_case stop-uart uart 11 good.frw --pause-first --stop-after 5000
list_case list-usb
unplug_case unplug-usb  # last: the adapter does not come back

tell poweroff
if await "bye" 30; then
  wait "$qemu_pid" || true  # the guest powers off; the hard limit bounds this
else
  echo "test-drivers: the guest did not power off; QEMU stopped" >&2
  failed=1
fi
qemu_pid=""

for r in "${results[@]}"; do echo "test-drivers: $r"; done
echo "test-drivers: prepared $((prepared - began)) s, boot $((booted - prepared)) s, cases $((SECONDS - booted)) s, all $((SECONDS - began)) s (log: $log)"
exit $failed
