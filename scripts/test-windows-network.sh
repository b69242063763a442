#!/usr/bin/env bash
# The Windows program's ports across the network, under Wine, against
# Debian's ser2net serving the Linux simulated device on loopback: an update
# over RFC 2217 and over raw TCP, the server's port busy, nothing listening.
#   scripts/test-windows-network.sh
# Called by scripts/test-windows.sh after its build (build-windows/ and the
# Linux build/ must exist); uses its WINEPREFIX when one is set, else one of
# its own in its temporary folder (Wine makes it at the first start). Every server
# and device it starts is ended by its process id.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=$(mktemp -d /tmp/ravik-wine-net.XXXXXX)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/wineprefix
  own_prefix=1
fi
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
devsim=$root/build/sim/ravik-devsim
cli=$root/build-windows/cli/ravik-update-cli.exe
log=$root/build-windows/test-windows-network.log
: >"$log"

if ! command -v ser2net >/dev/null && [ ! -x /usr/sbin/ser2net ]; then
  echo "test-windows-network: ser2net is not installed (scripts/setup.sh tests)" >&2
  exit 1
fi
ser2net_bin=$(command -v ser2net || echo /usr/sbin/ser2net)

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $own_prefix = 1 ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

listening() {  # port: true once something listens there on loopback
  local hex
  hex=$(printf ':%04X' "$1")
  grep -q " 0100007F$hex 00000000:0000 0A " /proc/net/tcp
}

# Starts a device and ser2net in front of it; leaves the name in $name and
# the device's process id in $device_pid.
serve() {  # accepter kind (rfc2217 or tcp), devsim options...
  local kind=$1; shift
  local fd path port tries=0
  exec {fd}< <(exec "$devsim" --once --save "$work/saved.bin" "$@" 2>>"$log")
  device_pid=$!
  pids+=("$device_pid")
  read -r -t 10 -u "$fd" path || { echo "test-windows-network: the simulated device did not start" >&2; exit 1; }
  port=$(free_port)
  local accepter="tcp,127.0.0.1,$port"
  [ "$kind" = rfc2217 ] && accepter="telnet(rfc2217),$accepter"
  printf 'connection: &wine\n  accepter: %s\n  connector: serialdev,%s,115200n81,local\n' \
    "$accepter" "$path" >"$work/ser2net-$port.yaml"
  "$ser2net_bin" -n -d -c "$work/ser2net-$port.yaml" -P "$work/ser2net-$port.pid" >>"$log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  until listening "$port"; do
    tries=$((tries + 1))
    [ $tries -le 1000 ] || { echo "test-windows-network: ser2net did not listen" >&2; exit 1; }
    sleep 0.01
  done
  name=$([ "$kind" = rfc2217 ] && echo rfc2217 || echo socket)://127.0.0.1:$port
}

stop_serving() {
  kill "$server_pid" "$device_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  wait "$device_pid" 2>/dev/null || true
}

failed=0
check() {  # what, expected, actual
  if [ "$2" = "$3" ]; then
    echo "test-windows-network: $1: exit $3"
  else
    echo "test-windows-network: $1: exit $3, expected $2 (log: $log)" >&2
    failed=1
  fi
}

image=$work/image.frw
head -c 30000 /dev/urandom >"$image"

for kind in rfc2217 tcp; do
  serve "$kind" --pause-first
  status=0
  wine "$cli" --quiet "$name" "$image" >>"$log" 2>&1 || status=$?
  check "update over $kind" 0 "$status"
  # --once has saved the image once the tool closed the connection.
  wait "$device_pid" 2>/dev/null || true
  if ! cmp -s "$image" "$work/saved.bin"; then
    echo "test-windows-network: over $kind the device received a different image" >&2
    failed=1
  fi
  stop_serving
done

# A second user of a busy port: the first holds the connection open.
serve rfc2217 --pause-first
exec {holder}<>/dev/tcp/127.0.0.1/"${name##*:}"
status=0
out=$(wine "$cli" --lang=en "$name" "$image" 2>&1) || status=$?
echo "$out" >>"$log"
check "a busy server port" 1 "$status"
if ! grep -q "the server's port is busy" <<<"$out"; then
  echo "test-windows-network: a busy server port was not named as such" >&2
  failed=1
fi
exec {holder}<&-
stop_serving

status=0
wine "$cli" --quiet "rfc2217://127.0.0.1:$(free_port)" "$image" >>"$log" 2>&1 || status=$?
check "nothing listening" 1 "$status"

exit $failed
