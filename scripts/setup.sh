#!/usr/bin/env bash
# Installs the Debian packages that are missing, by group. Safe to run again:
# it does nothing when all are present.
#   scripts/setup.sh                 every group: what the build, all tests,
#                                    the benchmarks and the package check need
#   scripts/setup.sh GROUP...        only those groups (scripts/demo.sh uses
#                                    "build", and "window" with --gui)
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake ninja-build pkg-config libtelnet-dev"
  [window]="qt6-base-dev libgl-dev zlib1g-dev fonts-dejavu-extra"
  [tests]="git libgtest-dev libgmock-dev nlohmann-json3-dev bash-completion ser2net"
  [package]="dpkg-dev file binutils lintian desktop-file-utils appstream"
  [window-tests]="xvfb openbox x11-utils x11-xserver-utils"
  [labgrid]="python3-labgrid python3-pytest"
  [firmware]="build-essential cmake ninja-build gcc-arm-none-eabi qemu-system-arm"
  [drivers]="build-essential cmake ninja-build qemu-system-x86 cpio xz-utils"
  [windows]="build-essential cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest libgtest-dev libz-mingw-w64-dev zlib1g-dev nsis groff-base xvfb x11-utils openbox xdotool fonts-wine fonts-liberation fonts-dejavu-extra"
)
# What each is for:
#   build         compiler, CMake, Ninja; pkg-config finds udev's rule directory
#                 and libtelnet, the Telnet layer of rfc2217:// ports on Linux
#   window        Qt 6 Widgets; zlib for the packed styles; a condensed face
#                 with Cyrillic for the window where Bahnschrift is missing
#   tests         GoogleTest; nlohmann-json parses the command line's JSON
#                 lines in its tests; bash-completion, to run the completion
#                 as bash does; zlib (window) also serves the CRC-32
#                 cross-check; ser2net serves the simulated device across
#                 the network (tests/serial/network_*)
#   package       cpack's dependency list (dpkg-shlibdeps, file), readelf for
#                 the hardening check, lintian, desktop-file-validate,
#                 appstreamcli (scripts/package-check.sh)
#   window-tests  a private X display with a window manager that frames and
#                 places windows, xprop to read the frame, xrdb to set the DPI
#   labgrid       labgrid and pytest for the system's python3: the labgrid
#                 driver (integrations/labgrid) and its tests, which update
#                 boards behind ser2net (tests) through labgrid's pytest plugin
# Asked for by name only, by the scripts that need them:
#   firmware      the example firmware's compiler and the emulated board
#                 (scripts/test-firmware.sh)
#   drivers       qemu-system-x86_64, cpio for the initramfs, xz for the
#                 kernel's compression (scripts/test-drivers.sh)
#   windows       the mingw-w64 cross compiler, Wine, GoogleTest's sources
#                 built for Windows, zlib for the CRC cross-check; a private
#                 display, openbox, xdotool and the fonts for the window's
#                 tests under Wine (scripts/test-windows.sh); NSIS and groff
#                 for the setup (scripts/test-windows-installer.sh)

wanted=("$@")
((${#wanted[@]})) || wanted=(build window tests package window-tests labgrid)

packages=()
for group in "${wanted[@]}"; do
  [ -n "${groups[$group]:-}" ] || { echo "setup: no group '$group' (${!groups[*]})" >&2; exit 64; }
  read -r -a list <<<"${groups[$group]}"
  packages+=("${list[@]}")
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Another apt may hold the lock for a while (an upgrade, a second setup).
  apt=(apt-get -o DPkg::Lock::Timeout=900)
  $SUDO "${apt[@]}" update -qq
  $SUDO "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
