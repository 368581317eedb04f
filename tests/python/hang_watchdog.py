"""The processes a process started, read from /proc, and the watchdog of
hang_backstop.py.

Standard library only: the watchdog runs this file as a script of its own,
`python hang_watchdog.py PID`, and reads from its standard input one JSON
line per change of what pytest (process PID) is doing, each with a "kind":

    start       {"bound": s, "left": s}: start-up and collection must end
                within `bound` seconds of pytest's start, `left` from now
                (no bound when null)
    collecting  {"node": id}: the collector at work (null: none)
    between     {"after": text, "bound": s}: a step of the run outside a
                test (the collection's end, a test's end): the next step (a
                test's start, the session's end) must come within `bound`
                seconds (no bound when null)
    test        {"test": id, "timeout": s, "margin": s}: a test began, or
                the part of it that its timeout bounds; its bound is its
                timeout and the margin (none without a timeout: null)
    where       {"where": text, "fired_in": text}: the part of the test at
                work, and where it was when its timeout passed (null before)
    debugging   a debugging session began: no bound until the next message
    end         {"bound": s, "threads": [...], "spared": [...]}: the
                session finished and pytest must exit within `bound`
                seconds; its threads; the (pid, start time) of processes
                that end once pytest has (multiprocessing's own)
    threads     {"threads": [...], "spared": [...]}: the same, later
    forked      {"pid": pid, "started": ticks}: a forked copy of pytest
                (sent by the copy)

Each thread is {"name", "ident", "native_id", "daemon"}. The watchdog exits
when that pipe closes or process PID has gone. Whatever is still running at
its bound ends the run: the watchdog says what and where, sends SIGABRT to
PID (whose faulthandler prints every thread's stack), SIGKILL a few seconds
later if it is still there, and SIGKILL to every process PID had started,
with their descendants.

Once PID has gone, the processes of the run that still run (started after
the session's end by an atexit handler or a thread Python waited for, or
left when pytest crashed) would keep its output open for ever: the watchdog
names each and sends it SIGKILL, with its descendants. It knows them by the
run's mark in their environment (MARK, which pytest sets before it starts
the watchdog, so that every process started since inherits it) and by the
forked copies of pytest that told it of themselves.
"""

import json
import os
import select
import signal
import sys
import time

# Seconds that pytest has after its SIGABRT to print the stacks and end.
GRACE = 5
# Seconds that the watchdog waits, once pytest has gone, for the end of its
# input: forked copies of pytest let go of it at once.
GONE = 30
# The environment variable that marks the processes of a run.
MARK = "HANG_BACKSTOP_RUN"


def stat(pid):
    """The fields of /proc/PID/stat after the command (state first, the
    parent at [1], the start time at [19]); None once the process has gone."""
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
    """The pids of the processes that any thread of `pid` started, or that
    were handed to it as their subreaper, and that have not been reaped."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return []
    if not os.path.exists(f"/proc/{pid}/task/{tasks[0]}/children"):
        return _children_by_parent(pid)  # a kernel without CONFIG_PROC_CHILDREN
    found = b""
    for task in tasks:
        # os.open and os.read: pytest reads these around each test's parts.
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


def command(pid):
    """The command line of `pid`, its arguments joined by spaces; its name
    in brackets when it has none (a zombie); None once it has gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().rstrip(b"\0").split(b"\0")
        if args != [b""]:
            return " ".join(arg.decode(errors="replace") for arg in args)
        with open(f"/proc/{pid}/comm") as f:
            return f"[{f.read().strip()}]"
    except (FileNotFoundError, ProcessLookupError):
        return None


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


def mark_of(pid):
    """The mark of the run of pytest `pid`: its pid and start time."""
    return f"{pid}.{start_time(pid)}"


def marked(mark):
    """The pids of the processes whose environment carries `mark`."""
    needle = f"{MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:  # gone, or another user's
                pass
    return found


def end_what_is_left(pid, mark, forked, spared):
    """SIGKILL to the processes of the run of `pid`, which has gone, that
    still run, with their descendants; names each."""
    own = os.getpid()
    roots = [child for child in marked(mark) if child != own]
    roots += [child for child, started in forked if running(child, started)]
    processes = [(child, started) for child, started in descendants(roots)
                 if (child, started) not in spared and running(child, started)]
    processes = list(dict.fromkeys(processes))
    if not processes:
        return
    named = [f"  pid {child}: {command(child)}\n" for child, _ in processes]
    kill(processes)
    say(f"processes that the run started still ran after pytest (pid {pid}) had ended, so they would have kept its "
        f"output open; SIGKILL to each:\n" + "".join(named).rstrip("\n"))


def say(text):
    os.write(2, f"hang_backstop: {text}\n".encode(errors="replace"))


def end_the_run(pid, what):
    say(f"{what}, so the run ends here. The stacks of pytest's threads follow (SIGABRT to pid {pid}).")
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


def _named(threads):
    return ", ".join(f"'{thread['name']}' (0x{thread['ident']:016x})" for thread in threads)


def threads_left(pid, threads):
    """What the threads of `pid` that are still alive are: those Python
    waits for at exit first."""
    alive = [thread for thread in threads if os.path.exists(f"/proc/{pid}/task/{thread['native_id']}")]
    waited = [thread for thread in alive if not thread["daemon"]]
    others = [thread for thread in alive if thread["daemon"]]
    known = {str(thread["native_id"]) for thread in threads} | {str(pid)}
    try:
        native = [task for task in os.listdir(f"/proc/{pid}/task") if task not in known]
    except OSError:
        native = []
    text = (f"threads that Python waits for at exit still run: {_named(waited)}" if waited else
            "no thread that Python waits for at exit is left (the hang is in the exit itself: atexit "
            "handlers, finalizers, native code)")
    if others:
        text += f"; daemon threads alive: {_named(others)}"
    if native:
        text += f"; threads that Python did not start: {len(native)}"
    return text


def explain(pid, state):
    """What is still running at its bound, for the report."""
    phase = state["phase"]
    if phase == "start-up":
        return (f"pytest's start-up still runs {state['bound']:g} s after pytest started, the bound of its "
                f"start-up and collection (hang_backstop_collection): it hangs before the collection began "
                f"(conftest.py files, plugins)")
    if phase == "collection":
        where = f"while collecting {state['node']}" if state.get("node") else "in the collection"
        return (f"the collection still runs {state['bound']:g} s after pytest started, its bound "
                f"(hang_backstop_collection): it hangs {where}")
    if phase == "between":
        return (f"the run has not reached its next step (a test's start, the session's end) {state['bound']:g} s "
                f"after {state['after']}, the bound between two steps (hang_backstop_between): it hangs outside "
                f"any test (a hook of a plugin or a conftest.py)")
    if phase == "end":
        return (f"pytest has not exited {state['bound']:g} s after its session finished, its bound "
                f"(hang_backstop_exit): {threads_left(pid, state.get('threads', []))}")
    timeout, margin, where = state["timeout"], state["margin"], state.get("where") or "it"
    text = (f"{state['test']} still runs {timeout + margin:g} s after it began, its bound (pytest-timeout's "
            f"{timeout:g} s and a margin of {margin:g} s): ")
    if state.get("fired_in"):
        return text + f"pytest-timeout fired at {timeout:g} s, in {state['fired_in']}; then {where} ran past the margin"
    return text + f"pytest-timeout could not end it (it hangs in {where})"


def watch(pid):
    # Ctrl+C at the terminal reaches the whole process group: it is pytest's.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    mark, forked, spared = os.environ.get(MARK), set(), set()
    if _watch(pid, forked, spared):
        return  # the run was ended at a bound
    if mark is not None:
        end_what_is_left(pid, mark, forked, spared)


def _watch(pid, forked, spared):
    """Follows pytest's messages until it has gone (False) or a bound ended
    the run (True)."""
    state, deadline, gone = {"phase": None}, None, None
    pending = b""
    last = time.monotonic()
    while True:
        now = time.monotonic()
        # Each turn waits one second at most: a longer gap is time that this
        # process was stopped (Ctrl+Z stops the whole run), which no test spent.
        if deadline is not None and now - last > 5:
            deadline += now - last
        last = now
        # Once pytest has gone, the pipe is read to its end: a forked copy
        # of pytest tells of itself before it lets go of its end of the pipe
        # (at once, in its after-fork hook; the bound is a guard only).
        if gone is None and os.getppid() != pid:
            gone = now
        if deadline is not None and now >= deadline and gone is None:
            end_the_run(pid, explain(pid, state))
            return True
        wait = 1.0 if deadline is None or gone is not None else min(1.0, deadline - now)
        if not select.select([0], [], [], wait)[0]:
            if gone is not None and now - gone > GONE:
                return False
            continue
        data = os.read(0, 65536)
        if not data:  # pytest has ended
            return False
        pending += data
        *lines, pending = pending.split(b"\n")
        now = time.monotonic()
        for line in lines:
            message = json.loads(line)
            kind = message.pop("kind")
            if kind == "start":
                state = {"phase": "start-up", "bound": message["bound"]}
                deadline = None if message["left"] is None else now + message["left"]
            elif kind == "collecting":
                state.update(phase="collection", node=message["node"])
            elif kind == "test":
                state = {"phase": "test", **message}
                deadline = None if not message["timeout"] else now + message["timeout"] + message["margin"]
            elif kind == "where":
                state.update(message)
            elif kind == "between":
                state = {"phase": "between", **message}
                deadline = None if message["bound"] is None else now + message["bound"]
            elif kind == "debugging":
                state, deadline = {"phase": None}, None
            elif kind == "end":
                spared.update(map(tuple, message.pop("spared", [])))
                state = {"phase": "end", **message}
                deadline = now + message["bound"]
            elif kind == "threads":
                spared.update(map(tuple, message.pop("spared", [])))
                state.update(message)
            elif kind == "forked":
                forked.add((message["pid"], message["started"]))


if __name__ == "__main__":
    watch(int(sys.argv[1]))
