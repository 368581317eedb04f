"""Interruptible calls: results and failures of the work, messages delivered
while the call runs, and Ctrl+C in a process of its own."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from helpers import DEFAULT_SIGINT, next_line, read_line_within


BUILD = os.environ.get("PYTHONPATH", "")


def run_child(code, **kwargs):
    """Starts a Python that imports vantrel and runs `code`."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [BUILD, str(Path(__file__).parent)]))
    return subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + textwrap.dedent(code)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


# The child reports how the call ended, then checks that Python's own
# handler is back: it must turn the next Ctrl+C into KeyboardInterrupt. The
# moment the call ended goes to its error output, on the monotonic clock that
# all processes share, for the parent to time the call from its Ctrl+C.
CHILD_TAIL = """
import signal, os, time
start = time.monotonic()
try:
    CALL
    ended = time.monotonic()
    print("returned")
except (RuntimeError, KeyboardInterrupt) as error:
    ended = time.monotonic()
    print(type(error).__name__, repr(str(error)), round(ended - start, 2))
print("handler restored", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)
    print("no KeyboardInterrupt")
except KeyboardInterrupt:
    print("python KeyboardInterrupt")
print("call ended at", ended, file=sys.stderr)
"""


def child_code(prelude, call):
    return "import vantrel, sys\n" + textwrap.dedent(prelude) + CHILD_TAIL.replace("CALL", call)


def ended_at(err):
    """The moment the child said its call ended, on the shared monotonic clock."""
    found = re.search(r"^call ended at (\S+)$", err, re.MULTILINE)
    assert found, err
    return float(found[1])


# Every wait of the parent on a child has a deadline, a guard only: a child
# that never gets there is killed, and the test fails naming what never
# happened instead of hanging the run.
GUARD = 120


def fail_child(child, never):
    """Kills the running `child` and fails the test with `never`, what never
    happened, and what the child said."""
    child.kill()
    out, err = child.communicate()
    pytest.fail(f"{never}; the child said {out!r}: {err}")


def finish(child, never="the child never ended", timeout=GUARD):
    """The child's output and error output once it has ended."""
    try:
        return child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        fail_child(child, f"{never} within {timeout} s")


def wait_for(child, condition, never, timeout=GUARD):
    """Returns once `condition()` holds while `child` runs; fails the test as
    soon as the child has ended, or after `timeout` seconds."""
    end = time.monotonic() + timeout
    while not condition():
        if child.poll() is not None:
            fail_child(child, f"{never}: the child ended first")
        if time.monotonic() > end:
            fail_child(child, f"{never} within {timeout} s")
        time.sleep(0.01)


def requests_held(child, peer, count):
    """Returns once the peer has received `count` requests."""
    wait_for(child, lambda: len(peer.requests()) >= count, f"the peer never received {count} requests")


def interrupt_timed(child, after, timeout=GUARD):
    """Sends Ctrl+C once `after` returns; gives the child's lines, its error
    output and the seconds from the Ctrl+C to the end of its call."""
    after()
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = finish(child, "the child never ended after its Ctrl+C", timeout)
    assert child.returncode == 0, err
    return out.splitlines(), err, ended_at(err) - sent


def interrupt(child, after):
    after()
    child.send_signal(signal.SIGINT)
    out, err = finish(child, "the child never ended after its Ctrl+C")
    assert child.returncode == 0, err
    return out.splitlines(), err


def read_line(child, expected, timeout=GUARD):
    """Waits for the child's next line, which must be `expected`."""
    read_line_within(child, expected, timeout)


# The call's lines are handed over by the calling thread between slices of
# its wait, through the logger's handlers: Python code, where a Ctrl+C lands
# as in any Python code (an Exception that a signal handler raises there is
# swallowed by logging). when_back_in_the_wait(line, then) calls `then()` on
# a thread of its own once the thread that handed over the first line for
# which `line(text)` holds is back in its wait: its top Python frame is again
# the one that made the call, still at that call, no logging frame above it.
# With `hush`, every later line goes to a builtin that ignores it (the module
# looks the level methods up on the logger and calls them from C, and a
# builtin runs no bytecode, so no signal handler either): no Python code runs
# on that thread before its wait looks at Ctrl+C again, however slow the
# output and however late the signal.
BACK_IN_THE_WAIT = """
import logging, sys, threading, time
def when_back_in_the_wait(line, then, hush=True):
    logger = logging.getLogger("vantrel")
    def watch(thread, caller, at):
        end = time.monotonic() + 60  # a guard only
        while sys._current_frames().get(thread) is not caller or caller.f_lasti != at:
            if time.monotonic() > end:
                print("the calling thread never came back to its wait", flush=True)
                return
            time.sleep(0.001)
        then()
    class Watch(logging.Handler):
        seen = False
        def emit(self, record):
            if Watch.seen or not line(record.getMessage()):
                return
            Watch.seen = True
            if hush:
                for level in ("debug", "info", "warning", "error", "critical"):
                    setattr(logger, level, id)
            caller = sys._getframe(1)
            while caller.f_globals.get("__name__") == "logging":
                caller = caller.f_back
            threading.Thread(target=watch, args=(threading.get_ident(), caller, caller.f_lasti),
                             daemon=True).start()
    logger.addHandler(Watch())
"""

# Says "inside" once the calling thread, which hands over the first tick of
# run_interruptible_sleep while its call waits, is back in that wait: the
# sign that a Ctrl+C sent now lands in the wait, however late the child is.
INSIDE = BACK_IN_THE_WAIT + """
when_back_in_the_wait(lambda text: text == "tick 1", lambda: print("inside", flush=True))
"""


def test_ctrl_c_during_a_slow_request(peer):
    # Held until the test is over: only the Ctrl+C can end the call.
    peer.script("/slow", {"hold": 600, "status": 200, "body": "late"})
    try:
        child = run_child(child_code("", f"vantrel._testing.http_request('GET', {peer.url!r}, '/slow')"))
        lines, _, seconds = interrupt_timed(child, lambda: requests_held(child, peer, 1))
    finally:
        peer._control("release")
    assert lines[0].startswith("KeyboardInterrupt "), lines
    kind, text, _ = lines[0].split()
    assert (kind, text) == ("KeyboardInterrupt", "''")
    # The worker's connection was shut, so the call did not wait for the answer.
    assert seconds < 10
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_ctrl_c_during_a_tls_handshake_that_never_ends(peer):
    child = run_child(child_code(f"import os; os.environ['SSL_CERT_FILE'] = {peer.ca_file!r}\n",
                                 f"vantrel._testing.http_request('GET', {peer.silent_url!r}, '/x')"))

    def handshake_begun():  # the peer holds the client's hello and never answers it
        wait_for(child, lambda: peer.silent_greetings() > 0, "the handshake never began")

    lines, _, seconds = interrupt_timed(child, handshake_begun)
    assert lines[0].startswith("KeyboardInterrupt "), lines
    kind, text, _ = lines[0].split()
    assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


# Says "waiting" once the first 429 wait has begun: its line is handed over
# while the call waits, and the calling thread is back in that wait.
RETRY_WAIT_BEGUN = BACK_IN_THE_WAIT + """
when_back_in_the_wait(lambda text: "retrying after sleep" in text, lambda: print("waiting", flush=True))
"""


def test_ctrl_c_during_retry_waits(peer):
    # The 429 wait of 60+ seconds (10+ of six seconds each) ends at once on Ctrl+C.
    peer.script("/busy", {"status": 429})
    child = run_child(child_code("vantrel._testing.set_retry_wait_unit_ms(6000)\n" + RETRY_WAIT_BEGUN,
                                 f"vantrel._testing.http_request('POST', {peer.url!r}, '/busy', body=b'{{}}')"))
    lines, err, seconds = interrupt_timed(child, lambda: read_line(child, "waiting"))
    assert lines[0].split()[:2] == ["KeyboardInterrupt", "''"]
    assert seconds < 8
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]
    assert len(peer.requests()) == 1


def test_ctrl_c_during_work_without_cancel_hook():
    # A minute of work: only the Ctrl+C can end the call in time.
    child = run_child(child_code(INSIDE, "vantrel._testing.run_interruptible_sleep(60000, 20)"))
    lines, _, seconds = interrupt_timed(child, lambda: read_line(child, "inside"))
    assert lines[0].startswith("KeyboardInterrupt "), lines
    kind, text, _ = lines[0].split()
    assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_ctrl_c_in_a_child_started_with_sigint_ignored():
    # As under `nohup ... &`: the child's own default handler makes Ctrl+C work.
    child = run_child(child_code(INSIDE, "vantrel._testing.run_interruptible_sleep(60000, 20)"),
                      preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    lines, _, seconds = interrupt_timed(child, lambda: read_line(child, "inside"))
    assert "KeyboardInterrupt" in lines[0] and seconds < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_handler_restored_after_normal_calls():
    child = run_child(child_code("vantrel._testing.run_interruptible_sleep(10, 0)\n",
                                 "vantrel._testing.run_interruptible_sleep(10, 0)"))
    out, err = finish(child)
    assert out.splitlines() == ["returned", "handler restored True", "python KeyboardInterrupt"], err


class TestInProcess:
    def test_failure_of_the_work_is_rethrown(self, hooks):
        with pytest.raises(RuntimeError, match=r"^service said no$"):
            hooks.run_interruptible_fail("service said no")

    def test_messages_arrive_while_the_call_runs(self, hooks, caplog):
        # Long beside the bounds below: late wake-ups under load leave them met.
        hooks.run_interruptible_sleep(1500, 100)
        ticks = [r for r in caplog.records if r.name == "vantrel" and r.getMessage().startswith("tick ")]
        assert [r.getMessage() for r in ticks] == [f"tick {n}" for n in range(1, len(ticks) + 1)]
        assert len(ticks) >= 5
        # Delivered one by one during the call, not all at its end.
        assert ticks[-1].created - ticks[0].created > 0.3


# The child runs `CALL` while a Python thread ticks every 0.1 s, then reports
# the ticks and the seconds the call took.
TICKING = """
import threading, time, vantrel
stop = threading.Event()
ticks = []
def tick():
    while not stop.wait(0.1):
        ticks.append(1)
ticker = threading.Thread(target=tick)
ticker.start()
start = time.monotonic()
CALL
seconds = time.monotonic() - start
stop.set()
ticker.join()
print(len(ticks), seconds)
"""

# The child runs `CALL`, which waits until `release()` is called (nothing
# else ends it in time), while a Python thread ticks every 0.02 s and calls
# release() at its tenth tick; it reports the ticks counted by the time the
# call returned, and whether the release came before that.
TICKING_TO_RELEASE = """
import threading, time, vantrel
stop = threading.Event()
calling = threading.Event()
ticks = []
released = []
def tick():
    calling.wait()
    while not stop.wait(0.02):
        ticks.append(1)
        if len(ticks) == 10:
            released.append(time.monotonic())
            release()
ticker = threading.Thread(target=tick)
ticker.start()
calling.set()
CALL
returned = time.monotonic()
count = len(ticks)
stop.set()
ticker.join()
print(count, bool(released) and released[0] <= returned)
"""


def child_output(code, never="the child never ended"):
    """The words of the child's report, its first line: a log line of work
    that an interrupt left running may still come out at exit."""
    child = run_child(code)
    out, err = finish(child, never)
    assert child.returncode == 0, err
    return out.splitlines()[0].split()


def ticks_during(prelude, call):
    ticks, seconds = child_output("import vantrel\n" + textwrap.dedent(prelude) + TICKING.replace("CALL", call))
    return int(ticks), float(seconds)


def ticks_until_released(prelude, call):
    """The ticks counted while `call` waited for the ticker's release, which
    it cannot get from a ticker kept from running."""
    code = "import vantrel\n" + textwrap.dedent(prelude) + TICKING_TO_RELEASE.replace("CALL", textwrap.dedent(call))
    ticks, released_first = child_output(
        code, "the call never returned: the ticker, which ticks only while the wait lets go of the interpreter "
        "lock, never released it")
    assert released_first == "True", "the call returned before the ticker released it"
    return int(ticks)


SLOW_SQBM = """
    import sqbm_peer, urllib.request
    vantrel._testing.set_retry_wait_unit_ms(5)
    c = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, {url!r} + sqbm_peer.BASE)
    x = vantrel.VariableGenerator().array("Binary", 2)
    m = vantrel.Model(x[0] * x[1] - x[0])
    release = lambda: urllib.request.urlopen({url!r} + "/__peer__/release", data=b"{{}}", timeout=10).read()
"""

# Ctrl+C from the ticker ends the work.
INTERRUPTED_WORK = """
try:
    vantrel._testing.run_interruptible_sleep(600000, LOG_EVERY)
except KeyboardInterrupt:
    pass
"""


class TestOtherThreadsRunDuringWaits:
    """A wait lets go of the interpreter lock: a Python thread ticking every
    0.02 s keeps ticking through it (a held lock leaves it one tick or none),
    up to the tick at which it releases the wait."""

    @pytest.fixture
    def slow_sqbm(self, peer):
        from sqbm_peer import BASE, mount
        mount(peer)
        # Held until the ticker's release: nothing else ends the call in time.
        peer.script(BASE + "/solver/qubo", {"hold": 600, "status": 400, "body": "no result"}, method="POST")
        peer.script(BASE + "/version", {"hold": 600, "json": {"version": "2.1.0"}}, method="GET")
        peer.script(BASE + "/healthcheck", {"hold": 600, "json": {}}, method="GET")
        yield SLOW_SQBM.format(url=peer.url)
        peer._control("release")  # a test that failed before the ticker's release

    @pytest.mark.parametrize("log_every_ms", [0, 20], ids=["interruptible work", "work that logs"])
    def test_interruptible_work(self, log_every_ms):
        prelude = "import os, signal\nrelease = lambda: os.kill(os.getpid(), signal.SIGINT)\n"
        assert ticks_until_released(prelude, INTERRUPTED_WORK.replace("LOG_EVERY", str(log_every_ms))) >= 10

    @pytest.mark.parametrize("call", [
        "c.solve(x[0] * x[1])",
        "vantrel.solve(m, c)",
        "vantrel.parallel_solve([m] * 3, c)",
        # Requests made outside an interruptible call.
        "c.version",
        "c.health_check()",
    ])
    def test_calls_to_a_slow_service(self, slow_sqbm, call):
        assert ticks_until_released(slow_sqbm, call) >= 10

    def test_retry_wait(self, peer):
        peer.script("/busy", {"status": 429}, {"status": 200, "body": "ok"}, method="POST")
        prelude = f"vantrel._testing.set_retry_wait_unit_ms(200)\nurl = {peer.url!r}\n"
        ticks, seconds = ticks_during(prelude, "vantrel._testing.http_request('POST', url, '/busy', body=b'{}')")
        assert seconds >= 1.5
        assert ticks >= 0.5 * seconds / 0.1


# A retry loop as users write it around a call to a service: every service
# failure is a RuntimeError, Ctrl+C must not be one.
RETRY_LOOP = """
import time
start = time.monotonic()
try:
    for attempt in range(2):
        try:
            CALL
        except RuntimeError as error:
            print("retried", flush=True)
    print("returned")
except KeyboardInterrupt as error:
    ended = time.monotonic()
    print("KeyboardInterrupt", repr(str(error)), round(ended - start, 2))
    print("call ended at", ended, file=sys.stderr)
"""

# How the child makes each client, given the peer's URL.
CLIENTS = {
    "sqbm": """
        import sqbm_peer
        c = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, {url!r} + sqbm_peer.BASE)
        x = vantrel.VariableGenerator().array("Binary", 2)
        m = vantrel.Model(x[0] * x[1] - x[0])
    """,
    "fujitsu": """
        import fujitsu_peer
        c = vantrel.FujitsuDA4Client(fujitsu_peer.TOKEN, url={url!r} + fujitsu_peer.BASE)
    """,
    "engine": """
        c = vantrel.VantrelAEClient("tok", {url!r})
    """,
}


def mount_service(peer, kind):
    if kind == "sqbm":
        import sqbm_peer
        sqbm_peer.mount(peer)
    elif kind == "fujitsu":
        import fujitsu_peer
        fujitsu_peer.mount(peer)


@pytest.mark.parametrize("kind, call, path, method, requests", [
    ("sqbm", "c.solve(x[0] * x[1])", "/sqbm/solver/qubo", "POST", 2),
    ("sqbm", "vantrel.solve(m, c)", "/sqbm/solver/qubo", "POST", 2),
    ("sqbm", "vantrel.parallel_solve([m, m], c)", "/sqbm/solver/qubo", "POST", 2),
    ("engine", "c.version", "/v1/health", "GET", 1),
    ("fujitsu", "c.health_check()", "/da/v1/healthcheck", "GET", 1),
    ("fujitsu", "c.get_jobs()", "/da/v4/async/jobs", "GET", 1),
])
def test_ctrl_c_is_pythons_keyboard_interrupt_which_a_retry_loop_does_not_catch(peer, kind, call, path, method,
                                                                                requests):
    mount_service(peer, kind)
    # The failure is held until the test is over: the Ctrl+C comes while the call waits for it.
    peer.script(path, {"hold": 600, "status": 503, "body": "busy"}, method=method)
    code = "import sys, vantrel\nvantrel._testing.set_retry_wait_unit_ms(5)\n" + \
        textwrap.dedent(CLIENTS[kind]).format(url=peer.url)
    try:
        child = run_child(code + RETRY_LOOP.replace("CALL", call))
        requests_held(child, peer, requests)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = finish(child, "the child never ended after its Ctrl+C")
    finally:
        peer._control("release")
    assert child.returncode == 0, err
    name, text, _ = out.split()
    assert (name, text) == ("KeyboardInterrupt", "''") and ended_at(err) - sent < 4, out


# The child makes each call in turn; the parent sends Ctrl+C once the call's
# request waits at the slow service. Then the child waits (a generous guard)
# for its threads and sockets to be back at what they were before the calls.
LEAK_COUNT = """
import os, time
def held():
    sockets = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            sockets += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return len(os.listdir("/proc/self/task")), sockets
def tasks():
    return set(os.listdir("/proc/self/task"))
started = tasks()
try:  # one exchange first: the module's lasting threads are started by then
    vantrel._testing.http_request("GET", WARM_URL, "/warm-up")
except RuntimeError:
    pass
# The baseline once the threads that the exchange started have ended (on a
# busy machine one may outlive the call).
end = time.monotonic() + 30
while tasks() - started and time.monotonic() < end:
    time.sleep(0.01)
before = held()
for name, call in CALLS:
    print("calling", name, flush=True)
    try:
        call()
        print("returned", name, flush=True)
    except KeyboardInterrupt:
        print("interrupted", name, time.monotonic(), flush=True)  # when, on the clock all processes share
end = time.monotonic() + 30
while held() != before and time.monotonic() < end:
    time.sleep(0.05)
print("left", *[now - then for now, then in zip(held(), before)], flush=True)
"""

FUJITSU_CALLS = """
import fujitsu_peer
q = vantrel.VariableGenerator().array("Binary", 2)
da4 = vantrel.FujitsuDA4Client(fujitsu_peer.TOKEN, url=URL + fujitsu_peer.BASE)
da3c = vantrel.FujitsuDA3cClient(fujitsu_peer.TOKEN, url=URL + fujitsu_peer.BASE)
CALLS = [("DA4 solve", lambda: da4.solve(q[0] - q[1])), ("DA4 get_jobs", da4.get_jobs),
         ("DA4 get_job_result", lambda: da4.get_job_result("j")), ("DA4 cancel_job", lambda: da4.cancel_job("j")),
         ("DA4 health_check", da4.health_check), ("DA3c solve", lambda: da3c.solve(q[0] - q[1])),
         ("DA3c get_jobs", da3c.get_jobs), ("DA3c get_job_result", lambda: da3c.get_job_result("j")),
         ("DA3c cancel_job", lambda: da3c.cancel_job("j"))]
"""

SQBM_CALLS = """
import sqbm_peer
c = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, URL + sqbm_peer.BASE)
CALLS = [("health_check", c.health_check), ("version", lambda: c.version)]
"""


@pytest.mark.parametrize("kind, calls, slow", [
    # Each Fujitsu call checks the service's health first, with a client of its own.
    ("fujitsu", FUJITSU_CALLS, ("GET", "/da/v1/healthcheck")),
    ("fujitsu", FUJITSU_CALLS.replace("CALLS = [", "CALLS = [(n, c) for n, c in [").replace(
        "]\n", "] if n == 'DA4 get_jobs']\n"), ("GET", "/da/v4/async/jobs")),
    ("sqbm", SQBM_CALLS, ("GET", "/sqbm/healthcheck")),
    ("sqbm", SQBM_CALLS, ("GET", "/sqbm/version")),
], ids=["fujitsu health checks", "fujitsu job requests", "sqbm health check", "sqbm version"])
def test_an_interrupted_call_leaves_no_thread_and_no_socket(peer, kind, calls, slow):
    mount_service(peer, kind)
    method, path = slow
    # Held past the child's wait for its threads to go: an answer would end them.
    peer.script(path, {"hold": 600, "status": 200, "body": "{}"}, method=method)
    if "version" in path:  # the health check answers at once, the version waits
        calls = calls.replace('("health_check", c.health_check), ', "")
    elif kind == "sqbm":
        calls = calls.replace(', ("version", lambda: c.version)', "")
    code = "import vantrel\n" + calls.replace("URL", repr(peer.url)) + LEAK_COUNT.replace("WARM_URL", repr(peer.url))
    child = run_child(code)

    def slow_requests():
        return sum(r.method == method and r.path == path for r in peer.requests())

    waiting = slow_requests()
    try:
        while True:
            line = next_line(child, "the child never said its next call or what it left", GUARD)
            if not line:
                fail_child(child, "the child ended early")
            if line.startswith("left"):
                assert line.split()[1:] == ["0", "0"], line
                break
            assert line.startswith("calling"), line
            waiting += 1  # each call sends one request to the slow path
            wait_for(child, lambda: slow_requests() >= waiting, f"no request of {line.strip()} came")
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            answer = next_line(child, "Ctrl+C did not end the call", 30).split()
            if not answer:
                fail_child(child, "the child ended after its Ctrl+C")
            assert answer[0] == "interrupted" and float(answer[-1]) - sent < 5, answer
    finally:
        child.kill()
        child.communicate()
        peer._control("release")


# The child says "started" inside the call's try: a Ctrl+C that comes before
# the call still ends there.
STARTED = "print('started', flush=True); "

# A model whose conversion takes seconds: a Ctrl+C sent while the call
# converts comes before any request, while Python's own handler is in place.
SLOW_CONVERSION = """
    import sqbm_peer
    c = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, {url!r} + sqbm_peer.BASE)
    x = vantrel.VariableGenerator().array("Integer", 16000, bounds=(0, 50))
    m = vantrel.Model(x.sum(), vantrel.ConstraintList([vantrel.less_equal(x[i] + x[i + 1], 60)
                                                       for i in range(len(x) - 1)]))
"""


def processor_seconds(pid):
    """The processor time that process `pid` has used, all its threads."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("call", ["vantrel.solve(m, c)", "vantrel.parallel_solve([m], c)"])
def test_ctrl_c_during_the_conversion_sends_no_request(peer, call):
    import sqbm_peer
    sqbm_peer.mount(peer)
    # Held until the test is over: a call that sent its request would wait for it.
    peer.script("/sqbm/solver/qubo", {"hold": 600, "status": 503, "body": "busy"}, method="POST")
    child = run_child(child_code(SLOW_CONVERSION.format(url=peer.url), STARTED + call))

    def converting():
        # After "started" the child does nothing but the call: a tenth of a
        # second of processor time since then is spent in the conversion.
        read_line(child, "started")
        begun = processor_seconds(child.pid)
        wait_for(child, lambda: processor_seconds(child.pid) - begun >= 0.1,
                 "the child spent no processor time on the call")

    try:
        lines, _, seconds = interrupt_timed(child, converting, timeout=120)
    finally:
        peer._control("release")
    assert lines[0].startswith("KeyboardInterrupt "), lines
    kind, text, _ = lines[0].split()
    # The Ctrl+C is acted on once the conversion is done, which takes ever
    # longer on a busier machine; far sooner than the held answer all the same.
    assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 60
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]
    assert [r.path for r in peer.requests() if r.method == "POST"] == []


# Ctrl+C as the program has set it up: the call reports how it ended and
# what the program's handler saw; a second call shows that a press acted on
# ends no later call.
PROGRAM_HANDLING = """
import signal, sys, time, vantrel
seen = []
SETUP
CALL_DEF
try:
    call()
    ended = time.monotonic()
    print("returned")
except BaseException as error:
    ended = time.monotonic()
    print(type(error).__name__, repr(str(error)))
print("handled", seen)
call()
print("later call returned")
print("call ended at", ended, file=sys.stderr)
"""

# How the program treats SIGINT. The handlers say that they ran: before the
# call's outcome when they run while it waits.
SIGINT_SETUPS = {
    "ignored": "signal.signal(signal.SIGINT, signal.SIG_IGN)",
    "a handler that counts": """
def count(number, frame):
    print("handler ran", flush=True)
    seen.append(number)
signal.signal(signal.SIGINT, count)
""",
    "a handler that raises": """
def refuse(number, frame):
    print("handler ran", flush=True)
    seen.append(number)
    raise ValueError("not now")
signal.signal(signal.SIGINT, refuse)
""",
}

# What the program sees of one Ctrl+C during the call.
SIGINT_OUTCOMES = {
    "ignored": ["returned", "handled []"],
    "a handler that counts": ["handler ran", "returned", "handled [2]"],
    "a handler that raises": ["handler ran", "ValueError 'not now'", "handled [2]"],
}

# Calls that wait, with and without a cancel hook: three seconds of work,
# and a request whose answer the peer holds until the Ctrl+C has been acted on.
WAITING_CALLS = {
    "work without cancel hook": "def call():\n    vantrel._testing.run_interruptible_sleep(3000, 100)\n",
    "a request": "def call():\n    vantrel._testing.http_request('GET', URL, '/slow')\n",
}


# A process in the child's process group, which a Ctrl+C sent to the group
# reaches as it reaches the child, even where the child ignores it: it says
# "ready" once SIGINT waits for it, then the moment it came, on the clock
# that all processes share.
WITNESS = """
import signal, time
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
print("ready", flush=True)
signal.sigwait({signal.SIGINT})
print(time.monotonic(), flush=True)
"""


@pytest.mark.parametrize("call", list(WAITING_CALLS))
@pytest.mark.parametrize("setup", list(SIGINT_SETUPS))
def test_ctrl_c_does_what_the_programs_sigint_handling_does(peer, setup, call):
    peer.script("/slow", {"hold": 600, "status": 200, "body": "late"})
    code = INSIDE + PROGRAM_HANDLING.replace("SETUP", textwrap.dedent(SIGINT_SETUPS[setup])).replace(
        "CALL_DEF", WAITING_CALLS[call].replace("URL", repr(peer.url)))
    said = []
    # The Ctrl+C goes to the process group, as a terminal sends it.
    child = run_child(code, process_group=0)
    witness = subprocess.Popen([sys.executable, "-c", WITNESS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, process_group=child.pid)
    try:
        try:
            read_line(witness, "ready")
            if call == "a request":
                requests_held(child, peer, 1)
            else:
                read_line(child, "inside")
            sent = time.monotonic()
            os.killpg(child.pid, signal.SIGINT)
            if SIGINT_OUTCOMES[setup][0] == "handler ran":
                read_line(child, "handler ran")
                said.append("handler ran")
        finally:
            peer._control("release")  # an ignored Ctrl+C is gone once sent
        out, err = finish(child, "the child never ended after its Ctrl+C")
        # What the child shows of an ignored Ctrl+C is what it shows of none:
        # the witness shows that one was sent.
        got = finish(witness, "the Ctrl+C never reached the child's process group", 60)[0]
    finally:
        for process in (child, witness):  # left running only by a failure
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert child.returncode == 0, err
    assert said + out.splitlines() == SIGINT_OUTCOMES[setup] + ["later call returned"], err
    assert ended_at(err) > sent, "the Ctrl+C came after the call"
    assert float(got) >= sent, got


# The main thread runs Python while another thread waits in a call, for an
# answer that the main thread lets go only after its KeyboardInterrupt (the
# peer's hold is a guard only).
MAIN_IN_PYTHON = """
import sys, threading, time, urllib.request, vantrel
outcome = []
def call():
    try:
        vantrel._testing.http_request("GET", URL, "/slow")
        outcome.append("returned")
    except BaseException as error:
        outcome.append(type(error).__name__)
    print("call ended at", time.monotonic(), file=sys.stderr)
waiting = threading.Thread(target=call)
waiting.start()
try:
    print("started", flush=True)
    while waiting.is_alive():
        sum(range(1000))
    main = "main ran on"
except KeyboardInterrupt:
    main = "main KeyboardInterrupt"
urllib.request.urlopen(URL + "/__peer__/release", data=b"{}", timeout=10).read()
waiting.join()
print(main, *outcome)
"""


def test_ctrl_c_reaches_the_main_thread_and_ends_no_call_on_another(peer):
    peer.script("/slow", {"hold": 20, "status": 200, "body": "late"})
    child = run_child(MAIN_IN_PYTHON.replace("URL", repr(peer.url)))

    def other_call_waits():  # while the main thread runs Python
        read_line(child, "started")
        requests_held(child, peer, 1)

    try:
        lines, err, seconds = interrupt_timed(child, other_call_waits)
    finally:
        peer._control("release")
    assert lines == ["main KeyboardInterrupt returned"], err
    assert seconds > 0, "the Ctrl+C came after the other thread's call"


# The main thread and three others call one after another: the main thread
# says "started" once each other thread has made a call, and stops 100 calls
# after its KeyboardInterrupt (the others with it).
CALLING_THREADS = """
import threading, time, vantrel
raised = []
after = []  # the main thread's calls since its KeyboardInterrupt
deadline = time.monotonic() + 60  # a guard only
def call(name):
    try:
        vantrel._testing.run_interruptible_sleep(10, 0)
    except KeyboardInterrupt:
        raised.append(name)
def calls(name, first_done):
    call(name)
    first_done.release()
    while len(after) < 100 and time.monotonic() < deadline:
        call(name)
calling = threading.Semaphore(0)
others = [threading.Thread(target=calls, args=("other", calling)) for _ in range(3)]
for thread in others:
    thread.start()
for thread in others:
    calling.acquire()
first = True
while len(after) < 100 and time.monotonic() < deadline:
    try:
        if first:
            first = False
            print("started", flush=True)
        call("main")
        if raised:
            after.append(1)
    except KeyboardInterrupt:
        raised.append("main")
for thread in others:
    thread.join()
print("raised", *raised)
"""


def test_one_ctrl_c_raises_one_keyboard_interrupt_among_threads_that_call():
    child = run_child(CALLING_THREADS)
    lines, err = interrupt(child, lambda: read_line(child, "started"))
    assert lines == ["raised main"], err


# A child forked while another thread waits in a call has no call in
# progress: Ctrl+C is Python's there, and the child's own calls run. The
# parent says whether the calling thread was inside its call at the fork;
# the call lasts until the parent ends it, once the child has ended, from a
# handler of its next tick. The fork comes once the call's thread is back in
# its wait after its first tick (the next is a second later) and every other
# thread sleeps: under AddressSanitizer a child forked while another thread
# is inside the allocator can hang there.
FORK_DURING_A_CALL = BACK_IN_THE_WAIT + """
import os, signal, threading, time, vantrel
class ChildEnded(BaseException):  # no Exception: it ends the call at once
    pass
child_ended = threading.Event()
class EndOnceTheChildHasEnded(logging.Handler):
    def emit(self, record):
        if child_ended.is_set():
            raise ChildEnded()
logging.getLogger("vantrel").addHandler(EndOnceTheChildHasEnded())
back = threading.Event()
when_back_in_the_wait(lambda text: text == "tick 1", back.set, hush=False)
outcome = []
def call():
    try:
        vantrel._testing.run_interruptible_sleep(30000, 1000)
        outcome.append("returned by itself")
    except ChildEnded:
        outcome.append("ended after the child")
def others_asleep():
    for task in os.listdir("/proc/self/task"):
        if int(task) != threading.get_native_id():
            try:
                with open(f"/proc/self/task/{task}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] != "S":
                        return False
            except FileNotFoundError:  # a thread that has just ended
                return False
    return True
def inside_the_call():
    # Alive with no outcome yet, its top frame at the line of the call.
    frame = sys._current_frames().get(waiting.ident)
    return (waiting.is_alive() and not outcome and frame is not None and frame.f_code is call.__code__
            and frame.f_lineno == call.__code__.co_firstlineno + 2)
waiting = threading.Thread(target=call)
waiting.start()
back.wait()
while not others_asleep():
    time.sleep(0.001)
at_the_fork = inside_the_call()
pid = os.fork()
if pid == 0:
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(2)
        print("child: no KeyboardInterrupt", flush=True)
    except KeyboardInterrupt:
        print("child: KeyboardInterrupt", flush=True)
    try:
        vantrel._testing.run_interruptible_sleep(10, 0)
        print("child: call returned", flush=True)
    except KeyboardInterrupt:
        print("child: call ended with KeyboardInterrupt", flush=True)
    os._exit(0)
os.waitpid(pid, 0)
print("parent: forked inside the call", at_the_fork, flush=True)
child_ended.set()
waiting.join()
print("parent: call", *outcome)
"""


def test_ctrl_c_in_a_child_forked_while_a_call_waits():
    child = run_child(FORK_DURING_A_CALL)
    out, err = finish(child)
    lines = out.splitlines()
    assert "parent: forked inside the call True" in lines, f"the fork never came inside the call: {out!r} {err}"
    assert lines == ["child: KeyboardInterrupt", "child: call returned", "parent: forked inside the call True",
                     "parent: call ended after the child"], err


# Repeated solves, their first request waiting at the service: what the
# program's handler makes of Ctrl+C ends the call at once, and no attempt
# after it is made.
REPEATED_SOLVES = """
import signal, sys, time, vantrel
import sqbm_peer
SETUP
vantrel._testing.set_retry_wait_unit_ms(5)
c = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, URL + sqbm_peer.BASE)
x = vantrel.VariableGenerator().array("Binary", 2)
m = vantrel.Model(x[0] * x[1] - x[0])
try:
    CALL
    ended = time.monotonic()
    print("returned")
except BaseException as error:
    ended = time.monotonic()
    print(type(error).__name__, repr(str(error)))
print("call ended at", ended, file=sys.stderr)
"""

RAISING_HANDLER = """
def refuse(number, frame):
    raise ValueError("not now")
signal.signal(signal.SIGINT, refuse)
"""


@pytest.mark.parametrize("call", ["vantrel.solve(m, c, num_solves=3)",
                                  "vantrel.parallel_solve([m], c, num_solves=3)"])
@pytest.mark.parametrize("setup, outcome", [("", "KeyboardInterrupt ''"), (RAISING_HANDLER, "ValueError 'not now'")],
                         ids=["default handler", "a handler that raises"])
def test_ctrl_c_ends_repeated_solves_at_once(peer, call, setup, outcome):
    import sqbm_peer
    sqbm_peer.mount(peer)
    # Held until the test is over: only the Ctrl+C can end the call.
    peer.script("/sqbm/solver/qubo", {"hold": 600, "status": 503, "body": "busy"}, method="POST")
    code = REPEATED_SOLVES.replace("SETUP", setup).replace("URL", repr(peer.url)).replace("CALL", call)
    try:
        child = run_child(code)
        lines, err, seconds = interrupt_timed(child, lambda: requests_held(child, peer, 2))
    finally:
        peer._control("release")
    assert lines == [outcome], err
    assert seconds < 5
    assert [r.method for r in peer.requests() if r.path == "/sqbm/solver/qubo"] == ["POST"]
