"""Throughput of PolyArray operations, next to the same work done with NumPy
object arrays of Poly where that is meaningful.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/array_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import operator
import statistics
import subprocess
import sys
import time

import numpy as np

import bench_support
import vantrel
from bench_support import best


def report(name, seconds, elements, baseline=None, floor=None):
    """`floor`: the seconds of the same operation on float64 arrays."""
    rate = f"  {elements / seconds / 1e6:8.2f} M elements/s"
    if floor is not None:
        rate += f"  ({seconds / floor:5.1f}x the float64 floor)"
    bench_support.report(name, seconds, baseline, "object array", width=44, ms="9.2f", ratio="5.1f", rate=rate)


# Prints the seconds of the first a + b and the page faults its own thread
# took (helper threads that fault pages in ahead of it not counted).
FIRST_SUM = """
import resource, time, vantrel
gen = vantrel.VariableGenerator()
a, b = gen.array("Binary", (1000, 1000)), gen.array("Binary", (1000, 1000))
faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
start = time.perf_counter()
c = a + b
seconds = time.perf_counter() - start
print(seconds, resource.getrusage(resource.RUSAGE_THREAD).ru_minflt - faults)
"""


def sum_throughput(a, b, n):
    """a + b of one-variable elements: the median of 9 calls, the first call of
    a fresh process, and the `p = x + 1` loop, each beside its floor."""
    times = []
    for _ in range(9):
        start = time.perf_counter()
        c = a + b
        times.append(time.perf_counter() - start)
        del c
    median = statistics.median(times)
    first, faults = subprocess.run([sys.executable, "-c", FIRST_SUM], capture_output=True, text=True,
                                   check=True).stdout.split()
    first = float(first)
    print(f"{'a + b, median of 9 calls':<44} {median * 1e3:9.2f} ms  {n / median / 1e6:8.2f} M elements/s"
          f"  (floor 20 M elements/s)")
    print(f"{'a + b, first call of a process':<44} {first * 1e3:9.2f} ms  {n / first / 1e6:8.2f} M elements/s"
          f"  ({first / median:4.2f}x the median; ceiling 1.5x; {int(faults)} page faults in the caller)")
    x = a[0, 0]
    loops = 10**6

    def loop():
        for _ in range(loops):
            p = x + 1  # noqa: F841

    seconds = best(loop, repeat=3)
    print(f"{'p = x + 1, 1e6 times':<44} {seconds * 1e3:9.2f} ms  {loops / seconds / 1e6:8.2f} M iterations/s"
          f"  (floor 3 M iterations/s)")


def main():
    n = 10**6
    gen = vantrel.VariableGenerator()
    numbers = np.arange(n, dtype=np.float64)

    report("PolyArray(ndarray) 1e6 numbers", best(lambda: vantrel.PolyArray(numbers)), n)
    as_list = numbers.tolist()
    report("PolyArray(list) 1e6 numbers", best(lambda: vantrel.PolyArray(as_list), repeat=3), n)
    report("gen.array('Binary', (1000, 1000))", best(lambda: gen.array("Binary", (1000, 1000)), repeat=3), n)

    a = gen.array("Binary", (1000, 1000))
    b = gen.array("Binary", (1000, 1000))
    obj_a = np.array(a.to_list(), dtype=object) if hasattr(a, "to_list") else None
    obj_b = np.array(b.to_list(), dtype=object) if obj_a is not None else None
    base = best(lambda: obj_a + obj_b, repeat=2) if obj_a is not None else None
    fa, fb = numbers.reshape(1000, 1000), numbers[::-1].reshape(1000, 1000).copy()
    report("a + b (1e6 elements)", best(lambda: a + b), n, base, best(lambda: fa + fb))
    sum_throughput(a, b, n)

    matrix = numbers.reshape(1000, 1000)
    base = best(lambda: obj_a + matrix, repeat=2) if obj_a is not None else None
    report("a + ndarray (1e6 elements)", best(lambda: a + matrix), n, base)

    def iadd():
        c = a.copy()
        c += matrix

    report("a += ndarray (1e6 elements, with copy)", best(iadd), n)

    # The other operator families on the same one-variable elements.
    for dtype in (np.float64, np.int8, np.bool_):
        m = (np.arange(n) % 7 + 1).astype(dtype).reshape(1000, 1000)
        name = np.dtype(dtype).name
        for label, ours, objects in (
            (f"a - m ({name})", lambda: a - m, lambda: obj_a - m),
            (f"m * a ({name})", lambda: m * a, lambda: m * obj_a),
            (f"a / m ({name})", lambda: a / m, lambda: obj_a / m),
        ):
            report(label, best(ours), n, best(objects, repeat=2))
    report("a == 0", best(lambda: a == 0), n, best(lambda: obj_a == 0, repeat=2))

    row = np.arange(1.0, 1001.0)
    full = np.broadcast_to(row, (1000, 1000)).copy()
    obj_row = row.astype(object)

    def imul(operand):
        c = a.copy()
        c *= operand

    def imul_objects(operand):
        c = obj_a.copy()
        c *= operand

    report("a *= row (broadcast, with copy)", best(lambda: imul(row)), n, best(lambda: imul_objects(obj_row), 2))
    report("a *= m (equal shapes, with copy)", best(lambda: imul(full)), n, best(lambda: imul_objects(full), 2))
    report("a | b", best(lambda: a | b), n, best(lambda: obj_a | obj_b, repeat=2))
    report("a ** 3", best(lambda: a**3), n, best(lambda: obj_a**3, repeat=2))

    xs = [gen.scalar("Real") for _ in range(1000)]
    p = sum(((k + 1) * x for k, x in enumerate(xs)), vantrel.Poly())
    m = np.arange(10**4, dtype=np.float64)
    p_object = np.empty((), dtype=object)
    p_object[()] = p
    plus = np.frompyfunc(operator.add, 2, 1)
    report("p + m (p of 1e3 terms, 1e4 elements)", best(lambda: p + m), 10**4,
           best(lambda: plus(p_object, m.astype(object)), repeat=2))

    # Quadratic elements, each over a few variables of one row.
    xs = [gen.scalar("Binary") for _ in range(200)]
    quad = vantrel.PolyArray(
        [[xs[(i + j) % 200] * xs[(i + 2 * j + 1) % 200] + xs[j % 200] for j in range(100)] for i in range(1000)]
    )
    for threads in (1, 2, 0):
        vantrel.set_num_threads(threads)
        label = "all" if threads == 0 else str(threads)
        report(f"sum(axis=1) on (1000, 100), {label} threads", best(lambda: quad.sum(axis=1)), 1000 * 100)
    vantrel.set_num_threads(0)


if __name__ == "__main__":
    main()
