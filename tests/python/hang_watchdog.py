"""The processes a process started, read from /proc, and the watchdog of
hang_backstop.py.

Standard library only: the watchdog runs this file as a script of its own,
`python hang_watchdog.py PID`, and reads from its standard input one JSON
line per change: {"test": node id, "timeout": s, "margin": s} when a test
begins, whose bound is then its timeout and the margin (a test with no
timeout has no bound), and {"test": null} when it ends. It exits when
that pipe closes or process PID has gone. A test still running at its bound
ends the run: the watchdog names it, sends SIGABRT to PID (whose faulthandler
prints every thread's stack), SIGKILL a few seconds later if it is still
there, and SIGKILL to every process PID had started, with their descendants.
"""

import json
import os
import select
import signal
import sys
import time

# Seconds that pytest has after its SIGABRT to print the stacks and end.
GRACE = 5


def stat(pid):
    """The fields of /proc/PID/stat after the command (state first, the
    start time at [19]); None once the process has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def start_time(pid):
    """When process `pid` started, in clock ticks since boot: with the pid,
    the process's identity (a pid is used again once it has been reaped)."""
    fields = stat(pid)
    return None if fields is None else int(fields[19])


def running(pid, started=None):
    """Whether `pid` is a process that has not ended (a zombie has), and the
    one that started at `started` when given."""
    fields = stat(pid)
    return fields is not None and fields[0] != "Z" and (started is None or int(fields[19]) == started)


def children(pid):
    """The pids of the processes that any thread of `pid` started and that
    have not been reaped."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return []
    if not os.path.exists(f"/proc/{pid}/task/{tasks[0]}/children"):
        return _children_by_parent(pid)  # a kernel without CONFIG_PROC_CHILDREN
    found = b""
    for task in tasks:
        # os.open and os.read: pytest reads these before each test's call.
        try:
            fd = os.open(f"/proc/{pid}/task/{task}/children", os.O_RDONLY)
        except (FileNotFoundError, ProcessLookupError):  # the thread has ended; its children are another's now
            continue
        try:
            while chunk := os.read(fd, 65536):
                found += b" " + chunk
        finally:
            os.close(fd)
    return [int(child) for child in found.split()]


def _children_by_parent(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat(entry)
            if fields is not None and fields[1] == str(pid):
                found.append(int(entry))
    return found


def descendants(pids):
    """(pid, start time) of the processes `pids` and all their descendants,
    each parent before its children."""
    found, todo = [], list(pids)
    while todo:
        pid = todo.pop(0)
        started = start_time(pid)
        if started is not None:
            found.append((pid, started))
            todo.extend(children(pid))
    return found


def kill(processes):
    """SIGKILL to each (pid, start time) that is still that process."""
    for pid, started in processes:
        if running(pid, started):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def say(text):
    os.write(2, f"hang_backstop: {text}\n".encode(errors="replace"))


def end_the_run(pid, test, timeout, margin):
    say(f"{test} still runs {timeout + margin:g} s after it began, its bound (pytest-timeout's {timeout:g} s "
        f"and a margin of {margin:g} s): pytest-timeout could not end it, so the run ends here. The stacks of "
        f"pytest's threads follow (SIGABRT to pid {pid}).")
    own = os.getpid()
    started = descendants([child for child in children(pid) if child != own])
    try:
        os.kill(pid, signal.SIGABRT)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + GRACE
    while running(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if running(pid):
        say(f"pytest (pid {pid}) was still there {GRACE} s after SIGABRT: SIGKILL")
        started += descendants([child for child in children(pid) if child != own])
        os.kill(pid, signal.SIGKILL)
    kill(started)
    left = [pid for pid, _ in started]
    say(f"ended pytest (pid {pid}) and the processes it had started: {left or 'none'}")


def watch(pid):
    # Ctrl+C at the terminal reaches the whole process group: it is pytest's.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    test = timeout = margin = deadline = None
    pending = b""
    last = time.monotonic()
    while True:
        now = time.monotonic()
        # Each turn waits one second at most: a longer gap is time that this
        # process was stopped (Ctrl+Z stops the whole run), which no test spent.
        if deadline is not None and now - last > 5:
            deadline += now - last
        last = now
        if deadline is not None and now >= deadline:
            end_the_run(pid, test, timeout, margin)
            return
        if os.getppid() != pid:  # pytest has gone
            return
        wait = 1.0 if deadline is None else min(1.0, deadline - now)
        if not select.select([0], [], [], wait)[0]:
            continue
        data = os.read(0, 65536)
        if not data:  # pytest has ended
            return
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            message = json.loads(line)
            test, timeout, margin = message["test"], message.get("timeout"), message.get("margin")
            deadline = None if test is None or not timeout else time.monotonic() + timeout + margin


if __name__ == "__main__":
    watch(int(sys.argv[1]))
