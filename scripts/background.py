#!/usr/bin/env python3
"""Runs a command in the background of scripts/test.sh, at the lowest
priority, so that it ends with the shell that started it however that ends.

    background.py COMMAND...

It runs in a session of its own (a kill of the shell's process group does
not reach it), is the subreaper of the command's processes (one whose parent
has ended stays below it), and is told by the kernel when the shell ends
(PR_SET_PDEATHSIG), whatever ends it: SIGKILL of the shell, a CI time limit.
Then, or on SIGTERM, SIGINT or SIGHUP, every process of the command gets
SIGKILL, whatever its process group or session (ninja starts each compile
job in a group of its own), and it exits with 128 and the signal's number.

The command starts at nice 19. SIGUSR1 gives every process of the command
its normal priority back (nice 0, where allowed): each is reniced before
its children are looked up, so that one started meanwhile inherits the new
priority from its parent. The exit status is the command's; what it left
running then ends with it.
"""

import ctypes
import os
import signal
import sys
import time

# The processes a process started or was handed as their subreaper.
from run_gtest import children

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
ENDS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, ctypes.c_ulong(value), ctypes.c_ulong(0), ctypes.c_ulong(0), ctypes.c_ulong(0)) != 0:
        sys.stderr.write(f"background.py: prctl({option}): {os.strerror(ctypes.get_errno())}\n")


def each_process(action):
    """Calls `action(pid)` on each process below this one, a parent before
    its children are looked up; gives how many there were."""
    todo, seen = children(os.getpid()), 0
    while todo:
        pid = todo.pop()
        action(pid)
        seen += 1
        todo += children(pid)
    return seen


def renice(pid):
    try:
        os.setpriority(os.PRIO_PROCESS, pid, 0)
    except (ProcessLookupError, PermissionError):  # ended meanwhile, or not allowed to
        pass


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def reap():
    """Reaps the ended children; gives the status of `command` once it has
    ended, else None."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return None
        if pid == 0:
            return None
        if pid == command:
            return os.waitstatus_to_exitcode(status)


def on_end(number, frame):
    # Again and again: a process may fork while the others are killed.
    deadline = time.monotonic() + 10
    while each_process(kill) and time.monotonic() < deadline:
        time.sleep(0.01)
        reap()
    os._exit(128 + number)


def on_renice(number, frame):
    # Twice: a process handed to this one meanwhile (its parent ended) is
    # looked up the second time.
    each_process(renice)
    each_process(renice)


def main(args):
    global command
    if not args:
        sys.stderr.write("usage: background.py COMMAND...\n")
        return 2
    parent = os.getppid()
    for number in ENDS:
        signal.signal(number, on_end)
    signal.signal(signal.SIGUSR1, on_renice)
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:  # the shell ended before the line above
        on_end(signal.SIGTERM, None)
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    if os.getpid() != os.getsid(0):
        try:
            os.setsid()
        except PermissionError:  # a group leader (a shell with job control): the end of the shell still ends it
            pass
    command = os.fork()
    if command == 0:
        for number in (*ENDS, signal.SIGUSR1):
            signal.signal(number, signal.SIG_DFL)
        os.nice(19)
        try:
            os.execvp(args[0], args)
        except OSError as error:
            sys.stderr.write(f"background.py: {args[0]}: {error}\n")
            os._exit(127)
    while True:
        try:
            os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            return 0
        status = reap()
        if status is not None:
            break
    # What the command left ends with it.
    deadline = time.monotonic() + 10
    while each_process(kill) and time.monotonic() < deadline:
        time.sleep(0.01)
        reap()
    return status


command = None

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
