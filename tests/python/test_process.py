import subprocess
import sys

import pytest

SCRIPTS = {
    "numpy after vantrel": "import vantrel\nimport numpy\nprint(numpy.arange(5).sum())",
    "numpy before vantrel": "import numpy\nimport vantrel\nprint(numpy.arange(5).sum())",
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_loads_beside_numpy(script):
    # Both run in a fresh interpreter: the order in which the extensions load
    # decides which heap their C++ runtime binds to.
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "10"


FORK_SCRIPT = """
import multiprocessing, os, sys
import vantrel

def product(n):
    g = vantrel.VariableGenerator()
    p = vantrel.Poly(0)
    for _ in range(n):
        p += g.scalar("Binary")
    return len(str(p * p))  # n * n products: a parallel product on the pool

if __name__ == "__main__":
    expected = product(100)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map(product, [100, 100]) == [expected, expected]
    pid = os.fork()
    if pid == 0:
        product(100)
        sys.exit(0)  # unloading in the child joins only the child's own workers
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
    print("ok")
"""


def test_forked_children_use_the_pool_and_exit_cleanly(tmp_path):
    # Before the fork handling a child's parallel product waited forever for
    # workers it does not have, and its exit joined threads that do not exist.
    script = tmp_path / "fork_children.py"
    script.write_text(FORK_SCRIPT)
    proc = subprocess.run(
        [sys.executable, "-W", "ignore::DeprecationWarning", str(script)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"
