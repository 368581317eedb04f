"""The stand-in Gurobi library of the tests: built once per session from
tests/gurobi_standin/gurobi_standin.c with the system C compiler, driven
through its test hooks with ctypes (the same loaded file as the client's)."""

import ctypes
import shutil
import subprocess
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1] / "gurobi_standin" / "gurobi_standin.c"


def build(directory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    target = Path(directory) / "libgurobi_standin.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(target), str(SOURCE), "-lm", "-lpthread"],
                   check=True)
    return target


class StandIn:
    def __init__(self, path):
        self.path = str(path)
        self.lib = ctypes.CDLL(self.path)
        self.lib.standin_log.restype = ctypes.c_char_p
        self.reset()

    def reset(self):
        self.lib.standin_reset()

    def log(self):
        return self.lib.standin_log().decode().splitlines()

    def calls(self, prefix):
        """The log lines of one function, without its name."""
        return [line[len(prefix) + 1:] for line in self.log() if line.split(" ", 1)[0] == prefix]

    def set_version(self, major, minor, technical):
        self.lib.standin_set_version(major, minor, technical)

    def set_delay_ms(self, ms):
        self.lib.standin_set_delay_ms(ms)

    def fail_loadenv(self):
        self.lib.standin_fail_loadenv(1)

    def refuse_parameter(self, name):
        self.lib.standin_refuse_parameter(name.encode())

    def fake_pool(self, count):
        self.lib.standin_fake_pool(count)

    def set_unavailable(self, attribute):
        self.lib.standin_set_unavailable(attribute.encode())

    def gate(self, function, match, reached, gate):
        """The next call of `function` (GRBwrite, GRBsetstrparam) whose text
        argument contains `match` creates the file `reached`, then waits
        until the file `gate` exists before it reads its arguments."""
        self.lib.standin_gate(function.encode(), match.encode(), str(reached).encode(), str(gate).encode())


def real_library():
    """The libgurobi<NNN>.so that the gurobipy wheel ships, or None."""
    try:
        import gurobipy
    except ImportError:
        return None
    found = sorted((Path(gurobipy.__file__).parent / ".libs").glob("libgurobi*.so"))
    return str(found[0]) if found else None
