#!/usr/bin/env python3
"""Runs pytest on test files shared out among several pytest processes, one
per core this process may run on (PYTEST_JOBS overrides), each on whole
files, so that a file's tests keep their order, fixtures and process.

Usage: run_pytest.py [--alone=FILE...] [PYTEST_OPTION...] -- TARGET...

Every option goes to every pytest process; the targets (folders, files and
node ids) are shared out by file: a folder stands for the test files in it.
The largest files go first, each to the next process that is free; small
files go several to a process. Each
process has a base temporary folder of its own (pytest's numbered folders
would otherwise be cleaned away under another process) and its output is
printed whole when it ends. Each process's counts come from pytest itself (a
plugin of ours writes them once pytest has printed its summary), and the
last line adds them up; the status is the first failing process's, 0 when
all passed (5 when no process collected a test). A process that ends
without its summary (a test that calls os._exit(), a crash), whatever its
status, fails the run by its files. Ctrl+C ends the run: no file starts
after it, and the processes at work get a moment to print their summary
(the terminal sent them the Ctrl+C too) before SIGKILL; the status is 130. A file given with --alone (its tests time
pytest's own start-up, for one) runs after all the others, in a process of
its own with no other beside it. With one job, or an option among the
targets, pytest runs once on everything, as it would without this script
(with its summary checked all the same)."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

NO_TESTS = 5
INTERRUPTED = 130
# Seconds that the processes at work have after Ctrl+C to end on their own.
GRACE = 0.3
PLUGIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_pytest_plugin")
# The closing line's words, in its order; pytest's own keys map to them.
ORDER = ["passed", "failed", "skipped", "deselected", "xfailed", "xpassed", "errors", "warnings"]
WORDS = {"error": "errors", "warnings": "warnings"}


def test_files(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__" and not d.startswith("."))
        found += [os.path.join(root, f) for f in sorted(files)
                  if f.endswith(".py") and (f.startswith("test_") or f.endswith("_test.py"))]
    return found


def group(targets):
    """The targets by file, in their order: {file: [target, ...]}."""
    groups = {}
    for target in targets:
        path = target.split("::", 1)[0]
        for f in (test_files(path) if os.path.isdir(path) else [path]):
            groups.setdefault(f, []).append(f if os.path.isdir(path) else target)
    return groups


def jobs():
    if os.environ.get("PYTEST_JOBS"):
        return max(1, int(os.environ["PYTEST_JOBS"]))
    return len(os.sched_getaffinity(0))


def pytest_command(report, args):
    """pytest with the plugin that writes its counts to `report`."""
    return [sys.executable, "-m", "pytest", "-p", "run_pytest_report", f"--run-pytest-report={report}", *args]


def with_plugin(env):
    path = env.get("PYTHONPATH")
    return dict(env, PYTHONPATH=PLUGIN + (os.pathsep + path if path else ""))


def counts_of(report):
    """The counts that pytest wrote once its summary was out; None when it
    never got there."""
    try:
        with open(report) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run_once(args):
    with tempfile.TemporaryDirectory(prefix="run-pytest-") as base:
        report = os.path.join(base, "report.json")
        process = subprocess.Popen(pytest_command(report, args), env=with_plugin(os.environ))
        try:
            status = process.wait()
        except KeyboardInterrupt:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                process.wait(timeout=GRACE)
            except subprocess.TimeoutExpired:
                process.kill()  # its watchdog ends what its tests left
                process.wait()
            return INTERRUPTED
        if counts_of(report) is None:
            print(f"run_pytest: pytest ended without its summary (status {status}), so the run fails", flush=True)
            return status or 1
        return status


def said(number, word):
    return f"{number} {word[:-1] if number == 1 and word in ('errors', 'warnings') else word}"


def main(argv):
    if "--" not in argv:
        print("usage: run_pytest.py [PYTEST_OPTION...] -- TARGET...", file=sys.stderr)
        return 2
    cut = argv.index("--")
    options, targets = argv[:cut], argv[cut + 1:]
    alone = {os.path.abspath(o.split("=", 1)[1]) for o in options if o.startswith("--alone=")}
    options = [o for o in options if not o.startswith("--alone=")]
    n = jobs()
    if n < 2 or any(t.startswith("-") for t in targets):
        return run_once(options + targets)
    groups = group(targets)
    if len(groups) < 2:
        return run_once(options + targets)

    def size(f):
        try:
            return os.path.getsize(f)
        except OSError:
            return 0

    last = [f for f in groups if os.path.abspath(f) in alone]
    queue = sorted((f for f in groups if f not in last), key=size, reverse=True)
    # A process takes the largest files left up to a part of the whole, so
    # that large files run side by side and small ones share a start.
    share = sum(map(size, queue)) / (6 * n)
    lock = threading.Lock()
    statuses = []
    totals = {}
    unfinished = []  # (run, status, files) of the processes that ended without their summary
    working = {}  # run: the pytest process at work
    stopped = threading.Event()  # Ctrl+C: no process starts after it
    base = tempfile.mkdtemp(prefix="run-pytest-")
    env = with_plugin(os.environ)
    runs = 0

    def worker(queue, share):
        nonlocal runs
        while True:
            with lock:
                if not queue or stopped.is_set():
                    return
                files = [queue.pop(0)]
                taken = size(files[0])
                while queue and taken + size(queue[0]) <= share:
                    taken += size(queue[0])
                    files.append(queue.pop(0))
                runs += 1
                run = runs
                report = os.path.join(base, f"report{run}.json")
                command = pytest_command(report, [*options, f"--basetemp={os.path.join(base, f'run{run}')}",
                                                  *[t for f in files for t in groups[f]]])
                out = tempfile.TemporaryFile("w+", errors="replace")
                # Started under the lock: after Ctrl+C none starts, and each
                # one started is known to the main thread.
                working[run] = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                                env=dict(env, RUN_PYTEST_PROCESS=f"run{run}"))
            status = working[run].wait()
            with out:
                out.seek(0)
                text = out.read()
            counts = counts_of(report)
            with lock:
                del working[run]
                statuses.append(status)
                if counts is None:
                    unfinished.append((run, status, files))
                for key, number in (counts or {}).items():
                    word = WORDS.get(key, key)
                    totals[word] = totals.get(word, 0) + number
                print(f"run_pytest: process {run} ({len(files)} files, status {status}): "
                      + " ".join(files), flush=True)
                sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
                if counts is None and not stopped.is_set():
                    print(f"run_pytest: process {run} ended without its summary (status {status}), so the run "
                          f"fails: " + " ".join(files), flush=True)
                sys.stdout.flush()

    def stages():
        threads = [threading.Thread(target=worker, args=(queue, share)) for _ in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        worker(last, float("inf"))

    # The main thread waits for the stages in one of its own, so that Ctrl+C
    # reaches it at once wherever they are: in slices (a join without a
    # timeout does not let Python's signal handler run until it returns).
    everything = threading.Thread(target=stages)
    everything.start()
    interrupted = False
    try:
        while everything.is_alive():
            everything.join(0.05)
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # one Ctrl+C is enough
        interrupted = True
        deadline = time.monotonic() + GRACE
        with lock:
            stopped.set()
        while True:
            with lock:
                at_work = list(working.values())
            if not at_work or time.monotonic() >= deadline:
                break
            time.sleep(0.01)
        for process in at_work:
            process.kill()  # its worker reaps it
        everything.join()
    subprocess.call(["rm", "-rf", base])
    if interrupted:
        print(f"run_pytest: interrupted: {len(queue) + len(last)} files never ran", flush=True)
    for run, status, files in unfinished if not interrupted else ():
        print(f"run_pytest: process {run} ended without its summary (status {status}), so the run fails: "
              + " ".join(files), flush=True)
    counts = {"passed": totals.get("passed", 0), "failed": totals.get("failed", 0)}
    counts.update((w, totals[w]) for w in ORDER if totals.get(w) and w not in counts)
    print("run_pytest: " + ", ".join(said(counts[w], w) for w in ORDER if w in counts), flush=True)
    if interrupted:
        return INTERRUPTED
    failing = [s for s in statuses if s not in (0, NO_TESTS)]
    if failing:
        return failing[0]
    if unfinished:
        return 1
    return 0 if any(s == 0 for s in statuses) else NO_TESTS


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
