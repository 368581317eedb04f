"""The Hitachi annealing service for the local peer: POST /solve with the
JSON request. It checks the request's shape, then answers the best spin
configurations of the nodes the model uses, found by brute force, at their
King's-graph coordinates. Faults are scripted on the peer itself."""

import itertools
import json

SIDES = {3: 512, 4: 512, 5: 384}
OUTPUT_FLAGS = ("energies", "spins", "execution_time", "averaged_spins", "averaged_energy")
TEMPERATURE = {"temperature_num_steps": int, "temperature_step_length": int,
               "temperature_initial": float, "temperature_target": float}


def check_request(request):
    """The problems of a request, as a list of texts (empty when it is sound)."""
    problems = []
    if list(request)[:3] != ["outputs", "parameters", "type"] or list(request)[-1] != "model":
        problems.append(f"member order {list(request)}")
    outputs = request.get("outputs", {})
    for key, value in outputs.items():
        expected = int if key == "num_outputs" else bool
        if key not in OUTPUT_FLAGS + ("num_outputs",) or type(value) is not expected:
            problems.append(f"output {key}={value!r}")
    for key, value in request.get("parameters", {}).items():
        if key not in TEMPERATURE or not isinstance(value, (int, float)) or isinstance(value, bool):
            problems.append(f"parameter {key}={value!r}")
    side = SIDES.get(request.get("type"))
    if side is None:
        problems.append(f"type {request.get('type')!r}")
        return problems
    if "num_executions" in request and type(request["num_executions"]) is not int:
        problems.append("num_executions")
    for term in request.get("model", []):
        if len(term) != 5 or any(type(v) is not int or not 0 <= v < side for v in term[:4]):
            problems.append(f"term {term}")
        elif not isinstance(term[4], (int, float)):
            problems.append(f"coefficient {term}")
    return problems


def energy(model, spins):
    total = 0.0
    for x1, y1, x2, y2, c in model:
        a, b = spins[(x1, y1)], spins[(x2, y2)]
        total += c * a if (x1, y1) == (x2, y2) else c * a * b
    return total


def ranked(model):
    """Every spin configuration of the used nodes, best first (stable)."""
    nodes = sorted({(t[0], t[1]) for t in model} | {(t[2], t[3]) for t in model}, key=lambda p: (p[1], p[0]))
    configurations = []
    for values in itertools.product((-1, 1), repeat=len(nodes)):
        spins = dict(zip(nodes, values))
        configurations.append((energy(model, spins), spins))
    configurations.sort(key=lambda c: c[0])
    return configurations


class Service:
    def __init__(self, config):
        self.token = config.get("token", "tok")
        self.execution_time = config.get("execution_time", 2_500_000)
        # A hostile service: every spin it reports takes this value instead.
        self.forced_spin = config.get("forced_spin")
        self.received = []

    def handle(self, method, path, headers, body):
        lowered = {k.lower(): v for k, v in headers.items()}
        if lowered.get("authorization") != f"Bearer {self.token}":
            return {"status": 401, "body": "bad token"}
        if method != "POST" or path != "/solve":
            return {"status": 404, "body": "no such path"}
        if lowered.get("content-type") != "application/json":
            return {"status": 415, "body": "json only"}
        request = json.loads(body)
        self.received.append(request)
        problems = check_request(request)
        if problems:
            return {"json": {"status": 1, "message": "; ".join(problems), "job_id": "rejected"}}
        best = ranked(request["model"])
        count = request["outputs"].get("num_outputs", 1)
        chosen = best[:count] if best else []
        answer = {"status": 0, "job_id": f"job-{len(self.received)}", "result": {
            "execution_time": self.execution_time,
            "energies": [e for e, _ in chosen],
            "spins": [[[x, y, s if self.forced_spin is None else self.forced_spin] for (x, y), s in spins.items()]
                      for _, spins in chosen],
        }}
        if request["outputs"].get("averaged_energy"):
            answer["result"]["averaged_energy"] = sum(e for e, _ in chosen) / max(len(chosen), 1)
        if request["outputs"].get("averaged_spins"):
            nodes = chosen[0][1] if chosen else {}
            answer["result"]["averaged_spins"] = [
                [x, y, sum(s[(x, y)] for _, s in chosen) / len(chosen)] for (x, y) in nodes]
        return {"json": answer}

    def received_requests(self):
        return self.received
