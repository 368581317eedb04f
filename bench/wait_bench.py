"""What one interruptible wait costs, this checkout's build against another.

Each measurement runs in a fresh child process per build (PYTHONPATH set to
that build's python folder alone), the two builds taking turns, A B A B, over
several rounds; the table gives each build's median and the ratio this /
against (above 1: this build is slower).

1. 2000 calls of `_testing.run_interruptible_sleep(0, 0)`: a worker thread
   that returns at once, and the caller's wait for it. Per call, in us, from
   the best of five batches of 400.
2. 25 calls of `_testing.run_interruptible_sleep(40, 0)`: a wait of two and
   a half 16 ms slices. What a call takes past its 40 ms (the median), in
   us, with the same past a plain `time.sleep(0.04)` in the same child as
   the floor.
3. 200 `vantrel.solve` calls of a three-variable model through
   `VantrelAEClient` against a local engine stand-in on 127.0.0.1 (a threaded
   http.server in this process, which only waits on the children meanwhile):
   one interruptible call holding the health request and the synchronous
   solve. Per solve, in ms, from the best of five batches of 40.

Run from the repository root after `bash scripts/build.sh` and a build of the
other checkout's `vantrel` target (a git worktree of the commit to compare):

    .venv/bin/python bench/wait_bench.py --against OTHER/build/python [--rounds N] [--only NAME]

Both builds need the test hooks, which every build but `pip install .`'s has.
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from bench_support import best, compared_builds


# The engine's answers, as the client tests' peer gives them.
HEALTH = {"status": "ok", "version": "1.1.0"}
RESULT = {
    "solutions": [{"time_stamp_ms": 1.5, "objective": 0, "values": [1, 0, 1], "status": "Feasible"}],
    "execution_time_ms": 1,
    "queue_time_ms": 0.25,
    "submitted_at": "2024-05-01T09:00:00.123456+09:00",
    "started_at": "2024-05-01T09:00:00.135706+09:00",
    "num_gpus": 1,
    "num_samplings": 1,
    "num_flips": 1,
    "warnings": [],
    "version": "1.1.0",
}


class EngineHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.wfile.write(body)

    def do_GET(self):
        if self.path.split("?")[0] == "/v1/health":
            self.answer(200, HEALTH)
        else:
            self.answer(404, {"error": "no such path"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        self.rfile.read(length)  # gzip-compressed JSON; its content does not matter here
        if self.path.split("?")[0] == "/v1/sync/solve":
            self.answer(200, RESULT)
        else:
            self.answer(404, {"error": "no such path"})


class EngineServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def start_engine():
    server = EngineServer(("127.0.0.1", 0), EngineHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


# --- the measurements, run in the child


def short_calls(calls=2000, batches=5, **_):
    import vantrel
    sleep = vantrel._testing.run_interruptible_sleep
    size = calls // batches

    def batch():
        for _ in range(size):
            sleep(0, 0)

    batch()
    return best(batch, repeat=batches) / size * 1e6


def slice_waits(calls=25, ms=40, **_):
    import vantrel
    sleep = vantrel._testing.run_interruptible_sleep
    sleep(ms, 0)
    over, floor = [], []
    for _ in range(calls):
        start = time.perf_counter()
        sleep(ms, 0)
        over.append(time.perf_counter() - start - ms / 1e3)
        # The same wait on this thread, for the machine's own wake-up slack.
        start = time.perf_counter()
        time.sleep(ms / 1e3)
        floor.append(time.perf_counter() - start - ms / 1e3)
    return statistics.median(over) * 1e6, statistics.median(floor) * 1e6


def solves(url, calls=200, batches=5, **_):
    import vantrel
    x = vantrel.VariableGenerator().array("Binary", 3)
    model = vantrel.Model(x[0] * x[1] + x[0] - x[2])
    client = vantrel.VantrelAEClient("tok", url)
    for _ in range(10):  # warm-up
        result = vantrel.solve(model, client)
    assert len(result) == 1 and result.best.values[x[2]] == 1
    size = calls // batches

    def batch():
        for _ in range(size):
            vantrel.solve(model, client)

    return best(batch, repeat=batches) / size * 1e3


MEASUREMENTS = {
    "short_calls": (short_calls, "run_interruptible_sleep(0, 0) x 2000", "us/call"),
    "slice_waits": (slice_waits, "run_interruptible_sleep(40, 0), past 40 ms", "us/call"),
    "solves": (solves, "solve via VantrelAEClient x 200, local server", "ms/solve"),
}


def child(name, arguments):
    import vantrel
    value = MEASUREMENTS[name][0](**json.loads(arguments))
    value, floor = value if isinstance(value, tuple) else (value, None)
    print(json.dumps({"value": value, "floor": floor, "module": vantrel.__file__}))


# --- the parent

CHILD = "--child"  # the first argument of a child's command line


def run_child(build, name, arguments):
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, __file__, CHILD, name, json.dumps(arguments)],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"the {name} child of {build} failed:\n{done.stderr}")
    reply = json.loads(done.stdout.strip().splitlines()[-1])
    # An inherited path or an installed copy must not stand in for the build.
    if not Path(reply["module"]).resolve().is_relative_to(Path(build).resolve()):
        sys.exit(f"{build}: the child imported {reply['module']}")
    return reply["value"], reply["floor"]


def main():
    args, builds, names = compared_builds(__doc__.splitlines()[0], MEASUREMENTS, 7)
    server, url = start_engine()
    try:
        times = {name: {"this": [], "against": []} for name in names}
        floors = {name: {"this": [], "against": []} for name in names}
        for _ in range(args.rounds):
            for name in names:
                arguments = {"url": url} if name == "solves" else {}
                for label, build in builds.items():
                    value, floor = run_child(build, name, arguments)
                    times[name][label].append(value)
                    if floor is not None:
                        floors[name][label].append(floor)
    finally:
        server.shutdown()

    print(f"--- medians of {args.rounds} rounds, one child per build and round, taking turns")
    print(f"{'':<48} {'this':>10} {'against':>10}  {'this/against':>12}  unit")
    for name in names:
        label, unit = MEASUREMENTS[name][1:]
        ours = statistics.median(times[name]["this"])
        theirs = statistics.median(times[name]["against"])
        print(f"{label:<48} {ours:10.2f} {theirs:10.2f}  {ours / theirs:11.2f}x  {unit}")
        for side in ("this", "against"):
            print(f"{'':<4}{side:<8} rounds: " + " ".join(f"{v:.2f}" for v in times[name][side]))
        if floors[name]["this"]:
            print(f"{'':<4}floor (time.sleep in the same children): "
                  f"{statistics.median(floors[name]['this']):.2f} and "
                  f"{statistics.median(floors[name]['against']):.2f} {unit}")


if __name__ == "__main__":
    if sys.argv[1:2] == [CHILD]:
        child(*sys.argv[2:])
    else:
        main()
