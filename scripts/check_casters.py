#!/usr/bin/env python3
"""Compiles every extension unit syntax-only with scripts/caster_guard.hpp
force-included, using the flags CMake recorded in build/compile_commands.json.
Fails when a unit converts a standard type through nanobind without the
caster header for it."""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUARD = os.path.join(ROOT, "scripts", "caster_guard.hpp")
DIRS = (os.path.join(ROOT, "module", "src") + os.sep, os.path.join(ROOT, "tests", "module") + os.sep)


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


def main():
    with open(os.path.join(ROOT, "build", "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if os.path.abspath(os.path.join(e["directory"], e["file"])).startswith(DIRS)]
    if not entries:
        print("check_casters: no extension units in build/compile_commands.json", file=sys.stderr)
        return 1
    jobs = int(os.environ.get("CHECK_JOBS", "4"))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, code, err in pool.map(check, entries):
            if code:
                failed += 1
                print(f"check_casters: {os.path.relpath(name, ROOT)}", file=sys.stderr)
                print(err, file=sys.stderr)
    print(f"check_casters: {len(entries) - failed} of {len(entries)} units pass")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
