"""Matrix.to_poly for a dense quadratic objective, next to dimod's
BinaryQuadraticModel built from the same NumPy matrix.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/matrix_bench.py [n]

n defaults to 2000 (a dense Q of 4 million entries). Each line gives the best
of several runs; the results of both are first checked equal on a small n.
"""
import functools
import math
import sys

import numpy as np

import bench_support
import vantrel
from bench_support import best

try:
    import dimod
except ImportError:  # measured alone then
    dimod = None


report = functools.partial(bench_support.report, width=40, ms="9.2f")


def dense_q(n, seed):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, (n, n))


def matrix_of(q):
    m = vantrel.VariableGenerator().matrix("Binary", q.shape[0])
    m.quadratic = q
    return m


def check_equal(n=60):
    """Our polynomial and dimod's model hold the same terms."""
    q = dense_q(n, 1)
    poly = matrix_of(q).to_poly().as_dict()
    bqm = dimod.BinaryQuadraticModel(q, "BINARY")
    expected = {(i,): bqm.linear[i] for i in range(n)}
    expected.update({tuple(sorted(pair)): bias for pair, bias in bqm.quadratic.items()})
    assert set(poly) == set(expected), "different terms"
    assert all(math.isclose(poly[k], expected[k], rel_tol=1e-12, abs_tol=1e-12) for k in poly)
    assert bqm.offset == 0 and () not in poly


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    q = dense_q(n, 2)
    m = matrix_of(q)

    def fill():
        m.quadratic = q

    print(f"dense n = {n} ({n * n / 1e6:.1f} M entries of Q)")
    report("Matrix.quadratic = Q", best(fill))
    timings = {}
    for threads in (1, 0):
        vantrel.set_num_threads(threads)
        timings[threads] = best(m.to_poly, repeat=3)
        label = "all threads" if threads == 0 else f"{threads} thread"
        report(f"Matrix.to_poly ({label})", timings[threads])
    vantrel.set_num_threads(0)

    if dimod is None:
        print("dimod is not installed: no comparison")
        return
    check_equal()
    base = best(lambda: dimod.BinaryQuadraticModel(q, "BINARY"), repeat=3)
    report("dimod.BinaryQuadraticModel(Q, BINARY)", base)
    for threads, seconds in timings.items():
        label = "all threads" if threads == 0 else f"{threads} thread"
        print(f"  ratio dimod / to_poly ({label}): {base / seconds:5.2f}")


if __name__ == "__main__":
    main()
