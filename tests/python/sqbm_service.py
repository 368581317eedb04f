"""The SQBM+ service for the local peer: GET /version and /healthcheck,
POST /solver/{qubo,qplib,pubo} with the problem as the body. Small binary
problems are solved by brute force; the answer echoes the query string as
"param" and gives the second best solution under "others"."""

import base64
from urllib.parse import parse_qsl, urlsplit

import numpy as np

from sqbm_problem import all_binary, evaluate_terms, hdf5_energies, hdf5_feasible, parse_qplib, read_hdf5


def number(text):
    try:
        return int(text)
    except ValueError:
        try:
            return float(text)
        except ValueError:
            return text


class Service:
    def __init__(self, config):
        self.version = config.get("version", "2.1.0")
        self.token = config.get("token", "tok")
        self.param = config.get("param", {})
        self.received = []

    def handle(self, method, path, headers, body):
        auth = {k.lower(): v for k, v in headers.items()}.get("authorization")
        if auth != f"Bearer {self.token}":
            return {"status": 401, "body": "bad token"}
        split = urlsplit(path)
        if method == "GET" and split.path == "/version":
            return {"json": {"version": self.version}}
        if method == "GET" and split.path == "/healthcheck":
            return {"status": 200, "body": ""}
        if method == "POST" and split.path.startswith("/solver/"):
            solver = split.path[len("/solver/"):]
            self.received.append({"solver": solver, "query": split.query,
                                  "body": base64.b64encode(body).decode()})
            values, energies = self.solve(solver, body)
            param = {k: number(v) for k, v in parse_qsl(split.query, keep_blank_values=True)}
            param.update(self.param)
            answer = {"id": "run-1", "time": 0.5, "wait": 0.25, "message": "ok", "runs": 1,
                      "value": energies[0], "result": values[0], "param": param, "count": 1,
                      "others": [{"value": e, "result": v, "param": param, "count": 1}
                                 for v, e in zip(values[1:], energies[1:])]}
            return {"json": answer}
        return {"status": 404, "body": "no such path"}

    def solve(self, solver, body):
        """The best two feasible binary assignments and their objectives
        (without the constant the client keeps)."""
        if body[:4] == b"\x89HDF":
            problem = read_hdf5(body)
            n = problem["matrix"].shape[0]
            xs = all_binary(n)
            energies = hdf5_energies(problem, xs)
            feasible = hdf5_feasible(problem, xs)
        else:
            problem = parse_qplib(body.decode(), solver == "pubo")
            n = problem["n"]
            xs = all_binary(n)
            energies = np.array([evaluate_terms(problem["terms"], x) for x in xs])
            feasible = np.array([all(lo - 1e-6 <= sum(a * x[i] for i, a in row) <= hi + 1e-6
                                     for row, lo, hi in problem["constraints"]) for x in xs])
        order = [k for k in np.argsort(energies, kind="stable") if feasible[k]][:2]
        return [xs[k].tolist() for k in order], [float(energies[k]) for k in order]

    def received_uploads(self):
        return self.received
