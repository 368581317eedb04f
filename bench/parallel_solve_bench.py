"""parallel_solve against a loop of solve, with a custom Python client that
waits without the interpreter lock (time.sleep, as an HTTP library or a
sampler written in C would).

32 jobs of a client that sleeps 50 ms per solve: the loop takes about
32 x 50 ms; parallel_solve runs the jobs on the worker pool, each taking the
interpreter lock only around its Python calls, so the sleeps overlap. Both
roads' results are checked equal, job by job. The aim on 8 cores is at least
4x.

Run from the repository root after building:

    PYTHONPATH=build/python .venv/bin/python bench/parallel_solve_bench.py
"""
import time

import vantrel
from bench_support import report, timed


class Reply:
    def __init__(self, values):
        self._solutions = [(values, 0.0)]
        self._response_time = 0.0
        self._execution_time = 0.0


class SleepingClient:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})

    def __init__(self, latency, values):
        self.latency = latency
        self.values = values

    def solve(self, objective, constraints, dry_run):
        time.sleep(self.latency)
        return Reply(self.values)


def summary(result):
    return [(s.objective, s.feasible) for s in result]


def main(jobs=32, latency=0.05):
    print(f"--- {jobs} jobs, custom client sleeping {latency * 1e3:.0f} ms per solve")
    x = vantrel.VariableGenerator().array("Binary", 3)
    models = [vantrel.Model((k + 1) * x[0] * x[1] - x[1] + (k % 3 - 1.5) * x[2]) for k in range(jobs)]
    clients = [SleepingClient(latency, [k & 1, (k >> 1) & 1, (k >> 2) & 1]) for k in range(jobs)]

    loop, serial = timed(lambda: [vantrel.solve(m, c) for m, c in zip(models, clients)], repeat=3)
    pooled, parallel = timed(lambda: vantrel.parallel_solve(models, clients), repeat=3)
    assert [summary(r) for r in parallel] == [summary(r) for r in serial]

    report("loop of solve", loop)
    report("parallel_solve", pooled, baseline=loop, versus="the loop")


if __name__ == "__main__":
    main()
