"""scripts/run_gtest.py on a stand-in GoogleTest binary (gtest_standin.py):
each kind of hang or failure ends within the limit, says where it happened
with what the binary printed, no process of the binary is left (whatever its
process group or session) nor left unreaped, and the tests after it still
run where they can."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
RUNNER = HERE.parents[1] / "scripts" / "run_gtest.py"
PER_TEST = 2
# Each case waits out at most two limits; the rest is starting Pythons.
BOUND = 30
TESTS = "A.one B.one B.two C.one"


@pytest.fixture
def standin(tmp_path):
    path = tmp_path / "libzel_tests"
    path.write_text(f"#!{sys.executable}\n" + (HERE / "gtest_standin.py").read_text())
    path.chmod(0o755)
    return path


def alive(pid, standin):
    """Whether a process of the stand-in still runs as `pid` (a zombie has
    ended; another program that got the pid since is not the stand-in)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        command = Path(f"/proc/{pid}/cmdline").read_bytes()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z" and str(standin).encode() in command


def pids(log):
    return [int(line.split()[1]) for line in log.read_text().splitlines() if line.startswith(("start ", "child "))]


def run(standin, tests, *args, **env):
    """Runs the runner on the stand-in; gives its exit status, its output as
    lines, the tests the stand-in started, and how often it was started."""
    log = standin.parent / "log"
    log.write_text("")
    environment = {key: value for key, value in os.environ.items() if not key.startswith("STANDIN_")}
    environment.update(STANDIN_TESTS=tests, STANDIN_LOG=str(log), **env)
    try:
        done = subprocess.run([sys.executable, str(RUNNER), "--per-test", str(PER_TEST), str(standin), *args],
                              env=environment, capture_output=True, text=True, timeout=BOUND)
        assert done.stderr == ""
        entries = [line.split(" ", 1) for line in log.read_text().splitlines()]
        deadline = time.monotonic() + 10
        while (left := [pid for pid in pids(log) if alive(pid, standin)]) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not left, f"processes {left} of the stand-in still run 10 s after the runner returned"
    finally:  # a runner that failed leaves no process behind either
        for pid in pids(log):
            if alive(pid, standin):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
    # Each start sees whether the runner reaped what the starts before left.
    unreaped = [value for kind, value in entries if kind == "zombies" and value != "none"]
    assert not unreaped, f"the runner left ended processes unreaped: {unreaped}"
    # A process named by the runner is one the stand-in started: its pid and
    # command line, the latter's arguments given by the runner.
    children_started = {int(value) for kind, value in entries if kind == "child"}

    def named(match):
        assert int(match[1]) in children_started and str(standin) in match[2], (match[0], children_started)
        return "pid PID: STANDIN"

    lines = [re.sub(r"pid (\d+): ([^;]*)", named, line) for line in done.stdout.splitlines()]
    ran = [value for kind, value in entries if kind == "ran"]
    starts = sum(kind == "start" for kind, _ in entries)
    children = sum(kind == "child" for kind, _ in entries)
    return done.returncode, lines, ran, starts, children


HUNG_OUTSIDE = "The test binary hung or failed outside its tests:"


def summary(*lost):
    return [f"{len(lost)} tests failed, hung or crashed:"] + [f"[  FAILED  ] {name}" for name in lost]


def passed(tests, suites):
    return [f"[==========] {tests} from {suites} ran. (0 ms total)", f"[  PASSED  ] {tests}."]


SETUP_B = "[  HUNG    ] in the set-up of suite B (after A.one) (still running after 2 s)"
SETUP_A = "[  HUNG    ] before the first test, in the set-up of suite A (still running after 2 s)"
GLOBAL = "[  HUNG    ] before the first test, in the global set-up (still running after 2 s)"
TEAR_DOWN = "[  HUNG    ] after B.two ended, in the tear-down of suite B (still running after 2 s)"
EXIT = "[  HUNG    ] at exit, after the tear-down (still running after 2 s)"
HELD = "[  HUNG    ] a process the binary started still held its output 2 s after the binary ended: pid PID: STANDIN"
CRASH_SETUP = "[  CRASHED ] in the set-up of suite B (after A.one) (the test binary ended with status 127)"
CRASH_GLOBAL = "[  CRASHED ] before the first test, in the global set-up (the test binary was killed by SIGABRT)"
CRASH_EXIT = "[  CRASHED ] at exit, after the tear-down (the test binary ended with status 23)"
NEVER_RAN = [f"{name} (never ran)" for name in TESTS.split()]
LISTED_HELD = ("[  HUNG    ] after listing the tests, a process the binary started still held its output 2 s after "
               "the binary ended: pid PID: STANDIN")
LEFT_RUNNING = "processes the binary started still ran after it ended (SIGKILL to each): pid PID: STANDIN"
LISTING = "[  HUNG    ] before the first test, while listing the tests (still running after 2 s)"
LISTED_EXIT = "[  HUNG    ] at exit, after listing the tests (still running after 2 s)"
LISTED_CRASH = "[  CRASHED ] at exit, after listing the tests (the test binary was killed by SIGABRT)"
CRASH_EXIT_ABORT = "[  CRASHED ] at exit, after the tear-down (the test binary was killed by SIGABRT)"

# (tests, told, output, tests started, starts: one listing and one per run)
FAULTS = {
    "hang in a suite's set-up": (
        TESTS, {"STANDIN_HANG": "setup:B"},
        ["standin: hanging in the set-up of suite B", SETUP_B, *passed("1 test", "1 test suite"),
         *summary("B.one (never ran)", "B.two (never ran)"), HUNG_OUTSIDE, SETUP_B],
        ["A.one", "C.one"], 3),
    "hang in the first suite's set-up": (
        TESTS, {"STANDIN_HANG": "setup:A"},
        ["standin: hanging in the set-up of suite A", SETUP_A, *passed("3 tests", "2 test suites"),
         *summary("A.one (never ran)"), HUNG_OUTSIDE, SETUP_A],
        ["B.one", "B.two", "C.one"], 3),
    # Started again it would hang the same way.
    "hang in the global set-up": (
        TESTS, {"STANDIN_HANG": "env"},
        ["standin: hanging in the global set-up", GLOBAL, *summary(*NEVER_RAN), HUNG_OUTSIDE, GLOBAL],
        [], 2),
    "hang at start-up": (
        TESTS, {"STANDIN_HANG": "start"},
        ["standin: hanging at start-up",
         "[  HUNG    ] before the first test, while listing the tests (still running after 2 s)"],
        [], 1),
    # The list was printed in part: no test is known to run.
    "hang in the middle of the listing": (
        TESTS, {"STANDIN_HANG": "list"}, ["standin: hanging while listing the tests", LISTING], [], 1),
    "fails in the middle of the listing": (
        TESTS, {"STANDIN_CRASH": "list"},
        ["standin: failing while listing the tests",
         "[  CRASHED ] before the first test, while listing the tests (the test binary ended with status 127)"],
        [], 1),
    # A static destructor that blocks or aborts: the listing completed (its
    # JSON report was written), so the tests run, and the exit of the run
    # hangs or fails again.
    "hang at exit, after the listing too": (
        TESTS, {"STANDIN_HANG": "atexit"},
        ["standin: hanging at exit", LISTED_EXIT, *passed("4 tests", "3 test suites"), "standin: hanging at exit",
         EXIT, HUNG_OUTSIDE, LISTED_EXIT, EXIT],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    "fails at exit, after the listing too": (
        TESTS, {"STANDIN_CRASH": "atexit", "STANDIN_STATUS": "-6"},
        ["standin: failing at exit", LISTED_CRASH, *passed("4 tests", "3 test suites"), "standin: failing at exit",
         CRASH_EXIT_ABORT, HUNG_OUTSIDE, LISTED_CRASH, CRASH_EXIT_ABORT],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    # Started again after the hung test: its exit costs a limit once more,
    # the first start's none (it was killed in the test).
    "a hung test and a hang at exit": (
        "A.one B.one=hang B.two C.one", {"STANDIN_HANG": "atexit"},
        ["standin: hanging at exit", LISTED_EXIT, "B.one says so", "B.one waits for ever",
         "[  HUNG    ] B.one (still running after 2 s)", *passed("2 tests", "2 test suites"), "standin: hanging at exit",
         EXIT, *summary("B.one (hung)"), HUNG_OUTSIDE, LISTED_EXIT, EXIT],
        ["A.one", "B.one", "B.two", "C.one"], 3),
    # Without the JSON report (an older gtest) nothing tells a complete list
    # from one cut short.
    "hang at exit, after a listing with no JSON report": (
        TESTS, {"STANDIN_HANG": "atexit", "STANDIN_NOJSON": "1"}, ["standin: hanging at exit", LISTING], [], 1),
    "hang in a suite's tear-down": (
        TESTS, {"STANDIN_HANG": "teardown:B"},
        ["standin: hanging in the tear-down of suite B", TEAR_DOWN, *passed("1 test", "1 test suite"),
         HUNG_OUTSIDE, TEAR_DOWN],
        ["A.one", "B.one", "B.two", "C.one"], 3),
    "hang after the tear-down": (
        TESTS, {"STANDIN_HANG": "exit"},
        [*passed("4 tests", "3 test suites"), "standin: hanging at exit", EXIT, HUNG_OUTSIDE, EXIT],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    "a child holds the output after the binary ended": (
        TESTS, {"STANDIN_LEAK": "1"},
        [*passed("4 tests", "3 test suites"), "standin: a child keeps the output", HELD, HUNG_OUTSIDE, HELD],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    # Out of reach of the binary's process group: handed to the runner, the
    # subreaper, once the binary has ended.
    "a child in a session of its own holds the output after each start": (
        TESTS, {"STANDIN_LEAK": "session"},
        ["standin: a child keeps the output", LISTED_HELD, *passed("4 tests", "3 test suites"),
         "standin: a child keeps the output", HELD, HUNG_OUTSIDE, LISTED_HELD, HELD],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    "a grandchild in a session of its own, whose parent ended, holds the output after each start": (
        TESTS, {"STANDIN_LEAK": "orphan"},
        ["standin: a child keeps the output", LISTED_HELD, *passed("4 tests", "3 test suites"),
         "standin: a child keeps the output", HELD, HUNG_OUTSIDE, LISTED_HELD, HELD],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    # A daemon: nothing holds the output, and it would run on unseen.
    "a child in a session of its own lets go of the output and runs on after each start": (
        TESTS, {"STANDIN_LEAK": "detached"},
        [f"[  LEFT    ] after listing the tests, {LEFT_RUNNING}", *passed("4 tests", "3 test suites"),
         "standin: a child lets go of the output", f"[  LEFT    ] {LEFT_RUNNING}", HUNG_OUTSIDE,
         f"[  LEFT    ] after listing the tests, {LEFT_RUNNING}", f"[  LEFT    ] {LEFT_RUNNING}"],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    # As a missing shared library: the loader's message and status 127.
    "fails at start-up": (
        TESTS, {"STANDIN_CRASH": "start"},
        ["standin: failing at start-up",
         "[  CRASHED ] before the first test, while listing the tests (the test binary ended with status 127)"],
        [], 1),
    "fails in the global set-up": (
        TESTS, {"STANDIN_CRASH": "env", "STANDIN_STATUS": "-6"},
        ["standin: failing in the global set-up", CRASH_GLOBAL, *summary(*NEVER_RAN), HUNG_OUTSIDE, CRASH_GLOBAL],
        [], 2),
    "fails in a suite's set-up": (
        TESTS, {"STANDIN_CRASH": "setup:B"},
        ["standin: failing in the set-up of suite B", CRASH_SETUP, *passed("1 test", "1 test suite"),
         *summary("B.one (never ran)", "B.two (never ran)"), HUNG_OUTSIDE, CRASH_SETUP],
        ["A.one", "C.one"], 3),
    # As a leak report at exit.
    "fails at exit": (
        TESTS, {"STANDIN_CRASH": "exit", "STANDIN_STATUS": "23"},
        [*passed("4 tests", "3 test suites"), "standin: failing at exit", CRASH_EXIT, HUNG_OUTSIDE, CRASH_EXIT],
        ["A.one", "B.one", "B.two", "C.one"], 2),
    "a test crashes": (
        "A.one B.one=crash B.two C.one", {},
        ["B.one says so", "B.one crashes", "[  CRASHED ] B.one (the test binary was killed by SIGSEGV)",
         *passed("2 tests", "2 test suites"), *summary("B.one (crashed)")],
        ["A.one", "B.one", "B.two", "C.one"], 3),
    "a test hangs": (
        "A.one B.one=hang B.two C.one", {},
        ["B.one says so", "B.one waits for ever", "[  HUNG    ] B.one (still running after 2 s)",
         *passed("2 tests", "2 test suites"), *summary("B.one (hung)")],
        ["A.one", "B.one", "B.two", "C.one"], 3),
    # Its output goes on the end line; a set-up's goes on the RUN line.
    "output without a newline": (
        "A.one=nonl A.two=nonl+fail B.one", {"STANDIN_SAYS": "B"},
        ["A.two says so[  FAILED  ] A.two (0 ms)", "[==========] 3 tests from 2 test suites ran. (0 ms total)",
         "[  PASSED  ] 2 tests.", "[  FAILED  ] 1 test, listed below:", "[  FAILED  ] A.two", "", " 1 FAILED TEST"],
        ["A.one", "A.two", "B.one"], 2),
    "a failure, a hung test and a hung tear-down in one run": (
        "A.one=fail A.two B.one=hang B.two C.one=fail", {"STANDIN_HANG": "teardown:B"},
        ["A.one says so", "A.one: Failure", "[  FAILED  ] A.one (0 ms)",
         "B.one says so", "B.one waits for ever", "[  HUNG    ] B.one (still running after 2 s)",
         "standin: hanging in the tear-down of suite B", TEAR_DOWN,
         "C.one says so", "C.one: Failure", "[  FAILED  ] C.one (0 ms)",
         "[==========] 1 test from 1 test suite ran. (0 ms total)", "[  PASSED  ] 0 tests.",
         "[  FAILED  ] 1 test, listed below:", "[  FAILED  ] C.one", "", " 1 FAILED TEST",
         *summary("A.one", "C.one", "B.one (hung)"), HUNG_OUTSIDE, TEAR_DOWN],
        ["A.one", "A.two", "B.one", "B.two", "C.one"], 4),
}


# The processes that each STANDIN_LEAK leaves in a run of one listing and
# one start of the tests.
LEFT = {"1": 1, "session": 2, "orphan": 2, "detached": 2}


@pytest.mark.parametrize("case", FAULTS)
def test_a_fault_fails_the_run_by_name_and_the_tests_after_it_run(standin, case):
    tests, told, output, ran, starts = FAULTS[case]
    status, out, started, times, children = run(standin, tests, **told)
    assert (status, out, started, times) == (1, output, ran, starts)
    assert children == LEFT.get(told.get("STANDIN_LEAK"), 0)


PASSING = {
    "every test": (TESTS, [], {}, passed("4 tests", "3 test suites"), TESTS.split(), 2),
    "a suite": (TESTS, ["--gtest_filter=B.*"], {}, passed("2 tests", "1 test suite"), ["B.one", "B.two"], 3),
    "all but some": (TESTS, ["--gtest_filter=-B.one:C.*"], {}, passed("2 tests", "2 test suites"),
                     ["A.one", "B.two"], 3),
    "output without a newline": ("A.one=nonl A.two=nonl B.one", [], {"STANDIN_SAYS": "B"},
                                 passed("3 tests", "2 test suites"), ["A.one", "A.two", "B.one"], 2),
}


@pytest.mark.parametrize("case", PASSING)
def test_a_passing_run_prints_the_end_of_the_run(standin, case):
    tests, args, told, output, ran, starts = PASSING[case]
    assert run(standin, tests, *args, **told) == (0, output, ran, starts, 0)


def test_a_hang_at_exit_costs_one_limit_per_start_of_the_binary(standin):
    """Both listings of a filtered run and the one run of its tests hang at
    exit: three limits in all, however many tests there are."""
    filtered = "[  HUNG    ] at exit, after listing the tests that the filter selects (still running after 2 s)"
    status, out, started, times, _ = run(standin, TESTS, "--gtest_filter=B.*", STANDIN_HANG="atexit")
    assert (status, out, started, times) == (
        1, ["standin: hanging at exit", LISTED_EXIT, "standin: hanging at exit", filtered,
            *passed("2 tests", "1 test suite"), "standin: hanging at exit", EXIT, HUNG_OUTSIDE, LISTED_EXIT, filtered,
            EXIT],
        ["B.one", "B.two"], 3)


def test_a_binary_that_cannot_start_fails_with_why(tmp_path):
    missing = tmp_path / "libzel_tests"
    done = subprocess.run([sys.executable, str(RUNNER), "--per-test", str(PER_TEST), str(missing)],
                          capture_output=True, text=True, timeout=BOUND)
    assert (done.returncode, done.stderr) == (1, "")
    assert done.stdout == ("[  CRASHED ] before the first test, the test binary cannot start: "
                           f"[Errno 2] No such file or directory: '{missing}'\n")
