"""LP and QPLIB files, this checkout's build against another: time and peak memory.

The largest files of model_files_bench.py, built by its own functions:

- `load_lp` and `save_lp`: the LP file of 2 * 10^5 rows of 10 terms over
  2 * 10^5 Binary variables (its item 4); `save_lp` writes the model that
  `load_lp` of that file gives.
- `save_lp_large`: the same kind of LP file with 720,000 rows (about 100 MB),
  for the peak memory of a large save.
- `load_qplib` and `save_qplib`: the dense QUBO of n = 2000 in QPLIB (about
  2 * 10^6 quadratic terms); `save_qplib` writes the model that `load_qplib`
  of that file gives.

The input files are written once per run into a temporary directory and both
builds read the same bytes. Each measurement runs in a fresh child process per
build (PYTHONPATH set to that build's python folder alone; the bench folder
comes in as the script's own), the two builds taking turns, A B A B, over
several rounds. A child first builds what the call needs (for a save, the
model, loaded from the file), then:

- peak memory: how far the resident set rises, in MiB, above its size just
  before the first such call in the process: VmHWM after the call less VmRSS
  before it, from /proc/self/status, with the peak restarted through
  /proc/self/clear_refs, after gc.collect() and malloc_trim(0). It covers the
  call's transient buffers and, for a load, the model it returns. Memory
  the allocators kept from building the model is resident already and not
  counted again.
- time: the best of three more calls, in ms.

The table gives each build's median over the rounds and the ratio this /
against (above 1: this build is slower or takes more). It also says whether
the two builds wrote the same bytes.

Run from the repository root after `bash scripts/build.sh` and a build of the
other checkout's `vantrel` target (a git worktree of the commit to compare):

    .venv/bin/python bench/model_files_wait_bench.py --against OTHER/build/python [--rounds N] [--only NAME]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_support import compared_builds


ROWS = 200000  # item 4's larger LP file: rows of 10 terms over as many variables
LARGE_ROWS = 720000  # about 100 MB of LP text, for a large save's peak
QUBO_N = 2000
LP_FILE = "rows.lp"
LARGE_LP_FILE = "rows_large.lp"
QPLIB_FILE = "dense.qplib"
# The rows of each LP input file.
LP_ROWS = {LP_FILE: ROWS, LARGE_LP_FILE: LARGE_ROWS}

# name: (input file, the measured call, what the table calls it)
MEASUREMENTS = {
    "save_lp": (LP_FILE, "save_lp", f"save_lp, {ROWS} rows of 10 terms"),
    "load_lp": (LP_FILE, "load_lp", f"load_lp, {ROWS} rows of 10 terms"),
    "save_lp_large": (LARGE_LP_FILE, "save_lp", f"save_lp, {LARGE_ROWS} rows of 10 terms"),
    "save_qplib": (QPLIB_FILE, "save_qplib", f"save_qplib, dense QUBO n = {QUBO_N}"),
    "load_qplib": (QPLIB_FILE, "load_qplib", f"load_qplib, dense QUBO n = {QUBO_N}"),
}


# --- the children


def write_inputs(folder, files):
    """Writes the input files with model_files_bench's own builders."""
    from model_files_bench import lp_text, qubo_qplib_text
    for file, rows in LP_ROWS.items():
        if file in files:
            Path(folder, file).write_text(lp_text(rows, 10, rows))
    if QPLIB_FILE in files:
        Path(folder, QPLIB_FILE).write_text(qubo_qplib_text(QUBO_N))
    print(json.dumps({}))


def kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def settle():
    """Frees what is garbage and gives the C heap's free pages back, so the
    resident size before the call holds what is live and little else."""
    import ctypes
    import gc
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):  # not glibc: free heap pages stay resident, the peak may read lower
        pass


def measure(name, folder):
    import hashlib

    import vantrel
    from bench_support import timed

    file, call_name, _ = MEASUREMENTS[name]
    rows = LP_ROWS.get(file)
    source = os.path.join(folder, file)
    call = getattr(vantrel, call_name)
    out = None
    if call_name.startswith("save"):
        loader = vantrel.load_lp if call_name == "save_lp" else vantrel.load_qplib
        model, _ = loader(source)
        if call_name == "save_lp":
            assert len(model.constraints) == rows
        # One output per build, so that a child never reads the other's.
        out = os.path.join(folder, f"out-{os.getpid()}{Path(source).suffix}")

        def run(_=None):
            call(model, out)

        def fresh():
            # Each save makes a new file rather than cutting an old one short.
            if os.path.exists(out):
                os.unlink(out)
    else:
        def run(_=None):
            return call(source)

        fresh = None

    settle()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # restarts the peak at the present size
    before = kib("VmRSS:")
    result = run()
    peak = (kib("VmHWM:") - before) / 1024
    if call_name == "load_lp":
        assert len(result[0].constraints) == rows
    del result

    seconds = timed(run, repeat=3, setup=fresh)[0]
    digest = None
    if out is not None:
        with open(out, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        os.unlink(out)
    print(json.dumps({"ms": seconds * 1e3, "mib": peak, "digest": digest, "module": vantrel.__file__}))


# --- the parent

CHILD = "--child"  # the first argument of a child's command line


def run_child(build, *arguments):
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, __file__, CHILD, *arguments],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"the {arguments[0]} child of {build} failed:\n{done.stderr}")
    reply = json.loads(done.stdout.strip().splitlines()[-1])
    # An inherited path or an installed copy must not stand in for the build.
    if "module" in reply and not Path(reply["module"]).resolve().is_relative_to(Path(build).resolve()):
        sys.exit(f"{build}: the child imported {reply['module']}")
    return reply


def ratio(ours, theirs):
    return f"{ours / theirs:11.2f}x" if theirs > 0 else f"{'-':>12}"


def table(title, unit, names, values, digits):
    print(f"--- {title}, {unit}: medians of the rounds")
    print(f"{'':<40} {'this':>10} {'against':>10}  {'this/against':>12}")
    for name in names:
        ours = statistics.median(values[name]["this"])
        theirs = statistics.median(values[name]["against"])
        print(f"{MEASUREMENTS[name][2]:<40} {ours:10.{digits}f} {theirs:10.{digits}f}  {ratio(ours, theirs)}")
        for side in ("this", "against"):
            print(f"{'':<4}{side:<8} rounds: " + " ".join(f"{v:.{digits}f}" for v in values[name][side]))


def main():
    args, builds, names = compared_builds(__doc__.splitlines()[0], MEASUREMENTS, 5)

    times = {name: {"this": [], "against": []} for name in names}
    peaks = {name: {"this": [], "against": []} for name in names}
    digests = {name: {"this": set(), "against": set()} for name in names}
    with tempfile.TemporaryDirectory() as folder:
        files = sorted({MEASUREMENTS[name][0] for name in names})
        run_child(builds["this"], "inputs", folder, *files)
        for file in files:
            print(f"--- {file}: {os.path.getsize(os.path.join(folder, file)) / 2**20:.1f} MiB")
        for _ in range(args.rounds):
            for name in names:
                for label, build in builds.items():
                    reply = run_child(build, "measure", name, folder)
                    times[name][label].append(reply["ms"])
                    peaks[name][label].append(reply["mib"])
                    if reply["digest"]:
                        digests[name][label].add(reply["digest"])

    print(f"--- {args.rounds} rounds, one child per build, measurement and round, taking turns")
    table("time, best of 3 calls", "ms", names, times, 1)
    table("peak resident memory the first call adds", "MiB", names, peaks, 1)
    for name in names:
        if digests[name]["this"]:
            same = digests[name]["this"] == digests[name]["against"] and len(digests[name]["this"]) == 1
            print(f"--- {name}: " + ("both builds wrote the same bytes" if same else "the written files differ"))


if __name__ == "__main__":
    if sys.argv[1:2] == [CHILD]:
        role, *rest = sys.argv[2:]
        if role == "inputs":
            write_inputs(rest[0], rest[1:])
        else:
            measure(*rest)
    else:
        main()
