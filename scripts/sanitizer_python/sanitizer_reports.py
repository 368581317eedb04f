"""pytest plugin of scripts/sanitize.sh: fails a test during which a process
wrote an AddressSanitizer or UBSan report.

The sanitizers write their reports to files (log_path in ASAN_OPTIONS and
UBSAN_OPTIONS, and sitecustomize.py beside this file), so a report from a
child process counts even when the test looks only at the child's output or
lets its status pass: a report written on another thread while the process
exits is cut short, and the status stays 0. Each test process
points the log path of the processes it starts at a folder of its own under
VANTREL_SANITIZER_REPORTS; a file new in that folder after a test belongs to
that test."""
import os
import re
import time

import pytest

_folder = None
_seen = set()


def _with_log_path(options, path):
    kept = [o for o in options.split(":") if o and not o.startswith("log_path=")]
    return ":".join(kept + [f"log_path={path}"])


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _new_reports():
    found = sorted(set(os.listdir(_folder)) - _seen)
    _seen.update(found)
    texts = []
    for name in found:
        # A process that wrote a report ends after it (halt_on_error): give it
        # a few seconds to finish the report.
        pid = name.rpartition(".")[2]
        deadline = time.monotonic() + 5
        while pid.isdigit() and _running(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(os.path.join(_folder, name), errors="replace") as f:
            texts.append(f"{name}:\n{f.read()}")
    return texts


def pytest_configure(config):
    global _folder
    base = os.environ.get("VANTREL_SANITIZER_REPORTS")
    if not base:
        return
    # Own folders for processes that run tests side by side: the workers of
    # pytest-xdist and the processes of scripts/run_pytest.py.
    worker = os.environ.get("PYTEST_XDIST_WORKER") or os.environ.get("RUN_PYTEST_PROCESS", "main")
    worker = re.sub(r"[^\w-]", "_", worker)
    _folder = os.path.join(base, worker)
    os.makedirs(_folder, exist_ok=True)
    for name, tool in (("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")):
        os.environ[name] = _with_log_path(os.environ.get(name, ""), os.path.join(_folder, tool))
    _seen.update(os.listdir(_folder))


def _fail_on_new_reports():
    if _folder is not None:
        reports = _new_reports()
        if reports:
            pytest.fail("sanitizer reports were written during this test:\n" + "\n".join(reports), pytrace=False)


# Setup and teardown too: fixtures start processes and end them.
@pytest.hookimpl(wrapper=True)
def pytest_runtest_setup(item):
    try:
        return (yield)
    finally:
        _fail_on_new_reports()


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    try:
        return (yield)
    finally:
        _fail_on_new_reports()


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item, nextitem):
    try:
        return (yield)
    finally:
        _fail_on_new_reports()
