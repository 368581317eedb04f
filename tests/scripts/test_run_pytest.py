"""scripts/run_pytest.py on small test files of its own: every test runs
once whichever process takes its file, each process has its own temporary
folder, the counts add up in the last line, and the status is a failing
process's. A process that ends before its summary fails the run by its
files, the counts are pytest's own whatever is printed after them, and
Ctrl+C ends the run at once."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from hang_watchdog import running

RUNNER = Path(__file__).resolve().parents[2] / "scripts" / "run_pytest.py"

# Each test writes where it ran: its process, its temporary folder and the
# process's name for the sanitizer plugin.
RECORD = """
import json, os, time

def record(tmp_path, name):
    with open(os.environ["RECORD_FILE"], "a") as f:
        f.write(json.dumps([name, os.getpid(), str(tmp_path.parent),
                            os.environ.get("RUN_PYTEST_PROCESS"), time.monotonic()]) + "\\n")
"""

FILES = {
    "test_alpha.py": "from record import record\n"
                     + "".join(f"def test_a{i}(tmp_path):\n    record(tmp_path, 'a{i}')\n" for i in range(3)),
    "test_beta.py": "import pytest\nfrom record import record\n"
                    "def test_b0(tmp_path):\n    record(tmp_path, 'b0')\n"
                    "@pytest.mark.skip\ndef test_b1():\n    pass\n",
    "sub/test_gamma.py": "from record import record\n"
                         "def test_c0(tmp_path):\n    record(tmp_path, 'c0')\n"
                         "def test_c1(tmp_path):\n    record(tmp_path, 'c1')\n",
    "sub/test_delta.py": "from record import record\n"
                         "def test_d0(tmp_path):\n    record(tmp_path, 'd0')\n",
}


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    for name, text in FILES.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    for folder in (root, root / "sub"):
        (folder / "record.py").write_text(RECORD)
    (root / "sub" / "helper.py").write_text("def test_not_collected():\n    assert False\n")
    return root


def run(tree, *args, jobs=2):
    record = tree.parent / "record.jsonl"
    record.write_text("")
    env = dict(os.environ, PYTEST_JOBS=str(jobs), RECORD_FILE=str(record))
    env.pop("RUN_PYTEST_PROCESS", None)
    done = subprocess.run([sys.executable, str(RUNNER), "-q", "-p", "no:cacheprovider", *args],
                          cwd=tree, env=env, capture_output=True, text=True, timeout=120)
    rows = [json.loads(line) for line in record.read_text().splitlines()]
    return done, rows


@pytest.mark.parametrize("jobs", [1, 2, 3])
def test_every_test_runs_once(tree, jobs):
    done, rows = run(tree, "--", str(tree), jobs=jobs)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "b0", "c0", "c1", "d0"]
    if jobs > 1:
        assert done.stdout.splitlines()[-1] == "run_pytest: 7 passed, 0 failed, 1 skipped"
        # A file's tests share one process; the processes have temporary
        # folders and names of their own.
        by_file = {}
        for name, pid, base, process, _ in rows:
            by_file.setdefault(name[0], set()).add((pid, base, process))
        assert all(len(v) == 1 for v in by_file.values())
        places = {next(iter(v)) for v in by_file.values()}
        assert len({p[0] for p in places}) == len({p[1] for p in places}) == len({p[2] for p in places})
        assert len(places) == 4 and None not in {p[2] for p in places}
        # Given bases, out of reach of the cleanup of pytest's numbered folders.
        assert all(Path(p[1]).parent.name.startswith("run-pytest-") for p in places)
    else:
        assert "7 passed, 1 skipped" in done.stdout.splitlines()[-1]


def test_node_ids_and_options_reach_their_process(tree):
    done, rows = run(tree, "-k", "not a1", "--deselect", "sub/test_gamma.py::test_c1",
                     "--", "test_alpha.py", "sub/test_gamma.py::test_c0", "sub/test_gamma.py::test_c1",
                     "test_beta.py::test_b0")
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(r[0] for r in rows) == ["a0", "a2", "b0", "c0"]
    assert done.stdout.splitlines()[-1] == "run_pytest: 4 passed, 0 failed, 2 deselected"


def test_a_failing_file_fails_the_run_and_the_others_still_run(tree):
    (tree / "sub" / "test_delta.py").write_text("def test_d0():\n    assert 1 == 2\n")
    done, rows = run(tree, "--", str(tree))
    assert done.returncode == 1
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "b0", "c0", "c1"]
    assert "FAILED sub/test_delta.py::test_d0" in done.stdout
    assert done.stdout.splitlines()[-1] == "run_pytest: 6 passed, 1 failed, 1 skipped"


def test_a_collection_error_fails_the_run(tree):
    (tree / "test_beta.py").write_text("import no_such_module_here\n")
    done, rows = run(tree, "--", str(tree))
    assert done.returncode == 2
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "c0", "c1", "d0"]
    assert "1 error" in done.stdout.splitlines()[-1]


def test_no_test_collected_anywhere_is_status_5(tree):
    done, rows = run(tree, "-k", "nothing_matches", "--", str(tree))
    assert done.returncode == 5 and rows == []


def test_a_file_of_no_selected_test_beside_others_passes(tree):
    done, rows = run(tree, "-k", "not test_b", "--", str(tree))
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "c0", "c1", "d0"]


def test_without_targets_it_says_how_to_call_it(tree):
    done, _ = run(tree, str(tree))
    assert done.returncode == 2
    assert "usage: run_pytest.py" in done.stderr


def test_a_file_given_alone_runs_last_in_a_process_of_its_own(tree):
    done, rows = run(tree, "--alone=sub/test_gamma.py", "--", str(tree), jobs=3)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "b0", "c0", "c1", "d0"]
    alone = [r for r in rows if r[0].startswith("c")]
    others = [r for r in rows if not r[0].startswith("c")]
    assert {r[1] for r in alone}.isdisjoint(r[1] for r in others)
    assert min(r[4] for r in alone) > max(r[4] for r in others)
    assert done.stdout.splitlines()[-1] == "run_pytest: 7 passed, 0 failed, 1 skipped"
    assert "--alone" not in done.stdout


# Ways a pytest process ends before its summary: the file's other test
# never runs, and the process's status says nothing of it.
ENDS_EARLY = {
    "os._exit(0) in a test": "os._exit(0)",
    "os._exit(3) in a test": "os._exit(3)",
    "a crash in a test": "os.kill(os.getpid(), signal.SIGKILL)",
}


@pytest.mark.parametrize("jobs", [1, 2])
@pytest.mark.parametrize("how", ENDS_EARLY.values(), ids=ENDS_EARLY.keys())
def test_a_process_that_ends_without_its_summary_fails_the_run_by_its_files(tree, how, jobs):
    (tree / "sub" / "test_delta.py").write_text(
        f"import os, signal\nfrom record import record\n"
        f"def test_d0(tmp_path):\n    record(tmp_path, 'd0')\n    {how}\n"
        f"def test_d1(tmp_path):\n    record(tmp_path, 'd1')\n")
    done, rows = run(tree, "--", str(tree), jobs=jobs)
    assert done.returncode != 0, done.stdout
    assert "d1" not in [r[0] for r in rows]
    if jobs == 1:
        assert "run_pytest: pytest ended without its summary (status " in done.stdout, done.stdout
        return
    assert sorted(r[0] for r in rows) == ["a0", "a1", "a2", "b0", "c0", "c1", "d0"]
    ended = [line for line in done.stdout.splitlines() if "ended without its summary" in line]
    named = ", so the run fails: " + str(tree / "sub" / "test_delta.py")
    assert len(ended) == 2 and all(line.endswith(named) for line in ended), done.stdout
    assert done.stdout.splitlines()[-1] == "run_pytest: 6 passed, 0 failed, 1 skipped"


# What a process may print after pytest's summary.
AFTER_THE_SUMMARY = {
    "an atexit print": "import atexit\natexit.register(print, 'said at exit: 5 passed')\n",
    "a finalizer's text at exit": "import sys\nclass Late:\n    def __del__(self):\n"
                                  "        sys.stderr.write('Exception ignored in: <Late>\\n')\nKEPT = Late()\n",
}


@pytest.mark.parametrize("text", AFTER_THE_SUMMARY.values(), ids=AFTER_THE_SUMMARY.keys())
def test_the_counts_come_from_pytest_not_from_the_last_line(tree, text):
    (tree / "sub" / "test_delta.py").write_text(text + "def test_d0():\n    assert 1 == 2\n"
                                                "def test_d1():\n    pass\n")
    done, _ = run(tree, "--", str(tree))
    assert done.returncode == 1, done.stdout
    assert done.stdout.splitlines()[-1] == "run_pytest: 7 passed, 1 failed, 1 skipped", done.stdout


# Nine files of one 3 s test each; each test says when it starts.
SLOW = """
import os, time

def test_waits():
    with open(os.environ["RECORD_FILE"], "a") as f:
        f.write(f"{os.getpid()}\\n")
    time.sleep(3)
"""


def test_ctrl_c_ends_the_run_at_once(tmp_path):
    for k in range(9):
        (tmp_path / f"test_slow{k}.py").write_text(SLOW)
    record = tmp_path / "record"
    record.write_text("")
    env = dict(os.environ, PYTEST_JOBS="3", RECORD_FILE=str(record))
    env.pop("RUN_PYTEST_PROCESS", None)
    # A session of its own: Ctrl+C at a terminal reaches the whole group.
    runner = subprocess.Popen([sys.executable, str(RUNNER), "-q", "-p", "no:cacheprovider", "--", str(tmp_path)],
                              cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while len(record.read_text().split()) < 3:
            assert runner.poll() is None and time.monotonic() < deadline, "three tests never started"
            time.sleep(0.01)
        os.killpg(runner.pid, signal.SIGINT)
        signaled = time.monotonic()
        out, _ = runner.communicate(timeout=60)
        seconds = time.monotonic() - signaled
    finally:
        if runner.poll() is None:
            os.killpg(runner.pid, signal.SIGKILL)
            runner.wait()
    # The tests at work would have slept on for up to 3 s, the rest of the
    # queue 6 s more.
    assert runner.returncode == 130, out
    assert seconds < 2.5, (seconds, out)
    pids = [int(pid) for pid in record.read_text().split()]
    assert len(pids) == 3, out
    assert not [pid for pid in pids if running(pid)], out
    assert out.splitlines()[-2:] == ["run_pytest: interrupted: 6 files never ran", "run_pytest: 0 passed, 0 failed"], \
        out
