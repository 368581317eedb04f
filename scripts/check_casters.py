#!/usr/bin/env python3
"""Compiles every extension unit syntax-only with scripts/caster_guard.hpp
force-included, using the flags CMake recorded in build/compile_commands.json.
Fails when a unit converts a standard type through nanobind without the
caster header for it.

A unit that passed is not checked again until the build recompiles it (its
object file is newer, which ninja does whenever the unit or a header it
includes changes) or the guard or its flags change."""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUARD = os.path.join(ROOT, "scripts", "caster_guard.hpp")
DIRS = (os.path.join(ROOT, "module", "src") + os.sep, os.path.join(ROOT, "tests", "module") + os.sep)
PASSED = os.path.join(ROOT, "build", "caster_checks.json")


def command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c":
            out.append(a)
    return [out[0], "-fsyntax-only", "-include", GUARD] + out[1:]


def check(entry):
    run = subprocess.run(command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr


def fingerprint(entry, guard_digest):
    """What a passed check depends on: the flags, the guard and the object the
    build last made of the unit (None when there is no object to go by)."""
    output = entry.get("output")
    if not output:
        return None
    try:
        made = os.stat(os.path.join(entry["directory"], output)).st_mtime_ns
    except OSError:
        return None
    flags = entry["arguments"] if "arguments" in entry else entry["command"]
    return hashlib.sha256(json.dumps([flags, guard_digest, made]).encode()).hexdigest()


def load_passed():
    try:
        with open(PASSED) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    with open(os.path.join(ROOT, "build", "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if os.path.abspath(os.path.join(e["directory"], e["file"])).startswith(DIRS)]
    if not entries:
        print("check_casters: no extension units in build/compile_commands.json", file=sys.stderr)
        return 1
    with open(GUARD, "rb") as f:
        guard_digest = hashlib.sha256(f.read()).hexdigest()
    passed = load_passed()
    prints = {e["file"]: fingerprint(e, guard_digest) for e in entries}
    todo = [e for e in entries if prints[e["file"]] is None or passed.get(e["file"]) != prints[e["file"]]]
    jobs = int(os.environ.get("CHECK_JOBS", "4"))
    failed = 0
    now_passed = {f: p for f, p in passed.items() if f in prints and p == prints[f]}
    shown = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        checks = [pool.submit(check, e) for e in todo]
        for done, finished in enumerate(concurrent.futures.as_completed(checks), 1):
            name, code, err = finished.result()
            if code:
                failed += 1
                print(f"check_casters: {os.path.relpath(name, ROOT)}", file=sys.stderr)
                print(err, file=sys.stderr, flush=True)
            elif prints[name] is not None:
                now_passed[name] = prints[name]
            # A line per tenth of the units, as the builds show their steps:
            # a first run takes minutes.
            tenth = 10 * done // len(todo)
            if tenth > shown:
                shown = tenth
                print(f"check_casters: {done} of {len(todo)} units checked", flush=True)
    with open(PASSED, "w") as f:
        json.dump(now_passed, f)
    print(f"check_casters: {len(entries) - failed} of {len(entries)} units pass "
          f"({len(entries) - len(todo)} unchanged since they last passed)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
