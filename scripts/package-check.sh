#!/usr/bin/env bash
# Builds the three Debian packages from a build folder and checks them:
# unpacks them into a scratch root, checks where each file went and what each
# package depends on, updates a simulated device with the unpacked programs,
# checks the programs' hardening, validates the desktop entry and the AppStream
# metadata, and runs lintian (no error, no warning, and every pedantic tag one
# of those explained below).
#   scripts/package-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
fail() { echo "package-check: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file readelf lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/setup.sh"
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
grep -q '^RAVIK_BUILD_WINDOW:BOOL=ON' "$build/CMakeCache.txt" ||
  fail "$build is configured without the window (RAVIK_BUILD_WINDOW=OFF)"
grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)$' "$build/CMakeCache.txt" ||
  fail "$build is not a Release or RelWithDebInfo build: the packages would not be hardened"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-1
arch=$(dpkg --print-architecture)
cli_deb="$build/ravik-update-cli_${version}_${arch}.deb"
app_deb="$build/ravik-update_${version}_${arch}.deb"
sim_deb="$build/ravik-update-devsim_${version}_${arch}.deb"
for deb in "$cli_deb" "$app_deb" "$sim_deb"; do
  [ -f "$deb" ] || fail "cpack made no $deb"
done

root=$(mktemp -d /tmp/ravik-package-XXXXXX)
devsim_pid=""
cleanup() {
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
dpkg -x "$cli_deb" "$root/cli"
dpkg -x "$app_deb" "$root/app"
dpkg -x "$sim_deb" "$root/sim"

# What goes where: the command line with everything it needs, the udev rule
# in udev's own directory, the opt-in rules only as examples; the window
# with its desktop files; the simulated device apart.
has() {  # package-folder package-name path...
  local dir=$1 name=$2; shift 2
  for path; do
    [ -e "$root/$dir/$path" ] || fail "$name lacks /$path"
  done
}
lacks() {  # package-folder package-name path...
  local dir=$1 name=$2; shift 2
  for path; do
    [ -e "$root/$dir/$path" ] && fail "$name holds /$path, which belongs elsewhere"
  done
  return 0
}
cli_doc=usr/share/doc/ravik-update-cli
has cli ravik-update-cli usr/bin/ravik-update-cli usr/share/man/man1/ravik-update-cli.1.gz \
  usr/share/bash-completion/completions/ravik-update-cli \
  $cli_doc/copyright $cli_doc/changelog.Debian.gz $cli_doc/protocol.md.gz \
  $cli_doc/examples/71-ravik-update-no-modemmanager.rules \
  $cli_doc/examples/72-ravik-update-seat-access.rules
lacks cli ravik-update-cli usr/bin/ravik-update usr/bin/ravik-devsim usr/share/applications
has app ravik-update usr/bin/ravik-update usr/share/man/man1/ravik-update.1.gz \
  usr/share/doc/ravik-update/copyright usr/share/doc/ravik-update/changelog.Debian.gz \
  usr/share/applications/ravik-update.desktop usr/share/mime/packages/ravik-update.xml \
  usr/share/metainfo/org.ravik.RavikUpdate.metainfo.xml \
  usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/ravik-update.png \
  usr/share/icons/hicolor/scalable/apps/ravik-update.svg
lacks app ravik-update usr/bin/ravik-update-cli usr/bin/ravik-devsim usr/lib/udev lib/udev \
  usr/share/man/man1/ravik-update-cli.1.gz
has sim ravik-update-devsim usr/bin/ravik-devsim usr/share/man/man1/ravik-devsim.1.gz \
  usr/share/doc/ravik-update-devsim/copyright usr/share/doc/ravik-update-devsim/changelog.Debian.gz
rules=$(find "$root/cli" -path '*/udev/rules.d/70-ravik-update-serial.rules')
case $rules in
  "$root"/cli/lib/udev/rules.d/* | "$root"/cli/usr/lib/udev/rules.d/*) ;;
  *) fail "the udev rule is not in udev's directory: ${rules:-missing}" ;;
esac
grep -q ID_MM_DEVICE_IGNORE "$rules" && fail "the installed udev rule sets ID_MM_DEVICE_IGNORE"
zcat "$root/cli/$cli_doc/protocol.md.gz" | cmp -s - docs/protocol.md || fail "protocol.md.gz is not docs/protocol.md"

# The window opens no file given to it, so its entry claims no file type; the
# type itself stays known to the system.
grep -q '^MimeType=' "$root/app/usr/share/applications/ravik-update.desktop" &&
  fail "the desktop entry claims a file type, but the window opens no file given to it"
grep -q 'pattern="\*\.frw"' "$root/app/usr/share/mime/packages/ravik-update.xml" ||
  fail "the .frw file type is not registered"

# Dependencies: the command line needs only the C and C++ run-time and
# libtelnet (the Telnet layer of rfc2217:// ports); the
# window needs the command line of the same version.
field() { dpkg-deb -f "$1" "$2"; }
names() { tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u; }
extra=$(field "$cli_deb" Depends | names | grep -Evx 'libc6|libgcc-s1|libstdc\+\+6|libtelnet2' || true)
[ -z "$extra" ] || fail "ravik-update-cli depends on more than the C and C++ run-time and libtelnet: $(echo $extra)"
field "$app_deb" Depends | tr ',' '\n' | grep -qx "[[:space:]]*ravik-update-cli (= $version)" ||
  fail "ravik-update does not depend on ravik-update-cli (= $version): $(field "$app_deb" Depends)"
for f in Breaks Replaces; do
  [ "$(field "$cli_deb" $f)" = "ravik-update (<< $version~)" ] ||
    fail "ravik-update-cli's $f is '$(field "$cli_deb" $f)', not 'ravik-update (<< $version~)'"
done

got=$("$root/cli/usr/bin/ravik-update-cli" --version)
[ "$got" = "ravik-update-cli ${version%-*}" ] || fail "ravik-update-cli --version printed '$got'"

# The unpacked programs together: one update into the simulated device.
head -c 4096 /dev/urandom >"$root/image.frw"
# The device prints its port once the link is made: wait for that line.
mkfifo "$root/ready"
"$root/sim/usr/bin/ravik-devsim" --once --link "$root/COM3" --save "$root/saved.frw" >"$root/ready" &
devsim_pid=$!
read -r -t 30 _ <"$root/ready" || fail "the packaged ravik-devsim did not start"
"$root/cli/usr/bin/ravik-update-cli" --quiet --device-dir "$root" COM3 "$root/image.frw" ||
  fail "the packaged ravik-update-cli could not update the packaged ravik-devsim (status $?)"
wait "$devsim_pid" || fail "the packaged ravik-devsim did not receive the image whole"
devsim_pid=""
cmp -s "$root/image.frw" "$root/saved.frw" || fail "the device's copy differs from the image"

# Hardening: position-independent, relocations read-only and bound at start,
# a stack protector. (readelf's output is read whole: grep -q would end the
# pipe early.)
for program in "$root"/cli/usr/bin/* "$root"/app/usr/bin/* "$root"/sim/usr/bin/*; do
  name=$(basename "$program")
  header=$(readelf -h "$program") segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program") symbols=$(readelf -sW --dyn-syms "$program")
  grep -q 'Type:[[:space:]]*DYN' <<<"$header" || fail "$name is not position-independent"
  grep -q GNU_RELRO <<<"$segments" || fail "$name has no read-only relocations (relro)"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$name is not bound at start (-z now)"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$name has no stack protector"
done

desktop-file-validate "$root/app/usr/share/applications/ravik-update.desktop"
appstreamcli validate --no-net "$root"/app/usr/share/metainfo/*.metainfo.xml
bash -n "$root/cli/usr/share/bash-completion/completions/ravik-update-cli"

# lintian: errors and warnings fail; so does a pedantic tag unless it is
# listed here with the reason it stays (docs/development.md lists them too).
# None is today.
explained=()
out=$(lintian --pedantic --display-info --fail-on none "$cli_deb" "$app_deb" "$sim_deb" 2>&1 |
  grep -v '^running with root privileges' || true)
[ -z "$out" ] || printf '%s\n' "$out"
grep -Eq '^[EW]: ' <<<"$out" && fail "lintian found errors or warnings (above)"
pedantic=$(grep '^P: ' <<<"$out" | awk '{print $3}' | sort -u || true)
for tag in "${explained[@]}"; do
  pedantic=$(grep -vx "$tag" <<<"$pedantic" || true)
done
[ -z "$pedantic" ] || fail "lintian pedantic tags without a reason here: $(echo $pedantic)"
echo "package-check: $(basename "$cli_deb"), $(basename "$app_deb") and $(basename "$sim_deb") pass"
