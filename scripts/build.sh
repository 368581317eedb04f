#!/usr/bin/env bash
# Configures and builds the core, the extension and the C++ tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PWD/.venv/bin/python" "$@"
fi
cmake --build build --parallel "$(nproc)"
