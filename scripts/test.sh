#!/usr/bin/env bash
# Builds everything, checks the sources, then runs the C++ unit tests, the
# Python test suite, an install with pip into a fresh environment, short
# fuzz runs, and the C++ tests and the Python tests of threads, processes and
# Ctrl+C under sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The source folders keep their layer order (README, Layout).
.venv/bin/python scripts/check_layers.py
# Every standard type an extension unit converts through nanobind has its
# caster header in that unit's include closure.
echo "test: checking nanobind caster includes (each extension unit changed since its last pass compiled syntax-only)"
.venv/bin/python scripts/check_casters.py
echo "test: C++ unit tests"
# A hang or a crash, in a test or between tests (set-up, tear-down, exit),
# fails by name within the limit and the tests after it still run.
.venv/bin/python scripts/run_gtest.py build/tests/cpp/libzel_tests
# The test files are shared out among one pytest process per core
# (scripts/run_pytest.py); with arguments, pytest runs once with them.
echo "test: Python tests"
if [ $# -eq 0 ]; then
  PYTHONPATH="$PWD/build/python" .venv/bin/python scripts/run_pytest.py -q -- tests/python tests/scripts
else
  PYTHONPATH="$PWD/build/python" .venv/bin/python -m pytest -q tests/python tests/scripts "$@"
fi
# The README's `pip install .` works in a fresh virtual environment.
scripts/check_pip_install.sh
# Each fuzz target for a bounded short time; skipped when clang is missing.
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh
# The C++ unit tests again under AddressSanitizer and UBSan (GCC), term
# storage and large blocks on malloc where the sanitizer sees them, then the
# Python tests of threads, processes and Ctrl+C on the extension built so.
scripts/sanitize.sh
