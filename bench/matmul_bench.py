"""The matrix products from Python:

1. A 200 x 200 Binary variable array @ another (the single-variable fast
   path) and the same with one constant element (the general path), at 1, 2
   and all threads, next to the einsum "ij,jk->ik" of the same operands (the
   road matmul took before it had kernels of its own) and to NumPy's
   object-dtype matmul of the same Poly elements (on a 20-row slice, scaled
   up by 10).
2. A 500 x 500 NumPy array @ a 500 x 500 Binary variable array for float64,
   int8 and bool, at 1, 2 and all threads.
3. x @ Q @ x for n = 1000 Binary variables and a NumPy float64 Q, next to
   einsum("i,ij,j->", x, Q, x) and to dimod's BinaryQuadraticModel from Q;
   both at one thread against dimod's BinaryQuadraticModel(Q, "BINARY"),
   with the terms checked equal to the model's.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/matmul_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import functools

import dimod
import numpy as np

import bench_support
import vantrel
from bench_support import report

best = functools.partial(bench_support.best, repeat=3)
THREADS = [(1, "1 thread"), (2, "2 threads"), (0, "all threads")]


def at_threads(name, fn, baseline=None, versus=""):
    """Times fn at each thread count; returns the time at all threads."""
    seconds = None
    for threads, label in THREADS:
        vantrel.set_num_threads(threads)
        seconds = best(fn)
        report(f"{name}, {label}", seconds, baseline, versus, width=56)
    vantrel.set_num_threads(0)
    return seconds


def variable_products():
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", (200, 200))
    b = gen.array("Binary", (200, 200))
    general = b + 0  # a copy whose first element becomes a constant
    general[0, 0] = 1.0
    objects_a = np.array(list(a[:20].flatten()), dtype=object).reshape(20, 200)
    objects_b = np.array(list(b.flatten()), dtype=object).reshape(200, 200)
    objects = best(lambda: np.matmul(objects_a, objects_b)) * 10
    report("NumPy object matmul (20 rows, x10)", objects, width=56)
    for label, right in [("fast path", b), ("general path", general)]:
        vantrel.set_num_threads(0)
        einsum = best(lambda: vantrel.einsum("ij,jk->ik", a, right))
        report(f"einsum ij,jk->ik, {label}, all threads", einsum, width=56)
        ours = at_threads(f"a @ b, {label}", lambda: a @ right, einsum, "einsum")
        report(f"a @ b, {label}, all threads", ours, objects, "NumPy object", width=56)


def number_products():
    gen = vantrel.VariableGenerator()
    b = gen.array("Binary", (500, 500))
    rng = np.random.default_rng(0)
    numbers = {
        "float64": rng.uniform(-1, 1, (500, 500)),
        "int8": rng.integers(-100, 100, (500, 500), dtype=np.int8),
        "bool": rng.integers(0, 2, (500, 500)).astype(bool),
    }
    vantrel.set_num_threads(0)
    float64 = best(lambda: numbers["float64"] @ b)
    for name, m in numbers.items():
        at_threads(f"{name} 500x500 @ variables", lambda: m @ b, float64, "float64")


def bqm_terms(bqm):
    """A BQM over the labels 0..n-1 as {(i,): bias, (i, j): bias} with i < j."""
    terms = {(v,): b for v, b in bqm.linear.items() if b != 0}
    terms.update({(min(u, v), max(u, v)): b for (u, v), b in bqm.quadratic.items() if b != 0})
    return terms


def quadratic_form():
    n = 1000
    rng = np.random.default_rng(1)
    q = rng.uniform(-1, 1, (n, n))
    x = vantrel.VariableGenerator().array("Binary", n)
    assert [v.id for v in x.tolist()] == list(range(n))
    bqm = best(lambda: dimod.BinaryQuadraticModel(q, "BINARY"))
    report("dimod BinaryQuadraticModel(Q, 'BINARY'), n = 1000", bqm, width=56)
    from_qubo = best(lambda: dimod.BinaryQuadraticModel.from_qubo(q))
    report("dimod BinaryQuadraticModel.from_qubo, n = 1000", from_qubo, width=56)
    vantrel.set_num_threads(0)
    einsum = best(lambda: vantrel.einsum("i,ij,j->", x, q, x))
    report("einsum i,ij,j->, n = 1000, all threads", einsum, width=56)
    at_threads("x @ Q @ x, n = 1000", lambda: x @ q @ x, einsum, "einsum")
    # The goal: one thread against dimod's constructor, terms equal.
    expected = bqm_terms(dimod.BinaryQuadraticModel(q, "BINARY"))
    vantrel.set_num_threads(1)
    for name, fn in [("x @ Q @ x", lambda: x @ q @ x), ("einsum i,ij,j->", lambda: vantrel.einsum("i,ij,j->", x, q, x))]:
        seconds = bench_support.best(fn, repeat=9)
        report(f"{name}, n = 1000, 1 thread", seconds, bqm, "dimod BQM(Q, 'BINARY')", width=56)
        assert fn().as_dict() == expected, name
    vantrel.set_num_threads(0)


if __name__ == "__main__":
    variable_products()
    number_products()
    quadratic_form()
