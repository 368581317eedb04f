"""Readings of a constrained model, this checkout's build against another: time.

A model of 10^4 one-hot constraints (each over 8 of 8 * 10^4 Binary
variables, with a quadratic objective over all of them) whose penalties are
built and cached before the clock starts, then:

- `to_unconstrained_poly`: the objective plus every weighted penalty;
- `dry_run`: `BrellwinClient.solve(objective, constraints, dry_run=True)`,
  the request built from the list (no request copy is written, nothing is
  sent).

Each measurement runs in a fresh child process per build (PYTHONPATH set to
that build's python folder alone), the two builds taking turns, A B A B,
over several rounds; a child takes the best of five calls. The table gives
each build's median over the rounds and the ratio this / against (above 1:
this build is slower). Both builds must give the same polynomial.

Run from the repository root after `bash scripts/build.sh` and a build of the
other checkout's `vantrel` target (a git worktree of the commit to compare):

    .venv/bin/python bench/reading_bench.py --against OTHER/build/python [--rounds N] [--only NAME]
"""
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

from bench_support import compared_builds

CONSTRAINTS = 10_000
GROUP = 8

MEASUREMENTS = {
    "to_unconstrained_poly": f"to_unconstrained_poly, {CONSTRAINTS} constraints",
    "dry_run": f"BrellwinClient dry run, {CONSTRAINTS} constraints",
}


def build_model():
    import vantrel
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", CONSTRAINTS * GROUP, name="x")
    objective = vantrel.einsum("i,i->", x[:-1], x[1:]) + x.sum()
    model = vantrel.Model(objective)
    for k in range(CONSTRAINTS):
        model += vantrel.one_hot(x[k * GROUP:(k + 1) * GROUP], label=f"c{k}")
    model.to_unconstrained_poly()  # builds and caches every penalty
    return model


def measure(name):
    import hashlib

    import vantrel
    from bench_support import timed

    model = build_model()
    if name == "to_unconstrained_poly":
        seconds, result = timed(model.to_unconstrained_poly)
        digest = hashlib.sha256(repr(sorted(result.as_dict().items())).encode()).hexdigest()
    else:
        client = vantrel.BrellwinClient("token", "http://127.0.0.1:9/")
        seconds, _ = timed(lambda: client.solve(model.objective, model.constraints, dry_run=True))
        digest = None
    print(json.dumps({"ms": seconds * 1e3, "digest": digest, "module": vantrel.__file__}))


CHILD = "--child"


def run_child(build, name):
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, __file__, CHILD, name], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"the {name} child of {build} failed:\n{done.stderr}")
    reply = json.loads(done.stdout.strip().splitlines()[-1])
    if not Path(reply["module"]).resolve().is_relative_to(Path(build).resolve()):
        sys.exit(f"{build}: the child imported {reply['module']}")
    return reply


def main():
    args, builds, names = compared_builds(__doc__.splitlines()[0], MEASUREMENTS, 5)
    times = {name: {label: [] for label in builds} for name in names}
    digests = {name: set() for name in names}
    for _ in range(args.rounds):
        for name in names:
            for label, build in builds.items():
                reply = run_child(build, name)
                times[name][label].append(reply["ms"])
                digests[name].add(reply["digest"])
    print("--- time, ms: medians of the rounds")
    print(f"{'':<44} {'this':>10} {'against':>10}  {'this/against':>12}")
    for name in names:
        ours = statistics.median(times[name]["this"])
        theirs = statistics.median(times[name]["against"])
        print(f"{MEASUREMENTS[name]:<44} {ours:10.2f} {theirs:10.2f}  {ours / theirs:11.2f}x")
        for label in builds:
            print(f"{'':<4}{label:<8} rounds: " + " ".join(f"{v:.2f}" for v in times[name][label]))
    for name in names:
        if len(digests[name]) > 1:
            sys.exit(f"{name}: the two builds gave different results")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == CHILD:
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        measure(sys.argv[2])
    else:
        main()
