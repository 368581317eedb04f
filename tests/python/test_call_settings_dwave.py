"""A call on a D-Wave client (DWaveSamplerClient, LeapHybridSamplerClient,
LeapHybridCQMSamplerClient) while another thread writes one of the client's
settings. The calls run Python code: the sampler's construction and its
sampling call, the constrained model's str() for the request copy, a
warning's hook. Stand-ins installed in dwave.system.samplers wait there, the
first time, until another thread has written the setting; a copy that waits
for room in a FIFO is another such moment. The call uses the settings as
they were at its start (the sampler built with the old token and address,
copies at the old paths, nothing written anywhere else); the next call uses
the new ones."""

import fcntl
import hashlib
import json
import logging
import os
import select
import threading
import types
import warnings

import dimod
import dwave.system.samplers as samplers
import pytest
from dwave.system.testing import MockDWaveSampler

import vantrel

from dwave_peer import DIGEST_KEY, ROUTE_TOKEN

DWave = vantrel.DWaveSamplerClient
Hybrid = vantrel.LeapHybridSamplerClient
HybridCQM = vantrel.LeapHybridCQMSamplerClient
KINDS = [DWave, Hybrid, HybridCQM]

OLD = {"token": "old-token", "url": "https://old.example/sapi/", "proxy": "http://old-proxy.example:8080",
       "solver": "old-solver", "token_digest_key": DIGEST_KEY}
# Long values: nothing of them fits where the old value was.
NEW = {"token": "new-token-" + "t" * 300, "url": "https://new.example/" + "u" * 300 + "/",
       "proxy": "http://new-proxy.example:8080/" + "p" * 300, "solver": "new-solver-" + "s" * 300,
       "token_digest_key": "0" * 64}
# Copy names, in the folder `copies`.
OLD_COPY = {"write_request_data": "request-" + "o" * 150 + ".txt",
            "write_response_data": "response-" + "o" * 150 + ".txt"}
NEW_COPY = {"write_request_data": "request-" + "n" * 200 + ".txt",
            "write_response_data": "response-" + "n" * 200 + ".txt"}


def sampler_arguments(settings):
    """What the client builds its sampler with: a token of the maker's route
    goes as its digest."""
    token = settings["token"]
    if token.startswith("BWDW1_"):
        token = hashlib.sha256((settings["token_digest_key"] + token).encode()).hexdigest()
    return {"token": token, "endpoint": settings["url"], "proxy": settings.get("proxy"),
            "solver": settings.get("solver") or None}


def chosen_solver(arguments):
    """The solver that the stand-ins say D-Wave chose: one per account and address."""
    key = f"{arguments['token']} {arguments['endpoint']}".encode()
    return "chosen_" + hashlib.sha256(key).hexdigest()[:16]


def identity(name):
    return types.SimpleNamespace(identity=types.SimpleNamespace(to_id=lambda: name))


# Only bounds a hang: every wait here ends on an event the other side makes.
BOUND = 60


class Gate:
    """A point where the call runs Python code. Armed with an act, the first
    point reached runs the act on another thread and waits for its end."""

    def __init__(self):
        self.act = None
        self.fired = []
        self.errors = []

    def __call__(self, point):
        act, self.act = self.act, None
        if act is None:
            return
        self.fired.append(point)

        def run():
            try:
                act()
            except BaseException as error:  # noqa: B036 (reported by the test)
                self.errors.append(error)

        writer = threading.Thread(target=run, daemon=True)
        writer.start()
        writer.join(BOUND)
        if writer.is_alive():
            self.errors.append(AssertionError(f"the write made at the {point} point never ended"))


class StandIns:
    def __init__(self):
        self.gate = Gate()
        self.built = []  # the keyword arguments of each sampler construction


@pytest.fixture
def standins(monkeypatch, tmp_path):
    s = StandIns()

    class QPU(MockDWaveSampler):
        def __init__(self, **kwargs):
            s.built.append(kwargs)
            s.gate("build")
            super().__init__(topology_type="chimera", topology_shape=[2, 2, 4], exact_solver_cutoff=20)
            self.solver = identity(chosen_solver(kwargs))

        def sample_qubo(self, Q, **kwargs):
            s.gate("sample")
            return super().sample_qubo(Q, **kwargs)

    class LeapHybrid:
        def __init__(self, **kwargs):
            s.built.append(kwargs)
            s.gate("build")
            self.solver = identity(chosen_solver(kwargs))

        @property
        def properties(self):
            return {"category": "hybrid"}  # no version: the version is the solver

        def sample_qubo(self, Q, **kwargs):
            s.gate("sample")
            return dimod.ExactSolver().sample_qubo(Q)

        def sample_cqm(self, cqm, **kwargs):
            s.gate("sample")
            return dimod.ExactCQMSolver().sample_cqm(cqm)

    model_text = dimod.ConstrainedQuadraticModel.__str__

    def hooked_text(cqm):
        s.gate("str")
        return model_text(cqm)

    monkeypatch.setattr(samplers, "DWaveSampler", QPU)
    monkeypatch.setattr(samplers, "LeapHybridSampler", LeapHybrid)
    monkeypatch.setattr(samplers, "LeapHybridCQMSampler", LeapHybrid)
    monkeypatch.setattr(dimod.ConstrainedQuadraticModel, "__str__", hooked_text)
    # Copies go to `copies`; a copy written at a wrong, relative path shows in
    # the current folder.
    (tmp_path / "copies").mkdir()
    (tmp_path / "cwd").mkdir()
    monkeypatch.chdir(tmp_path / "cwd")
    return s


def qubo():
    # Qubits 0 and 4 are coupled in the Chimera cell of the mock.
    x = vantrel.VariableGenerator().array("Binary", 5)
    return x[0] + 2 * x[0] * x[4] - 3


def shifted_matrix():
    # Its first variable id is not 0: the solve warns before it reads the matrix.
    gen = vantrel.VariableGenerator()
    gen.array("Binary", 3)
    m = gen.matrix("Binary", 2)
    m.quadratic[0, 1] = 1.0
    m.linear[0] = -1.0
    return m


def warning_hook(gate):
    def hook(*args, **kwargs):
        gate("warning")
    return hook


# Each call gives what it answers, or the type of it.
CALLS = {
    "solve": lambda client: type(client.solve(qubo())).__name__,
    "dry_run": lambda client: client.solve(shifted_matrix() if isinstance(client, Hybrid) else qubo(), dry_run=True),
    "properties": lambda client: type(client.properties).__name__,
    "version": lambda client: client.version,
    "solver": lambda client: client.solver,
    "graph": lambda client: type(client.graph).__name__,
}
# The copies that each call writes, and whether it builds a sampler.
WRITES = {"solve": {"write_request_data", "write_response_data"}, "dry_run": {"write_request_data"}}
BUILDS = {"solve", "properties", "version", "solver", "graph"}
ANSWERS_SOLVER = {"version", "solver"}
# The calls that look up the solver D-Wave chose, which the client then shows.
LOOKS_UP_SOLVER = {"version", "solver", "graph"}

SOLVE_ACTS = [("write_request_data", None), ("write_request_data", "new"), ("write_response_data", None),
              ("write_response_data", "new"), ("token", "new"), ("url", "new"), ("proxy", None), ("proxy", "new"),
              ("solver", "new")]
ROWS = [(kind, "solve", setting, act) for kind in KINDS for setting, act in SOLVE_ACTS]
# Of the dry runs, only the hybrid clients' run Python code before they write
# the copy: the matrix's warning, the model's str(). Every dry run waits in
# its copy: see the FIFO test below.
ROWS += [(kind, "dry_run", "write_request_data", act) for kind in (Hybrid, HybridCQM) for act in (None, "new")]
ROWS += [(kind, call, setting, "new") for kind in KINDS
         for call in ["properties", "version", "solver"] + (["graph"] if kind is DWave else [])
         for setting in ("token", "url")]
ROWS += [(kind, "solver", "token_digest_key", "new") for kind in KINDS]


def row_id(row):
    kind, call, setting, act = row
    return f"{kind.__name__}-{call}-{setting}-{act or 'None'}"


@pytest.mark.parametrize("kind, call, setting, act", ROWS, ids=[row_id(row) for row in ROWS])
def test_a_setting_written_during_a_call_takes_effect_at_the_next_call(standins, tmp_path, kind, call, setting,
                                                                      act):
    copies, cwd = tmp_path / "copies", tmp_path / "cwd"
    is_copy = setting in OLD_COPY
    before = {"token": OLD["token"], "url": OLD["url"], "token_digest_key": OLD["token_digest_key"]}
    if setting == "token_digest_key":
        before["token"] = ROUTE_TOKEN  # a token that goes as its digest
    if is_copy:
        before[setting] = copies / OLD_COPY[setting]
    elif setting not in before:
        before[setting] = OLD[setting]
    after = dict(before)
    if act == "new":
        after[setting] = copies / NEW_COPY[setting] if is_copy else NEW[setting]
    else:
        after[setting] = None

    client = kind()
    for name, value in before.items():
        setattr(client, name, value)

    def write():
        setattr(client, setting, after[setting])

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = warning_hook(standins.gate)
        standins.gate.act = write
        first = CALLS[call](client)
        assert standins.gate.fired and not standins.gate.errors
        assert getattr(client, setting) == after[setting]
        # This call: the settings from before the write.
        built = [sampler_arguments(before)] if call in BUILDS else []
        assert standins.built == built
        written = {OLD_COPY[setting]} if is_copy and setting in WRITES.get(call, ()) else set()
        assert {p.name for p in copies.iterdir()} == written
        assert list(cwd.iterdir()) == []
        if call in ANSWERS_SOLVER:
            assert first == chosen_solver(sampler_arguments(before))
        # A solver looked up while the account changed is not kept.
        if setting in ("token", "url", "token_digest_key"):
            assert json.loads(str(client))["solver"] == ""

        for path in copies.iterdir():
            path.unlink()
        # The next call: the new settings. A sampler is built again only when
        # the write concerns it.
        following = CALLS[call](client)
        if call in BUILDS and not is_copy:
            built.append(sampler_arguments(after))
        assert standins.built == built
        written = {NEW_COPY[setting]} if is_copy and act == "new" and setting in WRITES.get(call, ()) else set()
        assert {p.name for p in copies.iterdir()} == written
        assert list(cwd.iterdir()) == []
        if call in ANSWERS_SOLVER:
            assert following == chosen_solver(sampler_arguments(after))
        if call in LOOKS_UP_SOLVER:
            assert json.loads(str(client))["solver"] == chosen_solver(sampler_arguments(after))


@pytest.mark.parametrize("kind", KINDS)
def test_direct_calls_share_one_sampler_and_keep_the_solver_they_looked_up(standins, kind):
    client = kind(token=OLD["token"], url=OLD["url"])
    expected = chosen_solver(sampler_arguments({**OLD, "proxy": None, "solver": ""}))
    client.solve(qubo())
    assert json.loads(str(client))["solver"] == ""  # a solve looks nothing up
    client.properties
    assert client.version == expected
    assert json.loads(str(client))["solver"] == expected
    assert client.solver == expected
    if kind is DWave:
        client.graph
    client.solve(qubo())
    assert len(standins.built) == 1


def many_terms():
    # A request copy longer than a small pipe holds.
    x = vantrel.VariableGenerator().array("Binary", 40)
    return vantrel.sum([x[i] * x[j] for i in range(40) for j in range(i + 1, 40)])


# A dry run of the QPU client runs no Python code before its copy, but the
# copy itself waits without the interpreter lock. Its path is a FIFO whose
# reader reads nothing: once the copy's first bytes are in the pipe (the rest
# waits for room), another thread writes the setting and then closes the
# reader. The write fails and ends the dry run; the path the call opened is
# the one it wrote to.
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("act", [None, "new"], ids=["None", "new"])
def test_a_copy_path_written_while_the_copy_waits_for_room(standins, tmp_path, caplog, kind, act):
    copies, cwd = tmp_path / "copies", tmp_path / "cwd"
    old = copies / OLD_COPY["write_request_data"]
    new = None if act is None else copies / NEW_COPY["write_request_data"]
    os.mkfifo(old)
    reader = os.open(old, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
    client = kind()
    client.write_request_data = old
    errors, returned = [], threading.Event()

    def write_then_close():
        try:
            # Safety only: the copy writes at once.
            ready, _, _ = select.select([reader], [], [], BOUND)
            assert ready, "nothing reached the FIFO"
            client.write_request_data = new
            # The copy waits for room until the reader is closed.
            assert not returned.is_set(), "the call ended before the write"
        except BaseException as error:  # noqa: B036 (reported by the test)
            errors.append(error)
        finally:
            os.close(reader)

    writer = threading.Thread(target=write_then_close)
    writer.start()
    objective = many_terms()
    with caplog.at_level(logging.WARNING, logger="vantrel"):
        with pytest.raises(RuntimeError, match="^ios_base::badbit set: iostream error$"):
            client.solve(objective, dry_run=True)
    returned.set()
    writer.join()
    assert errors == []
    assert client.write_request_data == new
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []
    assert sorted(p.name for p in copies.iterdir()) == [old.name]
    assert list(cwd.iterdir()) == []

    old.unlink()
    client.solve(objective, dry_run=True)
    assert {p.name for p in copies.iterdir()} == ({new.name} if new else set())
    assert list(cwd.iterdir()) == []
    assert standins.built == []
