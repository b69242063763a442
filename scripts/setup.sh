#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Safe to run again: it does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev      # tests
  nlohmann-json3-dev             # tests: parse the command line's JSON lines
  libbenchmark-dev               # bench/
  zlib1g-dev                     # style resources, CRC cross-check
  qt6-base-dev libgl-dev         # the window
  fonts-dejavu-extra             # a condensed face with Cyrillic for the window
  dpkg-dev file                  # the Debian package (cpack, its dependency list)
  lintian desktop-file-utils appstream  # scripts/package-check.sh
  xvfb openbox x11-utils x11-xserver-utils  # window tests under a real window manager
)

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
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
