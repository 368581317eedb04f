import os
import subprocess
import sys
import textwrap
import time

import pytest

from helpers import build_library, run_in_child


def run_or_fail(args, timeout, failure):
    """Runs `args` to its end and gives its completed process; one still
    running after `timeout` seconds is killed and fails the test with
    `failure`."""
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"{failure}; its output so far: {expired.stdout!r} {expired.stderr!r}")


SCRIPTS = {
    "numpy after vantrel": "import vantrel\nimport numpy\nprint(numpy.arange(5).sum())",
    "numpy before vantrel": "import numpy\nimport vantrel\nprint(numpy.arange(5).sum())",
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_loads_beside_numpy(script):
    # Both run in a fresh interpreter: the order in which the extensions load
    # decides which heap their C++ runtime binds to.
    proc = run_or_fail([sys.executable, "-c", script], 60, "the child did not end")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "10"


FORK_SCRIPT = """
import multiprocessing, os, sys, time
import vantrel

def product(n):
    g = vantrel.VariableGenerator()
    p = vantrel.Poly(0)
    for _ in range(n):
        p += g.scalar("Binary")
    return len(str(p * p))  # n * n products: a parallel product on the pool

if __name__ == "__main__":
    expected = product(100)
    threads = set(os.listdir("/proc/self/task"))
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map(product, [100, 100]) == [expected, expected]
    # The pool's threads have ended when the fork comes (join returns a little
    # earlier): a child of a sanitizer's runtime can hang when a thread ends
    # as it forks.
    end = time.monotonic() + 30
    while not set(os.listdir("/proc/self/task")) <= threads and time.monotonic() < end:
        time.sleep(0.001)
    assert set(os.listdir("/proc/self/task")) <= threads, "the pool's threads never ended"
    pid = os.fork()
    if pid == 0:
        product(100)
        sys.exit(0)  # unloading in the child joins only the child's own workers
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
    print("ok")
"""


def test_forked_children_use_the_pool_and_exit_cleanly(tmp_path):
    # Before the fork handling a child's parallel product waited forever for
    # workers it does not have, and its exit joined threads that do not exist.
    script = tmp_path / "fork_children.py"
    script.write_text(FORK_SCRIPT)
    proc = run_or_fail([sys.executable, "-W", "ignore::DeprecationWarning", str(script)], 120,
                       "the forking script did not end")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


# A daemon thread waits in vantrel while the main thread ends the script. Its
# wait goes on in slices, each ending with the interpreter lock taken back;
# the garbage collected at exit lets go of the lock while the interpreter
# finalises, so a slice ends then.
EXIT_SCRIPT = """
import gc, sys, threading, time
import vantrel

class SlowTeardown:
    def __del__(self, sleep=time.sleep):
        sleep(0.5)

gc.disable()
garbage = SlowTeardown()
garbage.cycle = garbage
del garbage
x = vantrel.VariableGenerator().array("Binary", 3)
client = vantrel.VantrelAEClient("tok", {url!r})
calls = {{
    "solve": lambda: client.solve(x[0] * x[1] - x[2]),
    "parallel_solve": lambda: vantrel.parallel_solve([x[0] * x[1] - x[2]] * 4, client, concurrency=2),
}}
waiting = threading.Thread(target=calls[{call!r}], daemon=True)
waiting.start()
sys.stdin.readline()  # the peer holds the requests
print("waiting", waiting.is_alive(), flush=True)
{ending}
"""


def wait_for_requests_to(peer, path, count):
    end = time.monotonic() + 20
    while sum(r.path == path for r in peer.requests()) < count:
        assert time.monotonic() < end, f"fewer than {count} requests reached {path}"
        time.sleep(0.02)


# parallel_solve: two jobs wait for the service on the pool, two more are
# queued; the exit waits for none of them.
@pytest.mark.parametrize("call, waiting", [("solve", 1), ("parallel_solve", 2)])
@pytest.mark.parametrize("ending, status", [("sys.exit(3)", 3), ("pass", 0)], ids=["sys.exit", "end of script"])
def test_exit_while_a_daemon_thread_waits(peer, tmp_path, call, waiting, ending, status):
    import engine_peer
    from test_parallel_solve import communicate_or_fail

    engine_peer.serve_health(peer)
    peer.script(engine_peer.SYNC, {"delay": 30, "json": engine_peer.RESULT}, method="POST")
    script = tmp_path / "exit_while_waiting.py"
    script.write_text(EXIT_SCRIPT.format(url=peer.url, call=call, ending=ending))
    child = subprocess.Popen([sys.executable, str(script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for_requests_to(peer, engine_peer.SYNC, waiting)
        child.stdin.write("go\n")
        child.stdin.flush()
        out, err = communicate_or_fail(child, 60, "the child did not end")
    finally:
        child.kill()
    assert child.returncode == status, err
    assert out == "waiting True\n", "the thread's call had ended before the exit"


# What a program leaves alive when it ends is no leak of the bindings, and
# nanobind reports none: a Result of a client from the program's own module
# kept in a global (the reply's class stays alive with its module), and the
# objects of a daemon thread still running.
CLIENT_MODULE = """
import vantrel

class Reply:
    def __init__(self, solutions):
        self._solutions = solutions
        self._response_time = self._execution_time = 0.0

class OwnClient:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})

    def solve(self, objective, constraints, dry_run):
        return Reply([([0.0, 1.0], 0.0)])
"""

ENDINGS = {
    "a Result of a client from another module": """
        import sys
        sys.path.insert(0, {folder!r})
        import vantrel
        from own_client import OwnClient
        x = vantrel.VariableGenerator().array("Binary", 2)
        result = vantrel.solve(vantrel.Model(x[0] - x[1]), OwnClient())
        best = result.best
        print(best.objective)
    """,
    "a daemon thread alive": """
        import threading, time
        import vantrel
        started = threading.Event()
        def hold():
            x = vantrel.VariableGenerator().array("Binary", 3)
            p = x[0] * x[1] - x[2]
            started.set()
            while True:
                time.sleep(0.01)
        thread = threading.Thread(target=hold, daemon=True)
        thread.start()
        started.wait()
        print(-1.0 if thread.is_alive() else "the thread had ended")
    """,
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_an_ordinary_exit_reports_no_leak(tmp_path, ending):
    (tmp_path / "own_client.py").write_text(CLIENT_MODULE)
    proc = run_in_child(ENDINGS[ending].format(folder=str(tmp_path)))
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "-1.0\n", "")


# Daemon threads loop parallel_solve of a Python client that keeps its jobs
# inside Python, busy and asleep, while the main thread ends the script: the
# interpreter finalises while the jobs' threads are in Python or about to
# enter it.
EXIT_PYTHON_JOBS_SCRIPT = """
import sys, threading, time
import vantrel

class Reply:
    _solutions = [([1, 0], 0.0)]
    _response_time = _execution_time = 0.0

class Busy:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        end = time.monotonic() + 0.002
        while time.monotonic() < end:
            pass
        time.sleep(0.001)
        return Reply()

x = vantrel.VariableGenerator().array("Binary", 2)
m = vantrel.Model(x[0] - x[1])

rounds = [0] * 4

def solving(i):
    while True:
        vantrel.parallel_solve([m] * 4, Busy(), concurrency=2)
        rounds[i] += 1

threads = [threading.Thread(target=solving, args=(i,), daemon=True) for i in range(4)]
for thread in threads:
    thread.start()
# Every thread has solved once: each is in its loop as the script ends.
end = time.monotonic() + 30
while not all(rounds) and time.monotonic() < end:
    time.sleep(0.01)
print("solving", all(rounds) and all(thread.is_alive() for thread in threads), flush=True)
{ending}
"""


@pytest.mark.parametrize("ending, status", [("sys.exit(3)", 3), ("pass", 0)], ids=["sys.exit", "end of script"])
def test_exit_while_daemon_threads_solve_with_python_clients(tmp_path, ending, status):
    script = tmp_path / "exit_while_solving.py"
    script.write_text(EXIT_PYTHON_JOBS_SCRIPT.format(ending=ending))
    for _ in range(3):
        proc = run_or_fail([sys.executable, str(script)], 60, "the script did not end")
        assert proc.returncode == status, proc.stderr
        assert proc.stdout == "solving True\n", "not every thread had solved once and solved on at the exit"
        assert "exception not rethrown" not in proc.stderr


# Threads call parallel_solve while the main thread forks: each child solves
# and exits, or is killed as hung after 10 s.
FORK_WHILE_SOLVING_SCRIPT = """
import os, signal, threading, time
import vantrel

class Reply:
    _solutions = [([1, 0], 0.0)]
    _response_time = _execution_time = 0.0

class Quick:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        return Reply()

x = vantrel.VariableGenerator().array("Binary", 2)
m = vantrel.Model(x[0] - x[1])
stop = threading.Event()
rounds = [0] * 3

def solving(i, concurrency):
    while not stop.is_set():
        vantrel.parallel_solve([m] * 4, Quick(), concurrency=concurrency)
        rounds[i] += 1

threads = [threading.Thread(target=solving, args=(i, c)) for i, c in enumerate((2, 2, 0))]
for thread in threads:
    thread.start()
# The forks come once every thread solves in its loop.
end = time.monotonic() + 30
while not all(rounds) and time.monotonic() < end:
    time.sleep(0.01)
before = list(rounds)
hung = 0
for _ in range({forks}):
    pid = os.fork()
    if pid == 0:
        results = vantrel.parallel_solve([m] * 3, Quick(), concurrency=2)
        os._exit(0 if [r.best.objective for r in results] == [1.0] * 3 else 1)
    end = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0, status
            break
        if time.monotonic() > end:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            hung += 1
            break
        time.sleep(0.005)
solved_on = all(before) and all(a > b for a, b in zip(rounds, before))
stop.set()
for thread in threads:
    thread.join()
print("solved during the forks", solved_on)
print("hung", hung)
"""


def test_children_forked_while_threads_solve_never_hang(tmp_path):
    script = tmp_path / "fork_while_solving.py"
    script.write_text(FORK_WHILE_SOLVING_SCRIPT.format(forks=300))
    proc = run_or_fail([sys.executable, "-W", "ignore::DeprecationWarning", str(script)], 300,
                       "the forking script did not end")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "solved during the forks True\nhung 0\n"


# Daemon threads loop on one binding that runs Python code which lets go of
# the interpreter lock while the main thread ends the script. CPython ends
# each thread as it comes back into the interpreter, anywhere inside the
# call: the thread must stay there, not crash the process. The main thread
# first waits until every loop has run the form; none may have ended.
BELOW_A_BINDING_PRELUDE = """
import threading, time, warnings
import vantrel

class Slow:
    def __float__(self):
        time.sleep(0)
        return 2.0

    def __index__(self):
        time.sleep(0)
        return 2

class Reply:
    _solutions = [([1, 1], 0.0)]
    _response_time = _execution_time = 0.0

class Quick:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
    def solve(self, objective, constraints, dry_run):
        return Reply()

class Leaving:
    def __del__(self):
        time.sleep(0)

class Holding(Quick):  # its answers hold an object whose __del__ lets go of the lock
    def solve(self, objective, constraints, dry_run):
        reply = Reply()
        reply.held = Leaving()
        return reply

slow = Slow()
q = vantrel.VariableGenerator().array("Binary", 8)
"""

BELOW_A_BINDING_TAIL = """
rounds = [0] * 4

def looping(i):
    while True:
        form()
        rounds[i] += 1

threads = [threading.Thread(target=looping, args=(i,), daemon=True) for i in range(4)]
for thread in threads:
    thread.start()
end = time.monotonic() + 30
while not all(rounds) and time.monotonic() < end:
    time.sleep(0.01)
print("looping", all(rounds) and all(thread.is_alive() for thread in threads))
"""

# A D-Wave sampler of the mock peer that lets go of the lock while it is
# built and while it samples.
SLOW_DWAVE_SAMPLER = """
import dwave.system.samplers
from dwave_peer import recording_sampler

class SlowSampler(recording_sampler()):
    def __init__(self, **kwargs):
        time.sleep(0.001)
        super().__init__(**kwargs)

    def sample_qubo(self, Q, **kwargs):
        time.sleep(0.001)
        return super().sample_qubo(Q, **kwargs)

dwave.system.samplers.DWaveSampler = SlowSampler
"""

# An IPython-like printer whose every call lets go of the lock.
PRINTER = """
        import contextlib

        class Printer:
            def text(self, text):
                time.sleep(0)

            def breakable(self, separator=" "):
                time.sleep(0)

            @contextlib.contextmanager
            def group(self, indent=0, open="", close=""):
                time.sleep(0)
                yield
        """

# The bindings that run Python code a user gives them, by family, one or two
# of each: "family: binding".
BELOW_A_BINDING_FORMS = {
    # A function the binding calls.
    "a function: sum's func": "form = lambda: vantrel.sum(range(8), lambda i: q[i])",
    "a function: sum's func that lets go": "form = lambda: vantrel.sum(range(8), lambda i: (time.sleep(0), q[i])[1])",
    # A number read through __float__.
    "a number: a Poly times it": "form = lambda: q[0] * slow",
    "a number: a PolyArray times it": "form = lambda: q * slow",
    "a number: a Poly built from it": "form = lambda: vantrel.Poly(slow)",
    "a number: less_equal with it": "form = lambda: vantrel.less_equal(q[0], slow)",
    "a number: a D-Wave duration parameter set from it": """
        parameters = vantrel.DWaveSamplerClient.Parameters()
        def form():
            parameters.annealing_time = slow
    """,
    "a number: solve's embedding timeout":
        "form = lambda: vantrel.solve(q[0] * q[1], Quick(), embedding_timeout=slow)",
    # A mapping whose values or items are Python code.
    "a mapping: substitute with a Fraction": """
        from fractions import Fraction
        form = lambda: q[0].substitute({q[0]: Fraction(2, 2)})
    """,
    "a mapping: is_satisfied with Fractions": """
        from fractions import Fraction
        mapping = {q[k]: Fraction(k % 2) for k in range(3)}
        constraint = vantrel.one_hot(q[:3])
        form = lambda: constraint.is_satisfied(mapping)
    """,
    "a mapping: substitute with a Mapping of the program's own": """
        import collections.abc

        class Items(collections.abc.Mapping):
            def __getitem__(self, key):
                time.sleep(0)
                return 1
            def __iter__(self):
                time.sleep(0)
                return iter([q[0], q[1]])
            def __len__(self):
                return 2

        form = lambda: (q[0] + q[1]).substitute(Items())
    """,
    # An iterable or a sequence read item by item.
    "an iterable: a PolyArray plus a list of numbers": "form = lambda: q + [slow] * 8",
    "an iterable: sum of a generator": """
        def slowly(items):
            for item in items:
                time.sleep(0)
                yield item
        form = lambda: vantrel.sum(slowly(q))
    """,
    "an iterable: parallel_solve with a per-job sequence whose items let go": """
        class Counts:
            def __len__(self):
                return 2
            def __getitem__(self, i):
                time.sleep(0)
                if i >= 2:
                    raise IndexError(i)
                return 1
        form = lambda: vantrel.parallel_solve([q[0] * q[1]] * 2, Quick(), num_solves=Counts())
    """,
    "an iterable: a PolyArray times a NumPy array in the other byte order": """
        import numpy as np
        many = vantrel.VariableGenerator().array("Binary", 4096)
        swapped = np.arange(4096, dtype=">f8")  # NumPy lets go of the lock to copy this many
        form = lambda: many * swapped
    """,
    # __index__ in shapes and indices.
    "__index__: a PolyArray indexed by it": "form = lambda: q[slow]",
    "__index__: a Poly to the power of it": "form = lambda: q[0] ** slow",
    "__index__: a shape of reshape": "form = lambda: q.reshape(slow, 4)",
    "__index__: the shape of a new array": "form = lambda: vantrel.VariableGenerator().array('Binary', slow)",
    "__index__: set_seed": "form = lambda: vantrel.set_seed(slow)",
    "__index__: a Fujitsu time limit": """
        client = vantrel.FujitsuDA4Client()
        def form():
            client.parameters.time_limit_sec = slow
    """,
    # A printer handed to _repr_pretty_.
    "_repr_pretty_: a Result": PRINTER + """
        result = vantrel.solve(q[0] * q[1], Quick())
        form = lambda: result._repr_pretty_(Printer(), False)
    """,
    "_repr_pretty_: a Solution": PRINTER + """
        solution = vantrel.solve(q[0] * q[1], Quick()).best
        form = lambda: solution._repr_pretty_(Printer(), False)
    """,
    # A Python client and what its reply holds.
    "a Python client: a reply's attribute": """
        class SlowReply:
            @property
            def _solutions(self):
                time.sleep(0)
                return [([1, 1], 0.0)]
            _response_time = _execution_time = 0.0

        class Replying(Quick):
            def solve(self, objective, constraints, dry_run):
                return SlowReply()

        form = lambda: vantrel.solve(q[0] * q[1], Replying())
    """,
    "a Python client: acceptable degrees whose __del__ lets go": """
        class Degrees(vantrel.AcceptableDegrees):
            def __del__(self):
                time.sleep(0)

        class Fresh(Quick):
            @property
            def acceptable_degrees(self):
                return Degrees({"Binary": "Quadratic"})

        form = lambda: vantrel.solve(q[0] * q[1], Fresh())
    """,
    "a Python client: a D-Wave client's properties while its sampler is built":
        SLOW_DWAVE_SAMPLER + "form = lambda: vantrel.DWaveSamplerClient().properties",
    "a Python client: a D-Wave client's graph while its sampler is built":
        SLOW_DWAVE_SAMPLER + "form = lambda: vantrel.DWaveSamplerClient().graph",
    "a Python client: a D-Wave client's own solve": SLOW_DWAVE_SAMPLER + (
        "client = vantrel.DWaveSamplerClient()\n"
        "form = lambda: client.solve(q[0] + 2 * q[0] * q[4] - 3)  # qubits 0 and 4 are coupled\n"),
    # Log handlers, warnings.showwarning and sys.unraisablehook.
    "a log handler: a failed job's line under parallel_solve": """
        import logging

        class Sleepy(logging.Handler):
            def emit(self, record):
                time.sleep(0)

        logging.getLogger("vantrel").handlers = [Sleepy()]

        class WrongReply(Reply):
            _solutions = "wrong"

        class Wrong(Quick):
            def solve(self, objective, constraints, dry_run):
                return WrongReply()

        form = lambda: vantrel.parallel_solve([q[0] * q[1]] * 2, Wrong())
    """,
    "a log handler: sys.unraisablehook told of a handler's failure on an ended call's line": """
        import logging, sys

        class Failing(logging.Handler):
            def emit(self, record):
                raise ValueError("handler")

        logging.getLogger("vantrel").handlers = [Failing()]
        sys.unraisablehook = lambda report: time.sleep(0)
        def form():
            ended = threading.Thread(target=vantrel._testing.log_from_worker, args=(3, ["left behind"]))
            ended.start()
            ended.join()
            vantrel.solve(q[0] * q[1], Quick())
    """,
    "showwarning: Poly.decode's warning written to a file": """
        warnings.simplefilter("always")
        def write_warning(message, category, filename, lineno, file=None, line=None):
            with open(WARNINGS_FILE, "a") as out:
                out.write(str(message)[:4])
        warnings.showwarning = write_warning
        values = vantrel._testing.make_values([1.0] * 8, q[0].as_variable())
        form = lambda: (q[0] + q[1]).decode(values)
    """,
    "showwarning: the warnings of an ended call handed over by solve": """
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: time.sleep(0)
        def form():
            ended = threading.Thread(target=vantrel._testing.warn_from_worker, args=("left behind",))
            ended.start()
            ended.join()
            vantrel.solve(q[0] * q[1], Quick())
    """,
    # __del__ of an object that a binding releases.
    "__del__: a D-Wave sampler closing as its client goes": """
        import dwave.system.samplers
        from dwave_peer import recording_sampler

        class ClosingSampler(recording_sampler()):
            def __del__(self):
                time.sleep(0)  # a session closed

        dwave.system.samplers.DWaveSampler = ClosingSampler
        form = lambda: vantrel.DWaveSamplerClient().properties
    """,
    "__del__: a solve result dropped with the answer it holds":
        "form = lambda: vantrel.solve(q[0] * q[1], Holding())",
    "__del__: a parallel_solve result dropped with the answers it holds":
        "form = lambda: vantrel.parallel_solve([q[0] * q[1]] * 2, Holding())",
    # A frame of ours that cannot be left, around the Python call.
    "a noexcept frame: a Python call whose catch clauses are typed":
        "form = lambda: vantrel._testing.call_with_typed_catches(slow.__index__)",
}


@pytest.mark.parametrize("chained", [0, 6], ids=["alone", "behind a handler six frames deep"])
@pytest.mark.parametrize("form", BELOW_A_BINDING_FORMS)
def test_a_script_that_ends_while_daemon_threads_run_python_below_a_binding_exits_cleanly(tmp_path, form, chained,
                                                                                          chaining_library):
    from test_interruptible import run_child
    from test_parallel_solve import communicate_or_fail

    # The handler goes in after the module's, which import puts in place.
    chain = f"import ctypes\nctypes.CDLL({chaining_library!r}).chain({chained})\n" if chained else ""
    code = BELOW_A_BINDING_PRELUDE + chain + textwrap.dedent(BELOW_A_BINDING_FORMS[form]) + BELOW_A_BINDING_TAIL
    code = code.replace("WARNINGS_FILE", repr(str(tmp_path / "warnings.txt")))
    for _ in range(4):
        child = run_child(code)
        out, err = communicate_or_fail(child, 90, "the child did not end")
        assert (child.returncode, out, err) == (0, "looping True\n", ""), \
            "a looping thread never ran the form within 30 s, or one had ended"


# Another library ends a thread inside a callback, while the interpreter
# runs on: pthread_exit (through ctypes.CDLL, which lets go of the lock, or
# ctypes.PyDLL, which keeps it) or a pthread_cancel while the callback sleeps.
# Inside a call into the module the process must go on as it does when the
# same callback runs outside one. sleep_until_cancelled() sleeps where only
# a cancel ends it, and cancel_inside() sends that cancel once the sleeper
# is there, so the cancel never lands in the interpreter's own waits.
# exit_after() ends a process that hangs with status 1, reading nothing of
# Python's (a thread ended outside the module leaves no stack to read).
ENDING_LIBRARY_CPP = r"""
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> inside{false};

void Nap(long nanoseconds) {
    timespec span{0, nanoseconds};
    nanosleep(&span, nullptr);
}
}  // namespace

extern "C" void sleep_until_cancelled() {
    inside.store(true);
    for (;;) Nap(10000000);
}

extern "C" void cancel_inside(unsigned long thread) {
    while (!inside.load()) Nap(1000000);
    pthread_cancel(static_cast<pthread_t>(thread));
}

extern "C" void exit_after(int seconds) {
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        _exit(1);
    }).detach();
}
"""

ENDED_IN_A_CALLBACK_PRELUDE = """
import ctypes, platform, threading, time
libc = ctypes.CDLL(None)
libc.pthread_exit.argtypes = [ctypes.c_void_p]
holding = ctypes.PyDLL(None)
holding.pthread_exit.argtypes = [ctypes.c_void_p]
ending_library = ctypes.CDLL(ENDING_LIBRARY)
ending_library.cancel_inside.argtypes = [ctypes.c_ulong]
ending = threading.Event()

def end_thread(*args):
    ending.set()
    libc.pthread_exit(None)

def ending_items():
    yield 1
    end_thread()

class Ending:
    def __float__(self):
        end_thread()

class EndingHoldingTheLock:
    def __float__(self):
        ending.set()
        holding.pthread_exit(None)

class Sleeping:
    def __float__(self):
        ending.set()
        ending_library.sleep_until_cancelled()

class EndingClient:
    def solve(self, objective, constraints, dry_run):
        end_thread()

# Whether the thread was ended inside its callback: before the call returned
# (Thread.is_alive() turns False only once it has), gone (a zombie, for the
# main thread) or parked for good by the module in pause() (system call 34 on
# x86-64; elsewhere glibc's pause() is ppoll, 73, with no descriptors).
def ended_inside(thread, seconds=30):
    def settled():
        try:
            with open(f"/proc/self/task/{thread.native_id}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
            with open(f"/proc/self/task/{thread.native_id}/syscall") as call:
                fields = call.read().split()
        except OSError:
            return True
        return fields[0] == "34" if platform.machine() == "x86_64" else fields[:3] == ["73", "0x0", "0x0"]

    end = time.monotonic() + seconds
    while thread.is_alive() and not settled() and time.monotonic() < end:
        time.sleep(0.005)
    return thread.is_alive() and settled()
"""

WITH_THE_MODULE = """
import vantrel
q = vantrel.VariableGenerator().array("Binary", 8)
EndingClient.acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
"""

# A thread that ends holding the interpreter lock leaves the process hanging,
# with and without the module: exit_after() ends it with status 1. So does an
# ended main thread, but only the plain child's hang is the timer's own doing:
# exit_after()'s thread sleeps in it, and without that thread the process
# would end 0 once its other threads had; with the module the main thread
# waits inside the call. The main-thread rows pin no crash and nothing
# printed after "calling" but a watching thread's word that the main thread
# was ended inside the call. A thread that ends holding the lock leaves no
# other thread anything to print: the main thread's wait for the ended one
# lets go of the lock before it looks.
ON_A_DAEMON_THREAD = """
ending_library.exit_after(6)
thread = threading.Thread(target=lambda: (CALL, print("returned")), daemon=True)
thread.start()
ending.wait()
if CANCELLED:
    ending_library.cancel_inside(thread.ident)
was_ended = ended_inside(thread)
print("went on", thread.is_alive())
print("ended", was_ended)
"""

ON_THE_MAIN_THREAD = """
ending_library.exit_after(6)
main = threading.main_thread()

def watch():
    if CANCELLED:
        ending_library.cancel_inside(main.ident)
    else:
        ending.wait()
    print("ended", ended_inside(main), flush=True)

if WATCHED:
    threading.Thread(target=watch, daemon=True).start()
print("calling", flush=True)
CALL
print("returned")
"""

# "form": (the call into the module, the same callback outside it, whether
# a pthread_cancel ends the thread).
ENDED_IN_A_CALLBACK_FORMS = {
    "pthread_exit in a number's __float__": ("q[0] * Ending()", "float(Ending())", False),
    "pthread_exit in sum's func": ("vantrel.sum(range(1), end_thread)", "end_thread(0)", False),
    "pthread_exit in an iterable": ("vantrel.sum(ending_items())", "list(ending_items())", False),
    "pthread_exit in a client's solve":
        ("vantrel.solve(q[0] * q[1], EndingClient())", "EndingClient().solve(None, None, False)", False),
    "pthread_exit keeping the interpreter lock":
        ("q[0] * EndingHoldingTheLock()", "float(EndingHoldingTheLock())", False),
    "pthread_cancel while a number's __float__ sleeps": ("q[0] * Sleeping()", "float(Sleeping())", True),
}


@pytest.fixture(scope="module")
def ending_library(tmp_path_factory):
    return build_library(tmp_path_factory.mktemp("ending_library"), "ending", ENDING_LIBRARY_CPP, "-O2")


@pytest.mark.parametrize("main", [False, True], ids=["a daemon thread", "the main thread"])
@pytest.mark.parametrize("form", ENDED_IN_A_CALLBACK_FORMS)
def test_a_thread_that_another_library_ends_inside_a_call_goes_as_without_the_module(ending_library, form, main):
    from test_interruptible import run_child
    from test_parallel_solve import communicate_or_fail

    inside, outside, cancelled = ENDED_IN_A_CALLBACK_FORMS[form]
    holds_the_lock = "HoldingTheLock" in outside
    prelude = ENDED_IN_A_CALLBACK_PRELUDE.replace("ENDING_LIBRARY", repr(ending_library))
    tail = (ON_THE_MAIN_THREAD if main else ON_A_DAEMON_THREAD).replace("CANCELLED", str(cancelled))
    tail = tail.replace("WATCHED", str(not holds_the_lock))
    children = {
        "plain": run_child(prelude + tail.replace("CALL", outside)),
        "vantrel": run_child(prelude + WITH_THE_MODULE + tail.replace("CALL", inside)),
    }
    ends = {}
    try:
        for name, child in children.items():
            out, err = communicate_or_fail(child, 90, f"the {name} child did not end")
            ends[name] = (child.returncode, out, err)
    finally:
        for child in children.values():
            child.kill()
    # The plain run fixes what the callback does: the thread stays alive and
    # the main thread goes on, or the process hangs.
    if holds_the_lock:
        expected = (1, "calling\n") if main else (1, "")
    else:
        expected = (1, "calling\nended True\n") if main else (0, "went on True\nended True\n")
    for name in children:
        assert ends[name][:2] == expected, f"the {name} child (no 'ended True': its thread never ended): {ends[name]}"
    if expected[0] == 0:
        assert ends["vantrel"][2] == ends["plain"][2] == ""


# Another library's thread that fails once the interpreter finalises: fail()
# tells it how and waits for the process to end, 30 s at most, or for the
# thread to wait in pause() for good, as the module parks it: it then prints
# "parked" and returns. The thread is the library's own (start) or a Python
# thread inside the library (run), called directly or from inside a call into
# the module.
FAILING_LIBRARY_CPP = r"""
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {
std::mutex mutex;
std::condition_variable told;
int how = -1;
std::atomic<long> runner{0};

// x86-64's pause() is system call 34; elsewhere glibc's is ppoll (73) with
// no descriptors.
bool RunnerInPause() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", runner.load());
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
#if defined(__x86_64__)
    return read && std::strncmp(line, "34 ", 3) == 0;
#else
    return read && std::strncmp(line, "73 0x0 0x0 ", 11) == 0;
#endif
}

void Throw() { throw std::runtime_error("library failure"); }
void ThrowFromNoexcept() noexcept { Throw(); }
void ExitFromNoexcept() noexcept { pthread_exit(nullptr); }
void CancelFromNoexcept() noexcept {
    pthread_cancel(pthread_self());
    pthread_testcancel();
}
void TerminateInsideTheExit() {
    try {
        pthread_exit(nullptr);
    } catch (...) {
        std::terminate();
    }
}
}  // namespace

extern "C" void run() {
    runner.store(gettid());
    {
        std::unique_lock<std::mutex> lock(mutex);
        told.wait(lock, [] { return how >= 0; });
    }
    switch (how) {
        case 0: Throw(); break;
        case 1: ThrowFromNoexcept(); break;
        case 2: std::terminate();
        case 3: std::abort();
        case 4: ExitFromNoexcept(); break;
        case 5: CancelFromNoexcept(); break;
        default: TerminateInsideTheExit(); break;
    }
}

extern "C" void start() { std::thread(run).detach(); }

extern "C" void fail(int form) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        how = form;
    }
    told.notify_all();
    for (int k = 0; k < 3000; ++k) {
        if (RunnerInPause()) {
            const char parked[] = "parked\n";
            if (write(1, parked, sizeof parked - 1) < 0) std::abort();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
"""

FAILING_AT_EXIT_SCRIPT = """
import ctypes, os, sys, threading
{imports}
lib = ctypes.CDLL({library!r})
{start}

class FailAtExit:
    def __del__(self, fail=lib.fail, write=os.write, finalizing=sys.is_finalizing):
        write(1, b"finalizing %d\\n" % finalizing())
        fail({form})

failing = FailAtExit()  # dropped as __main__ goes, while the interpreter finalises
"""


@pytest.fixture(scope="module")
def failing_library(tmp_path_factory):
    return build_library(tmp_path_factory.mktemp("failing_library"), "failing", FAILING_LIBRARY_CPP, "-O2")


WITHOUT_AN_ACTIVE_EXCEPTION = "terminate called without an active exception"


def ending_lines(stderr):
    """The runtime's lines on how the process ended, without the type name
    that it prints for an exception: for a caught unwind it reads bytes that
    vary from run to run."""
    lines = [line for line in stderr.splitlines() if line.startswith(("terminate called", "FATAL:"))]
    return [line.split(" an instance of ")[0] for line in lines]


# How the failing thread starts, without the module and with it.
FAILING_THREADS = {
    "the library's own thread": ("lib.start()", "lib.start()"),
    "a Python thread": ("threading.Thread(target=lib.run, daemon=True).start()",) * 2,
    "a Python thread inside a call into the module": (
        "threading.Thread(target=lib.run, daemon=True).start()",
        "threading.Thread(target=vantrel.sum, args=(range(1), lib.run), daemon=True).start()"),
}


# "form", in the order of run()'s cases: (the runtime's line on the way out
# without the module, whether the
# module parks the thread inside a call into it). An exception that the
# library lets out of run() would cross the interpreter's own frames to reach
# the call's: no form of that column.
FAILING_FORMS = {
    "an uncaught exception": ("terminate called after throwing an instance of 'std::runtime_error'", False),
    "an exception leaving a noexcept function":
        ("terminate called after throwing an instance of 'std::runtime_error'", False),
    "std::terminate()": (WITHOUT_AN_ACTIVE_EXCEPTION, True),
    "std::abort()": (None, False),
    "pthread_exit in a noexcept function": (WITHOUT_AN_ACTIVE_EXCEPTION, True),
    "pthread_cancel in a noexcept function": (WITHOUT_AN_ACTIVE_EXCEPTION, True),
    # The runtime names the caught unwind's type from bytes that vary.
    "std::terminate() in a catch of pthread_exit": (None, True),
}


@pytest.mark.parametrize("form, thread", [
    pytest.param(form, thread, id=f"{form}-{thread}") for thread in FAILING_THREADS for form in FAILING_FORMS
    if not (form == "an uncaught exception" and thread.endswith("inside a call into the module"))])
def test_another_librarys_thread_failing_at_exit_ends_the_process_as_without_vantrel(failing_library, form, thread):
    # The module parks a thread that the exit ends inside a call into it with
    # no C++ exception current; a failure with one, and a thread that fails
    # inside another library and not inside such a call, must end the process
    # as it would without the module.
    line, parked = FAILING_FORMS[form]
    how = list(FAILING_FORMS).index(form)
    runs = {imports: run_in_child(FAILING_AT_EXIT_SCRIPT.format(imports=imports, library=failing_library, form=how,
                                                                start=start), timeout=90)
            for imports, start in zip(("", "import vantrel"), FAILING_THREADS[thread])}
    ends = {imports: (proc.returncode, proc.stdout, ending_lines(proc.stderr)) for imports, proc in runs.items()}
    assert ends[""][0] != 0 and ends[""][1] == "finalizing 1\n", runs[""].stderr
    assert line is None or line in runs[""].stderr.splitlines(), runs[""].stderr
    if parked and thread.endswith("inside a call into the module"):
        assert ends["import vantrel"] == (0, "finalizing 1\nparked\n", []), runs["import vantrel"].stderr
    else:
        assert ends["import vantrel"] == ends[""], runs["import vantrel"].stderr


# A thread of the module's own that calls std::terminate() once the
# interpreter finalises: CPython never ends such a thread, so this is a
# failure of the module's, and it must end the process.
LIBRARY_THREAD_FAILING_AT_EXIT_SCRIPT = """
import os, sys, vantrel
vantrel._testing.start_failing_library_thread()

class FailAtExit:
    def __del__(self, fail=vantrel._testing.fail_library_thread, write=os.write, finalizing=sys.is_finalizing):
        write(1, b"finalizing %d\\n" % finalizing())
        fail()

failing = FailAtExit()
"""


def test_a_thread_of_the_modules_own_failing_at_exit_ends_the_process():
    proc = run_in_child(LIBRARY_THREAD_FAILING_AT_EXIT_SCRIPT, timeout=90)
    assert (proc.returncode, proc.stdout) == (-6, "finalizing 1\n"), proc.stderr
    assert WITHOUT_AN_ACTIVE_EXCEPTION in proc.stderr.splitlines(), proc.stderr


# A thread ended inside a call into the module leaves it to the rest of the
# program: the thread ends (pthread_exit in a callback, or a pthread_cancel
# while it waits, sent as a third thread computes), then the main thread uses
# the same part of the module again and the program goes on to exit 0, as it
# does when the same callback, or Python's own wait, ends the thread outside a
# module call. What the module holds for such a thread (the interpreter lock
# while a wait takes it back, a mutex, a file's claim, a delivery's turn) is
# what would stop it there.
LEFT_TO_THE_REST_PRELUDE = """
import ctypes, os, platform, socket, sys, threading, time
import vantrel
libc = ctypes.CDLL(None)
libc.pthread_exit.argtypes = [ctypes.c_void_p]
libc.pthread_cancel.argtypes = [ctypes.c_ulong]
ending_library = ctypes.CDLL(ENDING_LIBRARY)
ending_library.exit_after(40)
ending = threading.Event()
q = vantrel.VariableGenerator().array("Binary", 8)

def end_thread(*args):
    ending.set()
    libc.pthread_exit(None)

def on_the_ending_thread():
    return threading.current_thread().name == "ending"

def waited(condition, seconds=20):
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.01)
    return condition()

busy = [True]

def compute():
    while busy[0]:
        pass

# Whether the system thread has ended (Thread.join returns a little earlier):
# a fork after it finds no thread of ours ending.
def gone(thread, seconds=20):
    return waited(lambda: not os.path.exists(f"/proc/self/task/{thread.native_id}"), seconds)

# Whether the thread is gone, or parked for good by the module in pause()
# (system call 34 on x86-64; elsewhere glibc's pause() is ppoll, 73, with no
# descriptors): either way it ends and allocates nothing more.
def settled(thread):
    try:
        with open(f"/proc/self/task/{thread.native_id}/syscall") as call:
            fields = call.read().split()
    except OSError:
        return True
    if platform.machine() == "x86_64":
        return fields[0] == "34"
    return fields[:3] == ["73", "0x0", "0x0"]

# Whether the thread was ended inside its call: gone or parked before the
# call returned (Thread.is_alive() turns False only once it has).
def ended_inside(thread, seconds=20):
    waited(lambda: not thread.is_alive() or settled(thread), seconds)
    return thread.is_alive() and settled(thread)

# The third thread computes, holding the interpreter lock in turns, until the
# cancel has acted.
def cancel_while_computing(thread):
    computing = threading.Thread(target=compute, daemon=True)
    computing.start()
    libc.pthread_cancel(thread.ident)
    ended_inside(thread)
    busy[0] = False
    computing.join()
    gone(computing)
"""

LEFT_TO_THE_REST_TAIL = """
thread = threading.Thread(target=lambda: (ENDED, print("returned")), name="ending", daemon=True)
# No switch of the interpreter lock meanwhile: start() returns once the thread
# let go of it in its first wait, inside the call (or Python's own wait).
interval = sys.getswitchinterval()
sys.setswitchinterval(600)
thread.start()
sys.setswitchinterval(interval)
READY
print("went on", thread.is_alive(), flush=True)
print("ended inside", ended_inside(thread), flush=True)
AGAIN
"""

# Python's waits and the module's, cancelled once the thread is inside them.
# Python's wait is the first in which the thread lets go of the interpreter
# lock (start() returns then). The module's call hands the lines of ended
# calls over only between two slices of its wait: the child that calls it
# waits (INSIDE_THE_WAIT) until the thread has handed one over.
CANCELLED_READY = "INSIDE_THE_WAIT\ncancel_while_computing(thread)"

INSIDE_THE_WAIT = """
import logging
from helpers import run_ended_thread
handed_over_on = []

class HandedOver(logging.Filter):  # takes these lines out; the others go on as before
    def filter(self, record):
        if record.getMessage() != "left behind":
            return True
        handed_over_on.append(threading.current_thread().name)
        return False

logging.getLogger("vantrel").addFilter(HandedOver())
# Another copy's waits hand them over too: lines go until one is the thread's.
end = time.monotonic() + 20
while "ending" not in handed_over_on and time.monotonic() < end:
    count = len(handed_over_on)
    run_ended_thread(vantrel._testing.log_from_worker, 2, ["left behind"])
    waited(lambda: len(handed_over_on) > count, 5)
if "ending" not in handed_over_on:
    print("no line handed over inside the wait", flush=True)
"""

# A server that accepts and never answers.
SILENT_SERVER = """
server = socket.create_server(("127.0.0.1", 0))
URL = f"http://127.0.0.1:{server.getsockname()[1]}"
accepted = []
threading.Thread(target=lambda: [accepted.append(server.accept()) for _ in range(4)], daemon=True).start()
"""

# A copy that fills a FIFO nobody reads yet, and keeps its claim on it.
CLAIMED_FIFO = """
import fcntl, struct, termios
folder = FOLDER
fifo = os.path.join(folder, "fifo")
os.mkfifo(fifo)
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
threading.Thread(target=vantrel._testing.write_data_file, args=(fifo, "x" * 1000000, "request"), daemon=True).start()
waited(lambda: struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"0000"))[0] > 0)
claims = threading.Condition()
claimed = True
"""

CLAIM_AGAIN = """
import warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
with claims:
    pass
print("copied", vantrel._testing.write_data_file(os.path.join(folder, "other.txt"), "z", "request"))
# A child of a sanitizer's runtime can hang when another thread ends or
# allocates as it forks: the cancelled thread ends or stays parked first.
waited(lambda: settled(thread))
child = os.fork()
if child == 0:
    os._exit(0)
print("forked", os.waitpid(child, 0)[1])
"""

ENDING_SEARCH = """
import dwave.graphs, minorminer.busclique
chimera = dwave.graphs.chimera_graph(2)
graph = vantrel._testing.store_graph("left", "Chimera", [2, 2, 4], sorted(chimera.nodes),
                                     sorted((min(a, b), max(a, b)) for a, b in chimera.edges), 32)
search = minorminer.busclique.find_clique_embedding

def ending_search(*args, **kwargs):
    if on_the_ending_thread():
        end_thread()
    return search(*args, **kwargs)

minorminer.busclique.find_clique_embedding = ending_search
"""

ENDING_SAMPLER = """
import dwave.system.samplers
from dwave_peer import recording_sampler

class EndingSampler(recording_sampler()):
    def __init__(self, **kwargs):
        if on_the_ending_thread():
            end_thread()
        super().__init__(**kwargs)

dwave.system.samplers.DWaveSampler = EndingSampler
client = vantrel.DWaveSamplerClient()
"""

# Lines of calls that have ended, and a filter on the module's logger that
# ends the thread on the first line it is handed.
ENDING_FILTER = """
import logging
from helpers import run_ended_thread
seen = []

class EndingFilter(logging.Filter):
    def filter(self, record):
        if on_the_ending_thread():
            end_thread()
        seen.append(record.getMessage())
        return False

logging.getLogger("vantrel").addFilter(EndingFilter())
run_ended_thread(vantrel._testing.log_from_worker, 2, ["left 1", "left 2"])
"""

FILTER_AGAIN = """
run_ended_thread(vantrel._testing.log_from_worker, 2, ["later"])
vantrel._testing.run_interruptible_sleep(1, 0)
vantrel._testing.flush()
print("seen", seen[-2:])
"""

# A model whose LP text outgrows a pipe, and that text.
LARGE_MODEL = """
folder = FOLDER
model = vantrel.Model(vantrel.sum(vantrel.VariableGenerator().array("Binary", 5000)))
vantrel.save_lp(model, os.path.join(folder, "model.lp"))
TEXT = open(os.path.join(folder, "model.lp")).read()
"""

SAVE_TO_FIFO = LARGE_MODEL + """
fifo = os.path.join(folder, "fifo")
os.mkfifo(fifo)
"""

# The reader takes a fresh save whole; the cancelled writer's descriptor may
# stay open, so it reads the text's length.
FIFO_SAVED_AGAIN = """
def drain():
    try:
        while os.read(reader, 1 << 16):
            pass
    except BlockingIOError:
        pass

drain()
threading.Thread(target=vantrel.save_lp, args=(model, fifo), daemon=True).start()
os.set_blocking(reader, True)
data = b""
while len(data) < len(TEXT):
    data += os.read(reader, 1 << 16)
print("read whole", data.decode() == TEXT)
"""

# A disk of the preloaded library's: reads and writes of files whose names end
# in ".slow" wait, once armed, until released.
SLOW_DISK_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int armed, released, inside;

void slow_disk_arm(void) { atomic_store(&armed, 1); }
void slow_disk_release(void) { atomic_store(&released, 1); }
int slow_disk_inside(void) { return atomic_load(&inside); }

static void wait_if_slow(int fd) {
    if (!atomic_load(&armed) || atomic_load(&released)) return;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 5 || memcmp(path + n - 5, ".slow", 5) != 0) return;
    atomic_fetch_add(&inside, 1);
    const struct timespec pause = {0, 5000000};
    while (!atomic_load(&released)) nanosleep(&pause, NULL);
}

ssize_t read(int fd, void *buffer, size_t count) {
    static ssize_t (*real)(int, void *, size_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "read");
    wait_if_slow(fd);
    return real(fd, buffer, count);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "write");
    wait_if_slow(fd);
    return real(fd, buffer, count);
}
"""

SLOW_DISK = LARGE_MODEL + """
slow_disk = ctypes.CDLL(None)
path = os.path.join(folder, "model.lp.slow")
vantrel.save_lp(model, path)
slow_disk.slow_disk_arm()
"""

# Whether the main thread saw the thread inside is printed once it went on.
SLOW_DISK_READY = "inside = waited(lambda: slow_disk.slow_disk_inside() == 1)\ncancel_while_computing(thread)"

# The stand-in Gurobi library of the tests.
GUROBI = """
from gurobi_standin import StandIn
standin = StandIn(STANDIN)
gurobi = vantrel.GurobiClient(standin.path)
"""

# A FIFO whose name Gurobi takes for an LP file, filled by another copy that
# keeps its claim on it.
CLAIMED_LP_FIFO = CLAIMED_FIFO.replace('"fifo"', '"request.lp"') + GUROBI + """
gurobi.write_request_data = fifo
"""

GUROBI_COPIES_AGAIN = """
gurobi.write_request_data = os.path.join(folder, "other.lp")
vantrel.solve(q[0] * q[1], gurobi, dry_run=True)
print("copied", open(gurobi.write_request_data).read().split()[:2])
"""

SLOW_LICENCE = GUROBI + """
standin.lib.standin_set_loadenv_delay_ms(3000)
environment = ctypes.c_void_p()
"""

# Copy b waits for copy a's claim; b is cancelled, then a lets go at once:
# b may take the claim in the slice that its cancel ends.
CLAIM_TAKEN_AS_CANCELLED = """
import fcntl, struct, termios
folder = FOLDER
fifo = os.path.join(folder, "fifo")
os.mkfifo(fifo)
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
a = threading.Thread(target=vantrel._testing.write_data_file, args=(fifo, "x" * (65536 + 4096), "request"),
                     daemon=True)
a.start()
waited(lambda: struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"0000"))[0] > 0)
claims = threading.Condition()
claimed = True
"""

CANCELLED_AS_A_LETS_GO = """
INSIDE_THE_WAIT
libc.pthread_cancel(thread.ident)
while a.is_alive():
    try:
        os.read(reader, 1 << 16)
    except BlockingIOError:
        time.sleep(0.001)
"""

THIRD_COPY = """
c = threading.Thread(target=vantrel._testing.write_data_file, args=(fifo, "z", "request"), daemon=True)
c.start()
c.join(10)
print("third copy", not c.is_alive())
"""

# "row": (setup, the call into the module, the same end outside it, how the
# main thread sees the thread inside, what it then does again).
LEFT_TO_THE_REST_FORMS = {
    "a cancelled interruptible wait": (
        "", "vantrel._testing.run_interruptible_sleep(8000, 0)", "time.sleep(8)", CANCELLED_READY,
        "vantrel._testing.run_interruptible_sleep(20, 0)\nprint('slept')"),
    "a cancelled solve waiting for a service's answer": (
        SILENT_SERVER, "vantrel.solve(q[0] * q[1], vantrel.VantrelAEClient('tok', URL))",
        "__import__('urllib.request').request.urlopen(URL)",
        "waited(lambda: len(accepted) == 1)\ncancel_while_computing(thread)",
        "threading.Thread(target=vantrel.solve, args=(q[0] * q[1], vantrel.VantrelAEClient('tok', URL)), "
        "daemon=True).start()\nprint('sent', waited(lambda: len(accepted) == 2))"),
    "a cancelled copy waiting for another copy's claim on its file": (
        CLAIMED_FIFO, "vantrel._testing.write_data_file(fifo, 'y', 'request')",
        "claims.__enter__(), claims.wait_for(lambda: not claimed)", CANCELLED_READY, CLAIM_AGAIN),
    "pthread_exit in a clique search": (
        ENDING_SEARCH, "vantrel.embed(q[0] * q[1], graph, 'Clique')", "ending_search(2, chimera)", "ending.wait()",
        "print('chains', len(vantrel.embed(q[0] * q[1], graph, 'Clique')[1]))"),
    "pthread_exit in a D-Wave sampler's construction": (
        ENDING_SAMPLER, "client.properties", "EndingSampler()", "ending.wait()",
        "print('properties', type(client.properties).__name__)"),
    "pthread_exit in a filter on the logger, handed a line of an ended call": (
        ENDING_FILTER, "vantrel._testing.flush()", "logging.getLogger('vantrel').warning('left 1')", "ending.wait()",
        FILTER_AGAIN),
    "a cancelled save waiting for a FIFO's reader": (
        SAVE_TO_FIFO, "vantrel.save_lp(model, fifo)", "open(fifo, 'w').write(TEXT)", CANCELLED_READY,
        "reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)\n" + FIFO_SAVED_AGAIN),
    "a cancelled save waiting for room in a FIFO": (
        SAVE_TO_FIFO + "import fcntl, struct, termios\nreader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)\n",
        "vantrel.save_lp(model, fifo)", "open(fifo, 'w').write(TEXT)",
        "waited(lambda: struct.unpack('i', fcntl.ioctl(reader, termios.FIONREAD, b'0000'))[0] > 0)\n"
        + CANCELLED_READY, FIFO_SAVED_AGAIN),
    "a cancelled save to a slow disk": (
        SLOW_DISK, "vantrel.save_lp(model, path)", "open(path, 'w').write(TEXT)", SLOW_DISK_READY,
        "print('inside', inside)\nslow_disk.slow_disk_release()\nvantrel.save_lp(model, path)\n"
        "print('saved whole', open(path).read() == TEXT)"),
    "a cancelled load from a slow disk": (
        SLOW_DISK, "vantrel.load_lp(path)", "open(path).read()", SLOW_DISK_READY,
        "print('inside', inside)\nslow_disk.slow_disk_release()\n"
        "vantrel.save_lp(vantrel.load_lp(path)[0], os.path.join(folder, 'again.lp'))\n"
        "print('loaded whole', open(os.path.join(folder, 'again.lp')).read() == TEXT)"),
    "a cancelled Gurobi copy waiting for another copy's claim on its file": (
        CLAIMED_LP_FIFO, "vantrel.solve(q[0] * q[1], gurobi, dry_run=True)",
        "claims.__enter__(), claims.wait_for(lambda: not claimed)", CANCELLED_READY, GUROBI_COPIES_AGAIN),
    "a cancelled solve whose Gurobi environment waits for its licence": (
        SLOW_LICENCE, "vantrel.solve(q[0] * q[1], gurobi)", "standin.lib.GRBloadenv(ctypes.byref(environment), None)",
        "loading = waited(lambda: standin.lib.standin_loadenv_in_progress() == 1)\ncancel_while_computing(thread)",
        "print('loading', loading)\nstandin.lib.standin_set_loadenv_delay_ms(0)\n"
        "print('solved', len(vantrel.solve(q[0] * q[1], gurobi).solutions))"),
    "a copy cancelled as it may take another copy's claim": (
        CLAIM_TAKEN_AS_CANCELLED, "vantrel._testing.write_data_file(fifo, 'y', 'request')",
        "claims.__enter__(), claims.wait_for(lambda: not claimed)", CANCELLED_AS_A_LETS_GO, THIRD_COPY),
}



@pytest.mark.parametrize("form", LEFT_TO_THE_REST_FORMS)
def test_a_thread_ended_inside_a_call_leaves_the_module_to_the_rest_of_the_program(ending_library, tmp_path, form,
                                                                                    monkeypatch, request):
    from test_interruptible import run_child
    from test_parallel_solve import communicate_or_fail
    from test_parallel_solve_threads import preload_in_children, preload_library

    setup, inside, outside, ready, again = LEFT_TO_THE_REST_FORMS[form]
    if "slow_disk" in setup:
        preload_in_children(monkeypatch, preload_library(tmp_path, "slow_disk", SLOW_DISK_C))
    if "STANDIN" in setup:
        setup = setup.replace("STANDIN", repr(str(request.getfixturevalue("standin_path"))))
    prelude = LEFT_TO_THE_REST_PRELUDE.replace("ENDING_LIBRARY", repr(ending_library)) + setup
    tail = LEFT_TO_THE_REST_TAIL.replace("READY", ready).replace("AGAIN", again)
    ends = {}
    for name, ended in {"plain": outside, "vantrel": inside}.items():
        folder = tmp_path / name
        folder.mkdir()
        code = (prelude + tail.replace("ENDED", ended)).replace("FOLDER", repr(str(folder)))
        code = code.replace("INSIDE_THE_WAIT", INSIDE_THE_WAIT if name == "vantrel" else "")
        child = run_child(code)
        out, err = communicate_or_fail(child, 90, f"the {name} child did not end")
        ends[name] = (child.returncode, out, err)
    for name, (_, out, _) in ends.items():
        assert out.startswith("went on True\nended inside True\n"), f"the {name} child's thread was not ended: {out!r}"
    assert ends["plain"][0] == 0 and ends["plain"][1].startswith("went on True\n"), ends["plain"]
    assert ends["vantrel"] == ends["plain"]


# A fork while another thread holds one of the module's locks through
# something that lasts HOLD seconds. The fork waits for it without the
# interpreter lock: a ticker thread goes on meanwhile. The child then uses
# what the other thread was using.
FORK_DURING_PRELUDE = """
import os, threading, time, warnings
# GCC's sanitizer runtime keeps none of its own locks across a fork: a child
# forked as another thread ends, starts or allocates can hang there. Under it
# the held call returns and its thread waits before the fork goes on: this
# hook, registered before the module's, runs after the module's wait.
SANITIZED = "libasan" in open("/proc/self/maps").read()
held, forked = [], threading.Event()
if SANITIZED:
    os.register_at_fork(before=lambda: waited(lambda: held))
import vantrel
warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
HOLD = 4.0
folder = FOLDER
q = vantrel.VariableGenerator().array("Binary", 2)

def waited(condition, seconds=60):
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.005)
    return condition()
"""

FORK_DURING_TAIL = """
ticks = []
ticking = [True]

def tick():
    while ticking[0]:
        ticks.append(time.monotonic())
        time.sleep(0.005)

ticker = threading.Thread(target=tick, daemon=True)
ticker.start()
holder = threading.Thread(target=lambda: (held.append(HELD), SANITIZED and forked.wait()), daemon=True)
holder.start()
print("inside", waited(lambda: INSIDE), flush=True)
before = time.monotonic()
inside_at_the_fork = INSIDE
pid = os.fork()
if pid == 0:
    try:
        CHILD
    finally:
        os._exit(0)
after = time.monotonic()
forked.set()
# The child's lines come first: the parent prints only once it has ended.
end = time.monotonic() + 30
while os.waitpid(pid, os.WNOHANG) == (0, 0) and time.monotonic() < end:
    time.sleep(0.01)
if time.monotonic() >= end:
    os.kill(pid, 9)
    print("the child hung", flush=True)
waited(lambda: ticks and ticks[-1] > after)  # a gap over the fork ends with a tick after it
ticking[0] = False
ticker.join()
print("inside at the fork", inside_at_the_fork)
around = [t for t in ticks if t >= before - 0.05]
# Only the gaps that begin before the fork returned are the fork's.
print("longest gap", max((b - a for a, b in zip(around, around[1:]) if a < after), default=HOLD) < HOLD / 4)
holder.join(30)
print("held returned", len(held))
"""

GUROBI_CHILD_SOLVES = "print('child solved', len(vantrel.solve(q[0] * q[1], gurobi).solutions) > 0, flush=True)"

# "form": (setup, what the other thread runs, whether it is inside, what the child prints).
FORK_DURING_FORMS = {
    "a Gurobi library load": (
        "os.environ['STAND_IN_LOAD_DELAY_MS'] = str(int(HOLD * 1000))\n"
        "os.environ['STAND_IN_LOADING_FILE'] = os.path.join(folder, 'loading')\n"
        "gurobi = vantrel.GurobiClient(STANDIN)\n",
        "gurobi.version", "os.path.exists(os.path.join(folder, 'loading'))",
        "print('child version', gurobi.version, flush=True)\n" + GUROBI_CHILD_SOLVES),
    "a Gurobi licence check": (
        GUROBI + "standin.lib.standin_set_loadenv_delay_ms(int(HOLD * 1000))\n",
        "vantrel.solve(q[0] * q[1], gurobi)", "standin.lib.standin_loadenv_in_progress() == 1",
        "standin.lib.standin_set_loadenv_delay_ms(0)\n" + GUROBI_CHILD_SOLVES),
    "an HDF5 build": (
        "", "vantrel._testing.hold_hdf5_lock(int(HOLD * 1000))", "not vantrel._testing.hdf5_lock_free()",
        "client = vantrel.ToshibaSQBM2Client()\nclient.write_request_data = os.path.join(folder, 'request.h5')\n"
        "client.solve(q[0] * q[1], dry_run=True)\n"
        "print('child built', open(client.write_request_data, 'rb').read(4) == b'\\x89HDF', flush=True)"),
}


@pytest.mark.parametrize("form", FORK_DURING_FORMS)
def test_a_fork_waits_for_a_long_hold_while_other_threads_run_and_the_child_goes_on(tmp_path, form, request):
    from test_interruptible import run_child
    from test_parallel_solve import communicate_or_fail

    setup, held, inside, child_code = FORK_DURING_FORMS[form]
    if "STANDIN" in setup:
        setup = setup.replace("STANDIN", repr(str(request.getfixturevalue("standin_path"))))
    code = FORK_DURING_PRELUDE + setup + FORK_DURING_TAIL.replace("HELD", held).replace("INSIDE", inside)
    code = code.replace("CHILD", child_code.replace("\n", "\n        ")).replace("FOLDER", repr(str(tmp_path)))
    child = run_child(code)
    out, err = communicate_or_fail(child, 120, "the parent hung")
    assert child.returncode == 0, (out, err)
    expected = {
        "a Gurobi library load": "child version 12.0.3\nchild solved True\n",
        "a Gurobi licence check": "child solved True\n",
        "an HDF5 build": "child built True\n",
    }[form]
    lines = "inside True\n" + expected + "inside at the fork True\nlongest gap True\nheld returned 1\n"
    assert out == lines, err
