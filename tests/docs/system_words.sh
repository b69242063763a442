#!/usr/bin/env bash
# Words for the system the reader has: the manual pages as the Windows setup
# installs them name no Linux-only thing (dmesg, /dev, the dialout group, ...,
# one a line in linux-only-words.txt), and as a Linux system shows them name
# none of Windows' (windows-only-words.txt); the Windows pages tell what a
# Windows user needs (the Device Manager, the setup's options, .frw files).
#   tests/docs/system_words.sh MANUAL_TEXT_SH PAGE.1.in...
# Also, to check text made elsewhere (the installed manual, --help under Wine):
#   tests/docs/system_words.sh --check-windows FILE...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() { echo "system words: $*" >&2; failed=1; }

# The words of `table` that `file` holds, one a line. groff writes a hyphen
# or a minus sign for roff's \-: read as '-'.
words_in() {  # table file
  sed 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g' "$2" | grep -oF -f "$1" | sort -u
}
check_windows_text() {  # file, label
  local found
  found=$(words_in "$here/linux-only-words.txt" "$1")
  [ -z "$found" ] || fail "$2 names what only Linux has: $(tr '\n' ' ' <<<"$found")"
}

if [ "${1:-}" = --check-windows ]; then
  shift
  for file in "$@"; do check_windows_text "$file" "$file"; done
  exit $failed
fi

manual_text=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for page in "$@"; do
  name=$(basename "$page" .1.in)
  "$manual_text" "$page" 1.0.0.0 "$scratch/$name.windows.txt" || fail "$name: not rendered for Windows"
  check_windows_text "$scratch/$name.windows.txt" "$name's Windows manual"
  for word in "Device Manager" ".frw" "COM3"; do
    grep -qF -- "$word" "$scratch/$name.windows.txt" || fail "$name's Windows manual never names $word"
  done
  sed 's/@PROJECT_VERSION@/1.0/' "$page" | groff -man -t -Tutf8 -P-c -P-b -P-u -P-o >"$scratch/$name.linux.txt" 2>/dev/null
  found=$(words_in "$here/windows-only-words.txt" "$scratch/$name.linux.txt")
  [ -z "$found" ] || fail "$name's Linux manual names what only Windows has: $(tr '\n' ' ' <<<"$found")"
  grep -qF dialout "$scratch/$name.linux.txt" || fail "$name's Linux manual lost its Linux parts (no dialout)"
done
# The setup's options are told where the Start menu's manual points.
grep -qF /ASSOCIATE "$scratch/ravik-update.windows.txt" 2>/dev/null || fail "the window's Windows manual does not tell the setup's options"
exit $failed
