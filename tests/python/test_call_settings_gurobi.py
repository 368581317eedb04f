"""GurobiClient calls while another thread writes one of the client's
settings: a call reads them all once, at its start, so the write takes
effect at the next call, and the call uses every value from before it.

The moment is certain. A call waiting inside the stand-in library (a gate
at GRBwrite or GRBsetstrparam) has read its settings long before; one that
waits for another client's library load (whose initialisers wait for a
gate file) sleeps on the load's lock only once it is inside."""

import contextlib
import os
import shutil
import sys
import threading

import pytest
import vantrel

import gurobi_standin
from helpers import sleeps_on_a_lock, wait_until

GurobiClient = vantrel.GurobiClient

# A long name: a value that the write frees is on the heap.
LONG = "n" * 160


@pytest.fixture
def standin(standin_path):
    lib = gurobi_standin.StandIn(standin_path)
    lib.reset()
    yield lib
    lib.reset()


@pytest.fixture
def objective():
    x = vantrel.VariableGenerator().array("Binary", 2)
    return x[0] + x[1] - 3 * x[0] * x[1]


@pytest.fixture
def folders(tmp_path, monkeypatch):
    """The folder of the copies, and an empty current folder in which a
    copy written under a wrong name would land."""
    copies, current = tmp_path / "copies", tmp_path / "current"
    copies.mkdir()
    current.mkdir()
    monkeypatch.chdir(current)
    return copies, current


OPERATIONS = {
    "solve": lambda client, f: client.solve(f),
    "dry run": lambda client, f: client.solve(f, dry_run=True),
    "tune": lambda client, f: client.tune(f),
    "version": lambda client, f: client.version,
}


def run_on_a_thread(call):
    """Starts `call` on a thread; gives the thread and what it returns or
    raises, filled in once it has ended."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:  # handed to the test
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, outcome


def wait_for_file(path, thread):
    wait_until(lambda: path.exists() or not thread.is_alive(), f"the call never reached {path.name}")
    assert path.exists(), "the call ended before it reached the gate"


def ended(thread, outcome):
    thread.join(60)  # a guard only: the call has been let go
    assert not thread.is_alive(), "the call never ended"
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


# (setting, the gated function and the text of its argument, operations)
# The copies' settings hold a path in the copies folder: OLD_PATHS.
OLD_PATHS = {"write_request_data": "request.lp", "write_response_data": "response.sol"}
OLD_NAME = "an application name of some length"
GATED = [
    ("write_request_data", "GRBwrite", ".lp", ["solve", "dry run"]),
    ("write_response_data", "GRBwrite", ".sol", ["solve"]),
    ("cs_app_name", "GRBsetstrparam", "CSAppName", ["solve", "dry run", "tune"]),
]
ROWS = [pytest.param(setting, function, match, operation, new, id=f"{setting}-{operation}-{new}")
        for setting, function, match, operations in GATED for operation in operations for new in ("none", "long")]


@pytest.mark.parametrize(("setting", "function", "match", "operation", "new"), ROWS)
def test_a_setting_written_while_the_call_waits_in_the_library(standin, objective, folders, setting, function,
                                                                 match, operation, new):
    copies, current = folders
    client = GurobiClient(standin.path)
    if setting in OLD_PATHS:
        old = str(copies / OLD_PATHS[setting])
        new_value = None if new == "none" else str(copies / (LONG + os.path.splitext(old)[1]))
        target = client
    else:
        old = OLD_NAME
        new_value = None if new == "none" else LONG
        target = client.parameters
    setattr(target, setting, old)
    reached, gate = copies.parent / "reached", copies.parent / "gate"
    standin.gate(function, match, reached, gate)
    thread, outcome = run_on_a_thread(lambda: OPERATIONS[operation](client, objective))
    wait_for_file(reached, thread)
    setattr(target, setting, new_value)
    assert thread.is_alive(), "the call ended before the write"
    gate.touch()
    ended(thread, outcome)

    assert getattr(target, setting) == new_value
    assert os.listdir(current) == []
    if setting in OLD_PATHS:
        assert os.listdir(copies) == [OLD_PATHS[setting]]
        first = (copies / OLD_PATHS[setting]).read_text().splitlines()[0]
        assert first.startswith("model .lp" if setting == "write_request_data" else "# Objective value")
    else:
        assert os.listdir(copies) == []
        assert standin.calls("GRBsetstrparam") == [f"CSAppName {OLD_NAME}"]


@pytest.fixture
def new_library(standin_path, tmp_path_factory):
    """A copy of the stand-in at a long path, loaded here, reporting 9.9.9."""
    path = tmp_path_factory.mktemp("long") / f"libgurobi_{LONG}.so"
    shutil.copyfile(standin_path, path)
    lib = gurobi_standin.StandIn(path)
    lib.set_version(9, 9, 9)
    yield lib
    lib.reset()
    lib.set_version(9, 9, 9)


@contextlib.contextmanager
def another_load(standin_path, tmp_path, monkeypatch):
    """Another client's load of a copy of the stand-in not loaded yet, whose
    initialisers wait for a gate file; gives the file that ends the wait.
    A client's first call waits for that load before it loads its own."""
    copy = tmp_path / "libgurobi_other.so"
    shutil.copyfile(standin_path, copy)
    gate, loading = tmp_path / "load-gate", tmp_path / "loading"
    monkeypatch.setenv("STAND_IN_LOAD_GATE", str(gate))
    monkeypatch.setenv("STAND_IN_LOADING_FILE", str(loading))
    other = GurobiClient(str(copy))
    thread, outcome = run_on_a_thread(lambda: other.version)
    try:
        wait_for_file(loading, thread)
        yield gate
    finally:
        gate.touch()
        assert ended(thread, outcome) == "12.0.3"


def in_the_call(thread, code):
    """Whether `thread` is inside the module's call that `code` (the frame
    that makes it) makes, asleep on a plain lock there; looked at by the
    test's thread, which holds the interpreter lock meanwhile."""
    frame = sys._current_frames().get(thread.ident)
    return frame is not None and frame.f_code is code and sleeps_on_a_lock("self", thread.native_id)


@pytest.mark.parametrize("new", ["none", "long"])
@pytest.mark.parametrize("operation", list(OPERATIONS))
def test_library_path_written_while_the_call_waits_for_a_load(standin, new_library, objective, tmp_path,
                                                               monkeypatch, operation, new):
    monkeypatch.delenv("GUROBI_HOME", raising=False)
    new_value = None if new == "none" else new_library.path
    # Made before the other load: a write of library_path may wait for it.
    client = GurobiClient(standin.path)
    with another_load(standin.path, tmp_path, monkeypatch) as gate:
        # The call takes its snapshot, then waits for the other load; the
        # write stores its value before the load ends.
        thread, outcome = run_on_a_thread(lambda: OPERATIONS[operation](client, objective))
        wait_until(lambda: in_the_call(thread, OPERATIONS[operation].__code__) or not thread.is_alive(),
                   "the call never waited for the other load")
        assert thread.is_alive(), "the call ended before the other load did"
        writer = threading.Thread(target=setattr, args=(client, "library_path", new_value), daemon=True)
        writer.start()
        wait_until(lambda: client.library_path == new_value or not writer.is_alive(), "the write never stored")
        assert thread.is_alive(), "the call ended before the write"
        gate.touch()
        writer.join(60)  # a guard only: the load has ended
        assert not writer.is_alive(), "the write never ended"
        value = ended(thread, outcome)

    # The call used the library of the old path ...
    if operation == "version":
        assert value == "12.0.3"
    else:
        assert "GRBloadenv" in standin.log()
    assert new_library.log() == []
    # ... and left nothing of it to the client, which reads the new one.
    assert client.library_path == new_value
    if new_value is None:
        with pytest.raises(RuntimeError, match="^library is not loaded$"):
            client.version
    else:
        assert client.version == "9.9.9"

