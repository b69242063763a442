#!/usr/bin/env bash
# Renders a manual page as the Windows setup installs it: the page's Windows
# parts (groff register "windows"), plain text with no overstriking and no
# hyphenation (options stay whole for copying), the version filled in, in
# CR LF lines behind a UTF-8 byte order mark for Notepad and the rest.
#   packaging/windows/manual-text.sh PAGE.1.in VERSION OUT.txt
set -euo pipefail
page=$1 version=$2 out=$3
command -v groff >/dev/null || { echo "manual-text: groff is missing (package groff-base)" >&2; exit 69; }
{
  printf '\xef\xbb\xbf'
  sed "s/@PROJECT_VERSION@/$version/g" "$page" |
    groff -man -t -Tutf8 -rHY=0 -rwindows=1 -P-c -P-b -P-u -P-o | sed 's/\r$//; s/$/\r/'
} >"$out"
