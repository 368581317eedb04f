"""The dense quadratic form x' Q x of a dense float64 n x n matrix, built as
`x @ Q @ x` and as `einsum("i,ij,j->", x, Q, x)` at one thread and at every
hardware thread, next to dimod's `BinaryQuadraticModel(Q, "BINARY")`, at
n = 1000 and 2000 (500,500 and 2,001,000 terms).

Every case runs once per round, the rounds interleaved so that a change in
the machine's load touches every case alike; each time is the least of the
rounds (9 by default). Each result is checked against dimod's model term for
term first.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/quadratic_form_bench.py [--rounds N] [--sizes 1000,2000]
"""
import argparse
import gc
import os
import time

import dimod
import numpy as np

import vantrel


def terms_of_model(bqm):
    """dimod's model as the {ids: coefficient} of Poly.as_dict, zeros dropped."""
    terms = {(v,): b for v, b in bqm.linear.items() if b != 0}
    terms.update({(min(u, v), max(u, v)): b for (u, v), b in bqm.quadratic.items() if b != 0})
    return terms


def cases(x, q):
    """{name: (thread count, or None for dimod; the call)}."""
    threads = os.cpu_count()
    matmul = lambda: x @ q @ x  # noqa: E731
    einsum = lambda: vantrel.einsum("i,ij,j->", x, q, x)  # noqa: E731
    return {
        "x @ Q @ x, 1 thread": (1, matmul),
        "einsum, 1 thread": (1, einsum),
        "dimod": (None, lambda: dimod.BinaryQuadraticModel(q, "BINARY")),
        f"x @ Q @ x, {threads} threads": (0, matmul),
        f"einsum, {threads} threads": (0, einsum),
    }


def measure(n, rounds):
    q = np.random.default_rng(n).uniform(-1, 1, (n, n))
    x = vantrel.VariableGenerator().array("Binary", n)
    runs = cases(x, q)
    expected = terms_of_model(runs["dimod"][1]())
    for name, (threads, run) in runs.items():
        if threads is not None:
            vantrel.set_num_threads(threads)
            assert run().as_dict() == expected, name
    best = dict.fromkeys(runs, float("inf"))
    for _ in range(rounds):
        for name, (threads, run) in runs.items():
            if threads is not None:
                vantrel.set_num_threads(threads)  # outside the clock: it may resize the pool
            gc.collect()
            start = time.perf_counter()
            result = run()
            best[name] = min(best[name], time.perf_counter() - start)
            del result
    vantrel.set_num_threads(0)
    return best, len(expected)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--sizes", default="1000,2000")
    args = parser.parse_args()
    threads = os.cpu_count()
    print(f"dimod {dimod.__version__}, {threads} hardware threads, load {os.getloadavg()[0]:.1f}, "
          f"least of {args.rounds} rounds")
    print("| n | `x @ Q @ x`, 1 thread | `einsum`, 1 thread | dimod | "
          f"`x @ Q @ x`, {threads} threads | `einsum`, {threads} threads |")
    print("|---|---|---|---|---|---|")
    for n in map(int, args.sizes.split(",")):
        best, terms = measure(n, args.rounds)
        names = list(best)
        dimod_time = best["dimod"]
        cells = [f"{n} ({terms:,} terms)"]
        for name in names[:2]:
            cells.append(f"{best[name] * 1e3:.1f} ms ({best[name] / dimod_time:.2f}x dimod's time)")
        cells.append(f"{dimod_time * 1e3:.1f} ms")
        for name, one in zip(names[3:], names[:2]):
            cells.append(f"{best[name] * 1e3:.1f} ms ({best[one] / best[name]:.1f}x faster than 1 thread)")
        print("| " + " | ".join(cells) + " |")
    print(f"load at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
