#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test and checks
# the Debian packages.
#   scripts/test.sh            normal build, all tests, the example firmware in
#                              QEMU (scripts/test-firmware.sh), then the Windows build
#                              and its tests under Wine (scripts/test-windows.sh)
#   RAVIK_WINDOWS=0 scripts/test.sh   without the Windows part
#   RAVIK_DRIVERS=0 scripts/test.sh   without the run through real kernel
#                              serial drivers in a QEMU guest
#                              (scripts/test-drivers.sh)
#   RAVIK_FIRMWARE=0 scripts/test.sh  without the example firmware in QEMU
#                              (scripts/test-firmware.sh)
# In CI (CI=true) warnings are errors and the core tests (label core: the
# engine, serial, image, device and command-line tests) also run under
# ThreadSanitizer and under AddressSanitizer with UBSan; RAVIK_SANITIZERS=1
# does the same outside CI.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVIK_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The Debian packages: built from build/, unpacked and checked.
scripts/package-check.sh build

if [ "${CI:-}" = "true" ] || [ "${RAVIK_SANITIZERS:-}" = "1" ]; then
  for san in thread address,undefined; do
    dir="build-${san//,/-}"
    build "$dir" -DRAVIK_SANITIZE=$san -DRAVIK_BUILD_WINDOW=OFF -DRAVIK_BUILD_BENCH=OFF
    # A label that selects nothing would pass in silence.
    if ! ctest --test-dir "$dir" -N -L core | grep -q 'Total Tests: [1-9]'; then
      echo "test.sh: no test carries the label core in $dir" >&2
      exit 1
    fi
    TSAN_OPTIONS="halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -L core
  done
fi

if [ "${RAVIK_FIRMWARE:-1}" != "0" ]; then
  scripts/test-firmware.sh
fi

if [ "${RAVIK_DRIVERS:-1}" != "0" ]; then
  scripts/test-drivers.sh
fi

if [ "${RAVIK_WINDOWS:-1}" != "0" ]; then
  scripts/test-windows.sh
fi
