"""The plugin for tests and runs that hang (hang_backstop.py), in nested
pytest runs that hang on purpose, with a timeout of seconds: a native
deadlock that pytest-timeout cannot end, in a test, at collection, between
tests or at exit, ends the run by name with every thread's stack; a test
that times out waiting on a process leaves none of the processes of that
part of it behind, processes handed to pytest are reaped without taking the
status of any that code still waits on, and those still running at the
session's end are ended by name and fail the run."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from hang_watchdog import running
from helpers import wait_until

# Seconds that a nested run, and the end of the processes it leaves, may
# take: guards only.
GUARD = 120
ENDING = 30


def session_processes(sid):
    """The pids of the processes of session `sid` that have not ended."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rpartition(")")[2].split()
            except OSError:  # ended meanwhile
                continue
            if fields[3] == str(sid) and fields[0] != "Z":
                found.append(int(entry))
    return found


def written_pids(folder):
    """The pids that the nested tests wrote into files of `folder`."""
    return [int(pid) for path in folder.iterdir() if path.name.startswith("pids") for pid in path.read_text().split()]


# The nested runs' bounds of collection, of the stretches between tests and
# of exit: far above what they take on a busy machine, unless a test sets
# its own.
BOUNDS = {"hang_backstop_margin": 1, "hang_backstop_collection": 60, "hang_backstop_between": 60,
          "hang_backstop_exit": 30}


@pytest.fixture
def nested(tmp_path):
    """Runs pytest with the plugin, a timeout of 2 s and a margin of 1 s on
    a source as tmp_path/test_nested.py (and `files`, name: source, beside
    it), in a session of its own, with the ini options of BOUNDS and `ini`,
    and gives (status, output, error output, seconds, session). Its tests
    write the pids of their processes into files named pids*: at teardown,
    SIGKILL ends those and the session's processes that are left."""
    sessions = []

    def run(source, *args, ini=None, files=None):
        (tmp_path / "pytest.ini").write_text("[pytest]\n")
        (tmp_path / "test_nested.py").write_text(textwrap.dedent(source))
        for name, text in (files or {}).items():
            (tmp_path / name).write_text(textwrap.dedent(text))
        options = [f"-o{name}={value}" for name, value in {**BOUNDS, **(ini or {})}.items()]
        env = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
        env["PYTHONPATH"] = str(Path(__file__).parent)  # the plugin and its watchdog
        started = time.monotonic()
        child = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                                  "hang_backstop", "--timeout=2", "--timeout-method=signal", *options, *args],
                                 cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        sessions.append(child.pid)
        try:
            # The watchdog holds the error output too: it has ended as well here.
            out, err = child.communicate(timeout=GUARD)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            out, err = child.communicate()
            pytest.fail(f"the nested run never ended within {GUARD} s; it said {out!r}: {err}")
        return child.returncode, out, err, time.monotonic() - started, child.pid

    yield run
    left = written_pids(tmp_path) + [pid for sid in sessions for pid in session_processes(sid)]
    for pid in left:
        try:
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:  # ended meanwhile
            pass


def stacks(err):
    """The threads' stacks that faulthandler printed: one list of lines each."""
    found = []
    for line in err.splitlines():
        if line.startswith(("Thread 0x", "Current thread 0x")):
            found.append([])
        elif found and line.startswith("  File "):
            found[-1].append(line.strip())
    return found


# A test that locks a default mutex twice, holding the interpreter lock in
# the second call (PyDLL) or not (CDLL), after it has started a sleeping
# child and a thread that waits; a timeout of its own when MARKED names one.
DEADLOCK = """
import ctypes, subprocess, threading, pytest

def waiter(started):
    started.set()
    threading.Event().wait()

MARKED
@pytest.mark.parametrize("library", ["PyDLL", "CDLL"])
def test_locks_a_mutex_twice(library):
    started = threading.Event()
    threading.Thread(target=waiter, args=(started,), daemon=True).start()
    started.wait()
    child = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    with open("pids", "w") as f:
        f.write(str(child.pid))
    lock = getattr(ctypes, library)(None).pthread_mutex_lock
    mutex = ctypes.create_string_buffer(64)  # zeros: a default mutex
    lock(mutex)
    lock(mutex)  # never returns
"""

DEADLOCKS = {
    # pytest's faulthandler prints the stacks, or the plugin's own when that is off.
    "interpreter lock held": ("PyDLL", "", ()),
    "interpreter lock free": ("CDLL", "", ("-p", "no:faulthandler")),
    "a timeout of its own": ("PyDLL", "@pytest.mark.timeout(3)", ()),
}


def wait_until_all_ended(folder, session, out, err):
    """Waits until the processes whose pids the nested tests wrote, and those
    of the nested run's session, have ended."""
    pids = written_pids(folder)
    wait_until(lambda: not any(running(pid) for pid in pids) and not session_processes(session),
               f"processes of the nested run never ended: {[pid for pid in pids if running(pid)]} of the pids its "
               f"tests wrote, {session_processes(session)} of its session; it said {out!r}: {err}", ENDING)


@pytest.mark.parametrize("case", DEADLOCKS.values(), ids=DEADLOCKS.keys())
def test_a_deadlock_that_the_timeout_cannot_end_ends_the_run_by_name_with_every_stack(nested, tmp_path, case):
    library, marked, args = case
    timeout = 3 if marked else 2
    test = f"test_nested.py::test_locks_a_mutex_twice[{library}]"
    status, out, err, seconds, session = nested(DEADLOCK.replace("MARKED", marked), test, *args)
    assert status == -signal.SIGABRT, (out, err)
    assert f"hang_backstop: {test} still runs {timeout + 1} s after it began, its bound (pytest-timeout's " \
           f"{timeout} s and a margin of 1 s): pytest-timeout could not end it (it hangs in its call), so the run " \
           f"ends here." in err, err
    assert seconds >= timeout + 1, err  # the bound follows the test's own timeout
    # Every thread's stack, the main thread's in the second lock.
    line = DEADLOCK.splitlines().index("    lock(mutex)  # never returns") + 1
    main = [stack for stack in stacks(err) if stack and stack[-1].endswith(" in _run_module_as_main")]
    assert len(main) == 1, err
    assert main[0][0] == f'File "{tmp_path / "test_nested.py"}", line {line} in test_locks_a_mutex_twice', err
    assert any(line.endswith(" in waiter") for stack in stacks(err) for line in stack), err
    # The watchdog ended pytest's child, and itself.
    children = written_pids(tmp_path)
    assert len(children) == 1, (out, err)
    assert f"ended pytest (pid {session}) and the processes it had started: [{children[0]}]" in err, err
    wait_until_all_ended(tmp_path, session, out, err)


# Tests that wait on a child that has started a grandchild, in its own
# session or not, until they time out; one that fails with its child
# running; a later test sees which of them still run. A fixture's child
# started in set-up serves them all.
WAITS = """
import glob, os, subprocess, time, pytest
from hang_watchdog import running

def quiet(args, **kwargs):
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            **kwargs)

@pytest.fixture(scope="module")
def peer():
    child = quiet(["sleep", "600"])
    with open("pids.peer", "w") as f:
        f.write(str(child.pid))
    yield child
    child.kill()
    child.wait()

@pytest.mark.parametrize("new_session", [False, True])
def test_waits_on_its_child(peer, new_session):
    child = quiet(["sh", "-c", 'sleep 600 & echo "$$ $!" > pids.waited.$$; wait'], start_new_session=new_session)
    while not os.path.exists(f"pids.waited.{child.pid}"):  # the timeout bounds it
        time.sleep(0.01)
    child.wait()

def test_fails_with_its_child_running(peer):
    child = quiet(["sleep", "600"])
    with open("pids.kept", "w") as f:
        f.write(str(child.pid))
    assert False

def test_after_them(peer):
    waited = [open(name).read().split() for name in glob.glob("pids.waited.*")]
    assert len(waited) == 2 and all(len(pids) == 2 for pids in waited), waited
    for child, _ in waited:
        assert not os.path.exists(f"/proc/{child}"), "a timed-out test's child was not ended and reaped"
    assert peer.poll() is None, "the timeout ended a fixture's child"
    # A test that failed otherwise leaves its child to its own code.
    with open("pids.kept") as f:
        kept = int(f.read())
    assert running(kept)
    os.kill(kept, 9)
    os.waitpid(kept, 0)
"""


def test_a_test_that_times_out_ends_the_processes_it_started_and_no_other(nested, tmp_path):
    status, out, err, _, session = nested(WAITS)
    assert status == 1 and "3 failed, 1 passed" in out, (out, err)
    for new_session in ("False", "True"):
        assert f"FAILED test_nested.py::test_waits_on_its_child[{new_session}] - Failed: Timeout" in out, out
    assert "FAILED test_nested.py::test_fails_with_its_child_running - assert False" in out, out
    assert out.count("the test timed out: SIGKILL to the processes it had started and their descendants") == 2, out
    # Two children and two grandchildren of the timed-out tests, the fixture's child, the failed test's.
    assert len(written_pids(tmp_path)) == 6, (out, err)
    wait_until_all_ended(tmp_path, session, out, err)


def main_stack(err):
    """The main thread's stack that faulthandler printed, innermost first."""
    main = [stack for stack in stacks(err) if stack and stack[-1].endswith(" in _run_module_as_main")]
    assert len(main) == 1, err
    return main[0]


def thread_stack(err, ident):
    """The stack that faulthandler printed of the thread `ident` (its text
    after "Thread "), innermost first."""
    found = None
    for line in err.splitlines():
        if line.startswith(("Thread 0x", "Current thread 0x")):
            found = [] if line.split("hread ")[1].startswith(ident) else None
        elif found is not None and line.startswith("  File "):
            found.append(line.strip())
        elif found:
            break
    return found


# Module sources whose import never ends: a default mutex locked twice,
# without the interpreter lock (CDLL) or with it (PyDLL), or Python code
# that sleeps for ever.
STUCK = {
    "CDLL": "import ctypes\nlock = ctypes.CDLL(None).pthread_mutex_lock\nmutex = ctypes.create_string_buffer(64)\n"
            "lock(mutex)\nlock(mutex)  # never returns\n",
    "PyDLL": "import ctypes\nlock = ctypes.PyDLL(None).pthread_mutex_lock\nmutex = ctypes.create_string_buffer(64)\n"
             "lock(mutex)\nlock(mutex)  # never returns\n",
    "sleep": "import time\nwhile True:\n    time.sleep(1)  # never returns\n",
}
STUCK_LINE = {"CDLL": 5, "PyDLL": 5, "sleep": 3}

COLLECTING = ("the collection still runs 3 s after pytest started, its bound (hang_backstop_collection): it hangs "
              "while collecting test_nested.py")
COLLECTIONS = {
    # pytest's faulthandler prints the stacks, or the plugin's own when that is off.
    "a test module's import deadlocks": ("CDLL", "test_nested.py", (), COLLECTING),
    "a test module's import deadlocks with the interpreter lock": (
        "PyDLL", "test_nested.py", ("-p", "no:faulthandler"), COLLECTING),
    "a test module's import sleeps for ever": ("sleep", "test_nested.py", (), COLLECTING),
    # Loaded before collection, before pytest's faulthandler is on.
    "a conftest.py's import deadlocks": (
        "CDLL", "conftest.py", (), "pytest's start-up still runs 3 s after pytest started, the bound of its start-up "
        "and collection (hang_backstop_collection): it hangs before the collection began (conftest.py files, "
        "plugins)"),
}


@pytest.mark.parametrize("case", COLLECTIONS.values(), ids=COLLECTIONS.keys())
def test_a_collection_that_never_ends_ends_the_run_by_where_with_every_stack(nested, tmp_path, case):
    stuck, where, args, said = case
    source = STUCK[stuck]
    tests, files = (source, {}) if where == "test_nested.py" else ("def test_never_collected():\n    pass\n",
                                                                    {where: source})
    status, out, err, seconds, session = nested(tests, *args, ini={"hang_backstop_collection": 3}, files=files)
    assert status == -signal.SIGABRT, (out, err)
    assert f"hang_backstop: {said}, so the run ends here. The stacks of pytest's threads follow (SIGABRT to pid " \
           f"{session})." in err, err
    assert seconds >= 3, err  # from pytest's start
    assert main_stack(err)[0] == f'File "{tmp_path / where}", line {STUCK_LINE[stuck]} in <module>', err
    assert f"ended pytest (pid {session}) and the processes it had started: none" in err, err
    wait_until_all_ended(tmp_path, session, out, err)


# A test that leaves a thread that Python waits for at exit (not a daemon)
# and that never ends: in a Python wait, or in a mutex locked twice; after
# it passed, or failed by its timeout.
EXITS = """
import ctypes, threading, time, pytest

def waits():
    threading.Event().wait()

def deadlocks():
    lock = ctypes.CDLL(None).pthread_mutex_lock
    mutex = ctypes.create_string_buffer(64)
    lock(mutex)
    lock(mutex)

def test_leaves_a_thread():
    started = threading.Event()
    threading.Thread(target=lambda: (started.set(), TARGET()), name="left behind").start()
    started.wait()
    TIMES_OUT
"""

LEFT = {
    "a thread waits, the test passed": ("waits", "", "1 passed", " in waits"),
    "a thread deadlocks, the test passed": ("deadlocks", "", "1 passed", " in deadlocks"),
    "a thread waits, the test timed out": ("waits", "time.sleep(60)", "1 failed", " in waits"),
}


@pytest.mark.parametrize("case", LEFT.values(), ids=LEFT.keys())
def test_a_run_that_never_exits_ends_naming_the_threads_left(nested, tmp_path, case):
    target, times_out, summary, function = case
    # The bound leaves time to print the summary on a busy machine.
    status, out, err, seconds, session = nested(EXITS.replace("TARGET", target).replace("TIMES_OUT", times_out),
                                                ini={"hang_backstop_exit": 5})
    assert summary in out, (out, err)
    assert status == -signal.SIGABRT, (out, err)
    said = "hang_backstop: pytest has not exited 5 s after its session finished, its bound (hang_backstop_exit): " \
           "threads that Python waits for at exit still run: 'left behind' (0x"
    assert said in err, err
    # faulthandler's stack of that thread, in its function; the main
    # thread's, waiting for it in the interpreter's exit.
    left = thread_stack(err, "0x" + err.split(said)[1][:16])
    assert left and any(line.endswith(function) for line in left), err
    assert any(stack[0].endswith(" in _shutdown") for stack in stacks(err)), err
    wait_until_all_ended(tmp_path, session, out, err)


def test_a_run_whose_threads_end_exits_at_once(nested, tmp_path):
    """The bound of the exit delays nothing: pytest and the watchdog end as
    soon as the tests have."""
    status, out, err, seconds, _ = nested("def test_passes():\n    pass\n", ini={"hang_backstop_exit": 30,
                                                                              "hang_backstop_collection": 30})
    assert (status, "hang_backstop" in err) == (0, False), (out, err)
    assert "1 passed" in out, out
    assert seconds < 30, (out, err)


# A fixture or a test whose teardown runs on after pytest-timeout has fired.
FIRED = """
import time, pytest

def forever():
    while True:
        time.sleep(0.1)

@pytest.fixture
def lingers():
    yield
    forever()

@pytest.fixture
def slow():
    forever()

def test_times_out_in_its_call(lingers):
    forever()

def test_times_out_in_a_set_up(lingers, slow):
    pass

def test_times_out_and_its_own_teardown_lingers(request):
    request.addfinalizer(forever)
    forever()
"""

FIRINGS = {
    "the call, then a fixture's teardown": (
        "test_times_out_in_its_call", "in its call; then the teardown of fixture lingers ran past the margin"),
    "a fixture's set-up, then another's teardown": (
        "test_times_out_in_a_set_up", "in the set-up of fixture slow; then the teardown of fixture lingers ran past "
        "the margin"),
    "the call, then the test's own teardown": (
        "test_times_out_and_its_own_teardown_lingers", "in its call; then its teardown ran past the margin"),
}


@pytest.mark.parametrize("case", FIRINGS.values(), ids=FIRINGS.keys())
def test_a_teardown_past_the_margin_after_the_timeout_fired_is_named(nested, tmp_path, case):
    name, said = case
    test = f"test_nested.py::{name}"
    # The margin leaves a busy machine time to reach the teardown.
    status, out, err, seconds, session = nested(FIRED, test, ini={"hang_backstop_margin": 3})
    assert status == -signal.SIGABRT, (out, err)
    assert f"hang_backstop: {test} still runs 5 s after it began, its bound (pytest-timeout's 2 s and a margin of " \
           f"3 s): pytest-timeout fired at 2 s, {said}, so the run ends here." in err, err
    assert main_stack(err)[0].endswith(" in forever"), err
    wait_until_all_ended(tmp_path, session, out, err)


# Processes of tests that time out: a shell's background job whose shell
# has ended (pytest, the subreaper, gets it), a fixture that waits on its
# child in its set-up or its teardown, and fixtures whose set-up completed,
# which keep theirs. A later test sees which still run.
PARTS = """
import os, subprocess, time, pytest

def quiet(args, **kwargs):
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            **kwargs)

def started(name):
    child = quiet(["sleep", "600"])
    with open(f"pids.{name}", "w") as f:
        f.write(str(child.pid))
    return child

def forever():
    while True:
        time.sleep(0.1)

@pytest.fixture
def kept(request):
    child = started(f"kept.{request.node.name}")
    yield
    with open(f"kept.{request.node.name}", "w") as f:  # what the teardown found
        f.write("running" if child.poll() is None else "ended")
    child.kill()
    child.wait()

@pytest.fixture
def waits_in_set_up():
    started("set-up").wait()
    yield

@pytest.fixture
def waits_in_teardown():
    child = started("teardown")
    yield
    child.wait()

def test_a_background_job(kept):
    subprocess.run(["sh", "-c", 'sleep 600 & echo $! > pids.orphan'], check=True)
    forever()

def test_a_set_up(kept, waits_in_set_up):
    pass

def test_a_teardown(waits_in_teardown):
    pass

def test_after_them():
    for name in ("orphan", "set-up", "teardown"):
        with open(f"pids.{name}") as f:
            pid = int(f.read())
        assert not os.path.exists(f"/proc/{pid}"), f"the {name} process was not ended and reaped"
    for name in ("test_a_background_job", "test_a_set_up"):
        with open(f"kept.{name}") as f:
            assert f.read() == "running", f"a fixture of {name} found its child ended"
"""


def test_a_test_that_times_out_ends_the_processes_of_the_part_that_timed_out(nested, tmp_path):
    status, out, err, _, session = nested(PARTS)
    assert status == 1 and "1 failed, 2 passed, 2 errors" in out, (out, err)
    pids = {path.name[len("pids."):]: int(path.read_text()) for path in tmp_path.glob("pids.*")}
    for name, part in (("orphan", "call"), ("set-up", "set-up"), ("teardown", "teardown")):
        assert f"SIGKILL to the processes it had started and their descendants, in its {part}: {pids[name]}\n" in out, \
            (name, out)
    wait_until_all_ended(tmp_path, session, out, err)


# Children of pytest that have ended between tests: the background job of a
# shell that has ended is reaped; one that a subprocess.Popen, a pid of
# os.fork() or a multiprocessing process (spawned: no os.fork()) waits on
# keeps its status for it.
ZOMBIES = """
import multiprocessing, os, subprocess, sys, time

def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
    except FileNotFoundError:
        return False
    return fields[0] == "Z" and fields[1] == str(os.getpid())

def wait_for(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)

KEPT = {}

def test_leaves_ended_children():
    subprocess.run(["sh", "-c", "sleep 0.1 & echo $! > pids.orphan"], check=True)
    with open("pids.orphan") as f:
        KEPT["orphan"] = int(f.read())
    KEPT["popen"] = subprocess.Popen(["sh", "-c", "exit 3"])
    KEPT["fork"] = os.fork()
    if KEPT["fork"] == 0:
        os._exit(5)
    KEPT["process"] = multiprocessing.get_context("spawn").Process(target=sys.exit, args=(7,))
    KEPT["process"].start()
    pids = [KEPT["orphan"], KEPT["popen"].pid, KEPT["fork"], KEPT["process"].pid]
    wait_for(lambda: all(zombie(pid) for pid in pids), "the children never all ended")

def test_after_it():
    assert not os.path.exists(f"/proc/{KEPT['orphan']}"), "the background job was not reaped"
    assert KEPT["popen"].wait() == 3
    assert os.waitpid(KEPT["fork"], 0)[1] >> 8 == 5
    KEPT["process"].join()
    assert KEPT["process"].exitcode == 7
    assert subprocess.run(["sh", "-c", "exit 4"]).returncode == 4
"""


def test_ended_children_are_reaped_unless_code_waits_on_them(nested, tmp_path):
    status, out, err, _, session = nested(ZOMBIES)
    assert (status, "2 passed" in out) == (0, True), (out, err)
    wait_until_all_ended(tmp_path, session, out, err)


# Children of os.fork() that end at once, many of them: one may end before
# the parent's after-fork hook looks at pytest's children. The next test
# waits on each.
QUICK_FORKS = """
import os

PIDS = []

def test_forks():
    for number in range(100):
        pid = os.fork()
        if pid == 0:
            os._exit(number % 50)
        PIDS.append(pid)

def test_waits_on_them():
    assert [os.waitpid(pid, 0)[1] >> 8 for pid in PIDS] == [number % 50 for number in range(100)]
"""


def test_children_of_fork_that_end_at_once_keep_their_status_for_the_code_that_waits(nested, tmp_path):
    status, out, err, _, session = nested(QUICK_FORKS)
    assert (status, "2 passed" in out) == (0, True), (out, err)
    wait_until_all_ended(tmp_path, session, out, err)


# conftest.py wrappers of the run's hooks that hang outside any test, in a
# Python sleep (pytest-timeout's alarm is off there) or a mutex locked twice,
# with the interpreter lock (PyDLL) or without (CDLL); two tests that pass.
WRAPPER = """
import ctypes, time, pytest

def forever():
    while True:
        time.sleep(1)  # never returns

def deadlocks(library):
    lock = getattr(ctypes, library)(None).pthread_mutex_lock
    mutex = ctypes.create_string_buffer(64)  # zeros: a default mutex
    lock(mutex)
    lock(mutex)  # never returns

@pytest.hookimpl(wrapper=True)
def HOOK:
    BEFORE
    result = yield
    AFTER
    return result
"""
TWO_TESTS = "def test_first():\n    pass\n\ndef test_second():\n    pass\n"
LOOP, PROTOCOL = "pytest_runtestloop(session)", "pytest_runtest_protocol(item, nextitem)"
FIRST, SECOND = "the end of test_nested.py::test_first", "the end of test_nested.py::test_second"
SLEEPS = ("forever", "time.sleep(1)  # never returns")
LOCKS = ("deadlocks", "lock(mutex)  # never returns")

# (hook, before its yield, after it, the last step, the innermost frame, ini)
WRAPPERS = {
    "a loop's wrapper deadlocks before the tests": (
        LOOP, 'deadlocks("CDLL")', "pass", "the end of the collection", LOCKS, {"hang_backstop_between": 5}),
    "a loop's wrapper sleeps after the tests": (
        LOOP, "pass", "forever()", SECOND, SLEEPS, {"hang_backstop_between": 5}),
    "a test's wrapper sleeps before the next test": (
        PROTOCOL, 'if item.name == "test_second": forever()', "pass", FIRST, SLEEPS, {"hang_backstop_between": 5}),
    "a test's wrapper deadlocks with the interpreter lock after the test": (
        PROTOCOL, "pass", 'if item.name == "test_first": deadlocks("PyDLL")', FIRST, LOCKS,
        {"hang_backstop_between": 5}),
    # By default the bound is the timeout and the margin: 2 s and 3 s.
    "the default bound": (
        LOOP, "pass", "forever()", SECOND, SLEEPS, {"hang_backstop_between": "", "hang_backstop_margin": 3}),
}


@pytest.mark.parametrize("case", WRAPPERS.values(), ids=WRAPPERS.keys())
def test_a_hook_that_hangs_between_tests_ends_the_run_naming_the_last_step(nested, tmp_path, case):
    hook, before, after, step, (function, line), ini = case
    conftest = WRAPPER.replace("HOOK", hook).replace("BEFORE", before).replace("AFTER", after)
    status, out, err, seconds, session = nested(TWO_TESTS, ini=ini, files={"conftest.py": conftest})
    assert status == -signal.SIGABRT, (out, err)
    assert f"hang_backstop: the run has not reached its next step (a test's start, the session's end) 5 s after " \
           f"{step}, the bound between two steps (hang_backstop_between): it hangs outside any test (a hook of a " \
           f"plugin or a conftest.py), so the run ends here. The stacks of pytest's threads follow (SIGABRT to pid " \
           f"{session})." in err, err
    assert seconds >= 5, err
    number = [text.strip() for text in conftest.splitlines()].index(line) + 1
    assert main_stack(err)[0] == f'File "{tmp_path / "conftest.py"}", line {number} in {function}', err
    assert f"ended pytest (pid {session}) and the processes it had started: none" in err, err
    wait_until_all_ended(tmp_path, session, out, err)


# Tests that pass and leave processes running, each holding pytest's output:
# a forked copy of pytest, a child with a grandchild, a background job in a
# session of its own whose shell has ended (pytest, the subreaper, gets it),
# and a process of multiprocessing's fork server. Each test waits until they
# run their own command (the name the report gives), and writes their pids
# into pids.NAME; multiprocessing's own processes into helpers. At its
# unconfigure, pytest writes which of its children are zombies.
LEFT_RUNNING = """
import multiprocessing, multiprocessing.forkserver, multiprocessing.resource_tracker, os, subprocess, time, pytest

def keep(name, pid, *command):
    with open(f"pids.{name}", "w") as f:
        f.write(str(pid))
    if command:
        expected = "\\0".join(command) + "\\0"
        while True:  # the test's timeout bounds it
            try:
                with open(f"/proc/{pid}/cmdline") as f:
                    if f.read() == expected:
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.01)

@pytest.mark.timeout(60)
def test_forks():
    pid = os.fork()
    if pid == 0:
        while True:
            time.sleep(1)
    keep("fork", pid)

@pytest.mark.timeout(60)
def test_a_child_with_a_grandchild():
    child = subprocess.Popen(["sh", "-c", "sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild; wait"],
                             stdin=subprocess.DEVNULL)
    while not os.path.exists("grandchild"):
        time.sleep(0.01)
    with open("grandchild") as f:
        keep("grandchild", int(f.read()), "sleep", "600")
    keep("child", child.pid)

@pytest.mark.timeout(60)
def test_a_background_job_in_a_session_of_its_own():
    subprocess.run(["sh", "-c", "setsid sleep 601 & echo $! > orphan"], stdin=subprocess.DEVNULL, check=True)
    with open("orphan") as f:
        keep("orphan", int(f.read()), "sleep", "601")

@pytest.mark.timeout(60)
def test_a_process_of_the_fork_server():
    process = multiprocessing.get_context("forkserver").Process(target=time.sleep, args=(600,))
    process.start()
    keep("forkserver", process.pid)
    with open("helpers", "w") as f:
        f.write(f"{multiprocessing.forkserver._forkserver._forkserver_pid} "
                f"{multiprocessing.resource_tracker._resource_tracker._pid}")
"""

ZOMBIES_AT_UNCONFIGURE = """
import os

def pytest_unconfigure(config):
    zombies = []
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as f:
            for pid in f.read().split():
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rpartition(")")[2].split()[0] == "Z":
                        zombies.append(pid)
    with open("zombies", "w") as f:
        f.write(" ".join(zombies))
"""


def test_processes_left_running_at_the_session_end_are_ended_by_name_and_fail_the_run(nested, tmp_path):
    # The run ends at all: none of them holds its output any more.
    status, out, err, _, session = nested(LEFT_RUNNING, files={"conftest.py": ZOMBIES_AT_UNCONFIGURE})
    assert (status, "4 passed" in out) == (1, True), (out, err)
    said = "hang_backstop: processes that the run started still ran at the end of the session, so the run fails; " \
           "SIGKILL to each:\n"
    assert said in out, out
    named = [line for line in out.split(said)[1].splitlines() if line.startswith("  pid ")]
    pids = {path.name[len("pids."):]: int(path.read_text()) for path in tmp_path.glob("pids.*")}
    # (the start of its command line, a text in it): a forked process runs its parent's.
    commands = {"fork": (f"{sys.executable} -m pytest -q -p no:cacheprovider -p hang_backstop ", ""),
                "forkserver": (f"{sys.executable} ", " -c from multiprocessing.forkserver import main; main("),
                "child": ("sh -c sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild; wait", None),
                "grandchild": ("sleep 600", None), "orphan": ("sleep 601", None)}
    assert sorted(pids) == sorted(commands), pids
    assert len(named) == len(commands), out
    for name, (start, within) in commands.items():
        line = f"  pid {pids[name]}: {start}"
        assert any(given == line if within is None else given.startswith(line) and within in given
                   for given in named), (name, out)
    # multiprocessing's own processes are spared: they end with pytest.
    for pid in (tmp_path / "helpers").read_text().split():
        assert f"  pid {pid}: " not in out, out
    assert (tmp_path / "zombies").read_text() == "", "a process that was ended was not reaped"
    wait_until_all_ended(tmp_path, session, out, err)


def test_a_run_that_leaves_only_multiprocessing_s_own_processes_passes(nested, tmp_path):
    source = "import multiprocessing, sys\n\ndef test_starts_processes():\n" \
             "    for method in ('spawn', 'forkserver'):\n" \
             "        process = multiprocessing.get_context(method).Process(target=sys.exit, args=(3,))\n" \
             "        process.start()\n        process.join()\n        assert process.exitcode == 3\n"
    status, out, err, _, session = nested(source)
    assert (status, "1 passed" in out, "hang_backstop" in out + err) == (0, True, False), (out, err)
    wait_until_all_ended(tmp_path, session, out, err)


ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("args", [["tests"], ["tests/python", "tests/scripts"], ["tests/python/test_hang_backstop.py"]],
                         ids=["the tests folder", "the test command's folders", "one file"])
def test_pytest_from_the_root_loads_the_plugin_once_whichever_tests_it_names(args):
    """pyproject.toml loads the plugin: a conftest.py below the root may not
    (pytest refuses pytest_plugins there once it collects from above)."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
    # Collecting tests/python loads its conftest.py; its own tests need not be imported.
    done = subprocess.run([sys.executable, "-m", "pytest", "--co", "-q", "-p", "no:cacheprovider", "--trace-config",
                           "--ignore-glob=tests/python/test_[!h]*.py", *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=GUARD)
    assert done.returncode == 0, (done.stdout, done.stderr)
    assert re.fullmatch(r"\d+ tests collected in [\d.]+s", done.stdout.splitlines()[-1]), done.stdout
    assert done.stdout.count("PLUGIN registered: <module 'hang_backstop' from ") == 1, done.stdout


# Processes of the run that still run once pytest has gone, each holding its
# output: started by an atexit handler, or by a thread that Python waits for
# at exit once the session has finished (pytest_unconfigure's sign), or a
# forked copy of pytest left when pytest crashes. Each writes its pid into
# pids.NAME. (source, conftest.py, pytest's status, the start of the named
# process's command line)
AT_EXIT = """
import atexit, subprocess

def start():
    child = subprocess.Popen(["sleep", "600"])
    with open("pids.atexit", "w") as f:
        f.write(str(child.pid))

def test_registers_a_handler():
    atexit.register(start)
"""
THREAD_AT_EXIT = """
import subprocess, sys, threading

def start():
    sys.modules["conftest"].FINISHED.wait()
    child = subprocess.Popen(["sleep", "601"])
    with open("pids.thread", "w") as f:
        f.write(str(child.pid))

def test_starts_a_thread():
    threading.Thread(target=start).start()
"""
FINISHED = """
import threading

FINISHED = threading.Event()

def pytest_unconfigure(config):
    FINISHED.set()
"""
CRASH = """
import os, signal, time

def test_forks_and_crashes():
    pid = os.fork()
    if pid == 0:
        while True:
            time.sleep(1)
    with open("pids.fork", "w") as f:
        f.write(str(pid))
    os.kill(os.getpid(), signal.SIGKILL)
"""
AFTER_THE_END = {
    "an atexit handler starts a process": (AT_EXIT, None, 0, "sleep 600"),
    "a thread that Python waits for at exit starts a process": (THREAD_AT_EXIT, FINISHED, 0, "sleep 601"),
    "a forked copy of pytest is left when pytest crashes": (
        CRASH, None, -signal.SIGKILL, f"{sys.executable} -m pytest -q -p no:cacheprovider -p hang_backstop "),
}


@pytest.mark.parametrize("case", AFTER_THE_END.values(), ids=AFTER_THE_END.keys())
def test_processes_of_the_run_left_once_pytest_has_gone_are_ended_by_name(nested, tmp_path, case):
    source, conftest, expected, start = case
    # The run ends at all: none of them holds its output any more.
    status, out, err, _, session = nested(source, files={"conftest.py": conftest} if conftest else None)
    assert status == expected, (out, err)
    [pid] = written_pids(tmp_path)
    said = f"hang_backstop: processes that the run started still ran after pytest (pid {session}) had ended, so " \
           f"they would have kept its output open; SIGKILL to each:\n"
    assert said in err, err
    named = [line for line in err.split(said)[1].splitlines() if line.startswith("  pid ")]
    assert len(named) == 1 and named[0].startswith(f"  pid {pid}: {start}"), err
    wait_until_all_ended(tmp_path, session, out, err)
