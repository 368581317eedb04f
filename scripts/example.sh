#!/usr/bin/env bash
# Builds the module (not the C++ tests) and runs the example script end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh vantrel
echo "example: running examples/quickstart.py"
PYTHONPATH="$PWD/build/python" .venv/bin/python examples/quickstart.py
