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
