"""The legacy annealing service, served by the local peer (it runs in the
peer's process; mount it with brellwin_peer.mount).

GET /health answers the configured version; POST /solve and
/v0/async/solve take a JSON request (gzip or plain, bearer token checked)
and solve its QUBO by brute force: the objective (dense triangle or term
list) plus multiplier times penalty of every constraint, over every binary
assignment of the variables the request names. Jobs go through a scripted
sequence of states, one per poll of their location; the last state repeats.
A state given as a peer answer (a dict) goes out as it is: a failed poll.
"""

import gzip
import itertools
import json
import threading


def evaluate_terms(terms, x):
    total = 0.0
    for term in terms:
        value = term[-1]
        for i in term[:-1]:
            value *= x[i]
        total += value
    return total


def objective_terms(body):
    """The objective as a term list, whichever form the request holds."""
    if "polynomial" in body:
        return body["polynomial"]
    terms = [[body["constant"]]]
    for i, row in enumerate(body["matrix"]):
        for k, c in enumerate(row):
            j = i + k
            terms.append([i, c] if i == j else [i, j, c])
    return terms


def holds(condition, x):
    left = evaluate_terms(condition["left"], x)
    right = condition["right"]
    return {"EQ": abs(left - right) < 1e-9, "LE": left <= right + 1e-9, "GE": left >= right - 1e-9,
            "LT": left < right - 1e-9, "GT": left > right + 1e-9}[condition["op"]]


def solve_by_brute_force(body):
    objective = objective_terms(body)
    constraints = body.get("constraints", [])
    size = len(body["matrix"]) if "matrix" in body else 0
    ids = {i for t in objective for i in t[:-1]}
    for c in constraints:
        ids |= {i for t in c["penalty"] + c["condition"]["left"] for i in t[:-1]}
    n = max([size - 1, *ids], default=-1) + 1
    outputs = body.get("outputs", {})
    found = []
    for bits in itertools.product((0, 1), repeat=n):
        energy = evaluate_terms(objective, bits) + sum(c["multiplier"] * evaluate_terms(c["penalty"], bits)
                                                        for c in constraints)
        feasible = all(holds(c["condition"], bits) for c in constraints)
        found.append((energy, bits, feasible))
    if outputs.get("sort", True):
        found.sort(key=lambda item: item[0])
    kept = found[:outputs.get("num_outputs", 1)]
    result = {
        "execution_time": {"annealing_time": 12.5, "queue_time": 0.25, "cpu_time": 20.0,
                           "time_stamps": [float(10 * (k + 1)) for k in range(len(kept))]},
        "energies": [e for e, _, _ in kept],
        "spins": [list(bits) for _, bits, _ in kept],
        "feasibilities": [f for _, _, f in kept],
        "execution_parameters": {"num_gpus": body.get("num_gpus", 1), "timeout": body.get("timeout", 10000),
                                 "num_iterations": 100, "penalty_calibration": body.get("penalty_calibration", True),
                                 "penalty_multipliers": [c["multiplier"] for c in constraints],
                                 "version": "0.9.4"},
        "message": "",
    }
    return result


class Service:
    def __init__(self, config):
        self.token = config.get("token", "tok")
        self.version = config.get("version", "0.9.4")
        self.states = config.get("states", ["InProgress", "Completed"])
        self.lock = threading.Lock()
        self.jobs = {}
        self.bodies = []

    def received_bodies(self):
        with self.lock:
            return list(self.bodies)

    def handle(self, method, path, headers, body):
        headers = {k.lower(): v for k, v in headers.items()}
        if self.token and headers.get("authorization") != "Bearer " + self.token:
            return {"status": 401, "json": {"error": "invalid token"}}
        if method == "GET" and path == "/health":
            return {"json": {"status": "ok", "version": self.version}}
        if method == "POST" and path in ("/solve", "/v0/async/solve"):
            if headers.get("content-encoding") == "gzip":
                body = gzip.decompress(body)
            if headers.get("content-type") != "application/json":
                return {"status": 415, "json": {"error": "expected application/json"}}
            text = body.decode()
            request = json.loads(text)
            result = solve_by_brute_force(request)
            with self.lock:
                self.bodies.append(text)
                if path == "/solve":
                    return {"json": result}
                job = str(len(self.jobs) + 1)
                self.jobs[job] = [result, 0]
            return {"json": {"status": "Submitted", "submitted_at": "2024-05-01T09:00:00+09:00",
                             "location": "/v0/jobs/" + job}}
        if method == "GET" and path.startswith("/v0/jobs/"):
            with self.lock:
                job = self.jobs.get(path[len("/v0/jobs/"):])
                if job is None:
                    return {"status": 404, "json": {"error": "no such job"}}
                state = self.states[min(job[1], len(self.states) - 1)]
                job[1] += 1
            if isinstance(state, dict):  # a failed poll, answered as given
                return state
            if state == "Completed":
                return {"json": {"status": "Completed", **job[0]}}
            if state is None:
                return {"json": job[0]}
            if state == "Error":
                return {"json": {"status": "Error", "error": "the job failed"}}
            return {"json": {"status": state}}
        return {"status": 404, "json": {"error": "not found"}}
