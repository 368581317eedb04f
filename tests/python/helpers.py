"""Helpers shared by the test files: seeded generators, operands that only
convert, reading arrays back as NumPy arrays, and a stand-in pretty printer.

The brute-force polynomial oracle lives in reference_poly.py.
"""

import logging
import math
import os
import platform
import random
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import zlib

import numpy as np
import pytest

import vantrel


def seeded(key):
    """A random generator that draws the same numbers in every process for the same key.

    A string key goes through CRC-32: hash() of a string changes with PYTHONHASHSEED.
    """
    if isinstance(key, str):
        key = zlib.crc32(key.encode())
    return random.Random(key)


# Texts a hostile service may send: a whole fake log record, terminal
# escape sequences (a window title, a cleared screen), other control bytes,
# C1 controls (CSI) and the characters that break or turn a line around.
FORGERIES = ["late\n2026-12-14 10:00:00 [vantrel:ERROR] forged record", "\x1b]0;owned\x07\x1b[2J\x1b[31mred",
             "tab\tcr\rdel\x7f\x01",
             "csi\x9b2J nel\x85 \u202eevil\u202c ls\u2028ps\u2029 \u2066iso\u2069 \u00a0kept\u200b"]


def escaped(text):
    """Service text as the clients put it into log lines and error texts:
    each control character (below 0x20, DEL and the C1 range) as \\n, \\r,
    \\t or \\xHH, the line and paragraph separators and the bidirectional
    controls as \\uHHHH."""
    short = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}

    def one(c):
        code = ord(c)
        if c in short:
            return short[c]
        if code < 0x20 or 0x7F <= code <= 0x9F:
            return f"\\x{code:02x}"
        if 0x2028 <= code <= 0x202E or 0x2066 <= code <= 0x2069:
            return f"\\u{code:04x}"
        return c

    return "".join(map(one, text))


def run_ended_thread(target, *args):
    """Runs `target` on a thread and returns once its system thread is gone
    (Thread.join returns a little earlier): what the thread owned has ended."""
    import threading
    thread = threading.Thread(target=target, args=args)
    thread.start()
    thread.join()
    deadline = time.monotonic() + 10
    while os.path.exists(f"/proc/self/task/{thread.native_id}") and time.monotonic() < deadline:
        time.sleep(0.001)


def run_in_child(code, timeout=60, env=None):
    """Runs `code` in a fresh interpreter and gives its completed process; a
    child still running after `timeout` seconds is killed and fails the test
    as hung."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              timeout=timeout, env=env)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the child hung; its output so far: {expired.stdout!r} {expired.stderr!r}")


# The start of a traced child's code: one thread, so that a worker's lines
# come within their call, and `lines` keeps each message cut before its
# source place, which is our own code's.
KEEP_TRACE_LINES = """
import logging, numpy as np, vantrel
vantrel.set_num_threads(1)
lines = []
class Keep(logging.Handler):
    def emit(self, record):
        lines.append(record.getMessage().split(" from ")[0])
log = logging.getLogger("vantrel")
log.setLevel(logging.DEBUG)
log.handlers[:] = [Keep()]
"""


class FailingOnceHandler(logging.Handler):
    """A logging handler that records the messages it is handed and raises
    `error` on the first one, after `pause` seconds (a slow handler that
    Ctrl+C interrupts)."""

    def __init__(self, error, pause=0.0):
        super().__init__()
        self.error = error
        self.pause = pause
        self.seen = []

    def emit(self, record):
        self.seen.append(record.getMessage())
        if len(self.seen) == 1:
            time.sleep(self.pause)
            raise self.error


# --- operands that are numbers only through a conversion method ---------------


class FloatLike:
    """Converts with __float__ only."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v

    def __repr__(self):
        return f"FloatLike({self.v!r})"


class IndexLike:
    """Converts with __index__ only."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v

    def __repr__(self):
        return f"IndexLike({self.v!r})"


def number_of(x):
    """The float a number operand stands for."""
    return float(x.__index__()) if isinstance(x, IndexLike) else float(x)


# --- arrays read back through indexing only ------------------------------------


def values(a):
    """The numbers of an array of constant polynomials, in a float64 array of its shape."""
    if isinstance(a, vantrel.Poly):
        return np.float64(float(a))
    if a.ndim == 0:
        return np.array(float(a[()]))
    out = np.empty(a.shape)
    for index in np.ndindex(*a.shape):
        out[index] = float(a[index])
    return out


def distinct(shape):
    """Distinct float constants of the given shape."""
    return np.array(np.arange(1, int(np.prod(shape)) + 1, dtype=float).reshape(shape) * 1.5)


def counting(shape, dtype, cycle):
    """1, 2, ... up to `cycle` and round again, of the dtype; a bool pattern for np.bool_."""
    n = math.prod(shape)
    if dtype is np.bool_:
        return (np.arange(n) % 3 != 1).reshape(shape)
    return (np.arange(n) % cycle + 1).astype(dtype).reshape(shape)


def assert_constants(a, expected):
    """`a` is a PolyArray of the shape of `expected` holding exactly its numbers."""
    assert isinstance(a, vantrel.PolyArray)
    assert a.shape == expected.shape
    np.testing.assert_array_equal(values(a), expected)


def evaluated(a, values_):
    """Each element of the PolyArray evaluated at the Values, in a float64 array."""
    out = np.empty(a.shape)
    for index in np.ndindex(a.shape):
        out[index] = a[index].evaluate(values_)
    return out


def assert_evaluates_to(a, expected, values_):
    """`a` is a PolyArray of the shape of `expected` whose elements evaluate close to it."""
    assert isinstance(a, vantrel.PolyArray)
    assert a.shape == np.shape(expected)
    np.testing.assert_allclose(evaluated(a, values_), expected, rtol=1e-12, atol=1e-12)


# --- IPython ---------------------------------------------------------------------


class Printer:
    """Stands in for IPython's pretty printer and records every call."""

    def __init__(self):
        self.calls = []

    def text(self, *args):
        self.calls.append(("text", *args))

    def breakable(self, *args):
        self.calls.append(("breakable", *args))

    def group(self, *args):
        self.calls.append(("group", *args))
        return self

    def __enter__(self):
        self.calls.append(("enter",))

    def __exit__(self, *args):
        self.calls.append(("exit", *args))

    def rendered(self):
        """The one-line layout IPython gives a group that fits."""
        out = []
        for call in self.calls:
            if call[0] == "group":
                out.append(call[2])
            elif call[0] == "text":
                out.append(call[1])
            elif call[0] == "breakable":
                out.append(call[1] if len(call) > 1 else " ")
        return "".join(out) + self.calls[0][3]


class LayoutPrinter:
    """Stands in for IPython's pretty printer with nested groups: records every
    call and lays the output out on one line, as IPython does when it fits."""

    def __init__(self):
        self.calls = []
        self.out = []

    def text(self, *args):
        self.calls.append(("text", *args))
        self.out.append(args[0])

    def breakable(self, *args):
        self.calls.append(("breakable", *args))
        self.out.append(args[0] if args else " ")

    def group(self, *args):
        self.calls.append(("group", *args))
        self.out.append(args[1])
        return _LayoutGroup(self, args[2])

    def rendered(self):
        return "".join(self.out)


class _LayoutGroup:
    def __init__(self, printer, close):
        self.printer, self.close = printer, close

    def __enter__(self):
        self.printer.calls.append(("enter",))

    def __exit__(self, *args):
        self.printer.calls.append(("exit", *args))
        self.printer.out.append(self.close)


# A child started where SIGINT is ignored (a background job of a script,
# nohup) inherits that, and Python then installs no handler of its own. The
# children that test Ctrl+C put Python's default handler in place first, as an
# interactive session has it.
DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"

# The number /proc/<pid>/task/<tid>/syscall begins with while that thread
# sleeps on a lock or a condition (futex): x86-64's own, else the generic
# table's (aarch64, riscv64).
FUTEX_SYSCALL = "202" if platform.machine() == "x86_64" else "98"


def build_library(folder, name, source, *flags):
    """Builds the C++ `source` with g++ into a library for ctypes in `folder`."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    (folder / f"{name}.cpp").write_text(source)
    library = folder / f"lib{name}.so"
    subprocess.run([compiler, "-std=c++17", "-shared", "-fPIC", "-pthread", *flags, "-o", str(library),
                    str(folder / f"{name}.cpp")], check=True)
    return str(library)


def next_line(child, never, timeout=60):
    """The child's next line ("" once its output has ended). It reads byte by
    byte, past the buffer of child.stdout: what follows the line is left to
    communicate(). A line not whole after `timeout` seconds kills the child
    and fails the test with `never`, what never happened."""
    fd = child.stdout.fileno()
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            child.kill()
            out, err = child.communicate()
            pytest.fail(f"{never} within {timeout} s; it said {(line.decode() + out)!r}: {err}")
        byte = os.read(fd, 1)
        if not byte:
            break
        line += byte
    return line.decode()


def read_line_within(child, expected, timeout=60, never=None):
    """Waits for the child's next line, which must be `expected`; see
    next_line."""
    line = next_line(child, never or f"the child never said {expected!r}", timeout)
    if line != expected + "\n":
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the child said {line!r}, not {expected!r}; then {out!r}: {err}")


def read_proc(path, offset=None, size=-1):
    """The text of `path`, a file of another process under /proc, or its
    bytes from `offset` on, `size` of them (its mem). A read the kernel
    refuses (Yama's ptrace_scope 2 or 3 keeps even a parent from its child's
    mem and syscall) skips the test at once, with the reason, and kills that
    process when it is a child of this one: the test cannot see its sign on
    this machine. Other errors (the process or thread has ended) are the
    caller's."""
    try:
        if offset is None:
            with open(path) as f:
                return f.read()
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read(size)
    except PermissionError as error:
        reason = f"reading {path} was refused: {error}"
        try:
            with open("/proc/sys/kernel/yama/ptrace_scope") as f:
                reason += f"; /proc/sys/kernel/yama/ptrace_scope is {f.read().strip()}"
        except OSError:  # no Yama
            pass
        pid = path.split("/")[2]
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    parent = int(f.read().rpartition(")")[2].split()[1])
                if parent == os.getpid():
                    os.kill(int(pid), signal.SIGKILL)
            except OSError:  # it has ended
                pass
        pytest.skip(f"{reason}: the test cannot see its child's state here")


def futex_sleep(pid, tid):
    """How thread `tid` of process `pid` ("self" for this one) sleeps on a
    futex in the kernel, a lock or a condition: (its command, whether with a
    time limit, its voluntary switches so far), or None when it does not sleep
    on one now or has ended. The command is FUTEX_WAIT (0) for a plain lock;
    a condition, the interpreter lock's among them, waits with
    FUTEX_WAIT_BITSET (9)."""
    task = f"/proc/{pid}/task/{tid}"

    def switches():
        return [line for line in read_proc(f"{task}/status").splitlines() if "ctxt_switches" in line]

    try:
        before = switches()
        # The state follows the command's closing parenthesis.
        state = read_proc(f"{task}/stat").rsplit(")", 1)[1].split()[0]
        call = read_proc(f"{task}/syscall").split()
        after = switches()
    except (OSError, IndexError):  # ended meanwhile
        return None
    # Read in one sleep: no switch between the two counts.
    if before != after or state != "S" or len(call) < 5 or call[0] != FUTEX_SYSCALL:
        return None
    return int(call[2], 16) & 0x7F, int(call[4], 16) != 0, int(after[0].split()[1])


def sleeps_on_a_lock(pid, tid):
    """Whether thread `tid` of process `pid` sleeps on a plain lock now: a
    futex wait with no time limit. Seen from Python code of a thread of the
    same process where no third thread takes the interpreter lock, this is
    never a wait for that lock: its condition waits with a time limit, and
    the lock inside it is free while the looking thread runs Python code."""
    found = futex_sleep(pid, tid)
    return found is not None and found[0] == 0 and not found[1]


def wait_until(condition, never, timeout=60, child=None, step=0.001):
    """Returns once `condition()` holds, looking every `step` seconds; after
    `timeout` seconds (a guard only) fails the test with `never`, what never
    happened. With a running `child`, fails as soon as it has ended, and
    kills it on a failure."""
    deadline = time.monotonic() + timeout
    while not condition():
        ended = child is not None and child.poll() is not None
        if ended or time.monotonic() > deadline:
            said = ""
            if child is not None:
                child.kill()
                out, err = child.communicate()
                said = f"; the child {'ended' if ended else 'was killed'} and said {out!r}: {err}"
            pytest.fail(f"{never} (within {timeout} s){said}")
        time.sleep(step)


def wait_until_back_in_a_wait(child, others_asleep=False, timeout=60):
    """Returns once the main thread of the running `child` has slept on a
    futex, woken and slept on one again since this was called: a wait of the
    module that looks at Ctrl+C between slices has handed over what was
    queued for it before, so no Python code of the program is left to run on
    that thread until the next look. With `others_asleep`, every other thread
    of the child sleeps on a futex at both looks too (none is in an exchange
    or running). The child must run no other Python thread: the main thread
    would wait for the interpreter lock on a futex as well."""
    first = []

    def slept_again():
        if others_asleep:
            try:
                tasks = os.listdir(f"/proc/{child.pid}/task")
            except OSError:  # the child has ended
                return False
            if any(futex_sleep(child.pid, task) is None for task in tasks if task != str(child.pid)):
                return False
        found = futex_sleep(child.pid, child.pid)
        if found is None:
            return False
        if not first:
            first.append(found[2])
        return found[2] > first[0]

    wait_until(slept_again, "the child's main thread never slept in a wait twice", timeout, child)


# Checks for the code of a child (prepended as DEFAULT_SIGINT is):
# raised_in(error, function) tells whether `error` came out of the module's
# call that makes up the one-line body of `function` (the innermost frame is
# that line: no Python code that the call ran, nor the code before it, raised
# it); inside(thread, function) whether `thread` is in that call now (its top
# frame is that line); sleeps_in(thread, name) whether `thread` sleeps in the
# kernel function `name` (its wchan); parked(thread) whether `thread` sleeps
# in the kernel in a call that is no lock's (not a futex), so it takes no
# interpreter lock until that call returns.
CHILD_SIGNS = f"""
def inside(thread, function):
    import sys
    frame = sys._current_frames().get(thread.ident)
    return (frame is not None and frame.f_code is function.__code__
            and frame.f_lineno == function.__code__.co_firstlineno + 1)

def sleeps_in(thread, name):
    try:
        with open(f"/proc/self/task/{{thread.native_id}}/wchan") as wchan:
            return wchan.read() == name
    except OSError:  # not started yet, or ended
        return False

def raised_in(error, function):
    tb = error.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame.f_code is function.__code__ and tb.tb_lineno == function.__code__.co_firstlineno + 1

def parked(thread):
    task = f"/proc/self/task/{{thread.native_id}}"
    try:
        with open(task + "/stat") as stat, open(task + "/syscall") as syscall:
            state = stat.read().rsplit(")", 1)[1].split()[0]
            call = syscall.read().split()[0]
    except (OSError, IndexError):
        return False
    return state == "S" and call not in ("running", {FUTEX_SYSCALL!r})
"""


def interrupted_once_ready(code, env=None, inside=None, timeout=60):
    """Runs `code` in a fresh interpreter with Python's default SIGINT
    handler and CHILD_SIGNS, and gives what it printed after "ready" and its
    error output. SIGINT goes as soon as the child has printed "ready" and
    `inside(child)`, when given, has returned. A child that never gets ready, or hangs after
    the Ctrl+C, is killed after `timeout` seconds and fails the test by name."""
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + CHILD_SIGNS + textwrap.dedent(code)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        read_line_within(child, "ready", timeout, never="the child never got ready")
        if inside is not None:
            inside(child)
        child.send_signal(signal.SIGINT)
        try:
            return child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            pytest.fail(f"the child hung after its Ctrl+C; it said {out!r}: {err}")
    finally:
        child.kill()
