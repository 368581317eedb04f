"""pytest plugin of scripts/run_pytest.py: once pytest has printed its
summary, writes the counts of its closing line ("3 passed, 1 skipped") as
JSON to the file that --run-pytest-report names. A process that ends before
(os._exit() in a test, a crash) writes none, whatever its status; the
counts do not depend on what is printed after the summary."""

import json
import os

import pytest


def pytest_addoption(parser):
    parser.addoption("--run-pytest-report", default=None, metavar="PATH",
                     help="write the counts of the closing line to PATH (scripts/run_pytest.py)")


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    path = config.getoption("run_pytest_report")
    if not path:
        return
    counts = {}
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    for key, reports in (reporter.stats.items() if reporter is not None else ()):
        # As the closing line counts them: a report may say it does not count.
        number = sum(1 for report in reports if getattr(report, "count_towards_summary", True))
        if key and number:
            counts[key] = number
    # Whole or not at all: the runner reads a missing file as no summary.
    with open(path + ".part", "w") as f:
        json.dump(counts, f)
    os.replace(path + ".part", path)
