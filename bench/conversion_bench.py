"""Model conversion: a travelling-salesman model to the solver-ready
intermediate model next to dimod (cqm_to_bqm of the same CQM) and PyQUBO
(compile().to_bqm()), then to_intermediate_model on a dense quadratic Integer
model and on Binary cubic objectives under both quadratization methods, and
two conversions against their floors: a TSP model that the solver takes
as it is against one pass over its terms, and an Integer knapsack against
the NumPy coefficients of its encoded square; last, y ** k for an Integer y
in [0, 5] (three Binary variables) against the power of y's encoding formed
directly, k = 10, 12, 20 and 100.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/conversion_bench.py [--quick]

Each line gives the best of several runs; compare ratios within one run.
"""
import functools
import math
import random
import sys

import dimod
import numpy as np
import pyqubo

import bench_support
import vantrel
from bench_support import report
from tsp_bench import tour_of

best = functools.partial(bench_support.timed, repeat=3)

A = 10.0
QUBO = vantrel.AcceptableDegrees(objective={"Binary": "Quadratic"})


# --- 1. TSP to the intermediate model --------------------------------------------------


def vantrel_model(x, tour, n):
    constraints = (vantrel.one_hot(x, axis=1) + vantrel.one_hot(x, axis=0)) * A
    return vantrel.Model(tour, constraints)


def to_qubo(model):
    intermediate, _ = model.to_intermediate_model(QUBO)
    return intermediate.to_unconstrained_poly()


def dimod_cqm(d, n):
    objective = dimod.BinaryQuadraticModel("BINARY")
    objective.add_variables_from((v, 0.0) for v in range(n * n))
    t, i, j = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    keep = d[i, j] != 0
    objective.add_quadratic_from(
        zip((t * n + i)[keep].tolist(), (((t + 1) % n) * n + j)[keep].tolist(), d[i, j][keep].tolist())
    )
    cqm = dimod.ConstrainedQuadraticModel()
    cqm.set_objective(objective)
    for i in range(n):
        cqm.add_constraint_from_iterable([(i * n + j, 1.0) for j in range(n)], "==", 1.0, label=f"row{i}")
    for j in range(n):
        cqm.add_constraint_from_iterable([(i * n + j, 1.0) for i in range(n)], "==", 1.0, label=f"col{j}")
    return cqm


def pyqubo_model(d, n):
    x = pyqubo.Array.create("x", shape=(n, n), vartype="BINARY")
    h = A * sum(pyqubo.Constraint((sum(x[i, j] for j in range(n)) - 1) ** 2, label=f"r{i}") for i in range(n))
    h += A * sum(pyqubo.Constraint((sum(x[i, j] for i in range(n)) - 1) ** 2, label=f"c{j}") for j in range(n))
    h += sum(d[i, j] * x[t, i] * x[(t + 1) % n, j] for t in range(n) for i in range(n) for j in range(n) if d[i, j])
    return h


def terms_of_bqm(bqm):
    terms = {(): bqm.offset}
    for v, c in bqm.linear.items():
        terms[(v,)] = c
    for (u, v), c in bqm.quadratic.items():
        terms[tuple(sorted((u, v)))] = c
    return {k: c for k, c in terms.items() if abs(c) > 1e-10}


def tsp(n, with_pyqubo):
    rng = np.random.default_rng(1)
    d = rng.uniform(1.0, 2.0, (n, n))
    np.fill_diagonal(d, 0.0)
    x = vantrel.VariableGenerator().array("Binary", (n, n))
    tour = tour_of(x, d, n)
    print(f"\nTSP, n = {n} ({len(tour)} tour terms, {2 * n} one-hot constraints)")

    ours, (intermediate, _) = best(
        lambda model: model.to_intermediate_model(QUBO), setup=lambda: vantrel_model(x, tour, n)
    )
    report("  to_intermediate_model", ours)
    total, qubo = best(to_qubo, setup=lambda: vantrel_model(x, tour, n))
    report(f"  to_intermediate_model + to_unconstrained_poly ({len(qubo)} terms)", total)

    cqm = dimod_cqm(d, n)
    t_dimod, (bqm, _) = best(lambda: dimod.cqm_to_bqm(cqm, lagrange_multiplier=A))
    report("  dimod cqm_to_bqm", t_dimod)
    report("  vantrel against dimod", total, t_dimod, "faster than dimod")
    ours_terms = qubo.as_dict()
    theirs = terms_of_bqm(bqm)
    assert ours_terms.keys() == theirs.keys(), (len(ours_terms), len(theirs))
    assert max(abs(ours_terms[k] - theirs[k]) for k in theirs) < 1e-6
    if with_pyqubo:
        h = pyqubo_model(d, n)
        t_pq, _ = best(lambda: h.compile().to_bqm(), repeat=1)
        report("  pyqubo compile().to_bqm()", t_pq)
        report("  vantrel against pyqubo", total, t_pq, "faster than pyqubo")


# --- 2. Encodings and degree reduction ----------------------------------------------------


def dense_integer(n, span):
    gen = vantrel.VariableGenerator()
    x = gen.array("Integer", n, bounds=(0, span))
    q = np.triu(np.random.default_rng(2).uniform(-1.0, 1.0, (n, n)))
    objective = vantrel.Poly()
    for i in range(n):
        objective += x[i] * (x[i:] * q[i, i:]).sum()
    return vantrel.Model(objective)


def cubic_binary(variables, terms):
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", variables)
    rng = random.Random(3)
    objective = vantrel.Poly()
    for _ in range(terms):
        i, j, k = rng.sample(range(variables), 3)
        objective += rng.uniform(-1.0, 1.0) * x[i] * x[j] * x[k]
    return vantrel.Model(objective)


def encodings_and_reductions(quick):
    n = 300 if quick else 1000
    model = dense_integer(n, 100)
    print(f"\nDense quadratic Integer model, {n} variables of range 100 ({len(model.objective)} terms)")
    for method in ("Default", "Unary"):
        if method == "Unary" and not quick:
            continue
        t, (intermediate, _) = best(lambda: model.to_intermediate_model(QUBO, method), repeat=1)
        report(f"  to_intermediate_model, {method} ({len(intermediate.objective)} terms)", t)

    model = cubic_binary(10_000, 100_000)
    print(f"\nBinary cubic objective, {len(model.objective)} terms over 10^4 variables")
    for method in ("IshikawaKZFD", "Substitute"):
        t, (intermediate, _) = best(lambda: model.to_intermediate_model(QUBO, quadratization_method=method))
        extra = len(intermediate.constraints)
        report(f"  {method} ({len(intermediate.objective)} terms, {extra} constraints)", t)


# --- 3. Against the floor ------------------------------------------------------------


def accepted_as_it_is(n):
    rng = np.random.default_rng(1)
    d = rng.uniform(1.0, 2.0, (n, n))
    np.fill_diagonal(d, 0.0)
    x = vantrel.VariableGenerator().array("Binary", (n, n))
    model = vantrel_model(x, tour_of(x, d, n), n)
    penalties = [c.penalty for c in model.constraints]  # made once, on first use
    print(f"\nTSP, n = {n}, already Binary and quadratic ({len(model.objective) + sum(map(len, penalties))} terms)")
    zeros = vantrel._testing.make_values([0.0] * (n * n), x[0, 0].as_variable())
    floor, _ = best(lambda: [p.evaluate(zeros) for p in [model.objective, *penalties]])
    report("  one pass over its terms (evaluate)", floor)
    t, _ = best(lambda: model.to_intermediate_model(QUBO))
    report("  to_intermediate_model", t)
    print(f"  ratio to the floor {t / floor:.2f} (goal: at most 2)")


def knapsack(items, span):
    rng = np.random.default_rng(5)
    weights = rng.integers(1, 100, items)
    values = rng.integers(1, 100, items)
    x = vantrel.VariableGenerator().array("Integer", items, bounds=(0, span))
    capacity = int(weights.sum() * span * 3 // 8)
    model = vantrel.Model(-(x * values).sum(), vantrel.less_equal((x * weights).sum(), capacity))
    square = model.constraints[0].penalty
    slack = square.variables[-1]
    print(f"\nInteger knapsack, {items} items of range {span} ({len(square)} terms in the penalty)")
    bits = span.bit_length()
    slack_bits = int(slack.upper_bound).bit_length()

    def numpy_coefficients():
        # The encoded left-hand side, then every product of two of its terms.
        steps = 2.0 ** np.arange(bits)
        a = np.concatenate([np.outer(weights, steps).ravel(), 2.0 ** np.arange(slack_bits)])
        q = np.outer(a, a)
        return q[np.triu_indices(len(a))]

    floor, coefficients = best(numpy_coefficients)
    report(f"  NumPy coefficients ({len(coefficients)})", floor)
    t, (intermediate, _) = best(lambda: model.to_intermediate_model(QUBO), repeat=3)
    encoded = len(intermediate.constraints[0].penalty)
    assert encoded == len(coefficients), (encoded, len(coefficients))
    report(f"  to_intermediate_model ({encoded} terms)", t)
    print(f"  ratio to the floor {t / floor:.2f} (goal: at most 5)")


def floors(quick):
    accepted_as_it_is(50 if quick else 100)
    knapsack(300 if quick else 1000, 3)


def encoded_powers():
    print("\ny ** k, y Integer in [0, 5], against the power of its encoding formed directly")
    for k in (10, 12, 20, 100):
        gen = vantrel.VariableGenerator()
        y = gen.scalar("Integer", bounds=(0, 5))
        model = vantrel.Model(y**k)
        t, (intermediate, mapping) = best(
            lambda: model.to_intermediate_model(vantrel.AcceptableDegrees(objective={"Binary": "HighOrder"})))
        encoding = mapping[y]
        floor, power = best(lambda: encoding**k)
        assert intermediate.objective.as_dict().keys() == power.as_dict().keys()
        assert all(math.isclose(c, power.as_dict()[key], rel_tol=1e-12)
                   for key, c in intermediate.objective.as_dict().items())
        report(f"  k = {k}: to_intermediate_model ({len(power)} terms)", t, ms="9.3f")
        report("    the encoding's power", floor, t, "our time / the power's", ms="9.3f")


def main():
    quick = "--quick" in sys.argv
    tsp(50, with_pyqubo=True)
    tsp(100, with_pyqubo=not quick)
    encodings_and_reductions(quick)
    floors(quick)
    encoded_powers()


if __name__ == "__main__":
    main()
