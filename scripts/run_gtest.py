#!/usr/bin/env python3
"""Runs a GoogleTest binary so that a test that hangs fails by name and the
run goes on with the tests after it.

    run_gtest.py [--per-test SECONDS] BINARY [--gtest_filter=...]

Prints what --gtest_brief=1 prints: the output of each test that fails, and
the end of the run. A test still running after SECONDS is reported as hung;
one whose process ends (a crash, a sanitizer's report) is reported as
crashed, with its output. In both cases the binary is started again on the
tests after it. The exit status is 1 when any test failed, hung or crashed.
"""

import argparse
import os
import re
import select
import signal
import subprocess
import sys
import time

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
# A parameterised test's line goes on with ", where GetParam() = ...".
ENDED = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)(, where .*)? \(\d+ ms\)$")
TEAR_DOWN = "[----------] Global test environment tear-down"


def listed(binary, gtest_filter):
    """The full names of the tests the filter selects, in the order they run."""
    args = [binary, "--gtest_list_tests"] + ([f"--gtest_filter={gtest_filter}"] if gtest_filter else [])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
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
        by_suite.setdefault(name.rsplit(".", 1)[0], []).append(name)
    left = set(remaining)
    patterns, done = [], set()
    for name in remaining:
        suite = name.rsplit(".", 1)[0]
        if suite in done:
            continue
        if all(n in left for n in by_suite[suite]):
            patterns.append(suite + ".*")
            done.add(suite)
        else:
            patterns.append(name)
    return ":".join(patterns)


def run_once(binary, gtest_filter, per_test, report, failed):
    """Runs the binary on the filter; gives the names that ended, the name
    that hung or crashed (or None) and the binary's exit status. Adds the
    names of the tests that failed to `failed`."""
    child = subprocess.Popen([binary, f"--gtest_filter={gtest_filter}"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    ended, current, held, tail = [], None, [], False
    started = time.monotonic()
    pending = b""
    while True:
        wait = None if current is None else max(0.0, started + per_test - time.monotonic())
        if not select.select([child.stdout], [], [], wait)[0]:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            report(b"".join(held).decode(errors="replace"))
            report(f"[  HUNG    ] {current} (still running after {per_test:g} s)\n")
            return ended, current, "hung"
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for raw in lines:
            raw += b"\n"
            line = raw.decode(errors="replace").rstrip("\n")
            if tail:
                report(line + "\n")
            elif (run := RUN.match(line)) is not None:
                current, held, started = run[1], [], time.monotonic()
            elif (end := ENDED.match(line)) is not None and end[2] == current:
                if end[1] == "FAILED":
                    report(b"".join(held).decode(errors="replace") + line + "\n")
                    failed.append(current)
                ended.append(current)
                current, held = None, []
            elif line == TEAR_DOWN:
                tail = True
            elif current is not None:
                held.append(raw)
    if current is not None:
        held.append(pending)
    elif pending:
        report(pending.decode(errors="replace"))
    status = child.wait()
    if current is not None:
        report(b"".join(held).decode(errors="replace"))
        report(f"[  CRASHED ] {current} (the test binary ended with status {status})\n")
        return ended, current, "crashed"
    return ended, None, status


def main():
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

    every = listed(args.binary, "")
    remaining = listed(args.binary, gtest_filter)
    lost, failed, failed_status = [], [], 0
    while remaining:
        ended, stopped, status = run_once(args.binary, filter_for(remaining, every), args.per_test, report, failed)
        done = set(ended)
        if stopped is not None:
            lost.append(f"{stopped} ({status})")
            done.add(stopped)
        elif status != 0:
            failed_status = status
        left = [name for name in remaining if name not in done]
        if stopped is None and left:  # the binary ended between two tests
            lost.extend(f"{name} (never ran)" for name in left)
            break
        remaining = left
    if lost:  # the last part's summary names only the failures of that part
        report(f"{len(failed) + len(lost)} tests failed, hung or crashed:\n")
        for name in failed + lost:
            report(f"[  FAILED  ] {name}\n")
    return 1 if lost or failed_status else 0


if __name__ == "__main__":
    sys.exit(main())
