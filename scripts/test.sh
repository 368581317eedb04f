#!/usr/bin/env bash
# Builds everything, checks the sources, then runs the C++ unit tests, the
# Python test suite, an install with pip into a fresh environment, short
# fuzz runs, and the C++ tests and the Python tests of threads, processes and
# Ctrl+C under sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The sanitizer and fuzz builds run beside the checks and tests below, at
# the lowest priority: they take what those leave of the cores (their waits
# for threads, processes, servers and timeouts), and the stages that need
# them wait for them at the end. Their output goes to $background_log, shown
# then. They end with this script however it ends (scripts/background.py:
# its end, a kill of its process group, a CI time limit), every process of
# them, whatever its group or session. Where the kernel shares the cores out
# among sessions first (autogroup), their session takes the lowest priority
# too.
background_log=build/background-builds.log
.venv/bin/python scripts/background.py bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
  scripts/sanitize.sh --build-only && scripts/fuzz.sh --build-only' >"$background_log" 2>&1 </dev/null &
background=$!
trap 'kill "$background" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "test: building for the sanitizer and fuzz stages at the lowest priority beside the next stages ($background_log)"
# The source folders keep their layer order (README, Layout). The build
# checked the extension's caster includes as it compiled each unit.
.venv/bin/python scripts/check_layers.py
echo "test: C++ unit tests"
# A hang or a crash, in a test or between tests (set-up, tear-down, exit),
# fails by name within the limit and the tests after it still run.
.venv/bin/python scripts/run_gtest.py build/tests/cpp/libzel_tests
# The test files are shared out among one pytest process per core
# (scripts/run_pytest.py); with arguments, pytest runs once with them. The
# hang backstop's tests bound nested pytest runs' start-up by seconds: they
# run alone, at the end.
echo "test: Python tests"
if [ $# -eq 0 ]; then
  PYTHONPATH="$PWD/build/python" .venv/bin/python scripts/run_pytest.py -q \
    --alone=tests/python/test_hang_backstop.py -- tests/python tests/scripts
else
  PYTHONPATH="$PWD/build/python" .venv/bin/python -m pytest -q tests/python tests/scripts "$@"
fi
# The README's `pip install .` works in a fresh virtual environment.
scripts/check_pip_install.sh
echo "test: waiting for the sanitizer and fuzz builds"
# Nothing of this run works beside them now: their normal priority back
# (where allowed), so that other work on the machine does not starve them;
# every process of them (ninja starts each compile job in a group of its
# own), and their session's autogroup.
kill -USR1 "$background" 2>/dev/null || true
echo 0 >"/proc/$background/autogroup" 2>/dev/null || true
background_status=0
wait "$background" || background_status=$?
trap - EXIT
cat "$background_log"
if [ "$background_status" -ne 0 ]; then
  echo "test: the sanitizer or fuzz build failed (status $background_status)" >&2
  exit "$background_status"
fi
# Each fuzz target for a bounded short time; skipped when clang is missing.
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh
# The C++ unit tests again under AddressSanitizer and UBSan (GCC), term
# storage and large blocks on malloc where the sanitizer sees them, then the
# Python tests of threads, processes and Ctrl+C on the extension built so.
scripts/sanitize.sh
