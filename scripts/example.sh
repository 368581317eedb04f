#!/usr/bin/env bash
# Builds the module and runs the example script end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
PYTHONPATH="$PWD/build/python" .venv/bin/python examples/quickstart.py
