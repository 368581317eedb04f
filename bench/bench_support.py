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
