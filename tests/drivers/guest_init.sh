#!/bin/busybox sh
# shellcheck shell=dash disable=SC3045 # busybox ash, which has read -t
# The guest side of scripts/test-drivers.sh, run as init in a QEMU guest with
# Debian's own kernel. It loads the serial drivers, then takes one command at
# a time from the console (the host's side of the test) and answers with
# lines that start with "@@ ". The host starts the simulated device for each
# case before it asks, and judges the results; this side only reports facts.
#
#   update NAME PORT IMAGE   an update; reports its exit status, time and
#                            what the driver answered to TIOCOUTQ
#   unplug NAME PORT IMAGE   an update that the host cuts by removing the
#                            adapter once bytes flow; asks with "@@ unplug"
#   list NAME PORT           --list and --list --json, line by line, once PORT
#                            is there
#   gone NAME PORT           waits until PORT has left /dev
#   poweroff                 ends the guest

/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /run /var/lock /tmp
stty -echo </dev/console 2>/dev/null

say() { echo "@@ $*"; }
# Milliseconds since boot, without starting a process: /proc/uptime has
# hundredths ("123.45"); the leading 1 keeps "08" from reading as octal.
now_ms() {
  read -r up _ </proc/uptime
  echo $((${up%.*} * 1000 + (1${up#*.} - 100) * 10))
}

# Each line of a file as a line of its own, tagged.
forward() {  # tag, file
  while IFS= read -r line; do say "$1 $line"; done <"$2"
}

while read -r module; do
  insmod "/lib/modules/$module.ko" || say "fail insmod $module"
done </lib/modules/order

# Device nodes come and go with the adapter; the kernel's uevents say when.
# Each tty event becomes a line in a FIFO that the waits below read, so they
# wake on the event itself. The FIFO is held open here for reading and
# writing, so a writer never blocks and no event is lost between a look and
# a read.
mkfifo /run/tty-events
exec 7<>/run/tty-events
uevent /bin/tty-event &

# Waits until /dev/NAME is there (or gone), for at most SECONDS.
wait_tty() {  # name, present|absent, seconds
  deadline=$(($(now_ms) + $3 * 1000))
  while :; do
    if [ "$2" = present ] && [ -e "/dev/$1" ]; then return 0; fi
    if [ "$2" = absent ] && [ ! -e "/dev/$1" ]; then return 0; fi
    left=$(((deadline - $(now_ms) + 999) / 1000))
    [ "$left" -gt 0 ] || return 1
    read -t "$left" -r _event <&7 || true
  done
}

run_update() {  # name, port, image
  if ! wait_tty "${2#/dev/}" present 20; then
    say "result $1 noport"
    return
  fi
  rm -f /run/outq-probe
  t0=$(now_ms)
  LD_PRELOAD=/lib/outq_probe.so ravik-update-cli --json "$2" "$3" >"/tmp/$1.out" 2>"/tmp/$1.err"
  code=$?
  t1=$(now_ms)
  forward "stdout $1" "/tmp/$1.out"
  forward "stderr $1" "/tmp/$1.err"
  say "result $1 exit=$code ms=$((t1 - t0)) $(cat /run/outq-probe 2>/dev/null)"
}

run_unplug() {  # name, port, image
  if ! wait_tty "${2#/dev/}" present 20; then
    say "result $1 noport"
    return
  fi
  mkfifo "/tmp/$1.fifo"
  ravik-update-cli --json "$2" "$3" >"/tmp/$1.fifo" 2>"/tmp/$1.err" &
  pid=$!
  exec 8<"/tmp/$1.fifo"
  # The adapter goes once image bytes are flowing: a progress line says so.
  flowing=no
  while read -t 30 -r line <&8; do
    echo "$line" >>"/tmp/$1.out"
    case $line in
      *'"event":"progress"'*'"bytes_sent":'[1-9]*) flowing=yes; break ;;
    esac
  done
  if [ $flowing = no ]; then
    kill "$pid" 2>/dev/null
    wait "$pid"
    exec 8<&-
    forward "stderr $1" "/tmp/$1.err"
    say "result $1 noflow"
    return
  fi
  say "unplug $1"
  cat <&8 >>"/tmp/$1.out"  # ends when the tool exits
  t1=$(now_ms)
  wait "$pid"
  code=$?
  exec 8<&-
  # The time from the kernel's word that the adapter is gone (its log
  # stamps and /proc/uptime both count from boot) to the tool's exit.
  # /proc/uptime ticks in 10 ms and is cut, not rounded, so the exit is
  # taken at the end of its tick: the figure is never below the truth.
  removed=$(dmesg | grep 'USB disconnect' | tail -n 1 | sed -n 's/^\[ *\([0-9]*\)\.\([0-9][0-9][0-9]\).*/\1\2/p')
  took=unknown
  [ -n "$removed" ] && took=$((t1 + 10 - removed))
  forward "stdout $1" "/tmp/$1.out"
  forward "stderr $1" "/tmp/$1.err"
  say "result $1 exit=$code ms=$took"
}

run_list() {  # name, port
  if ! wait_tty "${2#/dev/}" present 20; then
    say "result $1 noport"
    return
  fi
  ravik-update-cli --list >"/tmp/$1.out" 2>"/tmp/$1.err"
  code=$?
  forward "list $1" "/tmp/$1.out"
  forward "list-stderr $1" "/tmp/$1.err"
  ravik-update-cli --list --json >"/tmp/$1.json" 2>"/tmp/$1.jerr"
  jcode=$?
  forward "json $1" "/tmp/$1.json"
  forward "json-stderr $1" "/tmp/$1.jerr"
  say "result $1 exit=$code json_exit=$jcode"
}

say "ready $(uname -r)"
while read -r verb name port image; do
  case $verb in
    update) run_update "$name" "$port" "$image" ;;
    unplug) run_unplug "$name" "$port" "$image" ;;
    list) run_list "$name" "$port" ;;
    gone)
      if wait_tty "${port#/dev/}" absent 20; then say "result $name gone"; else say "result $name still-there"; fi
      ;;
    poweroff) break ;;
    *) say "unknown $verb" ;;
  esac
done
say "bye"
poweroff -f
