"""LP and QPLIB files: reading and writing large models.

1. `load_lp` of an LP file of about 10^6 linear terms (1000 constraints of
   1000 terms over 1000 Binary variables), next to gurobipy and highspy
   reading the same file.
2. `save_lp` of 10^5 constraints (three terms each), next to gurobipy and
   highspy writing the same model after reading our file.
3. `save_qplib` and `load_qplib` of a dense QUBO of n = 2000 (about 2 * 10^6
   quadratic terms); QPLIB is not read by either peer, so they read the same
   QUBO as an LP file written by `save_lp`.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/model_files_bench.py

Each line gives the best of several runs; compare ratios within one run.
"""
import os
import random
import tempfile
import warnings

import numpy as np

import vantrel
from bench_support import report, timed

try:
    import gurobipy
except ImportError:  # pragma: no cover - the peers are optional here
    gurobipy = None
try:
    import highspy
except ImportError:  # pragma: no cover
    highspy = None


def gurobi_env():
    return gurobipy.Env(params={"OutputFlag": 0}) if gurobipy else None


def peer_reads(path, env):
    """Seconds for each available peer to read `path`."""
    out = {}
    if gurobipy:
        out["gurobipy"] = timed(lambda: gurobipy.read(path, env=env), repeat=3)[0]
    if highspy:
        def read():
            h = highspy.Highs()
            h.setOptionValue("output_flag", False)
            h.readModel(path)
            return h
        out["highspy"] = timed(read, repeat=3)[0]
    return out


def compare(name, ours, peers, verb):
    report(name, ours)
    for peer, seconds in peers.items():
        # The ratio is ours over the peer's: above 1 the peer is faster.
        report(f"  {peer} {verb} the same", seconds, ours, "our time / theirs")


def lp_text(rows, width, n, seed=1):
    rng = random.Random(seed)
    lines = ["Minimize", " " + " + ".join(f"{rng.randint(1, 9)} x{k}" for k in range(n)), "Subject To"]
    for r in range(rows):
        terms = " + ".join(f"{rng.randint(1, 9)} x{(r + k) % n}" for k in range(width))
        lines.append(f" c{r}: {terms} <= {rng.randint(width, 5 * width)}")
    lines += ["Binaries", " ".join(f"x{k}" for k in range(n)), "End", ""]
    return "\n".join(lines)


def qubo_qplib_text(n, seed=7):
    """A dense QUBO in QPLIB: every pair i >= j once, with an integer value."""
    rng = np.random.default_rng(seed)
    values = rng.integers(-9, 10, size=(n, n))
    rows, cols = np.tril_indices(n)
    entries = "\n".join(f"{i + 1} {j + 1} {v}" for i, j, v in zip(rows, cols, values[rows, cols]))
    return (f"qubo\nQBN\nminimize\n{n}\n{len(rows)}\n{entries}\n0\n0\n0\n1e20\n"
            "0\n0\n0\n0\n0\n0\n0\n")


def main():
    env = gurobi_env()
    with tempfile.TemporaryDirectory() as tmp:
        big = os.path.join(tmp, "big.lp")
        with open(big, "w") as f:
            f.write(lp_text(1000, 1000, 1000))
        seconds, (model, _) = timed(lambda: vantrel.load_lp(big), repeat=3)
        terms = sum(len(c.conditional[0].as_dict()) for c in model.constraints)
        compare(f"load_lp, {terms} constraint terms", seconds, peer_reads(big, env), "reads")

        x = vantrel.VariableGenerator().array("Binary", (100000, 3))
        many = vantrel.Model(x.sum(), vantrel.less_equal(x, 2, axis=1))
        many_lp = os.path.join(tmp, "many.lp")
        seconds = timed(lambda: vantrel.save_lp(many, many_lp), repeat=3)[0]
        peers = {}
        if gurobipy:
            m = gurobipy.read(many_lp, env=env)
            peers["gurobipy"] = timed(lambda: m.write(os.path.join(tmp, "g.lp")), repeat=3)[0]
        if highspy:
            h = highspy.Highs()
            h.setOptionValue("output_flag", False)
            h.readModel(many_lp)
            peers["highspy"] = timed(lambda: h.writeModel(os.path.join(tmp, "h.lp")), repeat=3)[0]
        compare("save_lp, 100000 constraints", seconds, peers, "writes")

        n = 2000
        source = os.path.join(tmp, "source.qplib")
        with open(source, "w") as f:
            f.write(qubo_qplib_text(n))
        qubo, _ = vantrel.load_qplib(source)
        qplib = os.path.join(tmp, "qubo.qplib")
        qubo_lp = os.path.join(tmp, "qubo.lp")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            vantrel.save_lp(qubo, qubo_lp)
        seconds = timed(lambda: vantrel.save_qplib(qubo, qplib), repeat=3)[0]
        report(f"save_qplib, dense n = {n} ({len(qubo.objective.as_dict())} terms)", seconds)
        seconds = timed(lambda: vantrel.load_qplib(qplib), repeat=3)[0]
        compare(f"load_qplib, dense n = {n}", seconds, peer_reads(qubo_lp, env), "reads as LP")
        ours_lp = timed(lambda: vantrel.load_lp(qubo_lp), repeat=3)[0]
        report("load_lp of the same QUBO", ours_lp)


if __name__ == "__main__":
    main()
