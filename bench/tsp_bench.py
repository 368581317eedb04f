"""A travelling-salesman model at n cities: the one-hot penalty of rows and
columns and the tour objective, then its dictionary form, next to the same
terms built by hand with NumPy as an upper-triangular dict.

Then the cost of as_dict per term as the model grows, from 2.5e5 terms
(n = 50) to 1.6e7 (n = 200, about 4 GB while the dict lives; --small stops
at n = 100), and last as_dict of one-term polynomials: one variable at an
early and at a late id, and each element of an array of variables in turn
(--one-term runs only these).

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/tsp_bench.py [n] [--small] [--one-term]

Each line gives the best of several runs; compare ratios within one run.
"""
import functools
import sys

import numpy as np

import bench_support
import vantrel
from bench_support import report

best = functools.partial(bench_support.timed, repeat=3)


def penalty_of(x, n):
    rows = sum((x[i].sum() - 1) ** 2 for i in range(n))
    cols = sum((x[:, j].sum() - 1) ** 2 for j in range(n))
    return rows + cols


def tour_of(x, d, n):
    # sum over t, i, j of d[i, j] x[t, i] x[t+1, j]: one product of a variable
    # and a linear polynomial per (t, i), added up in a Python loop.
    tour = 0
    for t in range(n):
        following = vantrel.PolyArray((x[(t + 1) % n] * d).tolist()).sum(axis=1)
        for i in range(n):
            tour += x[t, i] * following[i]
    return tour


def numpy_terms(n, d, a):
    """The quadratic part as flat ids i < j with summed coefficients, built
    with NumPy: the one-hot pairs of rows and columns, then the tour pairs."""
    ids = np.arange(n * n).reshape(n, n)
    first, second = np.triu_indices(n, 1)
    lo, hi, coef = [], [], []
    for group in (ids, ids.T):
        lo.append(group[:, first].ravel())
        hi.append(group[:, second].ravel())
        coef.append(np.full(n * len(first), 2 * a))
    t, i, j = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    keep = d[i, j] != 0
    u, v = ids[t, i][keep], ids[(t + 1) % n, j][keep]
    lo.append(np.minimum(u, v))
    hi.append(np.maximum(u, v))
    coef.append(d[i, j][keep])
    lo, hi, coef = np.concatenate(lo), np.concatenate(hi), np.concatenate(coef)
    keys, where = np.unique(lo * (n * n) + hi, return_inverse=True)
    sums = np.bincount(where, weights=coef)
    return keys // (n * n), keys % (n * n), sums


def numpy_dict(n, terms, a):
    rows, cols, sums = terms
    out = dict(zip(zip(rows.tolist(), cols.tolist()), sums.tolist()))
    # A (sum - 1)^2 per row and column: x^2 = x gives -A per line, two lines each.
    out.update(dict.fromkeys(((k,) for k in range(n * n)), -2 * a))
    out[()] = 2 * n * a
    return out


def solver_ready(n, a=10.0):
    """A * penalty + the closed tour, the tour built with einsum."""
    rng = np.random.default_rng(n)
    d = rng.uniform(1.0, 2.0, (n, n))
    np.fill_diagonal(d, 0.0)
    x = vantrel.VariableGenerator().array("Binary", (n, n))
    tour = vantrel.einsum("ij,ki,kj->", d, x, x.roll(-1, axis=0))
    return a * penalty_of(x, n) + tour


def as_dict_scaling(sizes):
    """ns per term of as_dict at each size, beside a plain dict built from the
    same keys (what CPython's dict itself costs as it grows), and the largest
    size beside the smallest."""
    print("\nas_dict per term as the model grows (beside dict.fromkeys of the same ready keys)")
    per_term = {}
    for n in sizes:
        model = solver_ready(n)
        terms = len(model)
        seconds, as_dict = bench_support.timed(model.as_dict, repeat=3 if terms < 10**6 else 1)
        assert len(as_dict) == terms
        keys = list(as_dict)
        del as_dict
        plain, _ = bench_support.timed(lambda: dict.fromkeys(keys), repeat=3 if terms < 10**6 else 1)
        del keys
        per_term[n] = seconds / terms * 1e9
        print(f"  n = {n:<4} {terms:>10} terms {seconds * 1e3:10.1f} ms  {per_term[n]:7.1f} ns a term"
              f"  (dict.fromkeys {plain / terms * 1e9:6.1f} ns a term)")
    small, large = sizes[0], sizes[-1]
    print(f"  n = {large} over n = {small}: {per_term[large] / per_term[small]:4.2f}x a term (ceiling 1.5x)")


def as_dict_one_term(late=2 * 10**6, loop=10**5):
    """us a call of as_dict for one variable at ids 0, 10^4 and `late`, then
    as_dict of each element of an array of `loop` variables: the cost of a
    small polynomial must not follow the largest id."""
    print("\nas_dict of one-term polynomials")
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", late + 1)
    calls = 1000
    for index in (0, 10**4, late):
        p = x[index]
        seconds, _ = bench_support.timed(lambda: [p.as_dict() for _ in range(calls)], repeat=3)
        print(f"  variable at id {index:<9} {seconds / calls * 1e6:9.2f} us a call")
    elements = gen.array("Binary", loop).tolist()
    seconds, _ = bench_support.timed(lambda: [e.as_dict() for e in elements], repeat=3)
    print(f"  each of {loop} array elements (ids {late + 1} on) {seconds * 1e3:9.1f} ms"
          f"  {seconds / loop * 1e9:7.1f} ns an element")


def main():
    if "--one-term" in sys.argv:
        as_dict_one_term()
        return
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    n = int(args[0]) if args else 100
    a = 10.0
    rng = np.random.default_rng(1)
    d = rng.uniform(1.0, 2.0, (n, n))
    np.fill_diagonal(d, 0.0)
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", (n, n))

    t_pen, penalty = best(lambda: penalty_of(x, n))
    report(f"penalty, n = {n}", t_pen)
    t_tour, tour = best(lambda: tour_of(x, d, n))
    report(f"tour, n = {n}", t_tour)
    t_add, objective = best(lambda: a * penalty + tour)
    report(f"A * penalty + tour ({len(objective)} terms)", t_add)
    # The same two addends, each as one sum of an array (the array road).
    pen_arr = vantrel.PolyArray([a * penalty])
    tour_arr = vantrel.PolyArray([tour])
    t_arr, _ = best(lambda: vantrel.PolyArray([pen_arr[0], tour_arr[0]]).sum())
    report("PolyArray([A * penalty, tour]).sum()", t_arr, t_add, "A * penalty + tour")
    t_build = t_pen + t_tour + t_add

    t_np, terms = best(lambda: numpy_terms(n, d, a))
    t_np_dict, reference = best(lambda: numpy_dict(n, terms, a))
    t_dict, as_dict = best(lambda: objective.as_dict())
    report("model build (penalty + tour + sum)", t_build, t_np, "NumPy terms")
    report("NumPy upper-triangular terms", t_np)
    report("as_dict()", t_dict, t_np_dict, "NumPy dict from terms")
    report("dict from the NumPy terms", t_np_dict)

    assert as_dict.keys() == reference.keys()
    worst = max(abs(as_dict[k] - reference[k]) for k in reference)
    assert worst < 1e-9, worst
    del as_dict, reference, objective

    as_dict_scaling((50, 100) if "--small" in sys.argv else (50, 100, 200))
    as_dict_one_term()


if __name__ == "__main__":
    main()
