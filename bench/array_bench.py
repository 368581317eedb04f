"""Throughput of PolyArray operations, next to the same work done with NumPy
object arrays of Poly where that is meaningful.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/array_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import time

import numpy as np

import vantrel


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def report(name, seconds, elements, baseline=None):
    line = f"{name:<44} {seconds * 1e3:9.2f} ms  {elements / seconds / 1e6:8.2f} M elements/s"
    if baseline is not None:
        line += f"  ({baseline / seconds:5.1f}x object array)"
    print(line)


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
    report("a + b (1e6 elements)", best(lambda: a + b), n, base)

    matrix = numbers.reshape(1000, 1000)
    base = best(lambda: obj_a + matrix, repeat=2) if obj_a is not None else None
    report("a + ndarray (1e6 elements)", best(lambda: a + matrix), n, base)

    def iadd():
        c = a.copy()
        c += matrix

    report("a += ndarray (1e6 elements, with copy)", best(iadd), n)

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
