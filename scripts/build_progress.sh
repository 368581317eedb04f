#!/usr/bin/env bash
# Runs a long build command and keeps its whole output in LOG. The
# terminal sees one line per tenth of ninja's steps, so a build of several
# minutes shows that it moves without a line per file; a failed build shows
# its first failure, or the last lines of LOG, and the command's status is
# this script's.
# Usage: scripts/build_progress.sh LABEL LOG COMMAND [ARGUMENT...]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 LABEL LOG COMMAND [ARGUMENT...]" >&2
  exit 2
fi
label=$1 log=$2
shift 2
mkdir -p "$(dirname "$log")"
status=0
# Ninja's status lines read "[done/total] ..."; pip -vv shows its build's lines, indented.
"$@" 2>&1 | tee "$log" | awk -v label="$label" '
  match($0, /^[ \t]*\[[0-9]+\/[0-9]+\] /) {
    step = substr($0, 1, RLENGTH)
    sub(/^[ \t]*\[/, "", step)
    sub(/\] $/, "", step)
    split(step, count, "/")
    done = count[1] + 0
    total = count[2] + 0
    if (total != last_total) { last_total = total; shown = 0 }
    tenth = total > 0 ? int(10 * done / total) : 0
    if (tenth > shown) {
      shown = tenth
      printf "%s: %d of %d build steps done\n", label, done, total
      fflush()
    }
  }' || status=$?
if [ "$status" -ne 0 ]; then
  {
    grep -m1 -A60 "FAILED:" "$log" || tail -n 40 "$log"
    echo "$label: the build failed (status $status); its whole output is in $log"
  } >&2
fi
exit "$status"
