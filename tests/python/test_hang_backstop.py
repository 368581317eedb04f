"""The plugin for tests that hang (hang_backstop.py), in nested pytest runs
of tests that hang on purpose, with a timeout of seconds: a native deadlock
that pytest-timeout cannot end ends the run by name with every thread's
stack, and a test that times out waiting on its child leaves no process of
its own behind."""

import os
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


@pytest.fixture
def nested(tmp_path):
    """Runs pytest with the plugin, a timeout of 2 s and a margin of 1 s on
    a source as tmp_path/test_nested.py, in a session of its own, and gives
    (status, output, error output, seconds, session). Its tests write the
    pids of their processes into files named pids*: at teardown, SIGKILL
    ends those and the session's processes that are left."""
    sessions = []

    def run(source, *args):
        (tmp_path / "pytest.ini").write_text("[pytest]\n")
        (tmp_path / "test_nested.py").write_text(textwrap.dedent(source))
        env = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
        env["PYTHONPATH"] = str(Path(__file__).parent)  # the plugin and its watchdog
        started = time.monotonic()
        child = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                                  "hang_backstop", "--timeout=2", "--timeout-method=signal", "-o",
                                  "hang_backstop_margin=1", *args], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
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
           f"{timeout} s and a margin of 1 s)" in err, err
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
