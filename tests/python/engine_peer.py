"""The annealing-engine protocol on the local peer: health, synchronous and
asynchronous solves, and job locations that go through their states."""

import json

HEALTH = "/v1/health"
SYNC = "/v1/sync/solve"
ASYNC = "/v1/async/solve"
JOB = "/v1/jobs/7"

SOLUTION = {"time_stamp_ms": 812.5, "objective": -3, "values": [1, 0, 1], "status": "Feasible"}
RESULT = {
    "solutions": [SOLUTION],
    "execution_time_ms": 1000,
    "queue_time_ms": 12.25,
    "submitted_at": "2024-05-01T09:00:00.123456+09:00",
    "started_at": "2024-05-01T09:00:00.135706+09:00",
    "num_gpus": 1,
    "num_samplings": 8,
    "num_flips": 123456,
    "warnings": [],
    "version": "1.2.3",
}


def compact(value):
    """Python's own compact JSON: the byte layout a request must have."""
    return json.dumps(value, separators=(",", ":"))


def serve_health(peer, version="1.1.0"):
    peer.script(HEALTH, {"json": {"status": "ok", "version": version}}, method="GET")


def serve_sync(peer, *answers, version="1.1.0"):
    """The health answer and, for the solve, `answers` (JSON values, or full
    answer dicts when they hold a "status" code or a body)."""
    serve_health(peer, version)
    peer.script(SYNC, *(a if _is_answer(a) else {"json": a} for a in answers or (RESULT,)), method="POST")


def serve_async(peer, *states, job=None, location=JOB, version="1.1.0"):
    """A job created at `location` whose polls answer `states` in order."""
    serve_health(peer, version)
    peer.script(ASYNC, {"json": job if job is not None else {"status": "Submitted", "location": location}},
                method="POST")
    peer.script(location, *(s if _is_answer(s) else {"json": s} for s in states), method="GET")


def _is_answer(value):
    """A peer answer (an HTTP status code or a body given), not a JSON body:
    the engine's own "status" members are texts."""
    return isinstance(value, dict) and (isinstance(value.get("status"), int)
                                        or any(k in value for k in ("json", "body", "body_b64", "drop", "delay")))


def paths(peer):
    return [(r.method, r.path) for r in peer.requests()]
