"""Python's json on the documents of engine_json_bench (the C++ program):
a dense objective of order 2000, a sparse one of 1e6 terms, and an answer of
1000 solutions of 1e4 values. Then the same requests written by the
extension through VantrelAEClient's dry run (request building, JSON and the
file copy), for the whole road from Python.

Run: PYTHONPATH=build/python .venv/bin/python bench/engine_json_bench.py
"""
import json
import os
import random
import sys
import tempfile

from bench_support import report, timed


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def dense_document(n=2000):
    rng = random.Random(1)
    matrix = [[rng.uniform(-1, 1) for _ in range(n - i)] for i in range(n)]
    return {"dense_objective": {"matrix": matrix, "constant": 0.0}, "constraints": []}


def sparse_document(count=1_000_000, variables=100_000):
    rng = random.Random(2)
    terms = []
    for k in range(count):
        i, j = k % variables, variables - 1 - k // variables
        terms.append([rng.uniform(-1, 1), min(i, j), max(i, j)])
    return {"sparse_objective": terms, "constraints": []}


def result_text(solutions=1000, values=10_000):
    rng = random.Random(3)
    return compact({
        "solutions": [{"time_stamp_ms": s + 0.5, "objective": -12.25,
                       "values": [rng.getrandbits(1) for _ in range(values)], "status": "Feasible"}
                      for s in range(solutions)],
        "execution_time_ms": 1000.0, "queue_time_ms": 1.5, "submitted_at": "2024-05-01T09:00:00.123456+09:00",
        "started_at": "2024-05-01T09:00:00.135706+09:00", "num_gpus": 1, "num_samplings": 1000, "num_flips": 1,
        "warnings": [], "version": "1.2.3"})


def python_json():
    dense = dense_document()
    seconds, text = timed(lambda: compact(dense), repeat=3)
    report(f"json.dumps dense n=2000 ({len(text) / 1e6:.1f} MB)", seconds)
    sparse = sparse_document()
    seconds, text = timed(lambda: compact(sparse), repeat=3)
    report(f"json.dumps sparse 1e6 terms ({len(text) / 1e6:.1f} MB)", seconds)
    text = result_text()
    seconds, _ = timed(lambda: json.loads(text), repeat=3)
    report(f"json.loads result 1000 x 1e4 ({len(text) / 1e6:.1f} MB)", seconds)


def extension_dry_runs():
    """The sparse request through the Python entry point (no service needed)."""
    import vantrel

    import numpy as np

    q = vantrel.VariableGenerator().array("Binary", 100_000)
    k = np.arange(1_000_000)
    i, j = k % 100_000, 100_000 - 1 - k // 100_000
    c = np.random.default_rng(2).uniform(-1, 1, size=k.size)
    # Built once with the array operations; only the dry run is timed.
    objective = (q.take(np.minimum(i, j).tolist()) * q.take(np.maximum(i, j).tolist()) * c).sum()
    client = vantrel.VantrelAEClient()
    client.objective_format = "Sparse"
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as folder:
        client.write_request_data = os.path.join(folder, "request.json")
        seconds, _ = timed(lambda: client.solve(objective, dry_run=True), repeat=3)
        size = os.path.getsize(client.write_request_data)
    report(f"VantrelAEClient dry run sparse 1e6 ({size / 1e6:.1f} MB)", seconds)


if __name__ == "__main__":
    python_json()
    if "--no-extension" not in sys.argv:
        extension_dry_runs()
