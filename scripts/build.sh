#!/usr/bin/env bash
# Sets up, configures build/ once and builds the given CMake targets into it,
# or everything (the core, the extension and the C++ tests) when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Paths relative to the checkout in the compiler cache's keys, as the
# `pip install` check has them (scripts/check_pip_install.sh).
export CCACHE_BASEDIR="$PWD"
# The caster guard checks the extension's units as they compile (a build/
# configured before it had the guard is configured again).
if [ ! -f build/build.ninja ] || ! grep -q '^VANTREL_CASTER_GUARD:BOOL=ON$' build/CMakeCache.txt; then
  echo "build: configuring build/ with CMake"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_CASTER_GUARD=ON \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
fi
jobs=$(nproc)
if [ $# -gt 0 ]; then
  echo "build: compiling $* with $jobs jobs (several minutes the first time)"
  cmake --build build --parallel "$jobs" --target "$@"
else
  echo "build: compiling everything with $jobs jobs (several minutes the first time)"
  cmake --build build --parallel "$jobs"
fi
