#!/usr/bin/env bash
# Installs the command line and the simulated device from their packages into
# a clean Debian 12 minbase and counts what apt adds besides them; then
# updates the simulated device there with the installed command line. With
# OLD_DEB, first installs that earlier package, then the new command line
# (and the new window, when BUILD_DIR has it) over it, and shows what became
# of each. Needs root, debootstrap and the network (the Debian mirror).
#   scripts/minbase-check.sh BUILD_DIR [BASE_DIR [OLD_DEB...]]
# BASE_DIR keeps the minbase between runs (made when missing); each run works
# in a copy of it, which is removed at the end with its mounts.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "minbase-check: $*" >&2; exit 1; }
[ $# -ge 1 ] || fail "usage: scripts/minbase-check.sh BUILD_DIR [BASE_DIR [OLD_DEB...]]"
build=$1
base=${2:-/var/tmp/ravik-minbase}
shift $(($# >= 2 ? 2 : 1))
old_debs=("$@")
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot)"
command -v debootstrap >/dev/null || fail "debootstrap is missing: apt-get install debootstrap"

arch=$(dpkg --print-architecture)
first() { [ -e "$1" ] && echo "$1" || true; }  # a pattern's first match, or nothing
debs=()
for name in ravik-update-cli ravik-update-devsim; do
  deb=$(first "$build"/${name}_*_"$arch".deb)
  [ -n "$deb" ] || fail "no $name package in $build (scripts/package-check.sh makes them)"
  debs+=("$deb")
done

# The mirror this machine uses, so that the minbase matches it.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
if [ ! -e "$base/etc/debian_version" ]; then
  echo "minbase-check: debootstrap --variant=minbase bookworm $base $mirror"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$base.log" 2>&1 ||
    fail "debootstrap failed; see $base.log"
fi

work=$(mktemp -d /var/tmp/ravik-minbase-run-XXXXXX)
mounted=()
cleanup() {
  local i pid
  # Whatever still runs inside (a device left waiting after a failure).
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$work" ] && kill "${pid#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
cp -a "$base/." "$work/"
cp /etc/resolv.conf "$work/etc/resolv.conf"
mount -t proc proc "$work/proc" && mounted+=("$work/proc")
# The machine's own pseudo-terminals: the tool looks through /proc (the
# machine's processes) for other holders of a port by its device number, and
# the numbers of a second devpts instance would collide with the machine's.
mkdir -p "$work/dev/pts"
mount --bind /dev/pts "$work/dev/pts" && mounted+=("$work/dev/pts")
rm -f "$work/dev/ptmx" && mknod -m 666 "$work/dev/ptmx" c 5 2
mkdir -p "$work/tmp/debs"
cp "${debs[@]}" "${old_debs[@]}" "$work/tmp/debs/"

in_root() { chroot "$work" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
in_root apt-get update -qq
if ((${#old_debs[@]})); then
  # An upgrade: the earlier package, then the new command line and, when it
  # was built, the new window together, as apt would take them from a
  # repository.
  echo "minbase-check: installing the earlier ${old_debs[*]##*/}"
  in_root apt-get install -y -qq --no-install-recommends $(printf '/tmp/debs/%s ' "${old_debs[@]##*/}") >/dev/null
  new=(/tmp/debs/"${debs[0]##*/}")
  window_deb=$(first "$build"/ravik-update_*_"$arch".deb)
  if [ -n "$window_deb" ]; then
    cp "$window_deb" "$work/tmp/debs/"
    new+=(/tmp/debs/"${window_deb##*/}")
  fi
  in_root apt-get install -y --no-install-recommends "${new[@]}" >"$work/tmp/apt.log" 2>&1 ||
    { cat "$work/tmp/apt.log" >&2; fail "apt-get could not install ${new[*]##*/} over the earlier package"; }
  for package in ravik-update ravik-update-cli; do
    echo "minbase-check: $package is now $(in_root dpkg-query -W -f '${db:Status-Abbrev} ${Version}' "$package" 2>/dev/null || echo gone)"
  done
  echo "minbase-check: /usr/bin/ravik-update-cli belongs to $(in_root dpkg-query -S /usr/bin/ravik-update-cli | cut -d: -f1)"
else
  in_root dpkg-query -W -f '${Package}\n' | sort >"$work/tmp/before"
  in_root apt-get install -y --no-install-recommends /tmp/debs/"${debs[0]##*/}" >"$work/tmp/apt.log" 2>&1 ||
    { cat "$work/tmp/apt.log" >&2; fail "apt-get could not install ${debs[0]##*/}"; }
  in_root dpkg-query -W -f '${Package}\n' | sort >"$work/tmp/after"
  added=$(comm -13 "$work/tmp/before" "$work/tmp/after" | grep -vx ravik-update-cli || true)
  echo "minbase-check: ${debs[0]##*/} installed $(grep -c . <<<"$added") packages besides it${added:+: $(echo $added)}"
fi
in_root apt-get install -y -qq --no-install-recommends /tmp/debs/"${debs[1]##*/}" >/dev/null 2>&1 ||
  fail "apt-get could not install ${debs[1]##*/}"

# One update inside: the installed programs, a 64 KiB image.
in_root bash -c '
  set -e
  head -c 65536 /dev/urandom >/tmp/image.frw
  mkfifo /tmp/ready
  ravik-devsim --once --link /tmp/COM3 --save /tmp/saved.frw >/tmp/ready &
  trap "kill $! 2>/dev/null || true" EXIT
  read -r -t 30 port </tmp/ready
  ravik-update-cli --lang en /tmp/COM3 /tmp/image.frw
  wait $!
  cmp /tmp/image.frw /tmp/saved.frw
' || fail "the update inside the minbase failed"
echo "minbase-check: the installed ravik-update-cli updated the installed ravik-devsim"
