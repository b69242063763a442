#!/usr/bin/env bash
# Runs the bash completion of ravik-update-cli as bash does, and holds what it
# offers to the program's option table, read here from cli/options.cpp: every
# long option (with "=" where it takes a value), every short one, and the
# values that can be offered. A new option in the table that the completion
# does not offer fails this test.
#   tests/docs/completion.sh COMPLETION OPTIONS_CPP
# Exit 77 (skipped) where bash-completion is not installed.
set -uo pipefail

completion=$1 options=$2
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "completion: $framework is missing (Debian: bash-completion); skipped"
  exit 77
fi
scratch=$(mktemp -d /tmp/ravik-completion-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

failed=0
fail() { echo "completion: $*" >&2; failed=$((failed + 1)); }

# The table: one '{"name", kind_argument, ...}' entry per long option, between
# "kLongOptions[] = {" and the "};" that ends it; the short ones in
# kShortOptions (a leading ':' is getopt's, no option).
table=$(sed -n '/kLongOptions\[\] = {/,/^};/p' "$options")
mapfile -t entries < <(grep -o '{"[a-z][-a-z0-9]*", *[a-z_]*_argument' <<<"$table" |
  sed 's/{"\([^"]*\)", *\([a-z]*\)_argument/\1 \2/')
shorts=$(sed -n 's/.*kShortOptions = ":\{0,1\}\([A-Za-z]*\)".*/\1/p' "$options")
((${#entries[@]} > 0)) || { echo "completion: no option table found in $options" >&2; exit 1; }
[ -n "$shorts" ] || { echo "completion: no short options found in $options" >&2; exit 1; }

# bash-completion asks for the line being completed; outside a completion
# compopt has nothing to change.
# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$completion" || { echo "completion: $completion does not load" >&2; exit 1; }
compopt() { :; }

# Completes the last of the given words; the offers land in COMPREPLY.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _ravik_update_cli ravik-update-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
offered() {  # word: is it among the offers?
  local w
  for w in "${COMPREPLY[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

complete_words ravik-update-cli -
for entry in "${entries[@]}"; do
  read -r name kind <<<"$entry"
  case $kind in
    no) offered "--$name" || fail "--$name is not offered" ;;
    required) offered "--$name=" || fail "--$name= is not offered (it takes a value)" ;;
    optional)
      offered "--$name" || fail "--$name is not offered"
      offered "--$name=" || fail "--$name= is not offered (it takes a value after =)"
      ;;
    *) fail "--$name: unknown kind '$kind' in the table" ;;
  esac
done
for ((i = 0; i < ${#shorts}; i++)); do
  offered "-${shorts:i:1}" || fail "-${shorts:i:1} is not offered"
done
# And nothing the program does not take.
for w in "${COMPREPLY[@]}"; do
  [ "$w" = -- ] && continue
  known=0
  for entry in "${entries[@]}"; do
    read -r name kind <<<"$entry"
    [[ $w == "--$name" || $w == "--$name=" ]] && known=1
  done
  [[ $w == -? && $shorts == *"${w:1}"* ]] && known=1
  ((known)) || fail "$w is offered but the program has no such option"
done

# Values.
mkdir -p "$scratch/dev" "$scratch/work/images"
: >"$scratch/dev/COM3"
: >"$scratch/dev/ttyUSB7"
: >"$scratch/work/fw.frw"
cd "$scratch/work"

complete_words ravik-update-cli --lang ""
[ "${COMPREPLY[*]}" = "ru en" ] || fail "--lang offers '${COMPREPLY[*]}', not 'ru en'"
complete_words ravik-update-cli --timeout ""
((${#COMPREPLY[@]} == 0)) || fail "--timeout offers '${COMPREPLY[*]}' for its seconds"
complete_words ravik-update-cli --trace ""
offered fw.frw && offered - || fail "--trace offers '${COMPREPLY[*]}', not the files and -"
complete_words ravik-update-cli --device-dir ""
offered images && ! offered fw.frw || fail "--device-dir offers '${COMPREPLY[*]}', not the folders only"
complete_words ravik-update-cli --device-dir "$scratch/dev" ""
offered COM3 && offered ttyUSB7 && offered fw.frw || fail "ports and files: '${COMPREPLY[*]}'"
# --wait takes its value only after "=": the word after it is a port.
complete_words ravik-update-cli "--device-dir=$scratch/dev" --wait CO
[ "${COMPREPLY[*]}" = COM3 ] || fail "after --wait: '${COMPREPLY[*]}', not COM3"

if ((failed > 0)); then
  echo "completion: $failed problems; the options come from $options, the completion from $completion" >&2
  exit 1
fi
echo "completion: ${#entries[@]} long and ${#shorts} short options offered, values as the table says"
