"""A stand-in for a GoogleTest binary: answers --gtest_list_tests (with
the JSON report of --gtest_output=json:FILE) and --gtest_filter= as gtest
1.12 does and prints gtest's lines, for the tests of scripts/run_gtest.py.
Told what to do by the environment:

    STANDIN_TESTS  the tests in order, "Suite.Test" or "Suite.Test=ACTIONS",
                   ACTIONS joined by "+": fail, hang, crash (SIGSEGV),
                   nonl (its output ends without a newline)
    STANDIN_HANG   where it hangs outside a test: start (listing too), list
                   (after the listing's first suite), env (the global
                   set-up), setup:SUITE, teardown:SUITE, exit (after the
                   tests), atexit (at the end of every start, listing too:
                   a static destructor)
    STANDIN_CRASH  where it fails outside a test, as STANDIN_HANG
    STANDIN_STATUS its exit status when it fails there (default 127; a
                   negative one is a signal)
    STANDIN_LEAK   1: at exit it forks a child that keeps its output;
                   session: at the exit of every start, listing too, a child
                   in a session of its own keeps it; orphan: there, such a
                   child forks a grandchild that keeps it, and ends;
                   detached: there, such a child lets go of the output and
                   runs on
    STANDIN_SAYS   a suite whose set-up prints a line without a newline
    STANDIN_NOJSON set: no JSON report of the list, as an older gtest
    STANDIN_LOG    a file it appends "start PID", "child PID", "ran TEST" to,
                   and "zombies PIDS" ("none" when none) at its start: the
                   children of its parent that have ended and that it has
                   not reaped

The tests copy it into a temporary folder under a "#!" line of the
interpreter that runs them.
"""

import fnmatch
import json
import os
import signal
import sys
import time


def log(entry):
    with open(os.environ["STANDIN_LOG"], "a") as f:
        f.write(entry + "\n")


def out(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def say(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def hang():
    while True:
        time.sleep(3600)


def trouble(place, what):
    """Hangs or fails here when told to."""
    if os.environ.get("STANDIN_HANG") == place:
        say(f"standin: hanging {what}")
        hang()
    if os.environ.get("STANDIN_CRASH") == place:
        say(f"standin: failing {what}")
        status = int(os.environ.get("STANDIN_STATUS", "127"))
        if status < 0:
            os.kill(os.getpid(), -status)
        os._exit(status)


def zombies():
    """The children of this process's parent that have ended and that it has
    not reaped, this process's siblings."""
    found = []
    parent = os.getppid()
    for task in os.listdir(f"/proc/{parent}/task"):
        with open(f"/proc/{parent}/task/{task}/children") as f:
            for pid in f.read().split():
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        if f.read().rpartition(")")[2].split()[0] == "Z":
                            found.append(pid)
                except FileNotFoundError:  # reaped meanwhile
                    pass
    return found


def leak(kinds):
    """Leaves a process that keeps the output, when told to (one of
    `kinds`); returns once it runs."""
    kind = os.environ.get("STANDIN_LEAK")
    if kind not in kinds:
        return
    ready, told = os.pipe()
    if os.fork() == 0:
        if kind != "1":
            os.setsid()
            if kind == "orphan" and os.fork():
                os._exit(0)  # its child is handed to the nearest subreaper
        log(f"child {os.getpid()}")
        if kind == "detached":
            say("standin: a child lets go of the output")
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
        else:
            say("standin: a child keeps the output")
        os.write(told, b"x")
        hang()
    os.read(ready, 1)  # the child is logged before this process ends


def count(n, what):
    return f"{n} {what}" if n == 1 else f"{n} {what}s"


def selected(name, pattern):
    positive, _, negative = pattern.partition("-")

    def matches(patterns):
        return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)

    return matches(positive or "*") and not matches(negative)


def write_list(path, suites, total):
    """The JSON report that gtest writes of the list, before it exits."""
    listed = [{"name": suite, "tests": len(members),
               "testsuite": [{"name": name.split(".")[1], "file": "standin.cc", "line": 1} for name, _ in members]}
              for suite, members in suites.items()]
    with open(path, "w") as f:
        json.dump({"tests": total, "name": "AllTests", "testsuites": listed}, f, indent=2)


def main():
    log(f"start {os.getpid()}")
    log(f"zombies {' '.join(zombies()) or 'none'}")
    trouble("start", "at start-up")
    tests = []
    for entry in os.environ.get("STANDIN_TESTS", "").split():
        name, _, actions = entry.partition("=")
        tests.append((name, set(actions.split("+")) if actions else set()))
    pattern = "*"
    for arg in sys.argv[1:]:
        if arg.startswith("--gtest_filter="):
            pattern = arg.split("=", 1)[1]
    tests = [(name, actions) for name, actions in tests if selected(name, pattern)]
    suites = {}
    for name, actions in tests:
        suites.setdefault(name.split(".")[0], []).append((name, actions))

    if "--gtest_list_tests" in sys.argv:
        for number, (suite, members) in enumerate(suites.items()):
            if number == 1:
                trouble("list", "while listing the tests")
            out(f"{suite}.\n" + "".join(f"  {name.split('.')[1]}\n" for name, _ in members))
        report = [arg.split("=", 1)[1] for arg in sys.argv[1:] if arg.startswith("--gtest_output=")]
        if report and report[-1].startswith("json:") and not os.environ.get("STANDIN_NOJSON"):
            write_list(report[-1][len("json:"):], suites, len(tests))
        leak(("session", "orphan", "detached"))
        trouble("atexit", "at exit")
        return 0

    out("Running main() from standin\n")
    if pattern != "*":
        out(f"Note: Google Test filter = {pattern}\n")
    out(f"[==========] Running {count(len(tests), 'test')} from {count(len(suites), 'test suite')}.\n")
    out("[----------] Global test environment set-up.\n")
    trouble("env", "in the global set-up")
    failed = []
    for suite, members in suites.items():
        out(f"[----------] {count(len(members), 'test')} from {suite}\n")
        trouble(f"setup:{suite}", f"in the set-up of suite {suite}")
        if os.environ.get("STANDIN_SAYS") == suite:
            out(f"the set-up of {suite} says so")
        for name, actions in members:
            out(f"[ RUN      ] {name}\n")
            log(f"ran {name}")
            out(f"{name} says so" + ("" if "nonl" in actions else "\n"))
            if "hang" in actions:
                say(f"{name} waits for ever")
                hang()
            if "crash" in actions:
                say(f"{name} crashes")
                os.kill(os.getpid(), signal.SIGSEGV)
            if "fail" in actions:
                failed.append(name)
                out(f"{name}: Failure\n" if "nonl" not in actions else "")
            out(f"{'[  FAILED  ]' if name in failed else '[       OK ]'} {name} (0 ms)\n")
        trouble(f"teardown:{suite}", f"in the tear-down of suite {suite}")
        out(f"[----------] {count(len(members), 'test')} from {suite} (0 ms total)\n\n")
    out("[----------] Global test environment tear-down\n")
    out(f"[==========] {count(len(tests), 'test')} from {count(len(suites), 'test suite')} ran. (0 ms total)\n")
    out(f"[  PASSED  ] {count(len(tests) - len(failed), 'test')}.\n")
    if failed:
        out(f"[  FAILED  ] {count(len(failed), 'test')}, listed below:\n")
        out("".join(f"[  FAILED  ] {name}\n" for name in failed))
        out(f"\n {len(failed)} FAILED {'TEST' if len(failed) == 1 else 'TESTS'}\n")
    leak(("1", "session", "orphan", "detached"))
    trouble("exit", "at exit")
    trouble("atexit", "at exit")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
