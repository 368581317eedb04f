"""pytest plugin for tests and runs that hang; pyproject.toml loads it with
-p, for every run from the checkout whichever tests it names.

A test that pytest-timeout fails ends the processes that the part of it that
timed out had started, with their descendants, and reaps them: a waiting
caller that would have ended them has been cut short. pytest is the
subreaper of its descendants, so a process whose parent has gone (a shell's
background job) is pytest's child and is found too:
- in the set-up: those started since the set-up began, but not those of the
  fixtures whose set-up had completed (their teardown ends them);
- in the call: those started since the call began, but not those of the
  fixtures that it set up through request.getfixturevalue;
- in the teardown: those started since the teardown began, and those of the
  fixtures whose teardown began in it.
Processes that a test or a fixture started and that outlive it otherwise are
theirs to end. A child whose parent has gone and that has ended is reaped
after each test, unless an object still waits on it (subprocess.Popen,
multiprocessing, a pid from os.fork()). Those that still run at the
session's end (after the session's fixtures' teardown), with their
descendants, get SIGKILL and are reaped, and the run fails naming each (pid
and command line): one would keep pytest's output open, so that a reader of
it through a pipe never ends. multiprocessing's resource tracker and fork
server are spared (they end when pytest exits), not the processes they
started. Those of the run that still run once pytest has gone (started by
an atexit handler or a thread that Python waited for at exit, or a forked
copy of pytest left when pytest crashed) the watchdog ends and names.

What pytest-timeout cannot end (a deadlock in native code on the main
thread never lets SIGALRM's handler run, whether it holds the interpreter
lock or not) ends the whole run: a watchdog process (hang_watchdog.py)
started with pytest bounds its start-up and collection (ini option
hang_backstop_collection: by default pytest-timeout's timeout and the
margin, from pytest's start), each test (its timeout and the margin, ini
option hang_backstop_margin, 60 s), each stretch from the end of the
collection or of a test to the next test's start or the session's end (ini
option hang_backstop_between, by default the timeout and the margin: a
plugin's or a conftest.py's wrapper of pytest_runtestloop or
pytest_runtest_protocol that hangs), and its exit once the session has
finished (ini option hang_backstop_exit, by default the margin: a thread
that Python waits for at exit). At a bound it says what runs and where: the
part of the test or the fixture, and where pytest-timeout fired when the
test went on past it; the collector; the last step of the run outside a
test; the threads left at exit. It then
sends pytest SIGABRT, on which faulthandler prints the stack of each of its
threads, and SIGKILL to pytest's descendants. The watchdog is a process of
its own: a thread of pytest's would need the interpreter lock, or a stuck
process to run at all.
"""

import ctypes
import faulthandler
import functools
import gc
import json
import os
import signal
import subprocess
import sys
import threading
import time
import weakref

import pytest

import hang_watchdog

PR_SET_CHILD_SUBREAPER = 36

_stderr = None  # a copy of pytest's own error output (fd), for faulthandler and the watchdog
_owner = os.getpid()  # a process forked from pytest's is not watched
_watchdog = None  # its pid, started with pytest
_pipe = None  # the watchdog's input (fd)
_subreaper = False
_before_the_run = set()  # (pid, start time) of pytest's children at its configure
_test = None  # the test with a bound at work
_owned = {}  # FixtureDef: the processes its set-up started, while it is set up
_collecting = []  # the node ids of the collectors at work
_forked = set()  # pytest's children that os.fork() made: their code waits on them
_fork_before = None
_forking_pytest = False  # set before a fork: the child is a copy of pytest
_waiters = {}  # a zombie child of pytest: a weak reference to the object that waits on it
_mark_before = None  # the environment's mark of a run before this one's


def pytest_addoption(parser):
    parser.addini("hang_backstop_margin", "seconds past a test's pytest-timeout after which a watchdog ends the "
                  "run: the test could not be stopped", default="60")
    parser.addini("hang_backstop_collection", "seconds from pytest's start within which its start-up and "
                  "collection must end, or a watchdog ends the run (default: pytest-timeout's timeout and "
                  "hang_backstop_margin)", default="")
    parser.addini("hang_backstop_exit", "seconds that pytest has to exit once its session has finished, or a "
                  "watchdog ends it (default: hang_backstop_margin)", default="")
    parser.addini("hang_backstop_between", "seconds within which the run must go on from the end of the "
                  "collection or of a test to the next test's start or the session's end, or a watchdog ends it "
                  "(default: pytest-timeout's timeout and hang_backstop_margin)", default="")


def _margin(config):
    return float(config.getini("hang_backstop_margin"))


def _run_timeout(config):
    """pytest-timeout's timeout of the run: its option, its ini option or
    PYTEST_TIMEOUT; None without one."""
    value = getattr(config.known_args_namespace, "timeout", None)
    if value is None:
        try:
            value = config.getini("timeout")
        except ValueError:  # no pytest-timeout
            return None
    if value in (None, ""):
        value = os.environ.get("PYTEST_TIMEOUT")
    try:
        return float(value) or None
    except (TypeError, ValueError):
        return None


def _bound(config, name):
    """The ini option `name` in seconds; by default pytest-timeout's timeout
    and the margin (None without a timeout)."""
    value = config.getini(name)
    timeout = _run_timeout(config)
    return float(value) if value else None if timeout is None else timeout + _margin(config)


def _age():
    """Seconds since pytest started."""
    ticks = hang_watchdog.start_time(os.getpid())
    return time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / os.sysconf("SC_CLK_TCK")


def _start(config):
    global _stderr, _watchdog, _pipe, _mark_before
    if _watchdog is not None or os.getpid() != _owner or not os.path.isdir("/proc/self/task"):
        return
    # Before capturing starts (or while it is suspended): fd 2 is the real one.
    _stderr = os.dup(2)
    # Every process that the run starts from here on (and its descendants)
    # carries the run's mark in its environment: the watchdog, which
    # outlives pytest, finds by it those left once pytest has gone.
    _mark_before = os.environ.get(hang_watchdog.MARK)
    os.environ[hang_watchdog.MARK] = hang_watchdog.mark_of(_owner)
    # Stacks of start-up and collection too; pytest's faulthandler takes over
    # from its configure to its unconfigure.
    faulthandler.enable(file=_stderr, all_threads=True)
    # -I: the standard library only, whatever PYTHONPATH the tests have. No
    # subprocess.Popen: it outlives pytest's interpreter, which would warn
    # of a Popen still running.
    read, _pipe = os.pipe()
    try:
        _watchdog = os.posix_spawn(sys.executable, [sys.executable, "-I", os.path.abspath(hang_watchdog.__file__),
                                                    str(_owner)], os.environ,
                                   file_actions=[(os.POSIX_SPAWN_DUP2, read, 0),
                                                 (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                                 (os.POSIX_SPAWN_DUP2, _stderr, 2)])
    finally:
        os.close(read)
    bound = _bound(config, "hang_backstop_collection")
    _tell(kind="start", bound=bound, left=None if not bound else bound - _age())


@pytest.hookimpl(wrapper=True, tryfirst=True)
def pytest_load_initial_conftests(early_config):
    # Loaded with -p, the plugin starts the watchdog before any conftest.py.
    _start(early_config)
    return (yield)


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    global _subreaper, _before_the_run
    _start(config)
    if _watchdog is None or _subreaper:
        return
    # A program that calls pytest.main() may have children of its own.
    _before_the_run = _running_children()
    libc = ctypes.CDLL(None, use_errno=True)
    _subreaper = libc.prctl(PR_SET_CHILD_SUBREAPER, ctypes.c_ulong(1), ctypes.c_ulong(0), ctypes.c_ulong(0),
                            ctypes.c_ulong(0)) == 0


def _exits_with_the_run():
    """Whether this process ends when pytest's run does: started as pytest,
    not a program that calls pytest.main() and goes on."""
    spec = getattr(sys.modules.get("__main__"), "__spec__", None)
    return (spec is not None and spec.name in ("pytest", "pytest.__main__")) or \
        os.path.basename(sys.argv[0]) in ("pytest", "py.test")


def _threads():
    main = threading.main_thread()
    return [{"name": thread.name, "ident": thread.ident, "native_id": thread.native_id, "daemon": thread.daemon}
            for thread in threading.enumerate() if thread is not main and thread.native_id is not None]


@pytest.hookimpl(wrapper=True)
def pytest_sessionfinish(session):
    # A wrapper: the bound of the exit covers the teardown of the session's
    # fixtures, and the processes left are ended after it, before the
    # terminal's summary (its wrapper is registered later: the outer one).
    if _exits_with_the_run():
        config = session.config
        value = config.getini("hang_backstop_exit")
        _tell(kind="end", bound=float(value) if value else _margin(config), threads=_threads(),
              spared=_helper_processes())
    try:
        return (yield)
    finally:
        _end_the_processes_left(session)


def _helpers():
    """The pids of multiprocessing's own processes (its resource tracker and
    fork server), which end when pytest exits: not processes of the tests."""
    found = set()
    tracker = sys.modules.get("multiprocessing.resource_tracker")
    server = sys.modules.get("multiprocessing.forkserver")
    for pid in (getattr(getattr(tracker, "_resource_tracker", None), "_pid", None),
                getattr(getattr(server, "_forkserver", None), "_forkserver_pid", None)):
        if pid is not None:
            found.add(pid)
    return found


def _helper_processes():
    """(pid, start time) of multiprocessing's own processes: they end once
    pytest has, and the watchdog leaves them alone."""
    return [[pid, hang_watchdog.start_time(pid)] for pid in _helpers() if hang_watchdog.start_time(pid) is not None]


def _end_the_processes_left(session):
    """SIGKILL to the processes that the run started and that still run at
    the session's end, with their descendants (one would keep pytest's output
    open, so that a reader of it through a pipe never ends); reaps them,
    names them, and fails the run."""
    if _watchdog is None or os.getpid() != _owner:
        return
    helpers = _helpers()
    roots, todo = [], [pid for pid, _ in _running_children() - _before_the_run]
    while todo:  # a helper is spared, not the processes it started
        pid = todo.pop()
        if pid in helpers:
            todo.extend(hang_watchdog.children(pid))
        else:
            roots.append(pid)
    processes = [(pid, started) for pid, started in hang_watchdog.descendants(roots)
                 if hang_watchdog.running(pid, started)]
    if not processes:
        return
    named = [f"pid {pid}: {hang_watchdog.command(pid)}" for pid, _ in processes]
    hang_watchdog.kill(processes)
    left = _reap(processes, 10)
    text = ("hang_backstop: processes that the run started still ran at the end of the session, so the run fails; "
            "SIGKILL to each:\n" + "".join(f"  {line}\n" for line in named) +
            (f"still there after 10 s: {sorted(pid for pid, _ in left)}\n" if left else ""))
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is not None:
        reporter.write("\n" + text, red=True)  # after a line of progress
    else:
        os.write(_stderr, text.encode(errors="replace"))
    if session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    global _watchdog, _stderr, _pipe
    if _watchdog is None or os.getpid() != _owner:
        return
    if _exits_with_the_run():
        # The watchdog bounds the exit and ends at the end of its input, when
        # this process has gone; pytest's faulthandler has let go by now.
        _tell(kind="threads", threads=_threads(), spared=_helper_processes())
        faulthandler.enable(file=_stderr, all_threads=True)
        return
    if _pipe is not None:
        os.close(_pipe)  # the watchdog ends at the end of its input
        _pipe = None
    deadline = time.monotonic() + 10
    try:
        while not os.waitpid(_watchdog, os.WNOHANG)[0]:
            if time.monotonic() > deadline:
                os.kill(_watchdog, signal.SIGKILL)
                os.waitpid(_watchdog, 0)
                break
            time.sleep(0.01)
    except ChildProcessError:  # it had ended, and was reaped as a stray child
        pass
    _watchdog = None
    # A program that goes on after pytest.main() starts processes of its own.
    if _mark_before is None:
        os.environ.pop(hang_watchdog.MARK, None)
    else:
        os.environ[hang_watchdog.MARK] = _mark_before
    faulthandler.disable()
    os.close(_stderr)
    _stderr = None


def _forget_the_watchdog():
    # A forked child's copy of the pipe would keep the watchdog from seeing
    # pytest end; /dev/null takes its place so that a later close is harmless.
    if _pipe is not None:
        if _forking_pytest:
            # A copy of pytest carries no mark in the environment it started
            # with: the watchdog learns of it here, in one write (atomic).
            # Not asked of getppid(): pytest may have ended already.
            try:
                os.write(_pipe, (json.dumps({"kind": "forked", "pid": os.getpid(),
                                             "started": hang_watchdog.start_time(os.getpid())}) + "\n").encode())
            except OSError:
                pass
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, _pipe)
        os.close(null)


def _before_fork():
    global _fork_before, _forking_pytest
    _forking_pytest = os.getpid() == _owner
    _fork_before = _running_children() if _subreaper and _forking_pytest else None


def _after_fork_in_parent():
    if _fork_before is not None:
        _forked.update(_running_children() - _fork_before)


os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent, after_in_child=_forget_the_watchdog)


def _tell(**message):
    global _pipe
    if _pipe is None or os.getpid() != _owner:
        return
    try:
        os.write(_pipe, (json.dumps(message) + "\n").encode())
    except OSError as error:
        os.close(_pipe)
        _pipe = None
        os.write(_stderr, f"hang_backstop: the watchdog has gone ({error}): no backstop for hangs\n".encode())


@pytest.hookimpl(wrapper=True)
def pytest_collection(session):
    _tell(kind="collecting", node=None)
    try:
        return (yield)
    finally:
        _tell(kind="between", after="the end of the collection", bound=_bound(session.config, "hang_backstop_between"))


@pytest.hookimpl(wrapper=True)
def pytest_make_collect_report(collector):
    _collecting.append(collector.nodeid or None)
    _tell(kind="collecting", node=_collecting[-1])
    try:
        return (yield)
    finally:
        _collecting.pop()
        _tell(kind="collecting", node=_collecting[-1] if _collecting else None)


def _timeout(item):
    """pytest-timeout's timeout of the test in seconds (None without one),
    and whether it bounds the call only (func_only)."""
    try:
        import pytest_timeout
        settings = pytest_timeout._get_item_settings(item)
    except (ImportError, AttributeError):  # no pytest-timeout, or its plugin is off
        return None, False
    return settings.timeout or None, bool(settings.func_only)


def _running_children():
    """(pid, start time) of the children of pytest that it has not reaped,
    the watchdog's aside. Those that have ended count too: a child of
    os.fork() may end before the parent's after-fork hook looks, and its
    code still waits on it."""
    found = set()
    for pid in hang_watchdog.children(_owner):
        fields = hang_watchdog.stat(pid)
        if fields is not None and pid != _watchdog:
            found.add((pid, int(fields[19])))
    return found


def _last_pid():
    """The pid (or thread id) last given out in pytest's pid namespace;
    None where the kernel does not tell."""
    try:
        fd = os.open("/proc/sys/kernel/ns_last_pid", os.O_RDONLY)
    except OSError:
        return None
    try:
        return os.read(fd, 64)
    finally:
        os.close(fd)


_look = None  # the last pid and pytest's running children, at the last look


def _children_now():
    """_running_children(), or the last look's when no process (nor thread)
    has started since: a look at each thread of pytest costs more than a
    fixture."""
    global _look
    last = _last_pid()  # first: a process that starts meanwhile brings a new look the next time
    if last is None or _look is None or _look[0] != last:
        _look = (last, _running_children())
    return _look[1]


def _ticks():
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * os.sysconf("SC_CLK_TCK"))


_PARTS = {"setup": "set-up", "call": "call", "teardown": "teardown"}


class _Test:
    """A test with a bound, at work."""

    def __init__(self, item, timeout):
        self.timeout, self.start, self.armed = timeout, time.monotonic(), False
        self.where, self.fired_in = None, None
        self.part, self.mark, self.since, self.torn = None, set(), 0, set()
        _tell(kind="test", test=item.nodeid, timeout=timeout, margin=_margin(item.config))

    def fired(self):
        """Whether pytest-timeout has fired: its signal method's timer went
        off (SIGALRM's handler runs before this Python code does), or, with
        no timer seen, the timeout has passed while Python runs."""
        if signal.getitimer(signal.ITIMER_REAL)[0] > 0:
            self.armed = True
            return False
        return self.armed or time.monotonic() - self.start >= self.timeout

    def at(self, where):
        if self.fired_in is None and self.fired():
            self.fired_in = self.where
        self.where = where
        _tell(kind="where", where=where, fired_in=self.fired_in)

    def begin(self, part):
        """The processes started from here on are this part's."""
        self.part = part
        self.at(f"its {_PARTS[part]}")
        if _subreaper:
            self.since, self.mark = _ticks(), _children_now()


def _begin(item, timeout):
    global _test
    _test = _Test(item, timeout)


def _unbounded(item):
    """The test, or the rest of it, has no bound: it has no timeout, or one
    of its call alone."""
    global _test
    _test = None
    _tell(kind="test", test=item.nodeid, timeout=None, margin=_margin(item.config))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_protocol(item, nextitem):
    global _test
    timeout, func_only = _timeout(item)
    if timeout is not None and not func_only:
        _begin(item, timeout)
    else:
        _unbounded(item)
    try:
        return (yield)
    finally:
        _test = None
        _tell(kind="between", after=f"the end of {item.nodeid}", bound=_bound(item.config, "hang_backstop_between"))
        _reap_orphans()


def pytest_enter_pdb(config, pdb):
    # pytest-timeout leaves a debugging session alone; so does the backstop.
    _tell(kind="debugging")


def _part(item, part):
    timeout, func_only = _timeout(item)
    own = part == "call" and timeout is not None and func_only
    if own:
        _begin(item, timeout)
    test = _test
    if test is not None:
        test.begin(part)
    try:
        return (yield)
    except BaseException as error:
        if test is not None and _subreaper and _timed_out(error, test.timeout):
            _end_the_processes_of(item, test)
        raise
    finally:
        if own:
            _unbounded(item)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_setup(item):
    return (yield from _part(item, "setup"))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    return (yield from _part(item, "call"))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item, nextitem):
    return (yield from _part(item, "teardown"))


@pytest.hookimpl(wrapper=True)
def pytest_fixture_setup(fixturedef, request):
    test = _test
    if test is None:
        return (yield)
    before = _children_now() if _subreaper else set()
    was = test.where
    test.at(f"the set-up of fixture {fixturedef.argname}")
    try:
        value = yield
        if _subreaper:
            _owned[fixturedef] = _children_now() - before
        return value
    finally:
        # Run before the fixture's own teardown, after those of the fixtures
        # that use it.
        fixturedef.addfinalizer(functools.partial(_tearing_down, fixturedef))
        test.at(was)


def _tearing_down(fixturedef):
    test = _test
    if test is not None:
        test.torn |= _owned.get(fixturedef, set())
        test.at(f"the teardown of fixture {fixturedef.argname}")


def pytest_fixture_post_finalizer(fixturedef, request):
    _owned.pop(fixturedef, None)
    test = _test
    if test is not None and test.where == f"the teardown of fixture {fixturedef.argname}":
        test.at(f"its {_PARTS[test.part]}")


def _timed_out(error, timeout):
    try:
        from pytest_timeout import PYTEST_FAILURE_MESSAGE
    except ImportError:
        return False
    if isinstance(error, BaseExceptionGroup):  # teardowns that failed
        return any(_timed_out(inner, timeout) for inner in error.exceptions)
    return isinstance(error, pytest.fail.Exception) and str(error) == PYTEST_FAILURE_MESSAGE % timeout


def _end_the_processes_of(item, test):
    """SIGKILL to the processes that the part of the test that timed out
    started and that still run, and to their descendants; reaps them."""
    now = _running_children()
    roots = {process for process in now - test.mark if process[1] >= test.since}
    roots -= set().union(*_owned.values())
    if test.part == "teardown":
        roots |= test.torn & now
    processes = hang_watchdog.descendants(pid for pid, started in roots if hang_watchdog.running(pid, started))
    hang_watchdog.kill(processes)
    left = _reap(processes, 10)
    if processes:
        ended = ", ".join(str(pid) for pid, _ in processes)
        item.add_report_section(test.part, "hang_backstop", f"the test timed out: SIGKILL to the processes it had "
                                f"started and their descendants, in its {_PARTS[test.part]}: {ended}" +
                                (f"; still there after 10 s: {sorted(pid for pid, _ in left)}" if left else ""))


def _reap(processes, seconds):
    """Waits until each (pid, start time) of `processes` has gone, reaping
    those that are pytest's zombies; gives those still there after
    `seconds`."""
    left = set(processes)
    deadline = time.monotonic() + seconds
    while left:
        zombies = []
        for process in list(left):
            fields = hang_watchdog.stat(process[0])
            if fields is None or int(fields[19]) != process[1]:
                left.discard(process)
            elif fields[0] == "Z" and fields[1] == str(_owner):
                zombies.append(process)
        for process, waiter in _waiting_on(zombies).items():
            try:
                if waiter is None or waiter is True:  # a pid of os.fork(): the test that waited has timed out
                    os.waitpid(process[0], os.WNOHANG)
                else:
                    waiter.poll()  # the status stays with the Popen
            except ChildProcessError:  # reaped by the test's own code meanwhile
                pass
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    return left


def _waiting_on(processes):
    """For each (pid, start time) of `processes`, the live object that waits
    on it (a subprocess.Popen, a multiprocessing Popen; True for a pid that
    os.fork() gave), or None."""
    found, unknown = {}, {}
    for process in processes:
        reference = _waiters.get(process)
        waiter = reference() if reference is not None else None
        if waiter is not None and waiter.returncode is None:
            found[process] = waiter
        elif process in _forked:
            found[process] = True
        else:
            unknown[process[0]] = process
    if unknown:
        kinds = [subprocess.Popen]
        if "multiprocessing.popen_fork" in sys.modules:
            kinds.append(sys.modules["multiprocessing.popen_fork"].Popen)
        for candidate in gc.get_objects():
            if isinstance(candidate, tuple(kinds)) and getattr(candidate, "returncode", 0) is None and \
                    getattr(candidate, "pid", None) in unknown:
                process = unknown.pop(candidate.pid)
                found[process] = candidate
                _waiters[process] = weakref.ref(candidate)
        found.update((process, None) for process in unknown.values())
    return found


def _reap_orphans():
    """Reaps pytest's children that have ended and that nothing waits on:
    processes handed to pytest when their parent ended."""
    if not _subreaper or os.getpid() != _owner:
        return
    try:
        if os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            return
    except ChildProcessError:
        return
    zombies = []
    for pid in hang_watchdog.children(_owner):
        fields = hang_watchdog.stat(pid)
        if fields is not None and fields[0] == "Z":
            zombies.append((pid, int(fields[19])))
    _forked.difference_update([process for process in list(_forked)
                               if hang_watchdog.start_time(process[0]) != process[1]])
    for process in list(_waiters):
        if process not in zombies:
            del _waiters[process]
    for process, waiter in _waiting_on(zombies).items():
        if waiter is None:
            try:
                os.waitpid(process[0], os.WNOHANG)
            except ChildProcessError:
                pass
