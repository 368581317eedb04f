"""Constraints over large arrays: one_hot along an axis and the penalties of
the resulting one-hot constraints, next to writing the same penalties by hand
((row - 1) ** 2) and, when they are installed, to dimod and PyQUBO building
the same quadratic forms (checked equal on one row).

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/constraint_bench.py [n]

n (default 1000) gives an (n, n) Binary array: n constraints of n terms.
Each line gives the best of several runs; compare ratios within one run.
"""
import functools
import sys

import bench_support
import vantrel
from bench_support import best

report = functools.partial(bench_support.report, width=52, ms="10.1f")


def penalties_by_constraint(x, n):
    # Popping drops each constraint (and its cached penalty) once read, so
    # memory holds one penalty at a time.
    cs = vantrel.one_hot(x, axis=1)
    while len(cs):
        cs.pop().penalty


def penalties_by_hand(x, n):
    for i in range(n):
        (x[i].sum() - 1) ** 2


def dimod_penalties(n, count):
    import dimod

    for _ in range(count):
        bqm = dimod.BinaryQuadraticModel("BINARY")
        bqm.add_linear_equality_constraint([(j, 1.0) for j in range(n)], lagrange_multiplier=1.0, constant=-1.0)


def pyqubo_penalties(n, count):
    import pyqubo

    xs = [pyqubo.Binary(f"x{j}") for j in range(n)]
    for _ in range(count):
        pyqubo.Constraint((sum(xs) - 1) ** 2, label="c").compile().to_qubo()


def check_peer(name, x, n):
    """True when the peer builds the same form as one_hot's penalty of row 0."""
    penalty = vantrel.one_hot(x[0]).penalty
    ids = {x[0, j].id: j for j in range(n)}
    ours = {tuple(sorted(ids[i] for i in key)): c for key, c in penalty.as_dict().items()}
    if name == "dimod":
        import dimod

        bqm = dimod.BinaryQuadraticModel("BINARY")
        bqm.add_linear_equality_constraint([(j, 1.0) for j in range(n)], lagrange_multiplier=1.0, constant=-1.0)
        theirs = {(v,): c for v, c in bqm.linear.items() if c}
        theirs.update({tuple(sorted(uv)): c for uv, c in bqm.quadratic.items() if c})
        if bqm.offset:
            theirs[()] = bqm.offset
    else:
        import pyqubo

        xs = [pyqubo.Binary(f"x{j}") for j in range(n)]
        qubo, offset = pyqubo.Constraint((sum(xs) - 1) ** 2, label="c").compile().to_qubo()
        theirs = {}
        for (u, v), c in qubo.items():
            key = (int(u[1:]),) if u == v else tuple(sorted((int(u[1:]), int(v[1:]))))
            theirs[key] = theirs.get(key, 0.0) + c
        if offset:
            theirs[()] = offset
    return ours == theirs


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", (n, n))

    report(f"one_hot(x, axis=1), x Binary ({n}, {n})", best(lambda: vantrel.one_hot(x, axis=1), repeat=5))
    report(f"one_hot(x), x Binary ({n}, {n})", best(lambda: vantrel.one_hot(x), repeat=5))

    by_hand = best(lambda: penalties_by_hand(x, n), repeat=1)
    report(f"(x[i].sum() - 1) ** 2 for {n} rows", by_hand)
    ours = best(lambda: penalties_by_constraint(x, n), repeat=1)
    report(f"penalties of {n} one-hot constraints of {n} terms", ours, by_hand, "faster than by hand")

    # The peers build one penalty at a time too; PyQUBO takes about a second
    # and a few hundred MB per penalty of 1000 terms, so only a few are timed
    # and the comparison is per constraint.
    per_constraint = ours / n
    report("  per constraint", per_constraint)
    for name, build, count in [("dimod", dimod_penalties, min(n, 100)), ("pyqubo", pyqubo_penalties, min(n, 5))]:
        try:
            __import__(name)
        except ImportError:
            print(f"{name} is not installed: no comparison")
            continue
        assert check_peer(name, x, n), f"{name} builds a different penalty"
        theirs = best(lambda: build(n, count), repeat=1) / count
        print(f"{'  ' + name + ': the same penalty, per constraint':<52} {theirs * 1e3:10.1f} ms"
              f"  (ours {theirs / per_constraint:.2f}x faster)")


if __name__ == "__main__":
    main()
