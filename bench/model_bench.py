"""Models and their unconstrained objective.

1. `Model.to_unconstrained_poly` over many one-hot constraints at 1, 2 and all
   threads: the penalties are generated on the worker pool, then summed with
   the objective in one builder. Each timed run gets fresh constraints (a
   constraint caches its penalty); the second call, on cached penalties, is
   the sum alone.
2. The travelling-salesman constraints (one-hot on the rows and the columns of
   an n x n Binary array) as a Model and its unconstrained polynomial, next to
   dimod (a ConstrainedQuadraticModel with discrete rows and one-hot column
   equalities; a BinaryQuadraticModel with add_linear_equality_constraint) and
   pyqubo (Constraint of the squared sums, compile().to_bqm()), with the
   penalties checked equal term by term.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/model_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import math
import sys

import dimod
import pyqubo

import vantrel
from bench_support import report as bench_report
from bench_support import timed


def best(fn, repeat=3, setup=None):
    return timed(fn, repeat, setup)


def report(name, seconds, ratio=None, label=""):
    bench_report(name, seconds, None if ratio is None else seconds * ratio, label, width=58, ratio="6.2f")


# --- 1. one-hot penalties at 1, 2 and all threads ---------------------------------


def one_hot_model(groups, size):
    x = vantrel.VariableGenerator().array("Binary", (groups, size))
    return vantrel.Model(x[:, 0].sum(), vantrel.one_hot(x, axis=1))


def penalty_assembly(groups, size):
    print(f"\n{groups} one-hot constraints of {size} terms")
    serial = None
    for threads, label in [(1, "1 thread"), (2, "2 threads"), (0, "all threads")]:
        vantrel.set_num_threads(threads)
        seconds, result = best(lambda m: m.to_unconstrained_poly(), setup=lambda: one_hot_model(groups, size))
        speedup = serial / seconds if serial else None
        report(f"  to_unconstrained_poly, {label} ({len(result)} terms)", seconds, speedup, "faster than 1 thread")
        if serial is None:
            serial = seconds
        model = one_hot_model(groups, size)
        model.to_unconstrained_poly()
        cached, _ = best(model.to_unconstrained_poly)
        report(f"  the same on cached penalties, {label}", cached)
    vantrel.set_num_threads(0)


# --- 2. TSP constraints against dimod and pyqubo ---------------------------------------


def vantrel_tsp(n):
    x = vantrel.VariableGenerator().array("Binary", (n, n))
    model = vantrel.Model(vantrel.one_hot(x, axis=1) + vantrel.one_hot(x, axis=0))
    return model, model.to_unconstrained_poly()


def dimod_cqm(n):
    # The rows add the variables: adding them all first makes every discrete
    # constraint scan the whole model, a hundred times slower.
    cqm = dimod.ConstrainedQuadraticModel()
    for i in range(n):
        cqm.add_discrete_from_iterable([i * n + j for j in range(n)], label=f"row{i}")
    for j in range(n):
        cqm.add_constraint_from_iterable([(i * n + j, 1.0) for i in range(n)], "==", 1.0, label=f"col{j}")
    return cqm


def dimod_bqm(n):
    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_variables_from((v, 0.0) for v in range(n * n))
    for i in range(n):
        bqm.add_linear_equality_constraint([(i * n + j, 1.0) for j in range(n)], 1.0, -1.0)
    for j in range(n):
        bqm.add_linear_equality_constraint([(i * n + j, 1.0) for i in range(n)], 1.0, -1.0)
    return bqm


def pyqubo_bqm(n):
    x = pyqubo.Array.create("x", shape=(n, n), vartype="BINARY")
    h = sum(pyqubo.Constraint((sum(x[i, j] for j in range(n)) - 1) ** 2, label=f"r{i}") for i in range(n))
    h += sum(pyqubo.Constraint((sum(x[i, j] for i in range(n)) - 1) ** 2, label=f"c{j}") for j in range(n))
    return h.compile().to_bqm()


def pyqubo_id(label, n):
    i, j = label[2:-1].split("][")
    return int(i) * n + int(j)


def terms_of_bqm(bqm, to_id=lambda v: v):
    terms = {(): bqm.offset}
    for v, c in bqm.linear.items():
        terms[(to_id(v),)] = c
    for (u, v), c in bqm.quadratic.items():
        terms[tuple(sorted((to_id(u), to_id(v))))] = c
    return {k: c for k, c in terms.items() if c != 0}


def check_same(poly, terms):
    ours = poly.as_dict()
    assert ours.keys() == terms.keys(), (len(ours), len(terms))
    worst = max(abs(ours[k] - terms[k]) for k in terms)
    assert worst < 1e-9, worst


def tsp(n, with_pyqubo):
    print(f"\nTSP constraints, n = {n} ({2 * n} one-hot constraints of {n} terms)")
    ours, (model, poly) = best(lambda: vantrel_tsp(n))
    report(f"  vantrel Model + to_unconstrained_poly ({len(poly)} terms)", ours)
    t_cqm, cqm = best(lambda: dimod_cqm(n))
    assert len(cqm.constraints) == 2 * n and len(cqm.variables) == n * n
    report("  dimod CQM, add_discrete rows + one-hot columns", t_cqm, t_cqm / ours, "vantrel's time")
    t_bqm, bqm = best(lambda: dimod_bqm(n))
    report("  dimod BQM, add_linear_equality_constraint", t_bqm, t_bqm / ours, "vantrel's time")
    check_same(poly, terms_of_bqm(bqm))
    if with_pyqubo:
        t_pq, pq = best(lambda: pyqubo_bqm(n), repeat=1)
        report("  pyqubo Constraint, compile().to_bqm()", t_pq, t_pq / ours, "vantrel's time")
        check_same(poly, terms_of_bqm(pq, lambda v: pyqubo_id(v, n)))
    assert math.isclose(float(poly.as_dict()[()]), 2 * n)


def main():
    quick = "--quick" in sys.argv
    penalty_assembly(1000, 100)
    if not quick:
        penalty_assembly(100, 1000)
    tsp(50, with_pyqubo=True)
    tsp(100, with_pyqubo=not quick)


if __name__ == "__main__":
    main()
