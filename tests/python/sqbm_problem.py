"""Reading the SQBM+ uploads as the service would: the HDF5 problem file
(with h5py) and the service's QPLIB dialect (a small parser of our own),
both as lists of terms that tests evaluate and brute-force."""

import io
import itertools

import h5py
import numpy as np


def csr_to_dense(group, rows, cols):
    data, indices, indptr = group["data"][:], group["indices"][:], group["indptr"][:]
    out = np.zeros((rows, cols))
    for r in range(len(indptr) - 1):
        for k in range(indptr[r], indptr[r + 1]):
            out[r, indices[k]] += data[k]
    return out


def read_hdf5(body):
    """The objective matrix (lower triangle, as stored), and for the Qplib
    form the constraint matrix with its sides; every array as float64."""
    with h5py.File(io.BytesIO(body), "r") as f:
        q = f["qubo"]
        if q["data"].attrs["format"] == "dense":
            matrix = q["data"][:].astype(float)
        else:
            n = len(q["indptr"]) - 1
            matrix = csr_to_dense(q, n, n)
        problem = {"matrix": matrix, "qplib": "linear" in f}
        if problem["qplib"]:
            coeff = f["constraints/coeff"]
            k = len(coeff["indptr"]) - 1
            problem["A"] = csr_to_dense(coeff, k, matrix.shape[0])
            problem["lower"] = f["constraints/lower/data"][:].astype(float)
            problem["upper"] = f["constraints/upper/data"][:].astype(float)
        return problem


def hdf5_energies(problem, xs):
    """Objective of each row of xs (binary), with the doubling of the Qplib form undone."""
    e = np.einsum("ki,ij,kj->k", xs, problem["matrix"], xs)
    return e / 2 if problem["qplib"] else e


def hdf5_feasible(problem, xs):
    if not problem["qplib"] or len(problem["lower"]) == 0:
        return np.ones(len(xs), bool)
    lhs = xs @ problem["A"].T
    return np.all((lhs >= problem["lower"] - 1e-6) & (lhs <= problem["upper"] + 1e-6), axis=1)


def parse_qplib(text, pubo):
    """The dialect's text as n, terms [(0-based ids, coefficient)], linear
    constraints [(terms, lhs, rhs)], bounds {id: (lo, hi)} and types."""
    lines = iter([line.split("#")[0].split() for line in text.splitlines()])
    take = lambda: next(lines)  # noqa: E731
    assert take() == ["QPLIB_"]
    code = take()[0]
    assert take() == ["minimize"]
    n = int(take()[0])
    m = 0 if pubo else int(take()[0])
    if m > 0:
        take(), take()
    assert take() == ["0"]
    if code[1] == "G":
        assert take() == ["0"]
    if code[1] in "CG":
        take(), take()
    factorial = {1: 1, 2: 2, 3: 6, 4: 24}
    terms = []

    def read_terms(count):
        for _ in range(count):
            row = take()
            ids = tuple(int(i) - 1 for i in row[:-1])
            terms.append((ids, float(row[-1]) / factorial[len(ids)]))

    read_terms(int(take()[0]))
    if pubo:
        read_terms(int(take()[0]))
    read_terms(int(take()[0]))
    constraints = []
    if m > 0:
        rows = [[] for _ in range(m)]
        for _ in range(int(take()[0])):
            c, v, a = take()
            rows[int(c) - 1].append((int(v) - 1, float(a)))
        lhs = [0.0] * m
        rhs = [0.0] * m
        for _ in range(int(take()[0])):
            c, value = take()
            lhs[int(c) - 1] = float(value)
        for _ in range(int(take()[0])):
            c, value = take()
            rhs[int(c) - 1] = float(value)
        constraints = list(zip(rows, lhs, rhs))
    bounds = {}
    if code[1] in "CG":
        for side in (1, 0):
            for _ in range(int(take()[0])):
                i, value = take()
                lo, hi = bounds.get(int(i) - 1, (None, None))
                bounds[int(i) - 1] = (lo, float(value)) if side else (float(value), hi)
    types = {}
    rest = list(lines)
    if rest:
        for i, t in rest[1:]:
            types[int(i) - 1] = int(t)
    return {"code": code, "n": n, "terms": terms, "constraints": constraints, "bounds": bounds, "types": types}


def evaluate_terms(terms, x):
    return sum(c * np.prod([x[i] for i in ids]) for ids, c in terms)


def all_binary(n):
    return np.array(list(itertools.product([0, 1], repeat=n)), dtype=float)
