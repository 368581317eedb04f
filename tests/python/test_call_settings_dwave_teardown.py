"""A D-Wave client's sampler torn down while another call reads the client's
sampler cache. A write of a setting that the sampler was built from lets go
of the sampler; D-Wave's own samplers own network sessions and thread pools,
whose teardown is Python code that lets other threads run. The stand-ins
here own such a part: its teardown waits until a call has used a sampler.

The reading call either began before the write, so that it carries the
sampler's own settings and reads the cache again during the teardown (the
version: `properties.get` waits for the teardown, then the solver is looked
up), or begins during the teardown, with the new settings. Either way it
must never get the sampler being torn down, and what it builds must stay in
the cache: the next call uses the settings written, and every sampler built
is torn down once the client is gone."""

import gc
import threading
import types

import dimod
import dwave.system.samplers as samplers
import pytest
from dwave.system.testing import MockDWaveSampler

import vantrel

from dwave_peer import DIGEST_KEY, ROUTE_TOKEN, route_digest

DWave = vantrel.DWaveSamplerClient
Hybrid = vantrel.LeapHybridSamplerClient
HybridCQM = vantrel.LeapHybridCQMSamplerClient
KINDS = [DWave, Hybrid, HybridCQM]
SAMPLER_CLASS = {DWave: "DWaveSampler", Hybrid: "LeapHybridSampler", HybridCQM: "LeapHybridCQMSampler"}

# Only bounds a hang: every wait here ends on an event the other side sets.
BOUND = 60

# The settings each write changes, old and new. The reading call's own
# settings name no solver, so that asking for the version or the solver
# looks it up through the sampler.
WRITES = {
    "token": ("old-token", "new-token"),
    "url": ("https://old.example/sapi/", "https://new.example/sapi/"),
    "token_digest_key": (DIGEST_KEY, "0" * 64),  # with a token that goes as its digest
    "proxy": ("http://old-proxy.example:8080", "http://new-proxy.example:8080"),
    "solver": None,  # "" for the reading call, see settings()
}


def settings(setting, moment):
    """The client's settings before and after the write."""
    before = {"token": "old-token", "url": "https://old.example/sapi/", "token_digest_key": DIGEST_KEY,
              "proxy": None, "solver": ""}
    if setting == "token_digest_key":
        before["token"] = ROUTE_TOKEN
    after = dict(before)
    if setting == "solver":
        # The call that began before the write reads the old settings; the
        # one that begins during it, the new ones.
        before["solver"], after["solver"] = ("", "new-solver") if moment == "before" else ("old-solver", "")
    else:
        before[setting], after[setting] = WRITES[setting]
    return before, after


def sampler_arguments(values):
    """What the client builds its sampler with: a token of the maker's route
    goes as its digest."""
    token = values["token"]
    if token.startswith("BWDW1_"):
        token = route_digest(token, values["token_digest_key"])
    return {"token": token, "endpoint": values["url"], "proxy": values["proxy"], "solver": values["solver"] or None}


def chosen_solver(arguments):
    """The solver that D-Wave chose: one per account and address."""
    return f"chosen {arguments['token']} {arguments['endpoint']}"


class Stage:
    """What the stand-in samplers share with the test."""

    def __init__(self):
        self.built = []  # the keyword arguments of each sampler, by its number
        self.torn_down = []  # the numbers whose teardown began
        self.states = {}  # id(sampler): "building", "ready" or "torn down"
        self.misused = []  # attributes read of a sampler after its teardown began
        self.hold_teardown = False  # the next teardown waits until a sampler is used
        self.teardown_begun = threading.Event()
        self.used_during_teardown = threading.Event()
        self.hold_version = False  # the next properties.get("version") waits for a teardown
        self.version_asked = threading.Event()

    def note_use(self, sampler, name):
        state = self.states.get(id(sampler))
        if state == "torn down":
            self.misused.append(name)
        if state != "building" and self.teardown_begun.is_set():
            self.used_during_teardown.set()


class Part:
    """Something a sampler owns, such as a network session; its teardown runs
    when the sampler goes and lets other threads run."""

    def __init__(self, stage, sampler, number):
        self.stage, self.sampler_id, self.number = stage, id(sampler), number

    def __del__(self):
        stage = self.stage
        stage.states[self.sampler_id] = "torn down"
        stage.torn_down.append(self.number)
        if stage.hold_teardown:
            stage.hold_teardown = False
            stage.teardown_begun.set()
            stage.used_during_teardown.wait(BOUND)


class Properties(dict):
    def __init__(self, stage, values):
        super().__init__(values)
        self.stage = stage

    def get(self, key, default=None):
        stage = self.stage
        if key == "version" and stage.hold_version:
            stage.hold_version = False
            stage.version_asked.set()
            stage.teardown_begun.wait(BOUND)
        return dict.get(self, key, default)


def stand_in(base, stage):
    """A sampler class over `base` that owns a Part and notes every use."""

    class StandIn(base):
        def __init__(self, **kwargs):
            stage.states[id(self)] = "building"
            number = len(stage.built)
            stage.built.append(kwargs)
            if base is MockDWaveSampler:
                super().__init__(topology_type="chimera", topology_shape=[2, 2, 4], exact_solver_cutoff=20)
                values = {k: v for k, v in self.properties.items() if k != "version"}
            else:
                values = {"category": "hybrid"}
            self.properties = Properties(stage, values)
            self.solver = types.SimpleNamespace(
                identity=types.SimpleNamespace(to_id=lambda: chosen_solver(kwargs)))
            self._part = Part(stage, self, number)
            stage.states[id(self)] = "ready"

        def __getattribute__(self, name):
            stage.note_use(self, name)
            return object.__getattribute__(self, name)

        def _hybrid_answer(self, sampleset):
            sampleset.info["run_time"] = 1000
            return sampleset

        def sample_qubo(self, Q, **kwargs):
            if base is MockDWaveSampler:
                return super().sample_qubo(Q, **kwargs)
            return self._hybrid_answer(dimod.ExactSolver().sample_qubo(Q))

        def sample_cqm(self, cqm, **kwargs):
            return self._hybrid_answer(dimod.ExactCQMSolver().sample_cqm(cqm))

    return StandIn


@pytest.fixture
def stage(monkeypatch):
    stage = Stage()
    monkeypatch.setattr(samplers, "DWaveSampler", stand_in(MockDWaveSampler, stage))
    monkeypatch.setattr(samplers, "LeapHybridSampler", stand_in(object, stage))
    monkeypatch.setattr(samplers, "LeapHybridCQMSampler", stand_in(object, stage))
    return stage


def model():
    # Qubits 0 and 4 are coupled in the Chimera cell of the QPU stand-in.
    x = vantrel.VariableGenerator().array("Binary", 5)
    return x[0] * x[4] - x[0]


# Each call gives what it answers: the solver where it names one.
CALLS = {
    "version": lambda client: client.version,
    "properties": lambda client: sorted(client.properties),
    "solver": lambda client: client.solver,
    "solve": lambda client: type(client.solve(model())).__name__,
    "vantrel.solve": lambda client: vantrel.solve(model(), client).best.objective,
}
ANSWERS_SOLVER = {"version", "solver"}

ROWS = [(kind, call, setting, "during") for kind in KINDS for call in CALLS for setting in WRITES]
ROWS += [(kind, "version", setting, "before") for kind in KINDS for setting in WRITES]


@pytest.mark.parametrize("kind, call, setting, moment", ROWS,
                         ids=[f"{k.__name__}-{c}-{s}-{m}" for k, c, s, m in ROWS])
def test_a_sampler_torn_down_by_a_write_never_reaches_another_call(stage, kind, call, setting, moment):
    before, after = settings(setting, moment)
    client = kind()
    for name, value in before.items():
        setattr(client, name, value)
    client.properties  # the sampler of the old settings, in the cache alone
    assert stage.built == [sampler_arguments(before)]

    answers, errors = [], []

    def read():
        try:
            if moment == "during":
                assert stage.teardown_begun.wait(BOUND), "no teardown began"
            answers.append(CALLS[call](client))
        except BaseException as error:  # noqa: B036 (reported by the test)
            errors.append(error)

    stage.hold_teardown = True
    stage.hold_version = moment == "before"
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    if moment == "before":
        assert stage.version_asked.wait(BOUND), "the call did not ask for the version"
    setattr(client, setting, after[setting])  # lets go of the old sampler
    reader.join(BOUND)
    assert not reader.is_alive(), "the reading call never ended"
    assert errors == []
    assert stage.teardown_begun.is_set() and stage.used_during_teardown.is_set(), (
        "no sampler was used while the old one was torn down")
    assert stage.misused == []
    assert stage.torn_down == [0]

    # The call used a sampler of its own settings, built while the old one
    # went.
    own = sampler_arguments(before if moment == "before" else after)
    assert stage.built == [sampler_arguments(before), own]
    if call in ANSWERS_SOLVER:
        assert answers == [chosen_solver(own)]

    # The next call uses the new settings: it builds a sampler unless the
    # reading call built that one already.
    following = CALLS[call](client)
    if moment == "before":
        assert stage.built[2:] == [sampler_arguments(after)]
    else:
        assert len(stage.built) == 2
    if call in ANSWERS_SOLVER:
        expected = after["solver"] or chosen_solver(sampler_arguments(after))
        assert following == expected
    assert stage.misused == []

    # No sampler is left behind.
    del client
    gc.collect()
    assert sorted(stage.torn_down) == list(range(len(stage.built)))
