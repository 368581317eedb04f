"""scripts/run_pytest.py on small test files of its own: every test runs
once whichever process takes its file, each process has its own temporary
folder, the counts add up in the last line, and the status is a failing
process's."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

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
