"""Single-polynomial operators from Python: a loop of `p = x op number`
next to the same loop on Python floats, and powers next to the repeated
multiplication they stand for.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/poly_ops_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import os
import tempfile
import time

import bench_support
import vantrel
from bench_support import best


def loop_of(expression, names, n):
    """A function running `p = expression` n times, the names bound as locals."""
    source = f"def run({', '.join(names)}):\n    for _ in range({n}):\n        p = {expression}  # noqa: F841\n"
    scope = {}
    exec(source, scope)
    run = scope["run"]
    values = list(names.values())
    return lambda: run(*values)


def scalar_loops(n=10**6):
    x = vantrel.VariableGenerator().scalar("Binary")
    rate = lambda seconds: f"  {n / seconds / 1e6:6.2f} M iterations/s"  # noqa: E731
    for expression in ("x + 1", "1 + x", "x - 0.5", "2 * x", "x / 4.0"):
        ours = best(loop_of(expression, {"x": x}, n), repeat=3)
        floats = best(loop_of(expression, {"x": 2.5}, n), repeat=3)
        print(f"{'p = ' + expression + ', 1e6 times':<48} {ours * 1e3:9.1f} ms{rate(ours)}"
              f"  (Python floats {ours / floats:4.1f}x faster)")


def repeated_product(p, n):
    q = +p
    for _ in range(n - 1):
        q *= p
    return q


def powers():
    gen = vantrel.VariableGenerator()
    a, b, c = (gen.scalar("Real") for _ in range(3))
    xs = [gen.scalar("Binary") for _ in range(4)]
    cases = (
        ("(a + b + c) ** 100", a + b + c, 100),
        ("(a + b + c) ** 200", a + b + c, 200),
        ("(a + 2b - c + 1) ** 60", a + 2 * b - c + 1, 60),
        ("(x0 + x1 + x2 + x3) ** 40 (Binary)", xs[0] + xs[1] + xs[2] + xs[3], 40),
        ("x0 ** 1000 (Binary)", xs[0], 1000),
    )
    for label, p, n in cases:
        ours = best(lambda: p**n, repeat=3)
        base = best(lambda: repeated_product(p, n), repeat=2)
        bench_support.report(label, ours, base, "repeated *=", ms="9.2f")
    x = xs[0]
    bench_support.report("x0 ** 10**9 (Binary)", best(lambda: x ** 10**9), None, ms="9.3f")


def lp_power():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "power.lp")
        with open(path, "w") as f:
            f.write("min\n obj: [a + b + c] ^ 400\nend\n")
        start = time.perf_counter()
        model, _ = vantrel.load_lp(path)
        seconds = time.perf_counter() - start
        terms = len(model.objective)
        print(f"{'load_lp of [a + b + c] ^ 400':<48} {seconds * 1e3:9.1f} ms  {terms} terms  "
              f"({1.0 / seconds:5.2f}x the 1 s bound)")


def main():
    scalar_loops()
    powers()
    lp_power()


if __name__ == "__main__":
    main()
