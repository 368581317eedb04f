"""Sorting, filtering and reading the best of a Result of 1e5 solutions from
Python, next to sorting a list of the same solutions with Python's sorted().

The Result is made by the development build's test hooks (vantrel._testing),
10 solves of 1e4 solutions over 100 variables, a third infeasible. Sorting and
filtering move index entries only; the sorted() line orders the Solution
objects themselves by (not feasible, objective).

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/result_bench.py [n]
"""
import random
import sys

import vantrel
from bench_support import report, timed

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
rng = random.Random(1)
x = vantrel.VariableGenerator().array("Binary", 100)
row = [float(i % 2) for i in range(100)]
solves = [
    [(row, rng.uniform(-100.0, 100.0), rng.randrange(3) != 0, 1.0) for _ in range(n // 10)] for _ in range(10)
]


def fresh():
    return vantrel._testing.make_result(solves, x[0], filter=False, sort=False)


sort_time, _ = timed(lambda r: r.sort(), setup=fresh)


def toggle(r):
    r.filter_solution = True
    r.filter_solution = False


toggle_time, _ = timed(toggle, setup=fresh)
best_time, _ = timed(lambda r: r.best, setup=fresh)
python_time, _ = timed(lambda r: sorted(r.solutions, key=lambda s: (not s.feasible, s.objective)), setup=fresh)

print(f"Result of {n} solutions over 100 variables")
report("Result.sort()", sort_time, python_time, "sorted() of the Solutions")
report("filter_solution on and off", toggle_time)
report("first best (a scan)", best_time)
report("sorted() of the Solution objects", python_time)
