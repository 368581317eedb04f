#!/usr/bin/env bash
# Runs a long build command and keeps its whole output in LOG. The
# terminal sees one line per tenth of ninja's steps as they finish, so a
# build of several minutes shows that it moves without a line per file, and
# a last line when the command succeeded; a failed build shows its first
# failure, or the last lines of LOG, and the command's status is this
# script's.
# Usage: scripts/build_progress.sh LABEL LOG COMMAND [ARGUMENT...]
set -euo pipefail
# The reader at the pipeline's end runs in this shell and keeps its counts.
shopt -s lastpipe
if [ $# -lt 3 ]; then
  echo "usage: $0 LABEL LOG COMMAND [ARGUMENT...]" >&2
  exit 2
fi
label=$1 log=$2
shift 2
mkdir -p "$(dirname "$log")"

# Takes each line as it comes: awk (mawk at least) waits for a full buffer
# of a pipe, which showed the lines in bursts. Ninja's status lines read
# "[done/total] ..."; pip -vv shows its build's lines, indented. The last
# step is left to the final line, which only a build that succeeded gets.
last_total=0
show_progress() {
  local line done total shown=0 tenth
  local step='^[[:space:]]*\[([0-9]+)/([0-9]+)\] '
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ $step ]] || continue
    done=$((10#${BASH_REMATCH[1]})) total=$((10#${BASH_REMATCH[2]}))
    if [ "$total" -ne "$last_total" ]; then last_total=$total shown=0; fi
    [ "$done" -lt "$total" ] || continue
    tenth=$((10 * done / total))
    if [ "$tenth" -gt "$shown" ]; then
      shown=$tenth
      echo "$label: $done of $total build steps done"
    fi
  done
}

status=0
"$@" 2>&1 | tee "$log" | show_progress || status=$?
if [ "$status" -ne 0 ]; then
  {
    grep -m1 -A60 "FAILED:" "$log" || tail -n 40 "$log"
    echo "$label: the build failed (status $status); its whole output is in $log"
  } >&2
  exit "$status"
fi
if [ "$last_total" -gt 0 ]; then
  echo "$label: all $last_total build steps done"
else
  echo "$label: done"
fi
