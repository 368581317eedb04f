import logging
import re
import subprocess
import sys
import threading
import warnings
from unittest import mock

import pytest

import vantrel

from helpers import DEFAULT_SIGINT, FUTEX_SYSCALL, FailingOnceHandler, run_ended_thread, run_in_child


def test_version():
    assert vantrel.__version__ == "1.7.3"


def test_logger_configured_on_import():
    logger = logging.getLogger("vantrel")
    assert logger.level == logging.INFO
    handlers = [h for h in logger.handlers if type(h) is logging.StreamHandler]
    assert len(handlers) == 1
    fmt = handlers[0].formatter
    assert fmt._fmt == "%(asctime)s [%(name)s:%(levelname)s] %(message)s"
    assert fmt.datefmt == "%Y-%m-%d %H:%M:%S"


def test_log_line_format_on_stderr():
    code = "import vantrel; vantrel._testing.log(1, 'hello from the core')"
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert re.fullmatch(
        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[vantrel:INFO\] hello from the core\n", proc.stderr
    ), proc.stderr


@pytest.mark.parametrize(
    "level,name",
    [(0, "DEBUG"), (1, "INFO"), (2, "WARNING"), (3, "ERROR"), (4, "CRITICAL")],
)
def test_core_log_reaches_logger(hooks, caplog, level, name):
    with caplog.at_level(logging.DEBUG, logger="vantrel"):
        assert hooks.log(level, f"message {level}") is True
    records = [r for r in caplog.records if r.name == "vantrel"]
    assert [(r.levelname, r.getMessage()) for r in records] == [(name, f"message {level}")]


LOGGER_METHODS = [(0, "debug"), (1, "info"), (2, "warning"), (3, "error"), (4, "critical")]


@pytest.mark.parametrize("level,method", LOGGER_METHODS)
def test_core_log_calls_the_loggers_own_method(hooks, level, method):
    with mock.patch.object(logging.getLogger("vantrel"), method) as patched:
        assert hooks.log(level, f"message {level}") is True
    patched.assert_called_once_with(f"message {level}")


# A program may give the logger a class of its own before the import, as
# logging lets it: its methods are the ones called.
@pytest.mark.parametrize("install", [
    "logging.setLoggerClass(Own)",
    "logging.Logger.manager.loggerDict['vantrel'] = Own('vantrel')",
], ids=["logger class", "logger replaced"])
def test_core_log_goes_through_a_logger_subclass(install):
    code = f"""
import logging

class Own(logging.Logger):
    def _seen(self, name, message):
        print(name, message, flush=True)

    def debug(self, message, *args, **kwargs):
        self._seen("debug", message)

    def info(self, message, *args, **kwargs):
        self._seen("info", message)

    def warning(self, message, *args, **kwargs):
        self._seen("warning", message)

    def error(self, message, *args, **kwargs):
        self._seen("error", message)

    def critical(self, message, *args, **kwargs):
        self._seen("critical", message)

{install}
import vantrel
for level in range(5):
    vantrel._testing.log(level, f"message {{level}}")
"""
    proc = run_in_child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [f"{method} message {level}" for level, method in LOGGER_METHODS]
    assert proc.stderr == ""


def test_core_log_of_bytes_that_are_no_utf8_reads_them_as_replacement_characters(hooks, caplog):
    with caplog.at_level(logging.INFO, logger="vantrel"):
        assert hooks.log_bytes(1, b"hi \xff\xfe there \xe2\x82") is True
    records = [r for r in caplog.records if r.name == "vantrel"]
    assert [r.getMessage() for r in records] == ["hi \ufffd\ufffd there \ufffd"]


def test_debug_dropped_at_default_level(hooks, caplog):
    with caplog.at_level(logging.INFO, logger="vantrel"):
        hooks.log(0, "too quiet")
    assert "too quiet" not in caplog.text


def test_worker_messages_queue_then_arrive_in_order(hooks, caplog):
    with caplog.at_level(logging.INFO, logger="vantrel"):
        results = hooks.log_from_worker(1, ["w1", "w2", "w3"])
        assert results == [False, False, False]
        assert not [r for r in caplog.records if r.name == "vantrel"]
        assert hooks.log(1, "main") is True
    messages = [r.getMessage() for r in caplog.records if r.name == "vantrel"]
    assert messages == ["w1", "w2", "w3", "main"]


def test_flush_delivers_queued_messages(hooks, caplog):
    with caplog.at_level(logging.INFO, logger="vantrel"):
        hooks.log_from_worker(3, ["queued error"])
        assert hooks.flush() is True
    assert [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "vantrel"] == [
        ("ERROR", "queued error")
    ]


@pytest.mark.parametrize(
    "category,cls",
    [(0, Warning), (1, DeprecationWarning), (2, FutureWarning)],
)
def test_core_warning_becomes_python_warning(hooks, category, cls):
    with pytest.warns(cls, match="^careful$") as record:
        hooks.warn(category, "careful")
    assert [type(w.message) for w in record] == [cls]


def test_worker_warning_queued_until_flush(hooks):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        assert hooks.warn_from_worker("from a worker") is False
        assert record == []
        assert hooks.flush() is True
    assert [str(w.message) for w in record] == ["from a worker"]


@pytest.mark.parametrize(
    "category,cls",
    [(0, Warning), (1, DeprecationWarning), (2, FutureWarning)],
)
def test_warning_as_error_raises_that_warning(hooks, category, cls):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(cls) as info:
            hooks.warn(category, "deprecated thing")
    assert type(info.value) is cls and str(info.value) == "deprecated thing"
    # The failed warning is not left behind to fail the next one.
    with pytest.warns(Warning, match="^next$"):
        hooks.warn(0, "next")


# Only these exceptions become Python's own kinds; every other one, a
# length_error or domain_error included, is a RuntimeError with its text.
@pytest.mark.parametrize("kind, python_type", [
    ("bad_alloc", MemoryError), ("invalid_argument", ValueError), ("out_of_range", IndexError),
    ("overflow_error", OverflowError), ("keyboard_interrupt", KeyboardInterrupt),
    ("length_error", RuntimeError), ("domain_error", RuntimeError), ("range_error", RuntimeError),
    ("underflow_error", RuntimeError), ("logic_error", RuntimeError), ("runtime_error", RuntimeError),
])
def test_exceptions_reach_python_as(hooks, kind, python_type):
    with pytest.raises(BaseException) as error:
        hooks.throw_exception(kind, "vector too long")
    assert type(error.value) is python_type
    if python_type not in (MemoryError, KeyboardInterrupt):
        assert str(error.value) == "vector too long"


def test_failing_log_handler_does_not_block_later_messages(hooks, caplog):
    class Broken(logging.Handler):
        def emit(self, record):
            raise KeyboardInterrupt  # escapes logging's own error handling

    logger = logging.getLogger("vantrel")
    broken = Broken()
    logger.addHandler(broken)
    try:
        with pytest.raises(KeyboardInterrupt):
            hooks.log(1, "lost")
    finally:
        logger.removeHandler(broken)
    with caplog.at_level(logging.INFO, logger="vantrel"):
        assert hooks.log(1, "delivered") is True
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["delivered"]


class RaisingHandler(logging.Handler):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def emit(self, record):
        raise self.error


@pytest.fixture
def add_handler():
    """Adds handlers to the logger "vantrel" for one test."""
    logger = logging.getLogger("vantrel")
    added = []

    def add(handler):
        logger.addHandler(handler)
        added.append(handler)

    yield add
    for handler in added:
        logger.removeHandler(handler)


# As for any logging call in Python: a handler whose emit raises fails the
# call with its error, and the handlers after it are not reached.
@pytest.mark.parametrize("error", [
    ValueError("broken handler"), OSError(5, "disk gone"), RecursionError("deep"), KeyboardInterrupt(), SystemExit(3),
], ids=lambda e: type(e).__name__)
def test_failing_log_handler_fails_the_call_with_its_error(hooks, caplog, capsys, add_handler, error):
    add_handler(RaisingHandler(error))
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(type(error)) as raised:
            hooks.log(1, "failed")
    assert raised.value is error
    assert "--- Logging error ---" not in capsys.readouterr().err
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []


class Stop(BaseException):
    pass


QUEUED = [f"queued {k}" for k in range(40)]


# An Exception of a handler fails the delivery only after its other messages
# are handed over; anything else (Ctrl+C in a slow handler) stops it at once
# and drops them. Either way no message is left for the next call.
@pytest.mark.parametrize("error,hands_on", [
    (ValueError("broken handler"), True),
    (KeyboardInterrupt(), False),
    (SystemExit(2), False),
    (GeneratorExit(), False),
    (Stop(), False),
], ids=lambda v: type(v).__name__ if isinstance(v, BaseException) else str(v))
@pytest.mark.parametrize("deliver,own", [
    (lambda hooks: hooks.flush(), []),
    (lambda hooks: hooks.log(1, "new"), ["new"]),
], ids=["flush", "log"])
def test_failing_log_handler_on_a_queued_message(hooks, caplog, add_handler, error, hands_on, deliver, own):
    assert hooks.log_from_worker(1, QUEUED) == [False] * len(QUEUED)
    failing = FailingOnceHandler(error, pause=0.05)
    add_handler(failing)
    handed_on = QUEUED[1:] + own if hands_on else []
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(type(error)) as raised:
            deliver(hooks)
        assert raised.value is error
        assert failing.seen == QUEUED[:1] + handed_on
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == handed_on
        caplog.clear()
        assert hooks.flush() is True
        assert hooks.log(1, "next") is True
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["next"]
    assert failing.seen == QUEUED[:1] + handed_on + ["next"]


def queue_on_another_thread(hooks, logs, warning):
    """Queues messages of a call on another Python thread, which then ends."""
    run_ended_thread(lambda: (hooks.log_from_worker(1, logs), hooks.warn_from_worker(warning)))


# Ctrl+C in a handler ends the call that delivers and drops its own queued
# messages and warnings, not those of a call on another thread that has
# ended, whichever message it came on. The ended call's go first, and those
# not yet handed over stay queued, in order, for the next delivery.
@pytest.mark.parametrize("interrupted_on,seen,left", [
    ("own 1", ["other 1", "other 2", "own 1"], []),
    ("other 1", ["other 1"], ["other 2"]),
], ids=["on its own message", "on an ended call's message"])
def test_ctrl_c_in_a_handler_keeps_the_messages_of_another_threads_call(hooks, caplog, add_handler, interrupted_on,
                                                                       seen, left):
    queue_on_another_thread(hooks, ["other 1", "other 2"], "other warning")
    hooks.log_from_worker(1, ["own 1", "own 2"])
    hooks.warn_from_worker("own warning")

    class Interrupting(logging.Handler):
        seen = []

        def emit(self, record):
            self.seen.append(record.getMessage())
            if record.getMessage() == interrupted_on:
                raise KeyboardInterrupt

    interrupting = Interrupting()
    add_handler(interrupting)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        with pytest.raises(KeyboardInterrupt):
            hooks.flush()
        assert interrupting.seen == seen
        caplog.clear()
        with caplog.at_level(logging.INFO, logger="vantrel"):
            assert hooks.flush() is True
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == left
    assert [str(w.message) for w in record] == ["other warning"]


# A handler that fails on every message leaves none of them for the next call.
@pytest.mark.parametrize("error", [KeyboardInterrupt(), RecursionError("deep")], ids=["interrupt", "recursion"])
def test_failing_log_delivery_leaves_no_message_behind(hooks, caplog, add_handler, error):
    hooks.log_from_worker(1, ["a", "b", "c"])
    broken = RaisingHandler(error)
    add_handler(broken)
    with pytest.raises(type(error)):
        hooks.flush()
    logging.getLogger("vantrel").removeHandler(broken)
    with caplog.at_level(logging.INFO, logger="vantrel"):
        assert hooks.log(1, "next") is True
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["next"]


def test_warning_turned_error_leaves_no_warning_behind(hooks):
    hooks.warn_from_worker("first")
    hooks.warn_from_worker("second")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(Warning, match="^first$"):
            hooks.flush()
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        assert hooks.flush() is True
        hooks.warn(0, "next")
    assert [str(w.message) for w in record] == ["next"]


# The same for a warning's display: an Exception fails the delivery after the
# other warnings are shown; anything else stops it and drops them.
@pytest.mark.parametrize("error,shown", [
    (ValueError("broken display"), ["queued 0", "queued 1", "queued 2"]),
    (KeyboardInterrupt(), ["queued 0"]),
], ids=["ValueError", "KeyboardInterrupt"])
def test_failing_warning_display_on_a_queued_warning(hooks, error, shown):
    for k in range(3):
        assert hooks.warn_from_worker(f"queued {k}") is False
    seen = []

    def show(message, *args, **kwargs):
        seen.append(str(message))
        if len(seen) == 1:
            raise error

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        with pytest.raises(type(error)) as raised:
            hooks.flush()
    assert raised.value is error and seen == shown
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        assert hooks.flush() is True
        hooks.warn(0, "next")
    assert [str(w.message) for w in record] == ["next"]


def test_forked_child_drops_the_parents_queued_messages():
    code = """
import logging, os, threading, time
import vantrel

class Keep(logging.Handler):
    def __init__(self):
        super().__init__()
        self.seen = []

    def emit(self, record):
        self.seen.append(record.getMessage())

keep = Keep()
logging.getLogger("vantrel").addHandler(keep)
def others_asleep():
    # Each other thread sleeps on a futex (an idle pool worker): none is inside
    # the allocator, whose locks a sanitizer's runtime keeps none of across fork.
    for task in set(os.listdir("/proc/self/task")) - {str(threading.get_native_id())}:
        try:
            with open(f"/proc/self/task/{task}/stat") as stat, open(f"/proc/self/task/{task}/syscall") as call:
                if stat.read().rsplit(")", 1)[1].split()[0] != "S" or call.read().split()[0] != FUTEX_SYSCALL:
                    return False
        except FileNotFoundError:  # the thread has ended
            pass
    return True

assert vantrel._testing.log_from_worker(1, ["parent 1", "parent 2"]) == [False, False]
# The worker that logged frees its task after it has said it is done.
deadline = time.monotonic() + 30
while not others_asleep():
    assert time.monotonic() < deadline, "the pool never went idle"
    time.sleep(0.001)
pid = os.fork()
if pid == 0:
    vantrel._testing.flush()
    vantrel._testing.log(1, "child")
    print("child", keep.seen, flush=True)
    os._exit(0)
_, status = os.waitpid(pid, 0)
vantrel._testing.flush()
print("parent", keep.seen, os.waitstatus_to_exitcode(status), flush=True)
"""
    proc = run_in_child(code.replace("FUTEX_SYSCALL", repr(FUTEX_SYSCALL)))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["child ['child']", "parent ['parent 1', 'parent 2'] 0"]


# The work of a call that Ctrl+C ended goes on and logs while the script
# exits: the channels it logs into stay. Ctrl+C comes inside the call's wait:
# once the first tick has been delivered, the calling thread's top frame is
# the script's own again and the later ticks go to a C builtin, so no Python
# code runs on that thread until the Ctrl+C is acted on.
def test_work_left_running_by_ctrl_c_logs_while_the_process_exits():
    code = DEFAULT_SIGINT + """
import logging, os, signal, sys, threading, time, traceback
import vantrel

logger = logging.getLogger("vantrel")
later = []
ticked = threading.Event()
caller, calling = sys._getframe().f_code, threading.get_ident()

class FirstTick(logging.Handler):
    def emit(self, record):
        logger.warning = later.append
        ticked.set()

logger.addHandler(FirstTick())

def never(what):
    sys.stderr.write(f"never: {what}\\n")
    os._exit(1)

def interrupt_in_the_wait():
    deadline = time.monotonic() + 60
    if not ticked.wait(60):
        never("the first tick was delivered")
    while sys._current_frames()[calling].f_code is not caller:
        if time.monotonic() > deadline:
            never("the calling thread went back into its wait")
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt_in_the_wait, daemon=True).start()
try:
    vantrel._testing.run_interruptible_sleep(20000, 1)
    print("returned", flush=True)
except KeyboardInterrupt as error:
    print("interrupted", [f.f_code.co_name for f, _ in traceback.walk_tb(error.__traceback__)], flush=True)
del logger.warning  # the work's later lines go out as before while the script exits
"""
    proc = run_in_child(code)
    assert proc.returncode == 0, proc.stderr[-2000:]
    # Raised by the call's wait itself: no frame of a handler or of logging.
    assert proc.stdout.splitlines()[:1] == ["interrupted ['<module>']"], (proc.stdout, proc.stderr[-2000:])
    # Only the work's log lines: no report of a fault at exit.
    tick = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[vantrel:WARNING\] tick \d+")
    assert [line for line in proc.stderr.splitlines() if not tick.fullmatch(line)] == []


def test_registration_order_puts_settings_last():
    public = [n for n in vars(vantrel) if not n.startswith("_")]
    assert public[-3:] == ["set_num_threads", "set_seed", "set_printoptions"]


@pytest.mark.parametrize("name", ["getLogger", "StreamHandler", "Formatter"])
def test_failing_python_call_fails_import_with_chained_error(name):
    # A fresh interpreter, since the module body runs once per process.
    code = f"""
import logging

class Refused(Exception):
    pass

def refuse(*args, **kwargs):
    raise Refused("no {name}")

logging.{name} = refuse
try:
    import vantrel
except ImportError as error:
    print(str(error))
    print(repr(error.__cause__), repr(error.__context__))
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert proc.stdout.splitlines() == [
        "Encountered an error while initializing the extension.",
        f"Refused('no {name}') Refused('no {name}')",
    ]
