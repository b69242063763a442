#!/usr/bin/env bash
# Makes the Windows setup with NSIS (Debian package nsis): stages the
# programs, the manual pages as text and the licence, then runs makensis on
# setup.nsi. Run by the build's windows-setup target; by hand:
#   packaging/windows/make-setup.sh --version 1.0.0.0 --out SETUP.exe \
#       --cli ravik-update-cli.exe [--window ravik-update.exe] [--icon ICON.ico] \
#       [--strip STRIP]
# Without --window the setup holds the command line alone; without --icon it
# shows NSIS's own icon.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

version="" out="" cli="" window="" icon="" strip=""
while (($#)); do
  case $1 in
    --version) version=$2 ;;
    --out) out=$2 ;;
    --cli) cli=$2 ;;
    --window) window=$2 ;;
    --icon) icon=$2 ;;
    --strip) strip=$2 ;;
    *) echo "make-setup: unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done
if [ -z "$version" ] || [ -z "$out" ] || [ -z "$cli" ]; then
  echo "make-setup: --version, --out and --cli are needed" >&2
  exit 64
fi
command -v makensis >/dev/null || { echo "make-setup: makensis is missing (package nsis)" >&2; exit 69; }
command -v groff >/dev/null || { echo "make-setup: groff is missing (package groff-base)" >&2; exit 69; }

out=$(realpath -m "$out")
stage=$out.stage
rm -rf "$stage"
mkdir -p "$stage/doc"

# Windows programs read text with CR LF; the byte order mark tells Notepad
# and the rest that it is UTF-8.
windows_text() {  # reads standard input, writes the file given
  { printf '\xef\xbb\xbf'; sed 's/\r$//; s/$/\r/'; } >"$1"
}

# A manual page as the Windows user reads it: its Windows parts, as text.
manual_text() {  # page name
  "$source_dir/packaging/windows/manual-text.sh" "$source_dir/docs/man/$1.1.in" "$version" "$stage/doc/$1.txt"
}

stage_program() {  # program, name
  cp "$1" "$stage/$2"
  if [ -n "$strip" ]; then "$strip" --strip-unneeded "$stage/$2"; fi
}

stage_program "$cli" ravik-update-cli.exe
manual_text ravik-update-cli
if [ -n "$window" ]; then
  stage_program "$window" ravik-update.exe
  manual_text ravik-update
fi
windows_text "$stage/LICENSE.txt" <"$source_dir/LICENSE"
if [ -n "$icon" ]; then cp "$icon" "$stage/ravik-update.ico"; fi

makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DTEXTS="$source_dir/texts/installer.nsh" \
  -DOUTFILE="$out" "$source_dir/packaging/windows/setup.nsi"
rm -rf "$stage"
echo "make-setup: $out ($(stat -c %s "$out") bytes)"
