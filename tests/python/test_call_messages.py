"""Each call's log lines and warnings are its own: the thread that made the
call hands them over, a handler's error fails that call and no other, no
call waits for another thread's delivery, and lines that outlive their call
or the interpreter fail nobody. Each case that could hang runs in a child
process with a time limit, against the engine peer."""

import json
import logging
import signal
import sys
import threading
import time

import pytest

import engine_peer
from helpers import read_line_within, run_ended_thread
from test_interruptible import run_child
from test_parallel_solve import communicate_or_fail

MODEL = """
import logging, sys, threading, time, warnings, vantrel
y = vantrel.VariableGenerator().array("Binary", 3)
m3 = vantrel.Model(y[0] - y[1] + y[2])  # the engine peer answers three values
"""

# What the calling thread runs, on the main thread or on a thread of its own.
WHERE = {
    "main thread": "main()\n",
    "another thread": "t = threading.Thread(target=main)\nt.start()\nt.join()\n",
}


def serve_good_and_bad(peer, delay=0):
    """Engine answers at /good after `delay` seconds, failures at /bad (a
    logged line per job)."""
    for path, answer in (("/good", {"json": engine_peer.RESULT, "delay": delay}), ("/bad", {"body": "bad answer"})):
        peer.script(path + engine_peer.HEALTH, {"json": {"status": "ok", "version": "1.1.0"}}, method="GET")
        peer.script(path + engine_peer.SYNC, answer, method="POST")


def printed(child, timeout=60):
    out, err = communicate_or_fail(child, timeout, "the child did not end: a call waited for another's delivery")
    assert child.returncode == 0, err
    return out


# A logger's filter that takes the program's own lock, which the calling
# thread holds around its calls while other threads' calls log failures: the
# other threads' deliveries wait for the lock, and the calls under it never
# wait for them. The calling thread goes on until such a delivery has waited
# for the lock during one of its calls.
@pytest.mark.parametrize("where", list(WHERE))
def test_a_delivery_that_waits_for_the_callers_lock_never_blocks_its_call(peer, where):
    serve_good_and_bad(peer)
    child = run_child(MODEL + f"""
import os
lock = threading.RLock()
calling = []  # set while the calling thread holds the lock around a call
delivering = set()  # the threads whose calls' lines have come through the filter
waited = set()  # those whose delivery found the lock held for a call
def taking_the_lock(record):  # a filter: no handler's own lock is held meanwhile
    if not lock.acquire(blocking=False):
        if calling:
            waited.add(threading.get_ident())
        lock.acquire()
    try:
        delivering.add(threading.get_ident())
        return True
    finally:
        lock.release()
logging.getLogger("vantrel").addFilter(taking_the_lock)
logging.getLogger("vantrel").propagate = False
def never(what):
    print("never: " + what, flush=True)
    os._exit(1)
bad = vantrel.VantrelAEClient("tok", {peer.url + "/bad"!r})
def others():
    while True:
        vantrel.parallel_solve([m3] * 4, bad)
for _ in range(3):
    threading.Thread(target=others, daemon=True).start()
deadline = time.monotonic() + 30
while len(delivering) < 3:  # until each of them delivers
    if time.monotonic() > deadline:
        never("each other thread delivered")
    time.sleep(0.01)
def main():
    calls = 0
    deadline = time.monotonic() + 30
    while calls < 20 or not waited:
        if time.monotonic() > deadline:
            never("another thread's delivery waited for the lock during a call")
        with lock:
            calling.append(True)
            try:
                vantrel.parallel_solve([m3] * 4, bad)
            finally:
                calling.clear()
        calls += 1
""" + WHERE[where] + "print('done')\n")
    out, err = communicate_or_fail(child, 120, "the child did not end: a call waited for another's delivery")
    assert out == "done\n", out
    assert child.returncode == 0, err


# A handler that itself runs parallel_solve of pool jobs, for a line of the
# call it handles: the nested call's jobs wait for no delivery.
@pytest.mark.parametrize("where", list(WHERE))
def test_a_handler_that_runs_parallel_solve_itself(peer, where):
    serve_good_and_bad(peer)
    child = run_child(MODEL + f"""
good = vantrel.VantrelAEClient("tok", {peer.url + "/good"!r})
bad = vantrel.VantrelAEClient("tok", {peer.url + "/bad"!r})
inside = threading.local()
nested = []
class Nested(logging.Handler):
    def emit(self, record):
        if getattr(inside, "on", False):
            return
        inside.on = True
        try:
            nested.extend(vantrel.parallel_solve([m3] * 2, good))
        finally:
            inside.on = False
logging.getLogger("vantrel").addHandler(Nested())
logging.getLogger("vantrel").propagate = False
def main():
    for _ in range(3):
        vantrel.parallel_solve([m3] * 3, bad)
""" + WHERE[where] + "print(len(nested), all(r is not None for r in nested))\n")
    # Each of three calls logs a failed attempt and a summary per job.
    assert printed(child).split() == [str(3 * 6 * 2), "True"]


# Two threads call at once; only the first one's jobs log (failures) or warn.
# A handler that fails on the first thread's lines, or warnings turned into
# errors, fail every call of the first thread and none of the second's.
CALLS = 60
LOGGING = f"""
class Failing(logging.Handler):
    def emit(self, record):
        if "bad answer" in record.getMessage():
            raise ValueError("handler")
logging.getLogger("vantrel").addHandler(Failing())
logging.getLogger("vantrel").propagate = False
noisy = vantrel.VantrelAEClient("tok", BAD)
quiet = vantrel.VantrelAEClient("tok", GOOD)
ERROR = ValueError
def call(client):
    vantrel.parallel_solve([m3] * 4, client)
"""
WARNING = f"""
warnings.simplefilter("error")
noisy = vantrel.VantrelAEClient("tok", GOOD)
noisy.parameters.penalty_weight_calibration = True  # its jobs warn, then wait for answers
quiet = vantrel.VantrelAEClient("tok", GOOD)
ERROR = Warning
def call(client):
    vantrel.parallel_solve([m3] * 4, client)
"""


@pytest.mark.parametrize("setup", [LOGGING, WARNING], ids=["log handler error", "warning as error"])
def test_a_lines_failure_fails_only_the_call_it_belongs_to(peer, setup):
    serve_good_and_bad(peer, delay=0.05)
    child = run_child(MODEL + setup.replace("BAD", repr(peer.url + "/bad")).replace("GOOD", repr(peer.url + "/good"))
                      + f"""
failed = {{"noisy": 0, "quiet": 0}}
def calls(name, client):
    for _ in range({CALLS}):
        try:
            call(client)
        except ERROR:
            failed[name] += 1
workers = [threading.Thread(target=calls, args=(n, c)) for n, c in (("noisy", noisy), ("quiet", quiet))]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(failed["noisy"], failed["quiet"])
""")
    assert printed(child, timeout=120).split() == [str(CALLS), "0"]


# A line whose call has ended (here: of a thread that is gone) goes to the
# next thread that delivers; a handler's error on it fails that thread's
# delivery no more than the call it belonged to: Python reports it as an
# error that nobody can receive.
def test_a_failure_on_a_line_of_an_ended_call_is_unraisable(hooks, monkeypatch):
    run_ended_thread(hooks.log_from_worker, 3, ["left behind", "after it"])
    seen = []

    class Failing(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())
            if record.getMessage() == "left behind":
                raise ValueError("handler failed")

    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    logger = logging.getLogger("vantrel")
    handler = Failing()
    logger.addHandler(handler)
    try:
        assert hooks.flush() is True
    finally:
        logger.removeHandler(handler)
    assert seen == ["left behind", "after it"]
    assert [(type(r.exc_value), str(r.exc_value)) for r in reported] == [(ValueError, "handler failed")]
    assert "vantrel message of a call that has ended" in reported[0].err_msg


# Warnings that the module's threads raise after the interpreter has begun to
# finalise are dropped: a script that ignores every warning shows none of
# them, also when it ends while pool jobs that warn are still queued. An exit
# hook registered before the import runs after the module's own and sees a
# call still running then.
def test_warnings_of_jobs_still_running_at_exit_are_dropped():
    code = """
import atexit, os, sys, threading, time
running = set()  # the threads inside a call
def never(what):
    sys.stderr.write("never: " + what + "\\n")
    os._exit(1)
def a_call_runs_as_the_exit_goes_on():
    deadline = time.monotonic() + 30
    while not running:
        if time.monotonic() > deadline:
            never("a call ran once the exit had begun")
        time.sleep(0.001)
atexit.register(a_call_runs_as_the_exit_goes_on)
""" + MODEL + """
warnings.simplefilter("ignore")
noisy = vantrel.VantrelAEClient("tok", "http://127.0.0.1:9")
noisy.parameters.penalty_weight_calibration = True
calls = []
def loop():
    while True:
        running.add(threading.get_ident())
        vantrel.parallel_solve([m3] * 400, noisy, dry_run=True, concurrency=2)
        running.discard(threading.get_ident())
        calls.append(1)
for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
deadline = time.monotonic() + 30
while len(calls) < 4:  # the script ends once calls that warn have been made and more are running
    if time.monotonic() > deadline:
        never("four calls ended")
    time.sleep(0.01)
"""
    for _ in range(10):
        child = run_child(code)
        _, err = communicate_or_fail(child, 120, "the child did not end")
        assert child.returncode == 0, err
        assert "WARNING" not in err and "Warning" not in err, err


# Ctrl+C hands the lines and warnings that the call's work queued over, then
# KeyboardInterrupt leaves, wherever the interruption comes (here in a client's
# own Python code, after the call's work queued two lines): also through a
# slow handler, a slow `showwarning`, or a handler whose lock another thread
# holds a while.
CTRL_C_SETUPS = {
    "slow handler": """
class Slow(logging.Handler):
    def emit(self, record):
        time.sleep(0.3)
        order.append(record.getMessage())
logging.getLogger("vantrel").addHandler(Slow())
logging.getLogger("vantrel").propagate = False
queue = lambda: vantrel._testing.log_from_worker(2, ["queued 1", "queued 2"])
""",
    "slow showwarning": """
def slow(message, category, filename, lineno, file=None, line=None):
    time.sleep(0.3)
    order.append(str(message))
warnings.simplefilter("always")
warnings.showwarning = slow
queue = lambda: [vantrel._testing.warn_from_worker(m) for m in ("queued 1", "queued 2")]
""",
    # Held until the calling thread waits for it, after the Ctrl+C.
    "handler lock held by another thread": """
class Seen(logging.Handler):
    def handle(self, record):
        # The calling thread finds the lock held: it lets the holder go, then waits for it.
        if not self.lock.acquire(blocking=False):
            release.set()
            self.lock.acquire()
        try:
            self.emit(record)
        finally:
            self.lock.release()
        return True
    def emit(self, record):
        order.append(record.getMessage())
handler = Seen()
logging.getLogger("vantrel").addHandler(handler)
logging.getLogger("vantrel").propagate = False
queue = lambda: vantrel._testing.log_from_worker(2, ["queued 1", "queued 2"])
held, release = threading.Event(), threading.Event()
def hold():
    with handler.lock:
        held.set()
        if not release.wait(30):
            order.append("nobody waited for the lock")
holder = threading.Thread(target=hold)
holder.start()
if not held.wait(30):
    order.append("the holder never took the lock")
""",
}
CTRL_C_CALLS = {
    "solve": "vantrel.solve(m3, Interrupting())",
    "parallel_solve": "vantrel.parallel_solve([m3, m3], Interrupting())",
}


def interrupting_client(setup, call, tail):
    """A child whose client queues two lines by a thread without the
    interpreter lock, then raises Ctrl+C; it runs `call`, then `tail`."""
    return run_child(MODEL + "import signal\norder = []\nbefore_ctrl_c = lambda: None\n" + setup + f"""
class Interrupting:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}}, {{}}, {{}})
    def solve(self, objective, constraints, dry_run):
        queue()  # they wait for this thread
        before_ctrl_c()
        signal.raise_signal(signal.SIGINT)
try:
    {call}
    order.append("returned")
""" + tail)


@pytest.mark.parametrize("call", list(CTRL_C_CALLS))
@pytest.mark.parametrize("setup", list(CTRL_C_SETUPS))
def test_ctrl_c_hands_the_queued_lines_over_before_it_leaves(setup, call):
    child = interrupting_client(CTRL_C_SETUPS[setup], CTRL_C_CALLS[call], """
except KeyboardInterrupt:
    order.append("KeyboardInterrupt")
if "holder" in globals():
    holder.join()
print(order)
""")
    out, err = communicate_or_fail(child, 60, "the child did not end")
    assert child.returncode == 0, err
    assert out == "['queued 1', 'queued 2', 'KeyboardInterrupt']\n"


# A handler's failure while Ctrl+C hands the lines over leaves in place of
# KeyboardInterrupt: an error after the other lines are handed over, a second
# Ctrl+C at once.
@pytest.mark.parametrize("error, seen", [
    ("ValueError('broken handler')", "['queued 1', 'queued 2'] ValueError broken handler"),
    ("KeyboardInterrupt('second')", "['queued 1'] KeyboardInterrupt second"),
], ids=["error", "second Ctrl+C"])
@pytest.mark.parametrize("call", list(CTRL_C_CALLS))
def test_a_handlers_failure_after_ctrl_c_leaves_in_its_place(call, error, seen):
    setup = f"""
class Failing(logging.Handler):
    def emit(self, record):
        order.append(record.getMessage())
        if record.getMessage() == "queued 1":
            raise {error}
logging.getLogger("vantrel").addHandler(Failing())
logging.getLogger("vantrel").propagate = False
queue = lambda: vantrel._testing.log_from_worker(2, ["queued 1", "queued 2"])
"""
    child = interrupting_client(setup, CTRL_C_CALLS[call], """
except BaseException as error:
    print(order, type(error).__name__, error)
""")
    out, err = communicate_or_fail(child, 60, "the child did not end")
    assert child.returncode == 0, err
    assert out == seen + "\n"


# Two Ctrl+C: the first ends the call, which hands its queued lines to a
# handler that takes a minute a line; the second, in that handler, ends the
# call at once, as it ends the same handler in plain Python. The client
# sleeps far longer than the test waits for the handler: the handler's line
# comes through the first Ctrl+C only.
@pytest.mark.parametrize("call", list(CTRL_C_CALLS))
def test_a_second_ctrl_c_in_a_slow_handler_ends_the_call_at_once(call):
    child = run_child(MODEL + f"""
import signal
started = []
class Slow(logging.Handler):
    def emit(self, record):
        started.append(record.getMessage())
        print("handling", flush=True)
        time.sleep(60)
logging.getLogger("vantrel").addHandler(Slow())
logging.getLogger("vantrel").propagate = False
class Waiting:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}}, {{}}, {{}})
    def solve(self, objective, constraints, dry_run):
        vantrel._testing.log_from_worker(2, [f"queued {{k}}" for k in range(10)])
        print("waiting", flush=True)
        time.sleep(600)
        print("slept through", flush=True)
try:
    {CTRL_C_CALLS[call].replace("Interrupting", "Waiting")}
    print("returned", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", started, flush=True)
""")
    read_line_within(child, "waiting", 60, "the client never began to wait")
    child.send_signal(signal.SIGINT)
    read_line_within(child, "handling", 60, "the first Ctrl+C never ended the call into the handler")
    second = time.monotonic()
    child.send_signal(signal.SIGINT)
    # The handler's line alone would take a minute.
    read_line_within(child, "KeyboardInterrupt ['queued 0']", 30, "the second Ctrl+C did not end the call")
    ended = time.monotonic()
    out, err = communicate_or_fail(child, 60, "the child did not end")
    assert child.returncode == 0, err
    assert out == ""
    assert ended - second < 4


# pthread_mutex_lock that waits 300 us first on every thread but the main
# one: a worker that has decided to log is often still on its way to the
# channel's lock when its call gives it up and leaves.
LATE_LOCK_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

int pthread_mutex_lock(pthread_mutex_t *mutex) {
    static int (*real)(pthread_mutex_t *);
    if (real == NULL) real = (int (*)(pthread_mutex_t *))dlsym(RTLD_NEXT, "pthread_mutex_lock");
    if (gettid() != getpid()) {
        const struct timespec pause = {0, 300000};
        nanosleep(&pause, NULL);
    }
    return real(mutex);
}
"""


def test_a_given_up_workers_late_line_never_reaches_a_later_call(tmp_path, monkeypatch):
    # Work that logs a line every millisecond, given up on Ctrl+C a few
    # milliseconds in, 200 times; a flush after each call hands over what
    # ended calls left. None of the given-up work's lines may come then.
    from test_parallel_solve_threads import preload_in_children, preload_library
    preload_in_children(monkeypatch, preload_library(tmp_path, "late_lock", LATE_LOCK_C))
    child = run_child("""
import logging, random, signal, time
import vantrel
phase = ["in a call"]
seen = {"in a call": 0, "after it": 0}
class Count(logging.Handler):
    def emit(self, record):
        seen[phase[0]] += 1
logging.getLogger("vantrel").handlers = [Count()]
signal.signal(signal.SIGALRM, signal.default_int_handler)  # Ctrl+C's own handler
interrupted = 0
for _ in range(200):
    phase[0] = "in a call"
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, random.uniform(0.004, 0.012))
            vantrel._testing.run_interruptible_sleep(1000, 1)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt:
        interrupted += 1
    phase[0] = "after it"
    time.sleep(0.002)
    vantrel._testing.flush()
print(interrupted, seen["in a call"] > 0, seen["after it"])
""")
    out, err = communicate_or_fail(child, 240, "the child did not end")
    assert child.returncode == 0, err
    assert out.split() == ["200", "True", "0"]


# Lines and warnings of ended calls are older than those a thread hands over
# now: they reach the handler first, at a new line, a new warning or a flush.
ORDER_CASES = {
    "a new line": ("log", lambda hooks: hooks.log(2, "newer")),
    "a flush": ("log", lambda hooks: (hooks.log_from_worker(2, ["newer"]), hooks.flush())),
    "a new warning": ("warn", lambda hooks: hooks.warn(0, "newer")),
}


@pytest.mark.parametrize("case", list(ORDER_CASES))
def test_lines_of_ended_calls_go_out_before_newer_ones(hooks, case):
    import warnings
    channel, deliver = ORDER_CASES[case]
    seen = []

    class Seen(logging.Handler):
        def emit(self, record):
            seen.append(record.getMessage())

    logger = logging.getLogger("vantrel")
    handler = Seen()
    logger.addHandler(handler)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            # Each from a thread that is gone once it returns: its call has ended.
            for older in ("older 1", "older 2"):
                if channel == "log":
                    run_ended_thread(hooks.log_from_worker, 2, [older])
                else:
                    run_ended_thread(hooks.warn_from_worker, older)
            deliver(hooks)
    finally:
        logger.removeHandler(handler)
    handed_over = seen if channel == "log" else [str(w.message) for w in caught]
    assert handed_over == ["older 1", "older 2", "newer"]


# An exit hook registered before `import vantrel` runs after the module's own
# (last registered, first run) and still holds the interpreter lock: what its
# calls log is printed, as a plain logging line of the same hook is.
def test_an_exit_hook_registered_before_the_import_still_delivers():
    child = run_child("""
import atexit, logging
def late():
    logging.getLogger("plain").warning("plain line")
    try:
        vantrel.solve(m3, vantrel.VantrelAEClient("tok", "http://127.0.0.1:9"), num_solves=2)
    except RuntimeError as error:
        print(error)
atexit.register(late)
""" + MODEL + "vantrel._testing.set_retry_wait_unit_ms(5)\n")
    out, err = communicate_or_fail(child, 60, "the child did not end")
    assert child.returncode == 0, err
    assert out == "all solves failed\n"
    assert "plain line" in err
    assert [line.split("[vantrel:ERROR] ", 1)[1][:21] for line in err.splitlines() if "[vantrel:ERROR]" in line] \
        == ["solve 0: RuntimeError", "solve 1: RuntimeError"], err


# The pool jobs of parallel_solve fail against a service that drops every
# connection (three retry lines and a failure line each) while a Python
# client's job runs on the calling thread; Ctrl+C there hands all twelve
# lines over before KeyboardInterrupt leaves.
def test_ctrl_c_in_a_python_job_hands_the_pool_jobs_lines_over_first(peer):
    peer.script(engine_peer.HEALTH, {"drop": True}, method="GET")
    child = run_child(MODEL + f"""
import json, signal, urllib.request
vantrel._testing.set_retry_wait_unit_ms(40)
seen = []
class Keep(logging.Handler):
    def emit(self, record):
        seen.append(record.getMessage())
logging.getLogger("vantrel").addHandler(Keep())
logging.getLogger("vantrel").propagate = False
def attempts():
    with urllib.request.urlopen({peer.url!r} + "/__peer__/requests", timeout=10) as answer:
        return len(json.load(answer)["requests"])
class Sleepy:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}}, {{}}, {{}})
    def solve(self, objective, constraints, dry_run):
        # Until every attempt of the engine jobs has been made.
        deadline = time.monotonic() + 30
        while attempts() < 12:
            if time.monotonic() > deadline:
                seen.append("never: the engine jobs made all their attempts")
                break
            time.sleep(0.01)
        signal.raise_signal(signal.SIGINT)
engine = vantrel.VantrelAEClient("tok", {peer.url!r})
try:
    vantrel.parallel_solve([m3] * 4, [engine, engine, engine, Sleepy()])
    seen.append("returned")
except KeyboardInterrupt:
    seen.append("KeyboardInterrupt")
print(json.dumps(seen))
""")
    out, err = communicate_or_fail(child, 60, "the child did not end")
    assert child.returncode == 0, err
    seen = json.loads(out)
    assert len(seen) == 13 and seen[-1] == "KeyboardInterrupt", seen
    assert sum("retrying after sleep" in line for line in seen) == 9, seen
