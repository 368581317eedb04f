"""LP and QPLIB files: reading and writing large models.

1. `load_lp` of an LP file of about 10^6 linear terms (1000 constraints of
   1000 terms over 1000 Binary variables), next to gurobipy and highspy
   reading the same file.
2. `save_lp` of 10^5 constraints (three terms each), next to gurobipy and
   highspy writing the same model after reading our file.
3. `save_qplib` and `load_qplib` of a dense QUBO of n = 2000 (about 2 * 10^6
   quadratic terms); QPLIB is not read by either peer, so they read the same
   QUBO as an LP file written by `save_lp`.
4. The readers against their peers, time and peak memory in the same run:
   `load_lp` of 10^5 rows of 10 terms over 10^5 Binary variables (10^6
   nonzeros), and of 2 * 10^5 rows over 2 * 10^5, next to gurobipy and
   highspy; `load_qplib` of the dense n = 2000
   QUBO next to pyqplib and to a NumPy floor (`np.loadtxt` of its 2 * 10^6
   entry lines, the parse a reader cannot avoid). Each peak is the resident
   memory that one read adds, taken in a fresh interpreter.

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python:bench .venv/bin/python bench/model_files_bench.py [--readers]

`--readers` runs only item 4.

Each line gives the best of several runs; compare ratios within one run.
"""
import os
import random
import sys
import tempfile
import warnings

import numpy as np

import vantrel
from bench_support import peak_mib, report, report_peak, timed

try:
    import gurobipy
except ImportError:  # pragma: no cover - the peers are optional here
    gurobipy = None
try:
    import highspy
except ImportError:  # pragma: no cover
    highspy = None
try:
    import pyqplib
except ImportError:  # pragma: no cover
    pyqplib = None


def gurobi_env():
    return gurobipy.Env(params={"OutputFlag": 0}) if gurobipy else None


def peer_reads(path, env, repeat=3):
    """Seconds for each available peer to read `path`."""
    out = {}
    if gurobipy:
        out["gurobipy"] = timed(lambda: gurobipy.read(path, env=env), repeat=repeat)[0]
    if highspy:
        def read():
            h = highspy.Highs()
            h.setOptionValue("output_flag", False)
            h.readModel(path)
            return h
        out["highspy"] = timed(read, repeat=repeat)[0]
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
            "0\n0\n0\n0\n0\n0\n")


# How each reader is called in a fresh interpreter for its peak memory.
PEAK_READERS = {
    "vantrel": ("import vantrel", "vantrel.{loader}(sys.argv[1])"),
    "gurobipy": ("import gurobipy\nenv = gurobipy.Env(params={'OutputFlag': 0})",
                 "gurobipy.read(sys.argv[1], env=env)"),
    "highspy": ("import highspy\nh = highspy.Highs()\nh.setOptionValue('output_flag', False)",
                "h.readModel(sys.argv[1])"),
    "pyqplib": ("import pyqplib", "pyqplib.read_problem(sys.argv[1])"),
    "numpy": ("import numpy as np", "np.loadtxt(sys.argv[1], skiprows=5, max_rows=int(sys.argv[2]))"),
}


def peak_of(reader, path, loader="load_lp", rows=0):
    setup, call = PEAK_READERS[reader]
    setup = f"sys.argv[1:] = [{str(path)!r}, {str(rows)!r}]\n" + setup
    return peak_mib(setup, call.format(loader=loader))


def floor_read(path, rows):
    """The NumPy floor: the entry lines of a QPLIB QUBO parsed by NumPy's C reader."""
    return np.loadtxt(path, skiprows=5, max_rows=rows)


def interleaved_best(calls, rounds):
    """The least wall time of each call over `rounds` rounds that take every
    call in turn, so that a change in the machine's load between one reader
    and the next falls on all of them alike."""
    best = {name: float("inf") for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            best[name] = min(best[name], timed(call, repeat=1)[0])
    return best


def highspy_read(path):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(path)
    return h


def readers(tmp):
    """Item 4: each reader against its peers, time then peak memory."""
    env = gurobi_env()
    for rows, shown in ((100000, "10^5"), (200000, "2 * 10^5")):
        rows_lp = os.path.join(tmp, f"rows{rows}.lp")
        with open(rows_lp, "w") as f:
            f.write(lp_text(rows, 10, rows))
        calls = {"ours": lambda: vantrel.load_lp(rows_lp)}
        if gurobipy:
            calls["gurobipy"] = lambda: gurobipy.read(rows_lp, env=env)
        if highspy:
            calls["highspy"] = lambda: highspy_read(rows_lp)
        times = interleaved_best(calls, rounds=9)
        # Both readers see every row and every nonzero.
        model, _ = vantrel.load_lp(rows_lp)
        assert len(model.constraints) == rows
        assert sum(len(c.conditional[0]) for c in model.constraints) == 10 * rows
        if highspy:
            lp = highspy_read(rows_lp).getLp()
            assert (lp.num_row_, len(lp.a_matrix_.value_)) == (rows, 10 * rows)
        del model
        ours = times.pop("ours")
        peers = times
        compare(f"load_lp, {shown} rows of 10 terms", ours, peers, "reads")
        if peers:
            fastest = min(peers.values())
            report("  the fastest peer", fastest, ours, "our time / theirs")
        mine = peak_of("vantrel", rows_lp)
        report_peak("  peak memory, load_lp", mine)
        for peer in [p for p in ("highspy", "gurobipy") if p in peers]:
            report_peak(f"  peak memory, {peer}", peak_of(peer, rows_lp), mine)

    n = 2000
    source = os.path.join(tmp, "dense.qplib")
    with open(source, "w") as f:
        f.write(qubo_qplib_text(n))
    entries = n * (n + 1) // 2
    calls = {"ours": lambda: vantrel.load_qplib(source), "floor": lambda: floor_read(source, entries)}
    if pyqplib:
        calls["pyqplib"] = lambda: pyqplib.read_problem(source)
    times = interleaved_best(calls, rounds=5)
    ours = times["ours"]
    report(f"load_qplib, dense n = {n}", ours)
    report("  NumPy floor (loadtxt of the entries)", times["floor"], ours, "our time / floor")
    if pyqplib:
        report("  pyqplib reads the same", times["pyqplib"], ours, "our time / theirs")
    mine = peak_of("vantrel", source, "load_qplib")
    report_peak("  peak memory, load_qplib", mine)
    for peer in ["numpy"] + (["pyqplib"] if pyqplib else []):
        report_peak(f"  peak memory, {peer}", peak_of(peer, source, rows=entries), mine)


def main():
    if "--readers" in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as tmp:
            readers(tmp)
        return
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
        readers(tmp)


if __name__ == "__main__":
    main()
