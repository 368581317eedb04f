"""The array functions from Python:

1. The travelling-salesman tour `einsum("ij,ki,kj->", d, q[:-1], q[1:])` at
   n = 50, 100 and 200 cities, at 1, 2 and all threads, next to dimod and
   PyQUBO building the same objective and to a NumPy hand-built
   upper-triangular QUBO of it (every result checked against that QUBO;
   PyQUBO only at n = 50 unless --full, its compile taking minutes beyond).
2. `vantrel.sum` over 1e5 polynomials from a list and from a generator, next
   to Python's built-in sum of the first 1e4 of them (which rebuilds the
   running polynomial at every step).
3. `PolyArray.evaluate` over 1e5 elements.
4. Bytes a term of the quadratic form `einsum("i,ij,j->", x, Q, x)` over
   1415 variables (1e6 terms), and of it plus the linear `einsum("i,i->",
   p, x)`, held and at the peak, next to a dimod BQM of the same terms.

Run from the repository root after `bash scripts/build.sh` (the evaluation
takes its Values from the development build's test hooks):

    PYTHONPATH=build/python .venv/bin/python bench/einsum_bench.py [--full] [--memory]

Each line gives the best of several runs; compare ratios within one run.
"""
import functools
import sys

import dimod
import numpy as np
import pyqubo

import bench_support
import vantrel
from bench_support import report

best = functools.partial(bench_support.timed, repeat=3)


# --- 1. TSP objective ----------------------------------------------------------------


def numpy_qubo(d, n):
    """{(u, v): coefficient} with u < v over flat ids t * n + i, summed with NumPy."""
    t, i, j = np.meshgrid(np.arange(n - 1), np.arange(n), np.arange(n), indexing="ij")
    keep = d[i, j] != 0
    u, v, c = (t * n + i)[keep], ((t + 1) * n + j)[keep], d[i, j][keep]
    lo, hi = np.minimum(u, v), np.maximum(u, v)
    keys, where = np.unique(lo * (n * n) + hi, return_inverse=True)
    sums = np.bincount(where, weights=c)
    return dict(zip(zip((keys // (n * n)).tolist(), (keys % (n * n)).tolist()), sums.tolist()))


def dimod_objective(d, n):
    t, i, j = np.meshgrid(np.arange(n - 1), np.arange(n), np.arange(n), indexing="ij")
    keep = d[i, j] != 0
    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_quadratic_from(zip((t * n + i)[keep].tolist(), ((t + 1) * n + j)[keep].tolist(), d[i, j][keep].tolist()))
    return bqm


def pyqubo_objective(d, n):
    q = pyqubo.Array.create("q", shape=(n, n), vartype="BINARY")
    h = sum(d[i, j] * q[t, i] * q[t + 1, j] for t in range(n - 1) for i in range(n) for j in range(n) if d[i, j])
    return h.compile().to_bqm()


def pyqubo_id(label, n):
    t, i = label[2:-1].split("][")
    return int(t) * n + int(i)


def bqm_terms(bqm, to_id=lambda v: v):
    return {tuple(sorted((to_id(u), to_id(v)))): c for (u, v), c in bqm.quadratic.items()}


def peer(name, seconds, ours):
    """A peer's time and how many times vantrel's time `ours` fits in it."""
    print(f"{name:<48} {seconds * 1e3:9.1f} ms  (vantrel {seconds / ours:6.2f}x faster)")


def check_same(terms, expected):
    assert terms.keys() == expected.keys(), (len(terms), len(expected))
    worst = max(abs(terms[k] - expected[k]) for k in expected)
    assert worst < 1e-9, worst


def tsp(n, with_pyqubo):
    rng = np.random.default_rng(n)
    d = rng.uniform(1.0, 2.0, (n, n))
    np.fill_diagonal(d, 0.0)
    q = vantrel.VariableGenerator().array("Binary", (n, n))
    print(f"\nTSP tour einsum('ij,ki,kj->', d, q[:-1], q[1:]), n = {n} ({(n - 1) * n * (n - 1)} terms)")
    expected = numpy_qubo(d, n)
    t_numpy, _ = best(lambda: numpy_qubo(d, n))
    times = {}
    for threads, label in [(1, "1 thread"), (2, "2 threads"), (0, "all threads")]:
        vantrel.set_num_threads(threads)
        times[label], tour = best(lambda: vantrel.einsum("ij,ki,kj->", d, q[:-1], q[1:]))
        check_same({k: c for k, c in tour.as_dict().items() if len(k) == 2}, expected)
        assert len(tour.as_dict()) == len(expected)
        report(f"  vantrel einsum, {label}", times[label], times["1 thread"], "faster than 1 thread")
    vantrel.set_num_threads(0)
    ours = times["all threads"]
    peer("  NumPy upper-triangular QUBO (unique + bincount)", t_numpy, ours)
    t_dimod, bqm = best(lambda: dimod_objective(d, n))
    check_same(bqm_terms(bqm), expected)
    peer("  dimod BQM, add_quadratic_from", t_dimod, ours)
    if with_pyqubo:
        t_pq, pq = bench_support.timed(lambda: pyqubo_objective(d, n), repeat=1)
        check_same(bqm_terms(pq, lambda v: pyqubo_id(v, n)), expected)
        peer("  pyqubo sum of products, compile().to_bqm()", t_pq, ours)


# --- 2. sum of many polynomials ------------------------------------------------------


def sums(count=100_000):
    x = vantrel.VariableGenerator().array("Binary", 1000)
    polys = [x[i % 1000] * x[(i * 7 + 1) % 1000] + 0.5 * x[(i * 3) % 1000] for i in range(count)]
    print(f"\nsum of {count} polynomials of two terms")
    t_list, total = best(lambda: vantrel.sum(polys))
    report("  vantrel.sum(list)", t_list, rate=f"   {count / t_list / 1e6:6.2f} M polys/s")
    t_gen, from_gen = best(lambda: vantrel.sum(p for p in polys))
    report("  vantrel.sum(generator)", t_gen, rate=f"   {count / t_gen / 1e6:6.2f} M polys/s")
    assert from_gen == total
    part = polys[: count // 10]
    t_builtin, builtin_total = bench_support.timed(lambda: sum(part), repeat=1)
    assert builtin_total == vantrel.sum(part)
    t_part, _ = best(lambda: vantrel.sum(part))
    report(f"  vantrel.sum of the first {len(part)}", t_part)
    peer(f"  built-in sum of the same {len(part)}", t_builtin, t_part)


# --- 3. evaluate ---------------------------------------------------------------------


def evaluate(count=100_000):
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", count + 1)
    a = x[:-1] * x[1:] + 2 * x[:-1] - 1
    values = vantrel._testing.make_values(list(np.random.default_rng(0).integers(0, 2, count + 1).astype(float)),
                                          x[0].as_variable())
    t, result = best(lambda: a.evaluate(values))
    assert result.shape == (count,)
    print(f"\nPolyArray.evaluate over {count} elements of three terms")
    report("  a.evaluate(values)", t, rate=f"   {count / t / 1e6:6.2f} M elements/s")
    t_partial, _ = best(lambda: a.evaluate(values, None))
    report("  a.evaluate(values, None) (partial)", t_partial, rate=f"   {count / t_partial / 1e6:6.2f} M elements/s")


# --- 4. memory of the quadratic form plus a linear part ------------------------------

MEMORY_PROBE = """
import numpy as np, vantrel, dimod
def kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
n = 1415
rng = np.random.default_rng(0)
Q = rng.uniform(-1.0, 1.0, (n, n))
p = rng.uniform(-1.0, 1.0, n)
x = vantrel.VariableGenerator().array("Binary", n)
i, j = np.triu_indices(n, 1)
{setup}
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS:")
{call}
terms = len(result) if isinstance(result, vantrel.Poly) else result.num_variables + result.num_interactions
print(kib("VmRSS:") - before, kib("VmHWM:") - before, terms)
"""

QUADRATIC = 'vantrel.einsum("i,ij,j->", x, Q, x)'
LINEAR = 'vantrel.einsum("i,i->", p, x)'


def memory_probe(call, setup=""):
    """(bytes a term held, bytes a term at the peak) that `call`, which binds
    `result`, adds, run once in a fresh interpreter after `setup`; what it
    made on the way and let go counts as far as the allocators keep it."""
    import subprocess
    code = MEMORY_PROBE.format(setup=setup, call=call)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    held, peak, terms = (int(v) for v in done.stdout.split())
    return held * 1024 / terms, peak * 1024 / terms


def quadratic_plus_linear_memory():
    print("\nquadratic form over 1415 variables (1e6 terms) plus a linear part of 1415 terms")
    rows = (
        ("  einsum quadratic", f"result = {QUADRATIC}", ""),
        ("  quad + linear, both made beforehand", "result = quad + linear",
         f"quad = {QUADRATIC}\nlinear = {LINEAR}"),
        ("  dimod BQM of the same terms (from NumPy vectors)",
         'result = dimod.BQM.from_numpy_vectors(np.diag(Q) + p, (i, j, (Q + Q.T)[i, j]), 0.0, "BINARY")', ""),
    )
    for name, call, setup in rows:
        held, peak = memory_probe(call, setup)
        print(f"{name:<52} {held:6.1f} bytes a term held, {peak:6.1f} at the peak")
    print("  (ceiling for the sum: 35 bytes a term held)")


def main():
    full = "--full" in sys.argv
    if "--memory" in sys.argv:
        quadratic_plus_linear_memory()
        return
    for n in (50, 100, 200):
        tsp(n, with_pyqubo=full or n == 50)
    sums()
    evaluate()
    quadratic_plus_linear_memory()


if __name__ == "__main__":
    main()
