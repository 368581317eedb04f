"""GurobiClient on the stand-in Gurobi library of the tests (our own C, built
here with the system compiler): building a model of 1e5 quadratic terms
(the client's dry run: environment, parameters, variables, one
GRBaddqpterms), against building the same Poly alone; and reading a pool of
100 solutions of 1e4 variables into GurobiClient.Result (one "Xn" array per
solution), against reading a pool of one.

Run: PYTHONPATH=build/python .venv/bin/python bench/gurobi_bench.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

import numpy as np  # noqa: E402
import vantrel  # noqa: E402

import gurobi_standin  # noqa: E402
from bench_support import report, timed  # noqa: E402


def quadratic_objective(n=448):
    """x @ Q @ x with Q strictly upper triangular: n (n - 1) / 2 = 100,128 terms."""
    q = vantrel.VariableGenerator().array("Binary", n)
    matrix = np.triu(np.random.default_rng(1).uniform(0.5, 1.5, (n, n)), 1)
    return lambda: q @ matrix @ q


def main():
    with tempfile.TemporaryDirectory() as directory:
        standin = gurobi_standin.StandIn(gurobi_standin.build(directory))
        client = vantrel.GurobiClient(standin.path)

        build = quadratic_objective()
        poly_time, objective = timed(build)
        report(f"Poly of {len(objective)} terms", poly_time)
        dry_time, _ = timed(lambda: client.solve(objective, dry_run=True))
        report("GurobiClient dry run of it (model built)", dry_time)

        q = vantrel.VariableGenerator().array("Binary", 10_000)
        linear = vantrel.sum(q)
        standin.fake_pool(1)
        one_time, result = timed(lambda: client.solve(linear))
        report("solve + read a pool of 1 x 1e4", one_time)
        standin.fake_pool(100)
        pool_time, result = timed(lambda: client.solve(linear))
        assert len(result.xn) == 100 and len(result.xn[0]) == 10_000
        report("solve + read a pool of 100 x 1e4", pool_time, one_time, "of the pool of 1")
        standin.reset()


if __name__ == "__main__":
    main()
