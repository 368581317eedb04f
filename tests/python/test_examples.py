"""The examples run as written, each in a Python of its own (they set
process-wide options)."""
import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# Runs an example with the simulated annealer's sample method wrapped to
# record the seed of every call, printed last.
RECORDING_SEEDS = """
import runpy, sys
from dwave.samplers import SimulatedAnnealingSampler
seeds = []
sample = SimulatedAnnealingSampler.sample
def recording(self, bqm, **kwargs):
    seeds.append(kwargs.get("seed"))
    return sample(self, bqm, **kwargs)
SimulatedAnnealingSampler.sample = recording
runpy.run_path(sys.argv[1], run_name="__main__")
print("seeds", *seeds)
"""


def test_quickstart_client_anneals_every_solve_from_a_new_seed():
    run = subprocess.run([sys.executable, "-c", RECORDING_SEEDS, str(EXAMPLES / "quickstart.py")],
                         env=dict(os.environ), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    label, *seeds = run.stdout.splitlines()[-1].split()
    # The two solves of num_solves=2 by one client, then the two jobs of
    # parallel_solve by another.
    assert label == "seeds" and len(seeds) == 4
    assert len(set(seeds[:2])) == 2 and len(set(seeds[2:])) == 2, seeds
