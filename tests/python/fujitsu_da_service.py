"""The Fujitsu Digital Annealer job API, served by the local peer (it runs in
the peer's process; mount it with fujitsu_peer.mount).

It checks every request as the client must send it: the method and full path
(API version or /v1/{type_id}), the Accept and X-Api-Key headers, no
compression either way, and a JSON body. Submitted QUBO jobs are solved by
brute force (inequalities and one-hot groups as hard constraints) and go
through a scripted sequence of states, one per fetch; the last state repeats.
A state given as a peer answer (a dict) goes out as it is: a failed fetch.
A limit on the jobs held makes submissions fail with the service's 429.
"""

import itertools
import json
import threading
from urllib.parse import quote, unquote

REQUEST_LIMIT = {"message": [{"message": "Exceed limit of number of requests", "method": "POST",
                              "time": "2024-05-01T09:00:00+09:00", "detail": ""}]}


def error_answer(status, title, message):
    return {"status": status, "json": {"error": {"code": status, "title": title, "message": message}}}


def energy_of(terms, x):
    total = 0.0
    for term in terms:
        value = term["c"]
        for i in term["p"]:
            value *= x[i]
        total += value
    return total


def solve_by_brute_force(body, keep):
    """The `keep` best distinct configurations: objective plus penalty over
    every assignment of the ids that the terms name, inequalities and
    one-hot groups held exactly."""
    objective = body["binary_polynomial"]["terms"]
    penalty = body.get("penalty_binary_polynomial", {}).get("terms", [])
    inequalities = body.get("inequalities", [])
    parameters = body["fujitsuDA3"]
    ids = sorted({i for t in objective + penalty for i in t["p"]}
                 | {i for q in inequalities for t in q["terms"] for i in t["p"]})
    groups = []
    start = 0
    for size in parameters.get("one_way_one_hot_groups", {}).get("numbers", []):
        groups.append(list(range(start, start + size)))
        start += size
    for size in parameters.get("two_way_one_hot_groups", {}).get("numbers", []):
        m = int(round(size ** 0.5))
        block = list(range(start, start + size))
        groups += [block[r * m:(r + 1) * m] for r in range(m)] + [block[c::m] for c in range(m)]
        start += size
    found = []
    for bits in itertools.product((0, 1), repeat=len(ids)):
        x = dict(zip(ids, bits))
        if any(energy_of(q["terms"], x) > 1e-9 for q in inequalities):
            continue
        if any(sum(x.get(i, 0) for i in g) != 1 for g in groups):
            continue
        found.append((energy_of(objective, x) + energy_of(penalty, x), energy_of(penalty, x), x))
    found.sort(key=lambda f: (f[0], sorted(f[2].items())))
    return found[:keep]


class Service:
    def __init__(self, config):
        self.lock = threading.Lock()
        self.token = config.get("token", "tok")
        self.version = config.get("version", "v4")
        self.type_id = config.get("type_id")
        self.states = config.get("states", ["Deleted"])
        self.limit = config.get("limit")
        self.keep = config.get("keep", 3)
        self.health = config.get("health", {"json": {}})
        self.result_status = config.get("result_status", True)
        self.message = config.get("message", "")
        self.jobs = {}  # id -> {"states": [...], "start_time": text, "result": qubo_solution, "message": text}
        self.bodies = []
        self.counter = 0

    # --- Calls from the tests ----------------------------------------------------
    def add_job(self, job_id, states, start_time, message=""):
        with self.lock:
            self.jobs[job_id] = {"states": list(states), "start_time": start_time, "message": message,
                                 "result": {"result_status": True, "solutions": [], "progress": [],
                                            "timing": {"solve_time": "1", "total_elapsed_time": "2"}}}
        return None

    def job_ids(self):
        with self.lock:
            return sorted(self.jobs)

    def received_bodies(self):
        with self.lock:
            return list(self.bodies)

    def set(self, **values):
        with self.lock:
            for key, value in values.items():
                setattr(self, key, value)
        return None

    # --- The API -----------------------------------------------------------------------
    def api(self):
        return f"/v1/{quote(self.type_id, safe='')}" if self.type_id else f"/{self.version}"

    def handle(self, method, path, headers, body):
        lower = {k.lower(): v for k, v in headers.items()}
        if lower.get("accept") != "application/json":
            return error_answer(406, "Not Acceptable", "accept " + str(lower.get("accept")))
        if lower.get("x-api-key") != self.token:
            return error_answer(401, "Unauthorized", "invalid api key")
        if "accept-encoding" in lower or "content-encoding" in lower:
            return error_answer(400, "Bad Request", "compression is not used here")
        health = f"/v1/{quote(self.type_id, safe='')}/healthcheck" if self.type_id else "/v1/healthcheck"
        api = self.api()
        with self.lock:
            if method == "GET" and path == health:
                return self.health
            if method == "POST" and path == api + "/async/qubo/solve":
                return self.submit(body)
            if method == "GET" and path == api + "/async/jobs":
                return {"json": {"job_status_list": [
                    {"job_id": k, "job_status": j["states"][0], "start_time": j["start_time"]}
                    for k, j in self.jobs.items()]}}
            if method == "POST" and path == api + "/async/jobs/cancel":
                job = self.jobs.get(json.loads(body)["job_id"])
                if job is None:
                    return error_answer(404, "Not Found", "no such job")
                job["states"] = ["Canceled"]
                return {"json": {"status": "Canceled"}}
            prefix = api + "/async/jobs/result/"
            if method in ("GET", "DELETE") and path.startswith(prefix):
                segment = path[len(prefix):]
                if "/" in segment:
                    return error_answer(404, "Not Found", "not one segment: " + segment)
                return self.fetch(unquote(segment), method == "DELETE")
        return error_answer(404, "Not Found", f"{method} {path}")

    def submit(self, body):
        text = body.decode()
        self.bodies.append(text)
        if self.limit is not None and len(self.jobs) >= self.limit:
            return {"status": 429, "json": REQUEST_LIMIT}
        request = json.loads(text)
        self.counter += 1
        job_id = f"j{self.counter}"
        found = solve_by_brute_force(request, self.keep)
        solutions = [{"energy": e, "penalty_energy": p, "frequency": 1,
                      "configuration": {str(i): bool(v) for i, v in x.items()}} for e, p, x in found]
        progress = [{"energy": e, "penalty_energy": p, "time": 0.25 * (k + 1)} for k, (e, p, _) in enumerate(found)]
        self.jobs[job_id] = {"states": list(self.states), "start_time": f"2024-05-01T10:{self.counter:02d}:00+09:00",
                             "message": self.message,
                             "result": {"progress": progress, "result_status": self.result_status,
                                        "solutions": solutions,
                                        "timing": {"solve_time": "150", "total_elapsed_time": "200"}}}
        return {"json": {"job_id": job_id}}

    def fetch(self, job_id, delete):
        job = self.jobs.get(job_id)
        if job is None:
            return error_answer(404, "Not Found", "no such job " + job_id)
        states = job["states"]
        state = states.pop(0) if len(states) > 1 else states[0]
        if isinstance(state, dict):  # a failed poll, answered as given
            return state
        # None: an answer without "status"; any other text goes out as it is.
        finished = state in ("Done", "Deleted", "Error", "Canceled", None)
        if delete and finished:
            del self.jobs[job_id]
        answer = {"message": job["message"]} if state is None else {"status": state, "message": job["message"]}
        if state in ("Done", "Deleted", None):
            answer["qubo_solution"] = job["result"]
        return {"json": answer}
