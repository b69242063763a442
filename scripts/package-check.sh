#!/usr/bin/env bash
# Builds the Debian packages from a build folder and checks them: unpacks them
# into a scratch root, runs the command line from there, and validates the
# desktop entry, the AppStream metadata and the packages themselves (lintian
# must report no error; its warnings are printed).
#   scripts/package-check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
fail() { echo "package-check: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/setup.sh"
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
grep -q '^RAVIK_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt" ||
  fail "$build is configured without the window (RAVIK_BUILD_GUI=OFF)"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
app_deb="$build/ravik-update_${version}_${arch}.deb"
sim_deb="$build/ravik-update-devsim_${version}_${arch}.deb"
for deb in "$app_deb" "$sim_deb"; do
  [ -f "$deb" ] || fail "cpack made no $deb"
done

root=$(mktemp -d /tmp/ravik-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg -x "$app_deb" "$root/app"
dpkg -x "$sim_deb" "$root/sim"

# What goes where: the programs and their pages, the udev rule in udev's own
# directory, the opt-in rules only as examples, the simulated device apart.
for path in usr/bin/ravik-update usr/bin/ravik-update-cli \
    usr/share/man/man1/ravik-update.1.gz usr/share/man/man1/ravik-update-cli.1.gz \
    usr/share/bash-completion/completions/ravik-update-cli \
    usr/share/doc/ravik-update/copyright usr/share/doc/ravik-update/changelog.gz \
    usr/share/doc/ravik-update/examples/71-ravik-update-no-modemmanager.rules \
    usr/share/applications/ravik-update.desktop usr/share/mime/packages/ravik-update.xml \
    usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/ravik-update.png \
    usr/share/icons/hicolor/scalable/apps/ravik-update.svg; do
  [ -e "$root/app/$path" ] || fail "ravik-update lacks /$path"
done
rules=$(find "$root/app" -path '*/udev/rules.d/70-ravik-update-serial.rules')
case $rules in
  "$root"/app/lib/udev/rules.d/* | "$root"/app/usr/lib/udev/rules.d/*) ;;
  *) fail "the udev rule is not in udev's directory: ${rules:-missing}" ;;
esac
grep -q ID_MM_DEVICE_IGNORE "$rules" && fail "the installed udev rule sets ID_MM_DEVICE_IGNORE"
[ -e "$root/app/usr/bin/ravik-devsim" ] && fail "ravik-devsim is in the ravik-update package"
for path in usr/bin/ravik-devsim usr/share/man/man1/ravik-devsim.1.gz usr/share/doc/ravik-update-devsim/copyright; do
  [ -e "$root/sim/$path" ] || fail "ravik-update-devsim lacks /$path"
done

got=$("$root/app/usr/bin/ravik-update-cli" --version)
[ "$got" = "ravik-update-cli $version" ] || fail "ravik-update-cli --version printed '$got', not 'ravik-update-cli $version'"
"$root/sim/usr/bin/ravik-devsim" --help >/dev/null || fail "ravik-devsim --help failed"

desktop-file-validate "$root/app/usr/share/applications/ravik-update.desktop"
appstreamcli validate --no-net "$root"/app/usr/share/metainfo/*.metainfo.xml
bash -n "$root/app/usr/share/bash-completion/completions/ravik-update-cli"

lintian --fail-on error "$app_deb" "$sim_deb" || fail "lintian found errors (above)"
echo "package-check: $(basename "$app_deb") and $(basename "$sim_deb") pass"
