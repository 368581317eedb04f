#!/usr/bin/env bash
# Builds the core and its C++ tests with GCC's AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests; the first
# error ends the run. Term storage and large blocks come from malloc there
# (VANTREL_SYSTEM_HEAP), where the sanitizer sees every block.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-asan/build.ninja ]; then
  echo "sanitize: configuring build-asan/"
  # -O1 with line tables only: a quicker build than -O2 -g, and stack traces
  # still name file and line. GCC's may-be-uninitialized analysis misreads
  # the instrumented code (std::regex, unions); the Release build keeps it.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized" \
    -DVANTREL_BUILD_MODULE=OFF -DVANTREL_SYSTEM_HEAP=ON >/dev/null
fi
jobs=$(nproc)
echo "sanitize: building the C++ tests with sanitizers and $jobs jobs (many minutes the first time)"
scripts/build_progress.sh sanitize build-asan/build.log cmake --build build-asan --parallel "$jobs" --target libzel_tests
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The forked child of this test abandons the pool's containers on purpose
# (the threads they held do not exist there): it runs without leak checks.
forked="ThreadPool.ForkedChildRunsLoopsAndExitsCleanly"
echo "sanitize: C++ unit tests under ASan and UBSan"
./build-asan/tests/cpp/libzel_tests --gtest_brief=1 --gtest_filter="-$forked"
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ./build-asan/tests/cpp/libzel_tests --gtest_brief=1 --gtest_filter="$forked"
