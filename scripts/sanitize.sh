#!/usr/bin/env bash
# Builds the core, its C++ tests and the extension with GCC's
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/, runs the
# C++ tests, then the Python tests of threads, processes, Ctrl+C, exit and
# fork on that extension; the first error ends the run. Term storage and
# large blocks come from malloc there (VANTREL_SYSTEM_HEAP), where the
# sanitizer sees every block.
#
# --build-only: configure and build, run nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
case "${1:-}" in
  "") ;;
  --build-only) build_only=1 ;;
  *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac
# A build-asan/ configured before it built the extension, or with other
# optimisation flags or unit batches, is configured again.
if [ ! -f build-asan/build.ninja ] || ! grep -q '^VANTREL_BUILD_MODULE:BOOL=ON$' build-asan/CMakeCache.txt \
  || ! grep -q '^CMAKE_CXX_FLAGS_DEBUG:STRING=-O0 -g1$' build-asan/CMakeCache.txt \
  || ! grep -q '^CMAKE_UNITY_BUILD:BOOL=ON$' build-asan/CMakeCache.txt; then
  echo "sanitize: configuring build-asan/"
  # -O0, which instruments every access that -O1 would keep and more (none
  # is optimised away), and compiles more than twice as fast under the
  # sanitizers; line tables only: stack traces still name file and line.
  # The Debug type keeps nanobind's -Os off the extension's units and its
  # full assertions on; no -DNDEBUG: the asserts and nanobind's checks that
  # the interpreter lock is held stay on. GCC's may-be-uninitialized
  # analysis misreads the instrumented code (std::regex, unions); the Release
  # build keeps it. The core's units compile in batches of eight, as the C++
  # tests' do in every build (the extension's never do: module/CMakeLists.txt),
  # so the headers and the inline code they share compile once per batch.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_UNITY_BUILD:BOOL=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized" \
    -DVANTREL_BUILD_MODULE=ON -DVANTREL_SYSTEM_HEAP=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
fi
jobs=$(nproc)
echo "sanitize: building the C++ tests and the extension with sanitizers and $jobs jobs (many minutes the first time)"
scripts/build_progress.sh sanitize build-asan/build.log cmake --build build-asan --parallel "$jobs" --target libzel_tests vantrel
[ "$build_only" -eq 0 ] || exit 0
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The forked child of this test abandons the pool's containers on purpose
# (the threads they held do not exist there): it runs without leak checks.
forked="ThreadPool.ForkedChildRunsLoopsAndExitsCleanly"
echo "sanitize: C++ unit tests under ASan and UBSan"
.venv/bin/python scripts/run_gtest.py build-asan/tests/cpp/libzel_tests --gtest_filter="-$forked"
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" .venv/bin/python scripts/run_gtest.py build-asan/tests/cpp/libzel_tests \
  --gtest_filter="$forked"

# The interpreter is not instrumented: the sanitizer runtimes the extension
# links are preloaded so that they come first, and leak checks are off (the
# interpreter keeps objects until it exits). Reports go to files under
# $reports, from the test processes' children too (they inherit the
# environment; scripts/sanitizer_python/sitecustomize.py routes UBSan's
# reports there); the plugin scripts/sanitizer_python/sanitizer_reports.py
# fails the test during which one was written, and any report left there
# fails the stage.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-asan/CMakeCache.txt)
preload="$(realpath "$("$cxx" -print-file-name=libasan.so)"):$(realpath "$("$cxx" -print-file-name=libubsan.so)")"
# CPython ends daemon threads at exit by pthread_exit, an unwind that ASan does
# not see begin: a small library unpoisons the stack there, as a throw does.
"$cxx" -shared -fPIC -O1 -o build-asan/unpoison_at_thread_exit.so scripts/sanitizer_python/unpoison_at_thread_exit.cpp -ldl
preload="$preload:$PWD/build-asan/unpoison_at_thread_exit.so"
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Threads, processes, Ctrl+C, exit, fork, log delivery, copies and parallel_solve on Python clients and D-Wave kinds;
# scripts that end while daemon threads' native jobs wait behind a concurrency limit or build or free a TLS context;
# the signal masks of our threads;
# jobs and requests on the calling thread where no thread can start (plain, TLS, a proxy's tunnel, floods, Ctrl+C);
# one Ctrl+C that stops every job while a name lookup holds one of them;
# readings of models, lists and polynomials while a warning's hook or a thread changes them;
# calls on clients while another thread writes their settings;
# clique embedding on a graph while the cache's evicted topology of it is torn down.
threads=tests/python/test_parallel_solve_threads.py
tests=(tests/python/test_process.py tests/python/test_interruptible.py tests/python/test_parallel_solve.py
  tests/python/test_client_copies.py tests/python/test_module.py tests/python/test_brellwin_solve.py::TestCtrlC
  tests/python/test_dwave_sampler_client.py::TestSolveRoad tests/python/test_solve.py::test_interruptions_reading_an_answer_end_the_call
  tests/python/test_constraint.py::test_penalty_read_by_two_threads_while_a_warning_runs
  $threads::test_a_script_that_ends_while_daemon_threads_solve_exits_cleanly
  $threads::test_the_exit_waits_for_a_tls_context_being_built_or_freed
  $threads::test_threads_of_the_module_leave_ctrl_c_to_the_threads_of_python
  $threads::test_no_job_is_lost_where_no_further_thread_starts
  $threads::test_ctrl_c_ends_a_request_on_the_calling_thread_at_once
  $threads::test_ctrl_c_ends_a_flooded_request_on_the_calling_thread_at_once
  $threads::test_a_refused_certificate_fails_a_request_on_the_calling_thread
  $threads::test_ctrl_c_on_the_calling_thread_hands_the_queued_line_over_first
  $threads::test_headers_that_never_end_fail_a_request_on_the_calling_thread
  $threads::test_one_ctrl_c_stops_every_pool_job_while_a_lookup_holds_one
  tests/python/test_call_messages.py tests/python/test_reading_hooks.py tests/python/test_call_settings_*.py
  tests/python/test_topology_cache_teardown.py)
# These time a Ctrl+C against a conversion of 3 s, which takes a minute here.
slow=(--deselect tests/python/test_interruptible.py::test_ctrl_c_during_the_conversion_sends_no_request)
# 300 children forked while threads allocate: GCC 12's sanitizer runtime keeps
# none of its own locks across fork, and a child of it can hang inside the
# runtime. The Release suite runs this test.
slow+=(--deselect tests/python/test_process.py::test_children_forked_while_threads_solve_never_hang)
# 2,000 calls on four threads per case, to catch a call that returns before
# its messages are out: the Release suite runs these.
slow+=(--deselect "tests/python/test_parallel_solve.py::test_each_call_returns_after_its_own_messages_are_delivered")
# The files are shared out among one pytest process per core (scripts/run_pytest.py).
echo "sanitize: Python tests of threads, processes and Ctrl+C under ASan and UBSan"
status=0
LD_PRELOAD="$preload" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan" VANTREL_SANITIZER_REPORTS="$reports" \
  PYTHONPATH="$PWD/build-asan/python:$PWD/scripts/sanitizer_python" \
  .venv/bin/python scripts/run_pytest.py -q -p no:cacheprovider -p sanitizer_reports "${slow[@]}" -- "${tests[@]}" \
  || status=$?
left=$(find "$reports" -type f | sort)
if [ -n "$left" ]; then
  for report in $left; do
    echo "sanitize: ${report#"$PWD"/}:"
    cat "$report"
  done
  echo "sanitize: the Python tests wrote sanitizer reports" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
