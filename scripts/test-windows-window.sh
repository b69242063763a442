#!/usr/bin/env bash
# The Windows window, ravik-update.exe, under Wine in Xvfb with openbox:
# its geometry against the Linux window's, whole updates by mouse and by
# keyboard into the Linux simulated device through a Wine COM port, faults
# with their boxes and labels, the language switch, a close during an
# update, and the screenshots for the README.
#   scripts/test-windows-window.sh [--shots]
# Expects scripts/test-windows.sh to have built build-windows/ (the window
# and its probe) and build/ (the simulated device and the Linux window's
# geometry tool). --shots also writes docs/window-win32-*.png.
# Each run takes a free X display (Xvfb -displayfd) and a Wine prefix of its
# own in a folder of its own (build-windows/window-tests.XXXXXX, kept with
# its log when a test fails), so two runs on one machine never meet.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
shots=0
[ "${1:-}" = "--shots" ] && shots=1

build_windows=${RAVIK_WINDOWS_BUILD:-$root/build-windows}
window=$build_windows/cli/ravik-update.exe
probe_exe=$build_windows/cli/ravik-win-probe.exe
devsim=$root/build/sim/ravik-devsim
geometry_tool=$root/build/app/ravik-render-window
mkdir -p "$build_windows"
work=$(mktemp -d "$build_windows/window-tests.XXXXXX")
log=$work/window-tests.log
: >"$log"

export WINEPREFIX=$work/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8

pids=()
device_pid=
device_fd=
app_pid=
xvfb_fd=
failed=0
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_fd" ] && exec {xvfb_fd}<&-
  # The prefix is large and made afresh each run; the log stays when a test
  # failed.
  rm -rf "$WINEPREFIX"
  if [ "$failed" = 0 ]; then rm -rf "$work"; else echo "test-windows-window: log in $log" >&2; fi
}
trap cleanup EXIT

fail() { echo "test-windows-window: FAIL: $*" >&2; failed=1; }
pass() { echo "test-windows-window: $*"; }

# Wine's output goes to the log: a Wine helper that inherits a pipe keeps it
# open long after the program ends.
probe() { wine "$probe_exe" "$@" </dev/null 2>>"$log"; }

# ------------------------------------------------------------------ setup

# Xvfb picks a free display and tells its number once it takes clients.
# -noreset: the first client to leave must not reset the server under the
# window manager.
exec {xvfb_fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>>"$log")
pids+=($!)
if ! read -r -t 30 -u "$xvfb_fd" display_number; then
  fail "Xvfb did not start"
  exit 1
fi
export DISPLAY=:$display_number
# Without a window manager every activation change stalls about 2 s.
HOME=$work openbox --sm-disable >>"$log" 2>&1 &
pids+=($!)
wait_until_wm() {
  local until=$((SECONDS + 20))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
}
wait_until_wm || { fail "openbox did not start"; exit 1; }

# The prefix of this run, and its Wine server, on this display. Without the
# 32-bit Wine wineboot reports a missing helper and fails; the 64-bit prefix
# is complete all the same.
wineboot --init >>"$log" 2>&1 || true
timeout 120 wineserver -w 2>>"$log" || true
[ -f "$WINEPREFIX/system.reg" ] || { fail "wineboot made no Wine prefix"; exit 1; }
wineserver -p >>"$log" 2>&1 || true

# A fixed Wine setup, so screenshots come out the same run after run: the
# frame and caption drawn by Wine, no caret blink, Wine's own fonts (Tahoma
# for the boxes), Arial with its metrics.
for font in /usr/share/wine/fonts/*; do
  [ -e "$font" ] && ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f </dev/null >>"$log" 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /t REG_SZ /d -1 /f </dev/null >>"$log" 2>&1
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'Liberation Sans' /f \
  </dev/null >>"$log" 2>&1

# The simulated device on a pseudo-terminal, mapped as COM7.
start_device() {  # devsim options...
  local path
  stop_device  # one a failed step left running
  exec {device_fd}< <(exec "$devsim" "$@" 2>>"$log")
  device_pid=$!
  if ! read -r -t 10 -u "$device_fd" path; then
    fail "the simulated device did not start"
    exit 1
  fi
  device_path=$path
  ln -sfn "$device_path" "$WINEPREFIX/dosdevices/com7"
}
stop_device() {
  [ -n "$device_pid" ] || return 0
  kill "$device_pid" 2>/dev/null || true
  wait "$device_pid" 2>/dev/null || true
  exec {device_fd}<&-
  device_pid=
  rm -f "$WINEPREFIX/dosdevices/com7"
}

# Starts the window and waits until it has drawn (not all black); a start
# that stays black is retried once.
start_window() {  # arguments for the window...
  local attempt began
  stop_window  # one a failed step left running
  for attempt in 1 2; do
    began=$(date +%s%N)
    wine "$window" "$@" </dev/null >>"$log" 2>&1 &
    app_pid=$!
    if probe wait 10; then
      drawn_ms=$((($(date +%s%N) - began) / 1000000))
      xdotool mousemove 1 1
      return 0
    fi
    echo "test-windows-window: the window stayed black, starting it again" >&2
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  done
  fail "the window did not draw"
  exit 1
}
stop_window() {
  [ -n "$app_pid" ] || return 0
  probe close || true
  local n
  for n in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

state_of() { probe state | awk -v n="$1" '$1 == n'; }
text_of() { state_of "$1" | cut -d' ' -f4-; }
visible() { state_of "$1" | grep -q " visible "; }
wait_until() {  # seconds, command...
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
}

click() {  # control name [x offset]
  local x y
  read -r x y < <(probe centre "$1")
  xdotool mousemove $((x + ${2:-0})) "$y" click 1
  xdotool mousemove 1 1
}

type_port() {  # name
  click ComboBox_Port
  xdotool key End shift+Home
  xdotool type "$1"
}

# Opens the file selector by its arrow and confirms `path` in the system's
# file dialog, entered into its file name field (typing into a dialog that
# is still settling lost keys on a busy machine).
choose_file() {  # Linux path
  click ComboBox_File 120
  if ! probe choose "Z:${1//\//\\}" 15; then
    fail "the file dialog did not take $1"
    return 1
  fi
}

shot() {  # name
  [ $shots = 1 ] || return 0
  xdotool mousemove 1 1
  sleep 0.3  # the pointer's last hover repaint
  probe shot "Z:${root//\//\\}\\docs\\window-win32-$1.png" || fail "screenshot $1"
}

english() {
  click ComboBox_Lang
  xdotool key Down Down
  wait_until 5 bash -c "[ \"\$(wine '$probe_exe' state </dev/null 2>/dev/null | awk '\$1==\"Button_Start\"' | cut -d' ' -f4-)\" = Start ]"
}

# ------------------------------------------------------------------ geometry

start_window
pass "start to a drawn window: $drawn_ms ms"
probe geometry >"$work/geometry.txt"
"$geometry_tool" --lang ru --geometry >"$work/geometry-linux.txt" 2>>"$log"
read -r _ _ _ screen_w screen_h < <(grep '^screen ' "$work/geometry.txt")
read -r _ fl ft fw fh < <(grep '^frame ' "$work/geometry.txt")
read -r _ cl ct cw ch < <(grep '^client ' "$work/geometry.txt")
[ "$cw $ch" = "750 506" ] || fail "client area ${cw}x$ch, not 750x506"
dx=$((2 * fl + fw - screen_w)); dy=$((2 * ft + fh - screen_h))
[ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ] || fail "window not centred: frame $fl,$ft ${fw}x$fh on ${screen_w}x$screen_h"
geometry_ok=1
while read -r name left top width height; do
  read -r _ wl wt ww wh < <(awk -v n="$name" '$1 == n' "$work/geometry.txt")
  # Labels size themselves to their text: the stand-in face's advances are
  # whole pixels per glyph under GDI and fractional under Qt, so a long
  # label is up to 4 pixels wider here; its placing rule is the same.
  slack=1
  case $name in Label*) slack=4 ;; esac
  for pair in "$left $wl $slack" "$top $wt 1" "$width $ww $slack" "$height $wh 1"; do
    read -r a b s <<<"$pair"
    d=$((a - b))
    if [ ${d#-} -gt "$s" ]; then
      fail "$name: Linux $left,$top ${width}x$height, Windows $wl,$wt ${ww}x$wh"
      geometry_ok=0
      break
    fi
  done
done <"$work/geometry-linux.txt"
[ $geometry_ok = 1 ] && pass "geometry: client 750x506 centred, every control where the Linux window has it"
# The placing rules on this window's own widths.
while read -r name left _ width _; do
  case $name in
    Label4|Label5|Label6|Image2|CGauge1|ComboBox_Port|ComboBox_File|Button_Start)
      [ "$left" = $((375 - width / 2)) ] || fail "$name not centred: left $left, width $width" ;;
    Label3|ComboBox_Lang)
      [ $((left + width)) = 740 ] || fail "$name does not end 10 pixels from the right edge" ;;
  esac
done < <(grep -v '^screen\|^frame\|^client' "$work/geometry.txt")

# The About operation shows the about box; Enter closes it.
probe about
if wait_until 10 bash -c "xdotool search --onlyvisible --name '^About\$' >/dev/null 2>&1"; then
  about=$(xdotool search --onlyvisible --name '^About$' 2>/dev/null | head -1)
  # OK lies in the box, not in its panel, where the layout puts it (148,219,
  # 80 x 41 at 120 DPI), its edges scaled to the screen's DPI.
  about_geometry=$(probe aboutbox || true)
  dpi=$(sed -n 's/^dpi \([0-9]*\)$/\1/p' <<<"$about_geometry")
  scaled() { echo $(((2 * $1 * ${dpi:-0} + 120) / 240)); }
  expected="OKButton $(scaled 148) $(scaled 219) $(($(scaled 228) - $(scaled 148))) $(($(scaled 260) - $(scaled 219)))"
  grep -qxF "$expected" <<<"$about_geometry" ||
    fail "the about box's OK button is not where the layout puts it: '$about_geometry', not '$expected'"
  # Escape is bound to nothing (the box has no Cancel button), as on Linux.
  xdotool windowfocus "$about" key Escape 2>>"$log" || true
  sleep 0.3  # time for a close that must not come
  xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1 || fail "Escape closed the about box"
  xdotool windowfocus "$about" key Return 2>>"$log" || true
  wait_until 10 bash -c "! xdotool search --onlyvisible --name '^About\$' >/dev/null 2>&1" ||
    fail "Enter did not close the about box"
  pass "the about box opens on the About operation with OK in its place, stays at Escape and closes with Enter"
else
  fail "no about box"
fi

# ------------------------------------------------------------------ idle, both languages

[ "$(text_of ComboBox_Port)" = "Выберите порт..." ] || fail "port placeholder: $(text_of ComboBox_Port)"
[ "$(text_of Button_Start)" = "Старт" ] || fail "Start caption: $(text_of Button_Start)"
shot idle-ru
wine_path() { local p=${1//\//\\}; echo "Z:$p"; }
xdotool mousemove 1 1
sleep 0.3
probe shot "$(wine_path "$work/idle-first.png")" || fail "screenshot of the first start"
# The outcome row (the result labels' band across the client area) of a
# fresh window, which an update must show again from its Start on.
read -r _ _ row_top _ row_height < <(grep '^Label5 ' "$work/geometry.txt")
outcome_row() {  # file
  probe shot "$(wine_path "$1")" 0 "$row_top" 750 "$row_height"
}
outcome_row "$work/row-fresh.png" || fail "screenshot of a fresh window's outcome row"

# One focus at a time, drawn as the Linux window draws it: the focused field
# framed in the focus colour (Fusion's outline, 54,94,126), its text
# selected only while it has the focus; the focused button blue (63,114,167)
# inside a focus-coloured border (72,121,163); every other control at rest.
focus_drawn_on() {  # the control that has the focus
  local name frame face selected ok=0
  for name in ComboBox_Port Button_Start ComboBox_File ComboBox_Lang; do
    frame=$(probe pixel "$name" 40 0)
    selected=$(probe selected "$name")
    case $name in
      Button_Start)
        face=$(probe pixel "$name" 20 18)
        if [ "$name" = "$1" ]; then
          [ "$frame $face" = "72 121 163 63 114 167" ] || { echo "$name: border $frame, face $face"; ok=1; }
        else
          [ "$frame $face" = "32 35 39 182 184 188" ] || { echo "$name: border $frame, face $face"; ok=1; }
        fi ;;
      *)
        if [ "$name" = "$1" ]; then
          [ "$frame" = "54 94 126" ] || { echo "$name: frame $frame without the focus colour"; ok=1; }
        else
          [ "$frame" = "32 35 39" ] || { echo "$name: frame $frame, not at rest"; ok=1; }
          [ "$selected" = 0 ] || { echo "$name: $selected selected pixels without the focus"; ok=1; }
        fi ;;
    esac
  done
  return $ok
}
click ComboBox_Port
focus_ok=1
for expected in Button_Start ComboBox_File ComboBox_Lang ComboBox_Port; do
  xdotool key Tab
  sleep 0.3  # the repaint of the two controls the focus left and reached
  if ! wrong=$(focus_drawn_on "$expected"); then
    fail "after Tab to $expected: $wrong"
    focus_ok=0
  fi
done
[ $focus_ok = 1 ] && pass "one focus at a time, drawn on the control that has it, through a round of Tab"
stop_window

start_window
# Under the fixed setup two starts draw the same pixels.
sleep 0.3
probe shot "$(wine_path "$work/idle-second.png")" || fail "screenshot of the second start"
if cmp -s "$work/idle-first.png" "$work/idle-second.png"; then
  pass "two starts draw the same pixels"
else
  fail "two starts drew different pixels ($work/idle-first.png, $work/idle-second.png)"
fi
english
expect_texts() {  # name=text ...
  local pair
  for pair in "$@"; do
    [ "$(text_of "${pair%%=*}")" = "${pair#*=}" ] || fail "${pair%%=*}: '$(text_of "${pair%%=*}")', not '${pair#*=}'"
  done
}
expect_texts "ComboBox_Port=Select port..." "ComboBox_File=Select file..." "Button_Start=Start" \
  "Label4=Complete" "Label5=Error. Try again" "ComboBox_Lang=English" "Label3=Язык | Language"
pass "language switch: every text in English"
shot idle-en
stop_window

# ------------------------------------------------------------------ whole updates by mouse

image=$work/image-64k.frw
head -c 65536 /dev/urandom >"$image"
copy=$work/device-copy.bin

# One update by mouse: port typed, file chosen in the dialog, Start; the
# gauge must be seen between its ends, and the device's copy must match.
update_by_mouse() {  # language, shot prefix or "", devsim options...
  local language=$1 prefix=$2; shift 2
  rm -f "$copy"
  start_device --save "$copy" "$@"
  start_window
  [ "$language" = en ] && english
  type_port COM7
  choose_file "$image" || return 1
  [ "$(text_of ComboBox_File)" = image-64k.frw ] || fail "file selector shows '$(text_of ComboBox_File)'"
  local cpu_before
  cpu_before=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  local began=$SECONDS
  click Button_Start
  local moved=0 position
  until visible Label4 || visible Label5; do
    position=$(probe progress)
    if [ "$position" -gt 0 ] && [ "$position" -lt 100 ]; then
      if [ $moved = 0 ] && [ -n "$prefix" ]; then shot "running-$language"; fi
      moved=1
      # The frame comes back only after a result label shows.
      if [ "$(probe framed)" = 1 ] && ! visible Label4 && ! visible Label5; then
        fail "a frame while the update runs"
      fi
    fi
    [ $((SECONDS - began)) -gt 60 ] && { fail "the update did not end"; break; }
    sleep 0.2
  done
  cpu_ticks=$(($(awk '{print $14 + $15}' "/proc/$app_pid/stat") - cpu_before))
  update_seconds=$((SECONDS - began))
  [ $moved = 1 ] || fail "the gauge was never seen moving"
  visible Label4 || fail "no success label"
  [ "$(probe framed)" = 1 ] || fail "no frame after the update"
  if [ -n "$prefix" ]; then shot "done-$language"; fi
  stop_window
  stop_device
  cmp -s "$copy" "$image" || { fail "the device's copy differs"; return 1; }
}

ok=0
for run in 1 2 3 4 5; do
  prefix=""
  [ $run = 1 ] && prefix=update
  language=ru
  [ $run = 2 ] && language=en && prefix=update
  if update_by_mouse $language "$prefix" --pause-first --baud 230400; then ok=$((ok + 1)); fi
done
[ $ok = 5 ] && pass "64 KiB by mouse: 5 of 5, the device's copy identical"
[ $ok = 5 ] || fail "64 KiB by mouse: $ok of 5"

# At the line's real rate, for the figure of the window's CPU.
if update_by_mouse ru "" --pause-first --baud 115200; then
  hz=$(getconf CLK_TCK)
  pass "window CPU over a 64 KiB update at 115200 baud: $cpu_ticks ticks of 1/$hz s in $update_seconds s"
fi

# ------------------------------------------------------------------ by keyboard

# At the line's real rate: the second update runs long enough to be seen.
start_device --save "$copy" --pause-first --baud 115200
start_window
type_port COM7
choose_file "$image" || true
# Tab from the port selector to Start, and Enter presses it.
click ComboBox_Port
xdotool key Tab
xdotool key Return
if wait_until 60 bash -c "wine '$probe_exe' state </dev/null 2>/dev/null | grep -q '^Label4 visible'"; then
  pass "an update by keyboard (Tab, Enter)"
else
  fail "the update by keyboard did not succeed"
fi
# The focus went back to Start: Enter alone starts the next update. While
# it runs the outcome row looks as on a fresh window: Start hid the last
# outcome.
xdotool key Return
if wait_until 10 bash -c "wine '$probe_exe' state </dev/null 2>/dev/null | grep -q '^Label4 hidden'" &&
   wait_until 30 bash -c "[ \"\$(wine '$probe_exe' progress </dev/null 2>/dev/null)\" -ge 5 ]"; then
  xdotool mousemove 1 1
  outcome_row "$work/row-second.png" || fail "screenshot of the outcome row during the second update"
  if cmp -s "$work/row-fresh.png" "$work/row-second.png"; then
    pass "during the next update the outcome row is as on a fresh window"
  else
    fail "the last outcome stays on screen during the next update ($work/row-second.png)"
  fi
fi
if wait_until 60 bash -c "wine '$probe_exe' state </dev/null 2>/dev/null | grep -q '^Label4 visible'"; then
  pass "the focus is back on Start after an update: Enter runs the next one"
else
  fail "Enter after an update did not start the next one"
fi
stop_window
stop_device
cmp -s "$copy" "$image" || fail "the device's copy differs after the keyboard update"

# ------------------------------------------------------------------ faults

# A CRC fault: the box "Ошибка порта (2)" under "Ошибка", then the red label.
start_device --pause-first --wrong-crc
start_window
type_port COM7
choose_file "$image" || true
click Button_Start
text=$(probe box "Ошибка" 30 || true)
[ "$text" = "Ошибка порта (2)" ] || fail "CRC fault box: '$text'"
visible Label5 && fail "the failure label showed before the box closed"
# The box has no owner and stays in front of the window, also when the
# window is clicked: the stacking the window manager keeps (bottom to top)
# lists the box after the window.
click Image2
sleep 0.3  # the window manager's restacking, if any
box_id=$(xdotool search --onlyvisible --name '^Ошибка$' 2>/dev/null | head -1)
window_id=$(xdotool search --onlyvisible --name 'Ravik Update v1' 2>/dev/null | head -1)
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
box_place=0 window_place=0 place=0
for id in $stacking; do
  place=$((place + 1))
  [ $((id)) = "${box_id:-x}" ] && box_place=$place
  [ $((id)) = "${window_id:-x}" ] && window_place=$place
done
if [ $box_place -gt $window_place ] && [ $window_place -gt 0 ]; then
  pass "the outcome's box stays in front of the window it has no owner in"
else
  fail "the outcome's box went behind the window (stacking: $stacking; box $box_id, window $window_id)"
fi
probe ok "Ошибка" || fail "the box did not close"
wait_until 5 visible Label5 || fail "no failure label after a CRC fault"
shot crc-fault-ru
stop_window
stop_device
[ $failed = 0 ] && pass "CRC fault: its box and the failure label"

# A close while the outcome's box is up ends the program, box and all.
start_device --pause-first --wrong-crc
start_window
type_port COM7
choose_file "$image" || true
click Button_Start
probe box "Ошибка" 30 >/dev/null || fail "no box for the second CRC fault"
probe close
ended=0
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || { ended=1; break; }; sleep 0.02; done
if [ $ended = 1 ]; then
  pass "a close while the outcome's box is up ends the program"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
else
  fail "a close while the outcome's box is up left the program running"
fi
stop_window
stop_device

# A missing port: "Ошибка порта (1)", no label, every control on again.
start_window
type_port COM199
click Button_Start
text=$(probe box "Ошибка" 10 || true)
[ "$text" = "Ошибка порта (1)" ] || fail "missing port box: '$text'"
probe ok "Ошибка" || true
visible Label4 && fail "a result label after a missing port"
visible Label5 && fail "a result label after a missing port"
state_of ComboBox_Port | grep -q " enabled " || fail "port selector left off after a missing port"
stop_window

# No image: the port opens, "Неверный файл", the port selector stays off.
start_device --pause-first
start_window
type_port COM7
click Button_Start
text=$(probe box "Ошибка" 10 || true)
[ "$text" = "Неверный файл" ] || fail "no image box: '$text'"
probe ok "Ошибка" || true
visible Label5 && fail "a result label without an image"
state_of ComboBox_Port | grep -q " disabled " || fail "port selector on after a Start without an image"
stop_window
stop_device
[ $failed = 0 ] && pass "missing port and no image: their boxes, no label"

# ------------------------------------------------------------------ a file opened with the window

# The file type the setup may register starts the window with the file as its
# argument: it is loaded as if chosen in the dialog, name and CRC shown.
opened=$work/opened.frw
head -c 3000 /dev/urandom >"$opened"
crc=$(python3 -c 'import sys, zlib; print("$%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$opened")
start_window "$(wine_path "$opened")"
[ "$(text_of ComboBox_File)" = "opened.frw" ] || fail "the file opened with the window: '$(text_of ComboBox_File)'"
[ "$(text_of Label_CRC)" = "$crc" ] || fail "the CRC of the file opened with the window: '$(text_of Label_CRC)', not $crc"
stop_window
[ $failed = 0 ] && pass "a file opened with the window is loaded"

# ------------------------------------------------------------------ close during an update

large=$work/image-400k.frw
head -c 400000 /dev/urandom >"$large"
start_device --pause-first --baud 115200
start_window
type_port COM7
choose_file "$large" || true
click Button_Start
wait_until 20 bash -c "[ \"\$(wine '$probe_exe' progress </dev/null 2>/dev/null)\" -ge 3 ]" || fail "the large update did not start"
began=$(date +%s%N)
probe close
ended=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || { ended=1; break; }; sleep 0.02; done
took=$((($(date +%s%N) - began) / 1000000))
if [ $ended = 1 ] && [ $took -le 1000 ]; then
  pass "a close during an update ends the program in $took ms"
else
  fail "a close during an update: still running after $took ms"
fi
wait "$app_pid" 2>/dev/null || true
app_pid=
# The port is free: a new open of COM7 succeeds at once.
if ls -l /proc/*/fd 2>/dev/null | grep -q -- "-> $device_path\$"; then
  holders=$(for p in /proc/[0-9]*; do ls -l "$p/fd" 2>/dev/null | grep -q -- "-> $device_path\$" && echo "${p#/proc/}"; done)
  for p in $holders; do [ "$p" = "$device_pid" ] || fail "the port is still held by process $p"; done
fi
stop_device

exit $failed
