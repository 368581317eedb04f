#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/
# and runs each for a bounded time: FUZZ_SECONDS per target (default 20).
# Extra arguments go to every libFuzzer run (for example -runs=10000000);
# --build-only alone builds them and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
# clang 16 or later: the core uses std::source_location.
CLANGXX=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null 2>&1 && [ "$("$c" -dumpversion | cut -d. -f1)" -ge 16 ]; then CLANGXX=$c; break; fi
done
if [ -z "$CLANGXX" ]; then
  echo "fuzz: no clang++ 16 or later is installed; skipping the fuzz targets"
  exit 0
fi
if [ ! -f build-fuzz/build.ninja ]; then
  echo "fuzz: configuring build-fuzz/ with $CLANGXX"
  CXX=$CLANGXX cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "fuzz: building the fuzz targets with sanitizers (several minutes the first time)"
scripts/build_progress.sh fuzz build-fuzz/build.log cmake --build build-fuzz --parallel 4
[ "$build_only" -eq 0 ] || exit 0
seconds="${FUZZ_SECONDS:-20}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run() {
  local target=$1 seeds=$2
  shift 2
  local corpus log status=0
  corpus=$(mktemp -d)
  log=$(mktemp)
  echo "fuzz: $target for ${seconds}s"
  build-fuzz/"$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=4096 -print_final_stats=1 "$@" >"$log" 2>&1 || status=$?
  grep -E "^stat::number_of_executed_units" "$log" || true
  if [ "$status" -ne 0 ]; then
    grep -E -A40 "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$log" | head -80
    echo "fuzz: $target failed (status $status)"
  fi
  rm -rf "$corpus" "$log"
  return "$status"
}
run lp_reader_fuzz fuzz/corpus/lp "$@"
run qplib_reader_fuzz fuzz/corpus/qplib "$@"
run round_trip_fuzz fuzz/corpus/lp "$@"
