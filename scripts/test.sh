#!/usr/bin/env bash
# Builds everything, then runs the C++ unit tests and the Python test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
./build/tests/cpp/libzel_tests --gtest_brief=1
PYTHONPATH="$PWD/build/python" .venv/bin/python -m pytest -q tests/python "$@"
# Each fuzz target for a bounded short time; skipped when clang is missing.
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh
