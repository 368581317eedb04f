"""Timing and report lines shared by the Python benchmarks."""
import time


def timed(fn, repeat=5, setup=None):
    """The least wall time of `repeat` calls of fn, and what the last call returned.

    With `setup`, each call is fn(setup()) and the setup is not timed (for
    work that consumes its input, such as penalties cached on first use)."""
    times = []
    result = None
    for _ in range(repeat):
        argument = setup() if setup else None
        result = None  # the last call's result is freed before the clock starts
        start = time.perf_counter()
        result = fn(argument) if setup else fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def best(fn, repeat=5):
    """The least wall time of `repeat` calls of fn."""
    return timed(fn, repeat)[0]


def report(name, seconds, baseline=None, versus="", width=48, ms="9.1f", ratio="5.2f", rate=""):
    """One line: the name, the time in ms, `rate`, then how many times faster than `baseline` seconds."""
    line = f"{name:<{width}} {seconds * 1e3:{ms}} ms{rate}"
    if baseline is not None:
        line += f"  ({baseline / seconds:{ratio}}x {versus})"
    print(line)


PEAK_PROBE = """
import sys
def _kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
{setup}
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # restarts the peak at the present size
_before = _kib("VmRSS:")
{call}
print((_kib("VmHWM:") - _before) / 1024)
"""


def peak_mib(setup, call):
    """The peak resident memory in MiB that `call` adds, run once in a fresh
    interpreter after `setup` (both Python source), so each reader's peak is
    its own and not what an earlier case left behind."""
    import subprocess
    import sys
    code = PEAK_PROBE.format(setup=setup, call=call)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def report_peak(name, mib, ours=None):
    """One line: the name and the peak in MiB, then `ours` MiB over it."""
    line = f"{name:<48} {mib:9.1f} MiB"
    if ours is not None and mib > 0:
        line += f"  ({ours / mib:5.2f}x our peak / this)"
    print(line)


def compared_builds(description, measurements, rounds):
    """The command line of a benchmark that compares this checkout's build
    with another: the parsed arguments, the two builds' python folders by
    label ("this", "against"), and the names of the measurements to run."""
    import argparse
    import sys
    from pathlib import Path
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--against", required=True, type=Path, help="the other build's python folder")
    parser.add_argument("--rounds", type=int, default=rounds)
    parser.add_argument("--only", choices=sorted(measurements), action="append",
                        help="run this measurement only (repeatable)")
    args = parser.parse_args()
    builds = {"this": Path(__file__).resolve().parent.parent / "build" / "python", "against": args.against.resolve()}
    for label, build in builds.items():
        if not any(build.glob("vantrel*")):
            sys.exit(f"no vantrel package in {build}: build it first")
        print(f"--- {label}: {build}")
    return args, builds, list(dict.fromkeys(args.only or measurements))
