#!/usr/bin/env python3
"""Runs a GoogleTest binary so that a hang or a crash fails by name, says
where it happened, and the run goes on with the tests after it.

    run_gtest.py [--per-test SECONDS] BINARY [--gtest_filter=...]

Prints what --gtest_brief=1 prints: the output of each test that fails, and
the end of the run. No part of a run waits longer than SECONDS without a
sign of progress (a test starting or ending, gtest's framing lines, the
binary's exit): not a test, not the listing of the tests, start-up, a
suite's set-up or tear-down, the global set-up or tear-down, the exit, nor
a process the binary left behind that still holds its output (named by pid
and command line). Whatever hangs is killed and reported as hung; a process
that the binary left running once it ended, output or not (a daemon in a
session of its own), is killed and named, and fails the run; a binary that ends inside or between tests
(a crash, a sanitizer's report) is reported as crashed. Once a start of the
binary is over, every process it started that still runs is killed,
whatever its process group or session, and reaped: the runner is the
subreaper of the binary's descendants, so one whose parent has ended is
handed to it. Each report names the test, or where between tests it
happened, and shows what the binary printed since the last test ended. The
binary is then started again on the tests not yet run: after a hang in a
suite's set-up, on the suites after it; after a failure before the first
test, never (it would fail the same way again). A listing that completed
(gtest wrote its JSON report of the list) and then hung or failed at exit
is reported so, and the tests run all the same: a binary whose exit hangs
costs one limit per listing and one for the last start. The exit status is
1 when any test failed, hung, crashed or never ran, or the binary hung or
failed outside its tests.
"""

import argparse
import ctypes
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

RUN = re.compile(r"\[ RUN      \] (\S+)$")
# A parameterised test's line goes on with ", where GetParam() = ...".
ENDED = re.compile(r"\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)(, where .*)? \(\d+ ms\)$")
SUITE = re.compile(r"\[----------\] \d+ tests? from ([^\s,]+)( \(\d+ ms total\)|, where .*)?$")
SET_UP = re.compile(r"\[----------\] Global test environment set-up\.$")
TEAR_DOWN = re.compile(r"\[----------\] Global test environment tear-down$")
RAN = re.compile(r"\[==========\] \d+ tests? from \d+ test suites? ran\..*$")
STARTING = re.compile(r"\[==========\] Running .*$")
# gtest_main's and gtest's own notes before the first test.
NOTE = re.compile(r"Running main\(\) from |Note: Google Test filter = ")
# What --gtest_list_tests prints: "Suite." or "  Test", either maybe with "  # ...".
LIST_LINE = re.compile(r"(\S+\.|  \S+)( +#.*)?$")

EXITED = object()
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Makes the processes that the binary leaves, whose parent has ended,
    this process's children rather than init's: it finds and reaps them."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, ctypes.c_ulong(1), ctypes.c_ulong(0), ctypes.c_ulong(0),
                  ctypes.c_ulong(0)) != 0:
        sys.stderr.write(f"run_gtest.py: cannot become the subreaper of the test binary's processes: "
                         f"{os.strerror(ctypes.get_errno())}\n")


def stat(pid):
    """The fields of /proc/PID/stat after the command (state first, the
    parent at [1], the start time at [19]); None once the process has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def children(pid):
    """The pids of the processes that `pid` started or was handed as their
    subreaper, and that it has not reaped."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(child) for child in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):  # the thread has ended
            pass
    return found


def command(pid):
    """The command line of `pid`, its arguments joined by spaces."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().rstrip(b"\0").split(b"\0")
    except (FileNotFoundError, ProcessLookupError):
        return "(gone)"
    return " ".join(arg.decode(errors="replace") for arg in args)


def holds(pid, inode):
    """Whether process `pid` has the pipe `inode` open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == f"pipe:[{inode}]":
                return True
        except OSError:  # closed meanwhile
            pass
    return False


def named(processes):
    return "; ".join(f"pid {pid}: {command(pid)}" for pid in processes)


def descendants():
    """(pid, fields of its stat) of every process below this one."""
    found, todo = [], children(os.getpid())
    while todo:
        pid = todo.pop()
        fields = stat(pid)
        if fields is not None:
            found.append((pid, fields))
            todo += children(pid)
    return found


class Hung(Exception):
    pass


class Watched:
    """A binary in a process group of its own whose output is read with a
    deadline that restarts at each sign of progress."""

    def __init__(self, args, per_test, stderr=subprocess.STDOUT):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr, start_new_session=True)
        self.fd = self.proc.stdout.fileno()
        self.per_test, self.status, self.closed, self.finished = per_test, None, False, False
        try:
            self.pidfd = os.pidfd_open(self.proc.pid)
        except (AttributeError, OSError):
            self.pidfd = None  # the exit is polled for instead
        self.progress()

    def progress(self):
        self.deadline = time.monotonic() + self.per_test

    def _exited(self):
        # WNOWAIT keeps the binary a zombie until finish(), so its process
        # group id cannot be reused by another group before the kill.
        info = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if info is None:
            return False
        self.status = info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
        return True

    def strays(self, grace=1.0):
        """The pids of the processes below this one that run, the binary
        aside: once the binary has ended, ones it left. Those still in their
        exit (a child the binary killed on its way out) get `grace` seconds
        to end."""
        deadline = time.monotonic() + grace
        while True:
            found = [pid for pid, fields in descendants() if fields[0] != "Z" and pid != self.proc.pid]
            if not found or time.monotonic() >= deadline:
                return found
            time.sleep(0.01)

    def holders(self):
        """The pids of the processes that hold the binary's output."""
        inode = os.fstat(self.fd).st_ino
        return [pid for pid in self.strays(grace=0) if holds(pid, inode)]

    def end_descendants(self):
        """SIGKILL to each descendant that runs, until none but the binary is
        left; reaps those handed to this process (the binary's Popen reaps
        it)."""
        own, deadline = os.getpid(), time.monotonic() + self.per_test
        while True:
            found = descendants()
            for pid, fields in found:
                if fields[0] != "Z":
                    now = stat(pid)
                    if now is not None and now[19] == fields[19]:  # not a new process of a reaped one's pid
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                elif fields[1] == str(own) and pid != self.proc.pid:
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
            if all(pid == self.proc.pid for pid, _ in found) or time.monotonic() > deadline:
                return  # past it, not even SIGKILL ends them; nothing more to do from here
            time.sleep(0.01)

    def read(self):
        """The next output (bytes), EXITED once when the binary ends, None
        once the output is closed and the binary ended; raises Hung when the
        deadline passes first."""
        while not (self.closed and self.status is not None):
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Hung
            fds = [] if self.closed else [self.fd]
            if self.status is None:
                if self.pidfd is not None:
                    fds.append(self.pidfd)
                else:
                    left = min(left, 0.05)
            ready = select.select(fds, [], [], left)[0]
            if self.status is None and (self.pidfd is None or self.pidfd in ready) and self._exited():
                self.progress()
                return EXITED
            if self.fd in ready:
                chunk = os.read(self.fd, 65536)
                if chunk:
                    return chunk
                self.closed = True
        return None

    def finish(self):
        """Kills what is left of the binary (a hang) and every process it
        started, whatever their group, and reaps them."""
        if self.finished:
            return
        self.finished = True
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.end_descendants()
        try:
            self.proc.wait(timeout=self.per_test)
        except subprocess.TimeoutExpired:
            pass  # not even SIGKILL ends it; nothing more to do from here
        self.proc.stdout.close()
        if self.pidfd is not None:
            os.close(self.pidfd)
        if self.status is None:
            self.status = self.proc.returncode


def ended_with(status):
    if status is not None and status < 0:
        try:
            return f"the test binary was killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"the test binary was killed by signal {-status}"
    return f"the test binary ended with status {status}"


def still_held(per_test, holders):
    """`holders`: named() of the processes that hold the output."""
    return f"a process the binary started still held its output {per_test:g} s after the binary ended: {holders}"


def still_ran(strays):
    """`strays`: named() of the processes left running."""
    return f"processes the binary started still ran after it ended (SIGKILL to each): {strays}"


def suite_of(name):
    return name.rsplit(".", 1)[0]


def complete(path):
    """Whether gtest wrote its whole JSON report of the list to `path`: it
    does so once it has printed the list, before it returns from main."""
    try:
        with open(path, "rb") as f:
            return isinstance(json.load(f).get("testsuites"), list)
    except (OSError, ValueError, AttributeError):
        return False


def listed(binary, gtest_filter, per_test, report, outside):
    """The full names of the tests the filter selects, in the order they run;
    None when the binary cannot list them (then reported). A listing that
    completed and then hung or failed at exit is reported, with its line
    added to `outside`, and gives the names all the same."""
    what = "the tests that the filter selects" if gtest_filter else "the tests"
    with tempfile.TemporaryFile() as errors, tempfile.TemporaryDirectory() as folder:
        written = os.path.join(folder, "list.json")
        args = [binary, "--gtest_list_tests", f"--gtest_output=json:{written}"] + (
            [f"--gtest_filter={gtest_filter}"] if gtest_filter else [])
        try:
            child = Watched(args, per_test, stderr=errors)
        except OSError as error:
            report(f"[  CRASHED ] before the first test, the test binary cannot start: {error}\n")
            return None
        # Named before the end of the binary's processes.
        chunks, trouble, holders, strays = [], None, "", ""
        try:
            while (chunk := child.read()) is not None:
                if chunk is not EXITED:
                    chunks.append(chunk)
            strays = named(child.strays())
        except Hung:
            trouble = "hung" if child.status is None else "held"
            holders = named(child.holders()) if trouble == "held" else ""
        finally:
            child.finish()
        out = b"".join(chunks).decode(errors="replace")
        if trouble is None and child.status != 0:
            trouble = "crashed"
        if trouble is not None:
            done = complete(written)
            where = f"at exit, after listing {what}" if done else f"before the first test, while listing {what}"
            if trouble == "crashed":
                said = f"[  CRASHED ] {where} ({ended_with(child.status)})"
            elif trouble == "held":
                said = f"[  HUNG    ] {'after' if done else 'while'} listing {what}, {still_held(per_test, holders)}"
            else:
                said = f"[  HUNG    ] {where} (still running after {per_test:g} s)"
            errors.seek(0)
            # The list itself would bury the message.
            shown = errors.read().decode(errors="replace") + "".join(
                line + "\n" for line in out.splitlines()
                if line.strip() and not LIST_LINE.match(line) and not NOTE.match(line))
            report(shown + said + "\n")
            if not done:
                return None
            outside.append(said + "\n")
        elif strays:
            outside.append(f"[  LEFT    ] after listing {what}, {still_ran(strays)}\n")
            report(outside[-1])
    names, suite = [], ""
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        elif not (suite.startswith("DISABLED_") or line.strip().startswith("DISABLED_")):
            names.append(suite + line.split("#")[0].strip())
    return names


def filter_for(remaining, every):
    """A filter that selects exactly `remaining`: whole suites as `Suite.*`
    (a filter of every name is longer than one argument may be)."""
    by_suite = {}
    for name in every:
        by_suite.setdefault(suite_of(name), []).append(name)
    left = set(remaining)
    patterns, done = [], set()
    for name in remaining:
        suite = suite_of(name)
        if suite in done:
            continue
        if all(n in left for n in by_suite[suite]):
            patterns.append(suite + ".*")
            done.add(suite)
        else:
            patterns.append(name)
    return ":".join(patterns)


class Part:
    """What one start of the binary did."""

    def __init__(self):
        self.ended = []        # tests that ended
        self.stopped = None    # the test that hung or crashed
        self.how = None        # "hung" or "crashed"
        self.outside = []      # report lines of hangs and failures outside a test
        self.skip_suite = None  # a suite whose set-up hung or failed


def run_part(binary, names, every, per_test, report, failed):
    """Runs the binary on the tests `names`; adds the names of the tests that
    failed to `failed`."""
    part = Part()
    try:
        child = Watched([binary, f"--gtest_filter={filter_for(names, every)}"], per_test)
    except OSError as error:
        part.outside.append(f"[  CRASHED ] the test binary cannot start: {error}\n")
        report(part.outside[-1])
        return part
    current, held, between, tail = None, [], [], False
    phase, suite, suite_open, last = "start", None, False, None
    failures_before = len(failed)
    pending = b""

    def place():
        """Where between tests the binary is, and whether in a suite's set-up."""
        if phase == "exit":
            return "at exit, after the tear-down", False
        if phase == "tear-down":
            return f"after {last} ended, in the global tear-down" if last else "in the global tear-down", False
        if suite_open and (last is None or suite_of(last) != suite):
            where = f"in the set-up of suite {suite}"
            return (f"before the first test, {where}" if last is None else f"{where} (after {last})"), True
        if last is None:
            return f"before the first test, {'in the global set-up' if phase == 'set-up' else 'at start-up'}", False
        if suite_open:
            later = names[names.index(last) + 1:] if last in names else []
            if later and suite_of(later[0]) == suite:
                return f"after {last} ended, before the next test of suite {suite}", False
            return f"after {last} ended, in the tear-down of suite {suite}", False
        return f"after {last} ended, between suites", False

    def outside_test(line, what):
        where, in_set_up = place()
        report("".join(between))
        part.outside.append(f"{line} {where} ({what})\n")
        report(part.outside[-1])
        if in_set_up:  # it would hang or fail there again
            part.skip_suite = suite

    def take(line):
        nonlocal current, held, between, tail, phase, suite, suite_open, last
        if tail:
            report(line + "\n")
            if RAN.search(line):
                phase = "exit"
                child.progress()
            return
        if current is not None:
            end = ENDED.search(line)
            if end is None or end[2] != current:
                held.append(line + "\n")
                return
            if end[1] == "FAILED":
                report("".join(held) + line + "\n")
                failed.append(current)
            part.ended.append(current)
            last, current, held, between = current, None, [], []
            child.progress()
            return
        if NOTE.match(line) or not line.strip():
            return
        for pattern in (RUN, SUITE, SET_UP, TEAR_DOWN, STARTING):
            if (mark := pattern.search(line)) is not None:
                break
        else:
            between.append(line + "\n")
            return
        if mark.start():  # output without a newline before gtest's line
            between.append(line[:mark.start()] + "\n")
        child.progress()
        if pattern is RUN:
            current, held, between = mark[1], [], []
        elif pattern is SUITE:
            suite, suite_open = mark[1], not (mark[2] or "").endswith("total)")
            phase = "suites"
        elif pattern is SET_UP:
            phase = "set-up"
        elif pattern is TEAR_DOWN:
            phase, tail = "tear-down", True

    try:
        try:
            while (chunk := child.read()) is not None:
                if chunk is EXITED:
                    continue
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for raw in lines:
                    take(raw.decode(errors="replace"))
            # One that let go of the output (a daemon of its own session)
            # would run on unseen.
            if strays := child.strays():
                part.outside.append(f"[  LEFT    ] {still_ran(named(strays))}\n")
                report(part.outside[-1])
        except Hung:
            if child.status is None:
                child.finish()
                if current is not None:
                    report("".join(held) + (pending.decode(errors="replace") + "\n" if pending else ""))
                    report(f"[  HUNG    ] {current} (still running after {per_test:g} s)\n")
                    part.stopped, part.how = current, "hung"
                else:
                    if pending:
                        between.append(pending.decode(errors="replace") + "\n")
                    outside_test("[  HUNG    ]", f"still running after {per_test:g} s")
                return part
            part.outside.append(f"[  HUNG    ] {still_held(per_test, named(child.holders()))}\n")
            report(part.outside[-1])
    finally:
        child.finish()
    status = child.status
    if pending:
        text = pending.decode(errors="replace") + "\n"
        if current is not None:
            held.append(text)
        elif tail:
            report(text)
        else:
            between.append(text)
    if current is not None:
        report("".join(held))
        report(f"[  CRASHED ] {current} ({ended_with(status)})\n")
        part.stopped, part.how = current, "crashed"
    elif phase != "exit" or status not in (0, 1) or (status == 1) != (len(failed) > failures_before):
        outside_test("[  CRASHED ]", ended_with(status))
    return part


def main():
    become_subreaper()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--per-test", type=float, default=600)
    parser.add_argument("binary")
    args, gtest_args = parser.parse_known_args()
    gtest_filter = ""
    for arg in gtest_args:
        if arg.startswith("--gtest_filter="):
            gtest_filter = arg.split("=", 1)[1]
        else:
            parser.error(f"only --gtest_filter is passed on, not {arg}")

    def report(text):
        sys.stdout.write(text)
        sys.stdout.flush()

    lost, failed, outside = [], [], []
    every = listed(args.binary, "", args.per_test, report, outside)
    remaining = every if every is None or not gtest_filter else listed(args.binary, gtest_filter, args.per_test,
                                                                        report, outside)
    if remaining is None:
        return 1
    while remaining:
        part = run_part(args.binary, remaining, every, args.per_test, report, failed)
        outside += part.outside
        done = set(part.ended)
        if part.stopped is not None:
            lost.append(f"{part.stopped} ({part.how})")
            done.add(part.stopped)
        left = [name for name in remaining if name not in done]
        if part.skip_suite is not None:
            lost.extend(f"{name} (never ran)" for name in left if suite_of(name) == part.skip_suite)
            left = [name for name in left if suite_of(name) != part.skip_suite]
        # Not started again when it went through its tear-down without these
        # tests, or got nowhere: a binary that hangs or fails before its
        # first test would do the same again.
        if left and ((part.stopped is None and not part.outside) or len(left) == len(remaining)):
            lost.extend(f"{name} (never ran)" for name in left)
            break
        remaining = left
    if lost or outside:  # the last part's summary names only the failures of that part
        if failed or lost:
            report(f"{len(failed) + len(lost)} tests failed, hung or crashed:\n")
            for name in failed + lost:
                report(f"[  FAILED  ] {name}\n")
        if outside:
            report("The test binary hung or failed outside its tests:\n")
            report("".join(outside))
    return 1 if lost or failed or outside else 0


if __name__ == "__main__":
    sys.exit(main())
