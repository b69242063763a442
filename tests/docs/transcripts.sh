#!/usr/bin/env bash
# Runs every command block of the given Markdown files that is marked as a
# transcript, and fails when what the programs print today differs from what
# the block shows. A transcript is a ```console block right after a line
# <!-- transcript -->; its lines that begin with "$ " are commands, the
# others the output expected from the command above them (standard output and
# standard error together).
#
# An example is a ```sh block right after a line <!-- example -->, or in a
# manual page an .EX block after a comment line '.\" example: ...': it runs
# whole, as a script with `set -e`, and must succeed within two minutes; what
# it prints is shown only when it fails. Its background jobs are ended when it
# is done. /tmp in an example is a scratch folder of its own, so examples of
# tests that run at once never meet.
#
# The commands run in a scratch folder holding firmware.frw (30000 bytes, a
# fixed pattern) and see a device folder in place of /dev: COM0 is a simulated
# device that updates faithfully, COM1 one that reports a wrong CRC-32, and
# no other port exists. `ravik-update-cli` is the built program told to look
# there (--device-dir); the device folder's path is shown as /dev in the output.
# The seconds, the rate and the share of the line in a closing line
# ("30000 bytes in 2.65 s, 11.0 KiB/s, 0.98 of the line") are the timing of
# the run, which no two runs share: they are held to their form, not to their
# digits.
#   tests/docs/transcripts.sh CLI DEVSIM FILE.md|FILE.1.in...
set -euo pipefail

cli=$(realpath "$1") devsim=$(realpath "$2"); shift 2
scratch=$(mktemp -d /tmp/ravik-transcripts-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
dev=$scratch/dev
work=$scratch/work
bin=$scratch/bin
mkdir -p "$dev" "$work" "$bin" "$scratch/tmp"
# The examples call the programs by their installed names.
ln -s "$cli" "$bin/ravik-update-cli"
ln -s "$devsim" "$bin/ravik-devsim"

# 30000 bytes counting 0..255 over and over.
printf -v counting '\\%03o' {0..255}
for ((i = 0; i < 118; i++)); do printf "$counting"; done | head -c 30000 >"$work/firmware.frw"

# Each device prints its port once its link is made: wait for that line.
start_device() {  # name, options...
  local name=$1 fifo=$scratch/ready-$1; shift
  mkfifo "$fifo"
  "$devsim" --link "$dev/$name" "$@" >"$fifo" 2>>"$scratch/devsim.log" &
  pids+=($!)
  read -r -t 30 _ <"$fifo" || { echo "transcripts: the device $name did not start" >&2; exit 1; }
  # The line is the device's word that its link is ready: scripts rely on it.
  [ -L "$dev/$name" ] || { echo "transcripts: the device $name printed its port before its link existed" >&2; exit 1; }
}
start_device COM0
start_device COM1 --wrong-crc

# Runs one block's commands in one shell, in order, so that `echo $?` sees
# the status of the command before it, and writes the transcript they make.
run_block() {  # file with the block's text
  local commands=()
  mapfile -t commands < <(sed -n 's/^\$ //p' "$1")
  (
    set +e
    cd "$work"
    export LC_ALL=C.UTF-8 LANG=C.UTF-8
    unset LANGUAGE
    ravik-update-cli() { "$cli" --device-dir "$dev" "$@"; }
    last=0
    for command in "${commands[@]}"; do
      printf '$ %s\n' "$command"
      (exit "$last")
      eval "$command" 2>&1
      last=$?
    done
  ) | sed "s#$dev#/dev#g"
}

# Runs one example (a file with its text) in a scratch folder of its own with
# firmware.frw; prints what it printed and fails when it fails.
run_example() {  # file with the example's text
  local folder
  folder=$(mktemp -d "$scratch/run-XXXXXX")
  cp "$work/firmware.frw" "$folder/"
  mkdir -p "$folder/tmp"
  {
    echo 'trap '\''status=$?; for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done; wait; exit $status'\'' EXIT'
    echo 'set -e'
    sed -E "s#/tmp(/|\b)#$folder/tmp\1#g" "$1"
  } >"$folder/script.sh"
  local status=0
  (
    cd "$folder"
    export LC_ALL=C.UTF-8 LANG=C.UTF-8 PATH="$bin:$PATH"
    unset LANGUAGE
    timeout -k 5 120 bash "$folder/script.sh" </dev/null >"$folder/output.txt" 2>&1
  ) || status=$?
  if ((status != 0)); then
    echo "--- an example of $2 ended with status $status:"
    cat "$1"
    echo "--- it printed:"
    cat "$folder/output.txt"
  fi
  return $status
}

# A closing line's timing figures, English or Russian, as their form alone.
timing_as_form() {
  sed -E -e 's#bytes in [0-9]+\.[0-9]{2} s, [0-9]+(\.[0-9])? (B|KiB|MiB)/s, [0-9]\.[0-9]{2} of the line#bytes in S s, R/s, L of the line#' \
    -e 's#байт за [0-9]+,[0-9]{2} с, [0-9]+(,[0-9])? (Б|КиБ|МиБ)/с, [0-9],[0-9]{2} от скорости линии#байт за S с, R/с, L от скорости линии#'
}

blocks=0 failed=0 examples=0
for md in "$@"; do
  # Examples: name-N, from Markdown or from a manual page.
  awk -v out="$scratch/example-text-" '
    /^<!-- example -->$/ || /^\.\\" example:/ { marked = 1; next }
    marked && (/^```sh$/ || /^\.EX$/) { inside = 1; n++; marked = 0; next }
    marked && /^\.(RS|PP)/ { next }
    inside && (/^```$/ || /^\.EE$/) { inside = 0; next }
    inside { print > (out n) }
    { marked = 0 }
  ' "$md"
  for example in "$scratch"/example-text-*; do
    [ -e "$example" ] || continue
    examples=$((examples + 1))
    if [[ $md == *.1.in ]]; then
      # The roff escapes the examples use: \- is a hyphen, \e a backslash.
      sed -i -e 's/\\-/-/g' -e 's/\\e/\\/g' "$example"
    fi
    run_example "$example" "$md" || failed=$((failed + 1))
    rm -f "$example"
  done
  # Cut the marked blocks into files: name-N.
  awk -v out="$scratch/block-" '
    /^<!-- transcript -->$/ { marked = 1; next }
    marked && /^```console$/ { inside = 1; n++; marked = 0; next }
    inside && /^```$/ { inside = 0; next }
    inside { print > (out n) }
    { marked = 0 }
  ' "$md"
  for block in "$scratch"/block-*; do
    [ -e "$block" ] || continue
    blocks=$((blocks + 1))
    if ! diff -u --label "$md (as written)" --label "as printed today" <(timing_as_form <"$block") \
      <(run_block "$block" | timing_as_form); then
      failed=$((failed + 1))
    fi
    rm -f "$block"
  done
done

echo "transcripts: $blocks transcripts and $examples examples checked, $failed differ or fail"
((blocks > 0)) || { echo "transcripts: no block marked <!-- transcript --> was found" >&2; exit 1; }
((examples > 0)) || { echo "transcripts: no example was found" >&2; exit 1; }
((failed == 0))
