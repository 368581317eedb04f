"""The solve road through custom Python clients.

1. Decoding: a client hands back 10^3 answers over 10^4 Binary variables
   (plain lists, then NumPy rows); solve() reads them, maps every answer back
   to the user's variables and evaluates objective and feasibility. The dry
   run (conversion and one call of the client) is timed alone and taken off,
   and the same answers are put through dimod's SampleSet.from_samples_bqm
   (energies of the same linear objective) for a peer's figure.
2. Fan-out: parallel_solve of 100 jobs against a custom client that sleeps a
   fixed latency per solve, at several concurrencies. The jobs run on the
   worker pool and take the interpreter lock only around their Python calls,
   so the sleeps overlap: the wall time is about latency x
   ceil(jobs / concurrency); parallel_solve_bench.py sets it against a loop
   of solve, and solve_bench.cpp times the pool road of the native clients.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/solve_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import math
import time

import dimod
import numpy as np

import vantrel
from bench_support import report, timed


class Reply:
    def __init__(self, solutions):
        self._solutions = solutions
        self._response_time = 0.0
        self._execution_time = 0.0


class FixedClient:
    """Returns the same prepared answers on every call."""

    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})

    def __init__(self, solutions):
        self.reply = Reply(solutions)

    def solve(self, objective, constraints, dry_run):
        return self.reply


class SleepingClient:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})

    def __init__(self, latency):
        self.latency = latency

    def solve(self, objective, constraints, dry_run):
        time.sleep(self.latency)
        return Reply([([0, 0], 0.0)])


def decoding(answers=1000, variables=10_000):
    print(f"--- decoding {answers} answers x {variables} variables")
    rng = np.random.default_rng(5)
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", variables)
    weights = rng.normal(size=variables)
    model = vantrel.Model((x * weights).sum())
    rows = rng.integers(0, 2, size=(answers, variables))
    as_lists = [(row.tolist(), 0.0) for row in rows]
    as_arrays = [(row.astype(np.float64), 0.0) for row in rows]

    dry, _ = timed(lambda: vantrel.solve(model, FixedClient([]), dry_run=True), repeat=3)
    report("conversion and one dry call", dry)
    cells = answers * variables
    for name, solutions in (("lists", as_lists), ("NumPy rows", as_arrays)):
        seconds, result = timed(lambda: vantrel.solve(model, FixedClient(solutions), sort_solution=False), repeat=3)
        assert len(result) == answers
        assert math.isclose(result[0].objective, float(rows[0] @ weights), rel_tol=1e-9, abs_tol=1e-9)
        decode = seconds - dry
        report(f"solve, answers as {name}", seconds, rate=f"  {cells / decode / 1e6:7.1f} M values/s decoded")

    bqm = dimod.BinaryQuadraticModel(dict(enumerate(weights)), {}, 0.0, dimod.BINARY)
    peer, _ = timed(lambda: dimod.SampleSet.from_samples_bqm((rows, list(range(variables))), bqm), repeat=3)
    report("dimod SampleSet.from_samples_bqm (peer)", peer, rate=f"  {cells / peer / 1e6:7.1f} M values/s")


def fan_out(jobs=100, latency=0.01):
    print(f"--- parallel_solve fan-out: {jobs} jobs, {latency * 1e3:.0f} ms latency per solve")
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    model = vantrel.Model(x[0] - x[1])
    client = SleepingClient(latency)
    for concurrency in (1, 10, 0):
        seconds, results = timed(
            lambda: vantrel.parallel_solve(model, [client] * jobs, concurrency=concurrency), repeat=2
        )
        assert len(results) == jobs and all(r is not None for r in results)
        serial = latency * jobs
        pooled = latency * math.ceil(jobs / (concurrency or jobs))
        report(
            f"concurrency {concurrency}",
            seconds,
            rate=f"  (latency x jobs {serial * 1e3:.0f} ms; latency x ceil(jobs/concurrency) {pooled * 1e3:.0f} ms)",
        )


if __name__ == "__main__":
    decoding()
    fan_out()
