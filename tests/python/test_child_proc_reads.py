"""The readers of a child's /proc that the thread and process tests wait on:
a read the kernel refuses (Yama's ptrace_scope 2 or 3) skips the test at
once with the reason, and a process or thread that has ended reads as such."""

import builtins
import errno
import os
import signal
import subprocess
import sys

import pytest

from helpers import futex_sleep, wait_until, wait_until_back_in_a_wait
from test_parallel_solve import main_thread_sleep_in_the_module, module_code
from test_parallel_solve_threads import thread_polls, thread_stat

# Seconds that a wait may last: a guard only.
GUARD = 60

READERS = {
    "futex_sleep": lambda child: futex_sleep(child.pid, child.pid),
    "wait_until_back_in_a_wait": lambda child: wait_until_back_in_a_wait(child, timeout=GUARD),
    "wait_until_back_in_a_wait, others asleep":
        lambda child: wait_until_back_in_a_wait(child, others_asleep=True, timeout=GUARD),
    "module_code": lambda child: module_code(child.pid),
    "main_thread_sleep_in_the_module": lambda child: main_thread_sleep_in_the_module(child, [(0, 1)]),
    "thread_polls": lambda child: thread_polls(child, child.pid),
    "thread_stat": lambda child: thread_stat(child, child.pid),
}


@pytest.fixture
def child():
    """A child whose main thread sleeps on a futex (a join) while its other
    thread reads its input; it says that thread's id."""
    child = subprocess.Popen([sys.executable, "-c", "import sys, threading\n"
                              "reader = threading.Thread(target=sys.stdin.read)\n"
                              "reader.start()\n"
                              "print(reader.native_id, flush=True)\n"
                              "reader.join()\n"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    child.reader = int(child.stdout.readline())
    wait_until(lambda: futex_sleep(child.pid, child.pid) is not None, "the child's main thread never slept in its join",
               GUARD, child)
    yield child
    child.kill()
    child.communicate()


def failing_open(monkeypatch, path, error):
    """Makes open() of `path` raise `error` (an errno)."""
    real = builtins.open

    def open_(file, *args, **kwargs):
        if file == path:
            raise OSError(error, os.strerror(error), path)  # PermissionError for EPERM, and so on
        return real(file, *args, **kwargs)

    monkeypatch.setattr(builtins, "open", open_)


# Each reader with a file it reads under /proc/<child>/: {pid} is the
# child's main thread, {reader} its other thread.
REFUSED = [("futex_sleep", "task/{pid}/status"), ("futex_sleep", "task/{pid}/syscall"),
           ("wait_until_back_in_a_wait", "task/{pid}/syscall"),
           ("wait_until_back_in_a_wait, others asleep", "task/{reader}/syscall"),
           ("module_code", "maps"),
           ("main_thread_sleep_in_the_module", "task/{pid}/syscall"), ("main_thread_sleep_in_the_module", "maps"),
           ("main_thread_sleep_in_the_module", "mem"),
           ("thread_polls", "task/{pid}/syscall"), ("thread_stat", "task/{pid}/stat")]


@pytest.mark.parametrize("reader, file", REFUSED)
@pytest.mark.parametrize("error", [errno.EPERM, errno.EACCES], ids=errno.errorcode.get)
def test_a_refused_read_skips_the_test_at_once_with_the_reason(child, monkeypatch, reader, file, error):
    path = f"/proc/{child.pid}/" + file.format(pid=child.pid, reader=child.reader)
    with monkeypatch.context() as patch:
        failing_open(patch, path, error)
        with pytest.raises(pytest.skip.Exception) as skipped:
            READERS[reader](child)
    reason = str(skipped.value)
    assert f"reading {path} was refused" in reason and os.strerror(error) in reason, reason
    scope = "/proc/sys/kernel/yama/ptrace_scope"
    if os.path.exists(scope):
        with open(scope) as f:
            assert f"{scope} is {f.read().strip()}" in reason, reason
    else:
        assert "ptrace_scope" not in reason, reason
    # The skipped test's child does not run on.
    try:
        assert child.wait(GUARD) == -signal.SIGKILL
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child still ran {GUARD} s after the refused read")


# Each reader with a file it reads and what it gives once the child or its
# thread has ended (module_code raises: its callers take any OSError so).
ENDED = [("futex_sleep", "task/{pid}/syscall", None), ("main_thread_sleep_in_the_module", "mem", None),
         ("main_thread_sleep_in_the_module", "task/{pid}/status", None), ("thread_polls", "task/{pid}/syscall", False),
         ("thread_stat", "task/{pid}/stat", ()), ("module_code", "maps", OSError)]


@pytest.mark.parametrize("reader, file, ended", ENDED)
@pytest.mark.parametrize("error", [errno.ENOENT, errno.ESRCH], ids=errno.errorcode.get)
def test_a_process_or_thread_that_ended_meanwhile_reads_as_ended(child, monkeypatch, reader, file, ended, error):
    path = f"/proc/{child.pid}/" + file.format(pid=child.pid)
    with monkeypatch.context() as patch:
        failing_open(patch, path, error)
        if ended is OSError:
            with pytest.raises(OSError):
                READERS[reader](child)
        else:
            assert READERS[reader](child) == ended
    assert child.poll() is None
