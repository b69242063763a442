#!/usr/bin/env bash
# Runs a command on a private Xvfb display managed by openbox, the way a user
# meets the window: a real frame, placement and focus.
#   with_window_manager.sh [--dpi N] COMMAND [ARGS...]
# --dpi sets the X resource Xft.dpi, which Qt reads as the screen's DPI.
set -euo pipefail

dpi=""
if [ "${1:-}" = "--dpi" ]; then
  dpi=$2
  shift 2
fi

work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

# Waits up to 10 s for a condition, checking every 50 ms.
wait_for() {
  local until=$((SECONDS + 10))
  until "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.05
  done
}

# Xvfb picks a free display and writes its number once it accepts clients.
# Without -noreset it starts over whenever its last client leaves, and the
# readiness check below is such a client: openbox, connecting just then,
# would be turned away.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
display_ready() {
  grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null &&
    DISPLAY=":$(head -n1 "$work/display")" xprop -root >/dev/null 2>&1
}
if ! wait_for display_ready; then
  echo "with_window_manager: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
if ! wait_for wm_running; then
  echo "with_window_manager: openbox did not start" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# After the window manager, which may set the resources itself.
if [ -n "$dpi" ]; then
  echo "Xft.dpi: $dpi" | xrdb -merge
  if ! xrdb -query | grep -q "^Xft.dpi:[[:space:]]*$dpi\$"; then
    echo "with_window_manager: Xft.dpi is not $dpi" >&2
    exit 1
  fi
fi

QT_QPA_PLATFORM=xcb "$@"
