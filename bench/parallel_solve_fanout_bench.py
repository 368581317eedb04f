"""parallel_solve of many pool jobs: `concurrency` 0 against a small limit.

2,000 dry-run jobs of the annealing-engine client (they build the request
and send nothing) at `concurrency` 8 and at `concurrency` 0, which gives
every job a worker of its own while the call runs. Each job queued on the
pool should wake one worker, so the cost of 0 grows with the jobs, not with
their square: the aim is at most 2x the time of 8 (the difference is
starting and ending the extra workers).

Run from the repository root after building:

    PYTHONPATH=build/python:bench .venv/bin/python bench/parallel_solve_fanout_bench.py [jobs]
"""
import sys

import vantrel
from bench_support import report, timed


def main(jobs=2000):
    print(f"--- {jobs} dry-run engine jobs")
    y = vantrel.VariableGenerator().array("Binary", 3)
    model = vantrel.Model(y[0] - y[1] + y[2])
    engine = vantrel.VantrelAEClient("tok", "http://127.0.0.1:9")

    def run(concurrency):
        results = vantrel.parallel_solve([model] * jobs, engine, dry_run=True, concurrency=concurrency)
        assert len(results) == jobs
        return results

    limited, _ = timed(lambda: run(8), repeat=3)
    unlimited, _ = timed(lambda: run(0), repeat=3)
    report("concurrency 8", limited)
    report("concurrency 0", unlimited)
    print(f"concurrency 0 / concurrency 8: {unlimited / limited:.2f} (aim: at most 2)")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
