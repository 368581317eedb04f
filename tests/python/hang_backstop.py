"""pytest plugin for tests that hang.

A test that pytest-timeout fails ends the processes it started during its
call, with their descendants: a child that it waited on would outlive it.
Those that fixtures started in set-up stay.

A test that pytest-timeout cannot end (a deadlock in native code on the main
thread never lets SIGALRM's handler run, whether it holds the interpreter
lock or not) ends the whole run a margin after its timeout: the ini option
hang_backstop_margin, 60 s. A watchdog process (hang_watchdog.py, started
with the first test) names the test and sends pytest SIGABRT, on which
faulthandler prints the stack of each of its threads; pytest's children end
with it. The watchdog is a process of its own: a thread of pytest's would
need the interpreter lock, or a stuck test's process to run at all.
"""

import faulthandler
import json
import os
import subprocess
import sys
import time

import pytest

import hang_watchdog

_stderr = None  # a copy of pytest's own error output (fd), for faulthandler and the watchdog
_own_faulthandler = False
_owner = os.getpid()  # a process forked from pytest's is not watched
_watchdog = None  # started with the first test that has a timeout


def pytest_addoption(parser):
    parser.addini("hang_backstop_margin", "seconds past a test's pytest-timeout after which a watchdog ends the "
                  "run: the test could not be stopped", default="60")


def pytest_configure(config):
    global _stderr, _own_faulthandler
    if not os.path.isdir("/proc/self/task"):
        return
    # Capturing is suspended while plugins are configured: fd 2 is the real one.
    _stderr = os.dup(2)
    if not config.pluginmanager.has_plugin("faulthandler"):
        faulthandler.enable(file=_stderr, all_threads=True)
        _own_faulthandler = True


def pytest_unconfigure(config):
    global _watchdog, _stderr, _own_faulthandler
    if _watchdog is not None and os.getpid() == _owner:
        _watchdog.stdin.close()  # the watchdog ends at the end of its input
        try:
            _watchdog.wait(10)
        except subprocess.TimeoutExpired:
            _watchdog.kill()
            _watchdog.wait()
        _watchdog = None
    if _own_faulthandler:
        faulthandler.disable()
        _own_faulthandler = False
    if _stderr is not None:
        os.close(_stderr)
        _stderr = None


def _forget_the_watchdog():
    # A forked child's copy of the pipe would keep the watchdog from seeing
    # pytest end; /dev/null takes its place so that a later close is harmless.
    if _watchdog is not None and _watchdog.stdin is not None and not _watchdog.stdin.closed:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, _watchdog.stdin.fileno())
        os.close(null)


os.register_at_fork(after_in_child=_forget_the_watchdog)


def _tell(message):
    global _watchdog
    if _stderr is None or os.getpid() != _owner:
        return
    if _watchdog is None:
        # -I: the standard library only, whatever PYTHONPATH the tests have.
        _watchdog = subprocess.Popen([sys.executable, "-I", os.path.abspath(hang_watchdog.__file__), str(_owner)],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=_stderr)
    elif _watchdog.stdin.closed:
        return
    try:
        os.write(_watchdog.stdin.fileno(), (json.dumps(message) + "\n").encode())
    except OSError as error:
        _watchdog.stdin.close()
        os.write(_stderr, f"hang_backstop: the watchdog has gone ({error}): no backstop for hangs\n".encode())


def _timeout(item):
    """pytest-timeout's timeout of the test in seconds (None without one),
    and whether it bounds the call only (func_only)."""
    try:
        import pytest_timeout
        settings = pytest_timeout._get_item_settings(item)
    except (ImportError, AttributeError):  # no pytest-timeout, or its plugin is off
        return None, False
    return settings.timeout or None, bool(settings.func_only)


def _begin(item, timeout):
    _tell({"test": item.nodeid, "timeout": timeout, "margin": float(item.config.getini("hang_backstop_margin"))})


def _end():
    _tell({"test": None})


@pytest.hookimpl(wrapper=True)
def pytest_runtest_protocol(item, nextitem):
    timeout, func_only = _timeout(item)
    bounded = timeout is not None and not func_only
    if bounded:
        _begin(item, timeout)
    try:
        return (yield)
    finally:
        if bounded:
            _end()


def pytest_enter_pdb(config, pdb):
    # pytest-timeout leaves a debugging session alone; so does the backstop.
    _end()


def _children():
    # Pids only: one reused by a child of the call would leave that child
    # running, never end another.
    return set(hang_watchdog.children(_owner)) - {None if _watchdog is None else _watchdog.pid}


def _timed_out(error, timeout):
    try:
        from pytest_timeout import PYTEST_FAILURE_MESSAGE
    except ImportError:
        return False
    return timeout is not None and str(error) == PYTEST_FAILURE_MESSAGE % timeout


def _end_children_since(item, before):
    """SIGKILL to the children of pytest that are not in `before` and still
    run, and to their descendants; reaps those children."""
    new = [pid for pid in _children() - before if hang_watchdog.running(pid)]
    processes = hang_watchdog.descendants(new)
    hang_watchdog.kill(processes)
    deadline = time.monotonic() + 10
    left = set(new)
    while left and time.monotonic() < deadline:
        for pid in list(left):
            try:
                if os.waitpid(pid, os.WNOHANG)[0]:
                    left.discard(pid)
            except ChildProcessError:  # reaped by the test's own code meanwhile
                left.discard(pid)
        if left:
            time.sleep(0.01)
    if processes:
        ended = ", ".join(str(pid) for pid, _ in processes)
        item.add_report_section("call", "hang_backstop", f"the test timed out: SIGKILL to the processes it had "
                                f"started and their descendants, {ended}" +
                                (f"; not reaped after 10 s: {sorted(left)}" if left else ""))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    timeout, func_only = _timeout(item)
    if timeout is not None and func_only:
        _begin(item, timeout)
    before = _children() if _stderr is not None and os.getpid() == _owner else None
    try:
        return (yield)
    except pytest.fail.Exception as error:
        if before is not None and _timed_out(error, timeout):
            _end_children_since(item, before)
        raise
    finally:
        if timeout is not None and func_only:
            _end()
