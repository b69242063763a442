#!/usr/bin/env bash
# Holds ravik-devsim's manual page and its --help to the options the program
# takes, read here from its source (every `arg == "--name"`): each has an
# entry in the page's OPTIONS and a line in --help, and neither names an
# option the program does not take.
#   tests/docs/devsim_page.sh DEVSIM_MAIN_CPP MANUAL_PAGE DEVSIM
set -uo pipefail

source_file=$1 page=$2 devsim=$3
failed=0
fail() { echo "devsim page: $*" >&2; failed=$((failed + 1)); }
# Whether the list after the first argument holds it. In bash itself: a pipe
# into grep -q would lose its writer to SIGPIPE once grep has its match,
# which pipefail takes for a failure.
contains() {
  local wanted=$1 item
  shift
  for item in "$@"; do [ "$item" = "$wanted" ] && return 0; done
  return 1
}

mapfile -t taken < <(grep -o 'arg == "-[-a-zA-Z0-9]*"' "$source_file" | sed 's/arg == "\(.*\)"/\1/' | sort -u)
((${#taken[@]} > 0)) || { echo "devsim page: no options found in $source_file" >&2; exit 1; }

# The page's entries: the line after each .TP in OPTIONS, roff's \- read as -.
mapfile -t entries < <(awk '/^\.SH OPTIONS/ { in_options = 1; next } /^\.SH/ { in_options = 0 }
  in_options && after_tp { print; after_tp = 0; next } in_options && /^\.TP/ { after_tp = 1 }' "$page" |
  sed 's/\\-/-/g' | grep -o -- '-[-a-zA-Z0-9]*' | sort -u)
help=$("$devsim" --help)
mapfile -t helped < <(grep -o -- '^ *-[-a-zA-Z0-9]*\(, --[-a-z0-9]*\)\{0,1\}' <<<"$help" | tr ',' '\n' |
  tr -d ' ' | sort -u)

for option in "${taken[@]}"; do
  contains "$option" "${entries[@]}" || fail "$option has no entry in $page"
  contains "$option" "${helped[@]}" || fail "$option is not in --help"
done
for option in "${entries[@]}"; do
  contains "$option" "${taken[@]}" || fail "$page describes $option, which the program does not take"
done
for option in "${helped[@]}"; do
  contains "$option" "${taken[@]}" || fail "--help names $option, which the program does not take"
done

((failed == 0)) || exit 1
echo "devsim page: ${#taken[@]} options, each in the manual page and in --help"
