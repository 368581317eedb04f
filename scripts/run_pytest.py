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
printed whole when it ends. The last line adds up the counts of all of them,
and the status is the first failing process's, 0 when all passed (5 when no
process collected a test). A file given with --alone (its tests time
pytest's own start-up, for one) runs after all the others, in a process of
its own with no other beside it. With one job, or an option among the
targets, pytest runs once on everything, as it would without this script."""

import os
import re
import subprocess
import sys
import tempfile
import threading

COUNT = re.compile(r"(\d+) (passed|failed|skipped|deselected|xfailed|xpassed|errors?|warnings?)\b")
NO_TESTS = 5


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


def run_once(args):
    return subprocess.call([sys.executable, "-m", "pytest", *args])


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
    base = tempfile.mkdtemp(prefix="run-pytest-")
    runs = 0

    def worker(k, queue):
        nonlocal runs
        while True:
            with lock:
                if not queue:
                    return
                files = [queue.pop(0)]
                taken = size(files[0])
                while queue and taken + size(queue[0]) <= share:
                    taken += size(queue[0])
                    files.append(queue.pop(0))
                runs += 1
                run = runs
            basetemp = os.path.join(base, f"run{run}")
            command = [sys.executable, "-m", "pytest", *options, f"--basetemp={basetemp}",
                       *[t for f in files for t in groups[f]]]
            with tempfile.TemporaryFile("w+", errors="replace") as out:
                status = subprocess.call(command, stdout=out, stderr=subprocess.STDOUT,
                                         env=dict(os.environ, RUN_PYTEST_PROCESS=f"run{run}"))
                out.seek(0)
                text = out.read()
            lines = text.rstrip("\n").splitlines()
            with lock:
                statuses.append(status)
                for number, word in COUNT.findall(lines[-1] if lines else ""):
                    word = {"error": "errors", "warning": "warnings"}.get(word, word)
                    totals[word] = totals.get(word, 0) + int(number)
                print(f"run_pytest: process {run} ({len(files)} files, status {status}): "
                      + " ".join(files), flush=True)
                sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
                sys.stdout.flush()

    threads = [threading.Thread(target=worker, args=(k, queue)) for k in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    share = float("inf")
    if last:
        worker(0, last)
    subprocess.call(["rm", "-rf", base])
    order = ["passed", "failed", "skipped", "deselected", "xfailed", "xpassed", "errors", "warnings"]
    counts = {"passed": totals.get("passed", 0), "failed": totals.get("failed", 0)}
    counts.update((w, totals[w]) for w in order if totals.get(w) and w not in counts)
    def said(number, word):
        return f"{number} {word[:-1] if number == 1 and word in ('errors', 'warnings') else word}"

    print("run_pytest: " + ", ".join(said(counts[w], w) for w in order if w in counts), flush=True)
    failing = [s for s in statuses if s not in (0, NO_TESTS)]
    if failing:
        return failing[0]
    return 0 if any(s == 0 for s in statuses) else NO_TESTS


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
