#!/usr/bin/env bash
# Runs pytest with the given python3 (the system's, where Debian's labgrid
# lives), or skips (77) with the reason when labgrid is not there.
set -euo pipefail
python=$1; shift
if ! "$python" -c 'import labgrid, pytest' 2>/dev/null; then
  echo "labgrid or pytest is missing for $python: scripts/setup.sh labgrid installs python3-labgrid and python3-pytest" >&2
  exit 77
fi
# Nothing written into the sources: no bytecode, no pytest cache.
export PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -p no:cacheprovider "$@"
