#!/usr/bin/env bash
# Makes the Windows setup (the build's windows-setup target) and tests it
# under Wine: a silent install puts the programs, the Start menu shortcuts
# and the Add/Remove Programs entry in place; the installed command line
# tells its version and the installed window starts and closes; the .frw
# file type is registered only when asked and given back after; the silent
# uninstall leaves no file, folder, shortcut or registry key of ours.
#   scripts/test-windows-installer.sh [BUILD_DIR]     (default build-windows)
# Run by scripts/test-windows.sh after the Windows build. Each run makes a
# Wine prefix of its own in a folder of its own (removed at the end) and
# shows the window on a free X display (Xvfb -displayfd), so two runs on one
# machine never meet. When the build has
# no window program, the setup's parts for the window are tested with a
# stand-in program (packaging/windows/stand-in-window.c).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-windows}")

scripts/setup.sh windows

# A build configured before NSIS was installed has no windows-setup target.
[ -f "$build/windows-setup.env" ] || cmake "$build" >/dev/null
cmake --build "$build" --target windows-setup
setup="" version="" cli="" window=""
while IFS='=' read -r key value; do
  case $key in setup | version | cli | window) printf -v "$key" '%s' "$value" ;; esac
done <"$build/windows-setup.env"
# The version every program and the setup carry: the project's.
expected_version=$(sed -n 's/^project(RavikUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d "${TMPDIR:-/tmp}/ravik-setup-test.XXXXXX")
export WINEPREFIX=$work/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko prompt; no menu entries or file types copied into the
# Linux desktop of whoever runs the test.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8
log=$build/test-windows-installer.log
: >"$log"
failed=0
fail() { echo "test-windows-installer: $*" >&2; failed=1; }
say() { echo "test-windows-installer: $*"; }

xvfb_pid="" xvfb_fd="" window_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  if [ -n "$window_pid" ]; then kill "$window_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_fd" ]; then exec {xvfb_fd}<&-; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb tells the display's number on the descriptor once it takes clients.
exec {xvfb_fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>>"$log")
xvfb_pid=$!
if ! read -r -t 20 -u "$xvfb_fd" display_number; then
  echo "test-windows-installer: Xvfb did not start (see $log)" >&2
  exit 1
fi
export DISPLAY=:$display_number

# Waits until every Wine program of the prefix has ended (the server then
# writes the registry files).
wine_idle() { timeout 120 wineserver -w || fail "Wine still ran programs after 120 s"; }

# Without the 32-bit Wine wineboot reports a missing helper and fails; the
# 64-bit prefix is complete all the same.
wineboot --init >>"$log" 2>&1 || true
wine_idle
[ -f "$WINEPREFIX/system.reg" ] || { echo "test-windows-installer: wineboot made no prefix (see $log)" >&2; exit 1; }
drive_c=$WINEPREFIX/drive_c
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"

# The stand-in for a build without the window.
if [ -n "$window" ]; then
  window_setup=$setup
else
  stand_in=$build/stand-in/ravik-update.exe
  mkdir -p "$build/stand-in"
  x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -municode -mwindows \
    -o "$stand_in" packaging/windows/stand-in-window.c
  window_setup=$build/stand-in/ravik-update-stand-in-setup.exe
  icon=()
  [ -f resources/artwork/icon.ico ] && icon=(--icon resources/artwork/icon.ico)
  packaging/windows/make-setup.sh --version "$version" --out "$window_setup" \
    --cli "$cli" --window "$stand_in" "${icon[@]}" --strip x86_64-w64-mingw32-strip >>"$log"
fi

reg_default() {  # key: its default value, or nothing when it has none
  wine reg query "$1" /ve 2>>"$log" | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p' || true
}
reg_value() {  # key, name
  wine reg query "$1" /v "$2" 2>>"$log" | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
shortcut_to() {  # shortcut, target: whether the shortcut is there and names the target
  [ -f "$1" ] && tr -d '\0' <"$1" | grep -aqiF -- "$2"
}
elapsed() {  # since a start of $EPOCHREALTIME, in seconds with a tenth
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

# Everything of ours left in the prefix: files or folders by name, registry
# keys or values anywhere (read from the registry files once Wine is idle),
# and anything in the temporary folders, where the uninstaller runs a copy of
# itself that Windows removes at the next restart (Wine's restart does the
# same).
leftovers() {
  find "$drive_c/users" -ipath '*/temp/*' -printf 'temporary %P\n'
  find "$drive_c" -iname '*ravik*' -printf 'file %P\n'
  grep -iH ravik "$WINEPREFIX"/*.reg | sed 's/^/registry /' || true
}

frw=HKLM\\Software\\Classes\\.frw
progid=RavikUpdate.Firmware
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ravik Update'

# Starts the installed window, from its program or by opening a .frw file
# as a double click does, finds it on the display within a bound and closes
# it as a user does (a WM_CLOSE to its windows).
frw_file="$build/setup test image.frw"
head -c 4096 /dev/zero >"$frw_file"
start_window() {  # label, "program" or "file", the install folder
  local label=$1 how=$2 instdir=$3 status=0
  if [ "$how" = program ]; then
    timeout 60 wine "$instdir/ravik-update.exe" >>"$log" 2>&1 &
    window_pid=$!
  else
    # start asks the shell, as Explorer does, which program opens the file.
    # (With no program for it, Wine's shell shows a box and waits.)
    timeout 30 wine start /unix "$frw_file" >>"$log" 2>&1 ||
      fail "[$label] the shell did not open the .frw file within 30 s"
  fi
  if timeout 30 xdotool search --sync --onlyvisible --name 'Ravik Update' >/dev/null 2>>"$log"; then
    wine taskkill /IM ravik-update.exe >>"$log" 2>&1 || true
    if [ -n "$window_pid" ]; then
      wait "$window_pid" || status=$?
      [ "$status" = 0 ] || fail "[$label] the installed window ended with $status after a close"
    else
      wine_idle  # started by the shell: over when Wine has no program left
    fi
    [ "$status" = 0 ] && say "[$label] the installed window started from its $how and closed"
  else
    fail "[$label] the installed window showed no window within 30 s from its $how"
    wine taskkill /F /IM ravik-update.exe >>"$log" 2>&1 || true
    if [ -n "$window_pid" ]; then wait "$window_pid" 2>/dev/null || true; fi
  fi
  window_pid=""
}

# One install and uninstall (with a folder, a second install over the first
# too). Options: the setup; whether it holds the window;
# whether /ASSOCIATE is given; the folder (Windows form, empty for the
# default; no spaces: Wine quotes such an argument, and NSIS takes /D=
# only unquoted); what .frw opens before the install ("" none); what takes .frw
# over before the uninstall ("" nothing); whether to start the window (0,
# "program" or "file"); the
# language (/LANG=, "" for the one Wine shows: English).
round() {  # label setup window associate folder before takeover start language
  local label=$1 file=$2 has_window=$3 associate=$4 folder=$5 before=$6 takeover=$7 start=$8 language=$9
  local args=(/S) instdir win_dir began f status out
  [ "$associate" = 1 ] && args+=(/ASSOCIATE)
  [ -n "$language" ] && args+=("/LANG=$language")
  if [ -n "$folder" ]; then
    args+=("/D=$folder")
    win_dir=$folder
  else
    win_dir='C:\Program Files\Ravik Update'
  fi
  instdir=$drive_c/${win_dir#C:\\}
  instdir=${instdir//\\//}
  [ -n "$before" ] && wine reg add "$frw" /ve /d "$before" /f >>"$log" 2>&1

  began=$EPOCHREALTIME
  status=0
  wine "$file" "${args[@]}" >>"$log" 2>&1 || status=$?
  install_time=$(elapsed "$began")
  [ "$status" = 0 ] || fail "[$label] the setup ended with $status"

  local files=(ravik-update-cli.exe LICENSE.txt doc/ravik-update-cli.txt uninstall.exe)
  [ "$has_window" = 1 ] && files+=(ravik-update.exe doc/ravik-update.txt)
  for f in "${files[@]}"; do
    [ -s "$instdir/$f" ] || fail "[$label] $win_dir\\$f is missing"
  done
  if [ "$has_window" = 0 ] && [ -e "$instdir/ravik-update.exe" ]; then
    fail "[$label] a window program was installed from a build without one"
  fi
  head -c 3 "$instdir/doc/ravik-update-cli.txt" | cmp -s - <(printf '\xef\xbb\xbf') ||
    fail "[$label] the manual is not marked as UTF-8 text"
  grep -q $'^NAME\r$' "$instdir/doc/ravik-update-cli.txt" || fail "[$label] the manual has no NAME section in CR LF lines"
  local manuals=("$instdir/doc/ravik-update-cli.txt")
  [ "$has_window" = 1 ] && manuals+=("$instdir/doc/ravik-update.txt")
  tests/docs/system_words.sh --check-windows "${manuals[@]}" 2>>"$log" ||
    fail "[$label] the installed manual speaks of Linux to a Windows user (see $log)"

  local manual_lnk="$start_menu/Ravik Update manual.lnk" window_lnk="$start_menu/Ravik Update.lnk"
  [ "$language" = 1049 ] && manual_lnk="$start_menu/Ravik Update — руководство.lnk"
  if [ "$has_window" = 1 ]; then
    shortcut_to "$window_lnk" "$win_dir\\ravik-update.exe" ||
      fail "[$label] no Start menu shortcut to $win_dir\\ravik-update.exe"
    shortcut_to "$manual_lnk" "$win_dir\\doc\\ravik-update.txt" ||
      fail "[$label] no Start menu shortcut to the window's manual"
  else
    shortcut_to "$manual_lnk" "$win_dir\\doc\\ravik-update-cli.txt" ||
      fail "[$label] no Start menu shortcut to the manual"
    [ -e "$window_lnk" ] && fail "[$label] a shortcut to a window that is not there"
  fi

  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$expected_version" ] ||
    fail "[$label] the Add/Remove Programs entry does not give version $expected_version"
  [ "$(reg_value "$uninstall_key" InstallLocation)" = "$win_dir" ] ||
    fail "[$label] the Add/Remove Programs entry does not name $win_dir"
  [ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$win_dir\\uninstall.exe\" /S" ] ||
    fail "[$label] the Add/Remove Programs entry has no silent uninstall"

  if [ -n "$folder" ]; then
    # A second setup, as an upgrade is run, goes where the first one went.
    wine "$file" /S >>"$log" 2>&1 || fail "[$label] a second setup failed"
    [ -e "$drive_c/Program Files/Ravik Update" ] && fail "[$label] a second setup went to Program Files"
    [ -s "$instdir/ravik-update-cli.exe" ] || fail "[$label] a second setup lost $win_dir\\ravik-update-cli.exe"
  fi

  out=$(wine "$instdir/ravik-update-cli.exe" --version 2>>"$log" | tr -d '\r') || true
  [[ "$out" == *"$expected_version"* ]] || fail "[$label] the installed ravik-update-cli --version printed '$out'"

  [ "$start" != 0 ] && start_window "$label" "$start" "$instdir"

  local command
  command=$(reg_default "HKLM\\Software\\Classes\\$progid\\shell\\open\\command")
  if [ "$associate" = 1 ]; then
    [ "$(reg_default "$frw")" = "$progid" ] || fail "[$label] .frw was not given to the window"
    [ "$command" = "\"$win_dir\\ravik-update.exe\" \"%1\"" ] ||
      fail "[$label] .frw opens with '$command'"
  else
    [ "$(reg_default "$frw")" = "$before" ] || fail "[$label] .frw changed although not asked"
    [ -z "$command" ] || fail "[$label] a file type was registered although not asked"
  fi

  [ -n "$takeover" ] && wine reg add "$frw" /ve /d "$takeover" /f >>"$log" 2>&1
  wine_idle
  began=$EPOCHREALTIME
  status=0
  # The uninstaller copies itself away and starts the copy: the uninstall is
  # over when the prefix has no program left.
  wine "$instdir/uninstall.exe" /S >>"$log" 2>&1 || status=$?
  local tries=0
  while [ -e "$instdir" ] && ((tries++ < 600)); do sleep 0.02; done  # 12 s at most
  uninstall_time=$(elapsed "$began")
  wine_idle
  idle_time=$(elapsed "$began")
  [ "$status" = 0 ] || fail "[$label] the uninstaller ended with $status"
  wineboot --restart >>"$log" 2>&1 || true
  wine_idle

  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "[$label] the uninstall left: $left"
  [ -e "$instdir" ] && fail "[$label] the uninstall left $win_dir"
  local after=${takeover:-$before}
  if [ -n "$after" ]; then
    [ "$(reg_default "$frw")" = "$after" ] || fail "[$label] .frw no longer opens with $after"
    wine reg delete "$frw" /f >>"$log" 2>&1
    wine_idle
  fi
  say "[$label] install ${install_time} s, uninstall ${uninstall_time} s (${idle_time} s until Wine is idle)"
}

setup_size=$(stat -c %s "$setup")
say "$(basename "$setup"): $setup_size bytes"
if [ -n "$window" ]; then
  round "the setup, in a folder" "$setup" 1 0 'C:\RavikSetupTest' "" "" program ""
else
  say "the build has no window program yet: the setup holds the command line;" \
    "its parts for the window are tested with a stand-in program"
  round "the setup, in a folder" "$setup" 0 0 'C:\RavikSetupTest' "" "" 0 ""
  round "with a stand-in window" "$window_setup" 1 0 'C:\RavikSetupTest' "" "" program ""
fi
round "in Program Files, .frw asked for, another program's type before" "$window_setup" 1 1 "" Other.Firmware "" file ""
round "in Russian, .frw asked for, taken over by another program" "$window_setup" 1 1 "" "" Other.Firmware 0 1049

[ "$failed" = 0 ] && say "passed (log: $log)"
exit $failed
