"""DWaveSamplerClient against D-Wave's offline mock sampler."""

import datetime
import gc
import hashlib
import itertools
import json
import os
import sys
import threading
import time

import dimod
import networkx as nx
import dwave.system.samplers
import minorminer.busclique
import numpy as np
import pytest
import weakref
from dwave.embedding import verify_embedding

import vantrel
from helpers import CHILD_SIGNS, FUTEX_SYSCALL, read_line_within, run_in_child
from dwave_peer import (  # noqa: F401  (sampler is a fixture)
    DEFAULT_URL, DIGEST_KEY, PROXY_URL, ROUTE_TOKEN, TOPOLOGIES, recording_sampler, route_digest, sampler, solver_id)

Client = vantrel.DWaveSamplerClient


class TestSettings:
    def test_defaults_and_printing(self):
        c = Client()
        assert (c.url, c.token, c.proxy, c.compress_qpu_problem_data) == (DEFAULT_URL, "", None, None)
        assert (c.write_request_data, c.write_response_data) == (None, None)
        assert c.token_digest_key == DIGEST_KEY
        assert str(c) == f'{{"url":"{DEFAULT_URL}","token":"","solver":"","parameters":{{}}}}'
        assert repr(c) == f"DWaveSamplerClient({c})"

    @pytest.mark.parametrize("kwargs, expected", [
        ({}, ("", "", DEFAULT_URL, None)),
        ({"url": ""}, ("", "", DEFAULT_URL, None)),
        ({"token": "t"}, ("t", "", DEFAULT_URL, None)),
        ({"token": "t", "solver": "s", "url": "https://u/", "proxy": "http://p:1"}, ("t", "s", "https://u/", "http://p:1")),
    ])
    def test_constructor(self, kwargs, expected):
        c = Client(**kwargs)
        assert (c.token, c.solver if expected[1] else "", c.url, c.proxy) == expected

    def test_printing_masks_token_and_proxy_password_and_hides_the_digest_key(self, tmp_path):
        c = Client(token="secret", proxy="http://user:pw@proxy:8080")
        c.compress_qpu_problem_data = False
        c.write_request_data = tmp_path / "request.txt"
        c.parameters.num_reads = 10
        text = json.loads(str(c))
        assert list(text) == ["url", "token", "solver", "proxy", "compress_qpu_problem_data", "write_request_data",
                              "parameters"]
        assert text["token"] == "***" and text["proxy"] == "http://user:***@proxy:8080"
        assert text["parameters"] == {"num_reads": 10}
        assert "secret" not in repr(c) and DIGEST_KEY not in repr(c)
        assert c.token == "secret"

    def test_refused_writes_keep_the_old_value(self):
        c = Client(url="https://u/")
        with pytest.raises(ValueError, match="^url is empty$"):
            c.url = ""
        assert c.url == "https://u/"
        for bad in ["A" * 64, "a" * 63, "g" * 64]:
            with pytest.raises(ValueError, match="^token_digest_key must be 64 lowercase hexadecimal digits$"):
                c.token_digest_key = bad
        assert c.token_digest_key == DIGEST_KEY
        for name in ["url", "token", "solver"]:
            with pytest.raises(TypeError):
                setattr(c, name, None)
        with pytest.raises(TypeError):
            c.compress_qpu_problem_data = 1

    def test_parameters_is_a_view_and_read_only(self):
        c = Client()
        c.parameters.num_reads = 10
        assert json.loads(str(c))["parameters"] == {"num_reads": 10}
        with pytest.raises(AttributeError):
            c.parameters = Client.Parameters()


class TestParameters:
    P = Client.Parameters

    def test_fresh_record(self):
        p = self.P()
        assert str(p) == "{}" and repr(p) == "DWaveSamplerClient.Parameters({})"
        assert self.P.__doc__.startswith("Parameters that the client sends with every request.")

    @pytest.mark.parametrize("name, value, read", [
        ("anneal_offsets", [1, 0.5], [1.0, 0.5]),
        ("anneal_schedule", [(0, 0), (20, 1)], [(0.0, 0.0), (20.0, 1.0)]),
        ("h_gain_schedule", [[0, 1]], [(0.0, 1.0)]),
        ("flux_biases", (0.25,), [0.25]),
        ("auto_scale", True, True),
        ("fast_anneal", False, False),
        ("flux_drift_compensation", True, True),
        ("reduce_intersample_correlation", True, True),
        ("reinitialize_state", False, False),
        ("initial_state", {3: 1, 1: -1}, {1: -1, 3: 1}),
        ("label", "x", "x"),
        ("num_reads", 100, 100),
        ("annealing_time", 20, 20.0),
        ("annealing_time", 0.5, 0.5),
        ("annealing_time", datetime.timedelta(milliseconds=1), 1000.0),
        ("programming_thermalization", datetime.timedelta(seconds=1), 1e6),
        ("readout_thermalization", 7.25, 7.25),
    ])
    def test_round_trip_and_none(self, name, value, read):
        p = self.P()
        setattr(p, name, value)
        assert getattr(p, name) == read
        setattr(p, name, None)
        assert getattr(p, name) is None

    @pytest.mark.parametrize("name, value", [
        ("auto_scale", 1), ("num_reads", 2**31), ("num_reads", 1.5), ("anneal_schedule", [(0, 1, 2)]),
        ("initial_state", {0: 2**31}), ("label", 3), ("annealing_time", "1"),
        # An answer mode is a member or its name, never its number.
        ("answer_mode", 1), ("answer_mode", 0), ("answer_mode", True),
    ])
    def test_refused(self, name, value):
        p = self.P()
        with pytest.raises(TypeError):
            setattr(p, name, value)
        assert getattr(p, name) is None

    @pytest.mark.parametrize("text, member", [("RAW", "raw"), ("raw", "raw"), ("Histogram", "histogram")])
    def test_answer_mode_from_strings(self, text, member):
        p = self.P()
        p.answer_mode = text
        assert p.answer_mode == getattr(self.P.AnswerMode, member)

    def test_answer_mode_refused_string_and_texts(self):
        p = self.P()
        with pytest.raises(ValueError, match=r"^conversion from string raws to enum type DWaveSamplerClientAnswerMode "
                                             r"failed$"):
            p.answer_mode = "raws"
        assert p.answer_mode is None
        assert str(self.P.AnswerMode.raw) == "raw"
        assert repr(self.P.AnswerMode.raw) == "DWaveSamplerClientAnswerMode.raw"
        assert [m.value for m in self.P.AnswerMode] == [0, 1]

    def test_printing_follows_table_order(self):
        p = self.P()
        p.num_reads = 10
        p.label = "x"
        p.initial_state = {3: 1, 1: -1}
        p.annealing_time = 0.5
        assert str(p) == '{"annealing_time":0.5,"initial_state":{"1":-1,"3":1},"label":"x","num_reads":10}'

    def test_returned_lists_are_copies(self):
        p = self.P()
        p.anneal_offsets = [1.0]
        p.anneal_offsets.append(2.0)
        assert p.anneal_offsets == [1.0]

    def test_microsecond_docstrings(self):
        prop = self.P.annealing_time
        assert "The value in microseconds. Fractional values are preserved." in prop.fget.__doc__
        assert "Note that `datetime.timedelta` cannot represent a fraction of a microsecond." in prop.fset.__doc__

    def test_other_parameters_have_no_docstring(self):
        # Only the three microsecond properties carry help; the rest show
        # their signature alone.
        timed = {"annealing_time", "programming_thermalization", "readout_thermalization"}
        props = {name: p for name, p in vars(self.P).items() if isinstance(p, property)}
        assert len(props) == 16 and timed <= set(props)
        for name, prop in props.items():
            if name in timed:
                continue
            assert prop.__doc__ == prop.fget.__doc__, name
            assert prop.fget.__doc__.startswith("(self) -> ") and "Returns:" not in prop.fget.__doc__, name
            assert "\n" not in prop.fget.__doc__, name


SOLVE_DESCRIPTION = ("This method takes the polynomial that the solver accepts, so it runs no conversion of the "
                     "model. Use :func:`~vantrel.solve` to solve a model that needs a conversion. It returns the raw "
                     "response of the solver.")


def test_solve_signatures_and_docstring():
    doc = Client.solve.__doc__
    assert doc.startswith(
        "solve(self, objective: vantrel.Poly, dry_run: typing.Literal[False] = False) -> dimod.sampleset.SampleSet\n"
        "solve(self, objective: vantrel.Poly, dry_run: typing.Literal[True]) -> None\n")
    assert "Send the objective function and the constraints to the solver.\n\n" + SOLVE_DESCRIPTION in doc


@pytest.mark.parametrize("cls", [Client, vantrel.LeapHybridSamplerClient, vantrel.LeapHybridCQMSamplerClient])
def test_pretty_printing_under_the_class_name(cls):
    from helpers import LayoutPrinter
    name = cls.__name__
    c = cls(token="secret")
    c.parameters.label = "L"
    printer = LayoutPrinter()
    assert c._repr_pretty_(printer, False) is None
    assert printer.rendered().startswith(f'{name}({{"url": "{DEFAULT_URL}", "token": "***", "solver": "", ')
    assert "secret" not in printer.rendered()
    printer = LayoutPrinter()
    c._repr_pretty_(printer, True)
    assert printer.rendered() == f"{name}(...)"
    printer = LayoutPrinter()
    c.parameters._repr_pretty_(printer, False)
    assert printer.rendered() == f'{name}.Parameters({{"label": "L"}})'
    # Both arguments are positional only; the cycle flag is the object True or False, nothing else.
    for method in (cls._repr_pretty_, cls.Parameters._repr_pretty_):
        assert method.__doc__.startswith("_repr_pretty_(self, arg0: object, arg1: bool, /) -> None")
    with pytest.raises(TypeError):
        c._repr_pretty_(printer=LayoutPrinter(), cycle=False)
    for cycle in (1, None):
        with pytest.raises(TypeError):
            c._repr_pretty_(LayoutPrinter(), cycle)
        with pytest.raises(TypeError):
            c.parameters._repr_pretty_(LayoutPrinter(), cycle)


class TestSamplerConstruction:
    @pytest.mark.parametrize("settings, expected", [
        ({}, {"token": "", "endpoint": DEFAULT_URL, "proxy": None, "solver": None}),
        ({"proxy": ""}, {"token": "", "endpoint": DEFAULT_URL, "proxy": "", "solver": None}),
        ({"token": "t", "solver": "s", "url": "https://u/", "proxy": "http://p:1",
          "compress_qpu_problem_data": True},
         {"token": "t", "endpoint": "https://u/", "proxy": "http://p:1", "solver": "s",
          "compress_qpu_problem_data": True}),
        ({"token": ROUTE_TOKEN},
         {"token": hashlib.sha256((DIGEST_KEY + ROUTE_TOKEN).encode()).hexdigest(), "endpoint": PROXY_URL,
          "proxy": None, "solver": None}),
        # The raw token never leaves: another url gets the digest too.
        ({"token": ROUTE_TOKEN, "url": "https://u/"},
         {"token": route_digest(), "endpoint": "https://u/", "proxy": None, "solver": None}),
        # Whatever its length, a token with the maker's prefix leaves as a digest.
        ({"token": ROUTE_TOKEN[:-1]}, {"token": route_digest(ROUTE_TOKEN[:-1]), "endpoint": PROXY_URL,
                                        "proxy": None, "solver": None}),
        ({"token": ROUTE_TOKEN + "0"}, {"token": route_digest(ROUTE_TOKEN + "0"), "endpoint": PROXY_URL,
                                         "proxy": None, "solver": None}),
        ({"token": "X" + ROUTE_TOKEN[1:]}, {"token": "X" + ROUTE_TOKEN[1:], "endpoint": DEFAULT_URL,
                                             "proxy": None, "solver": None}),
        ({"token": ROUTE_TOKEN, "token_digest_key": "0" * 64},
         {"token": hashlib.sha256(("0" * 64 + ROUTE_TOKEN).encode()).hexdigest(), "endpoint": PROXY_URL,
          "proxy": None, "solver": None}),
    ])
    def test_keyword_arguments(self, sampler, settings, expected):
        c = Client()
        for name, value in settings.items():
            setattr(c, name, value)
        c.properties
        assert sampler.built == [expected]
        assert list(sampler.built[0]) == list(expected)

    def test_built_once_and_again_after_a_setting_change(self, sampler):
        c = Client()
        assert c.solver == solver_id("chimera", [2, 2, 4])
        assert c.properties is c.properties
        assert len(sampler.built) == 1
        c.write_request_data = "x.txt"
        c.parameters.num_reads = 3
        c.properties
        assert len(sampler.built) == 1
        for name, value in [("token", "t"), ("solver", "s"), ("proxy", None), ("compress_qpu_problem_data", None),
                            ("url", DEFAULT_URL)]:
            setattr(c, name, value)
            c.properties
        assert len(sampler.built) == 6

    def test_a_sampler_that_refers_back_to_its_client_is_collected(self, sampler, monkeypatch):
        made = []

        class Keeping(sampler):
            def __init__(self, **kwargs):
                super().__init__(**kwargs)
                made.append(weakref.ref(self))

        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", Keeping)
        c = Client()
        c.properties
        made[0]().client = c
        del c
        gc.collect()
        assert made[0]() is None

    def test_solver_id_cached_and_forgotten_by_token(self, sampler):
        c = Client()
        ident = solver_id("chimera", [2, 2, 4])
        assert (c.solver, c.solver) == (ident, ident)
        assert len(sampler.built) == 1
        assert json.loads(str(c))["solver"] == ident
        c.solver = "named"
        assert c.solver == "named"
        c.solver = ""
        assert c.solver == ident and len(sampler.built) == 1  # the chosen solver was kept
        c.token = "t"
        assert json.loads(str(c))["solver"] == ""
        assert c.solver == ident and len(sampler.built) == 2

    def test_version_falls_back_to_the_solver(self, sampler):
        c = Client()
        assert c.version == solver_id("chimera", [2, 2, 4])
        c.properties["version"] = "1.2.3"
        assert c.version == "1.2.3"
        c.properties["version"] = 5
        with pytest.raises(RuntimeError):
            c.version

    def test_construction_failure_propagates(self, monkeypatch):
        def refuse(**kwargs):
            raise OSError("no network")
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", refuse)
        with pytest.raises(OSError, match="no network"):
            Client().properties


# Qubits 0 and 4 are coupled in the Chimera cell of the mock.
Q = {(0, 0): 1.0, (0, 4): 2.0}


class TestSolve:
    def test_qubo_export_offset_and_copies(self, sampler, tmp_path):
        x = vantrel.VariableGenerator().array("Binary", 5)
        c = Client()
        c.write_request_data = tmp_path / "request.txt"
        c.write_response_data = tmp_path / "response.txt"
        c.parameters.num_reads = 5
        c.parameters.initial_state = {3: 1, 1: 0}
        c.parameters.answer_mode = "raw"
        # The mock runs without initial states and says so; the call still carries them.
        with pytest.warns(UserWarning, match="'initial_state' parameter is valid for DWaveSampler"):
            sampleset = c.solve(x[0] + 2 * x[0] * x[4] - 3)
        (method, q, kwargs), = sampler.calls
        assert method == "sample_qubo" and q == Q
        assert kwargs == {"answer_mode": "raw", "initial_state": {1: 0, 3: 1}, "num_reads": 5}
        assert list(kwargs["initial_state"]) == [1, 3]
        assert (tmp_path / "request.txt").read_text() == repr(Q)
        response = (tmp_path / "response.txt").read_text()
        assert response.startswith("SampleSet(")
        for sample, energy in zip(sampleset.record.sample, sampleset.record.energy):
            v = dict(zip(sampleset.variables, sample))
            assert energy == pytest.approx(v[0] + 2 * v[0] * v[4] - 3)

    def test_ising_export(self, sampler, tmp_path):
        s = vantrel.VariableGenerator().array("Ising", 5)
        c = Client()
        c.write_request_data = tmp_path / "request.txt"
        sampleset = c.solve(s[0] * s[4] + 0.5 * s[4])
        (method, (h, J), kwargs), = sampler.calls
        assert (method, h, J, kwargs) == ("sample_ising", {4: 0.5}, {(0, 4): 1.0}, {})
        assert (tmp_path / "request.txt").read_text() == repr({"h": {4: 0.5}, "J": {(0, 4): 1.0}})
        assert set(sampleset.variables) == {0, 4}

    @pytest.mark.parametrize("settings, rest", [
        ({}, []),
        ({"num_reads": 3, "answer_mode": "raw", "label": "run"}, ["answer_mode", "label", "num_reads"]),
    ])
    def test_ising_keywords_h_and_j_come_first(self, sampler, settings, rest):
        s = vantrel.VariableGenerator().array("Ising", 5)
        c = Client()
        for name, value in settings.items():
            setattr(c.parameters, name, value)
        c.solve(s[0] * s[4] + 0.5 * s[4])
        assert sampler.keyword_orders == [["h", "J", *rest]]
        (_, (h, J), kwargs), = sampler.calls
        assert (h, J) == ({4: 0.5}, {(0, 4): 1.0}) and list(kwargs) == rest

    def test_dry_run_builds_no_sampler(self, sampler, tmp_path):
        x = vantrel.VariableGenerator().array("Binary", 5)
        c = Client()
        c.write_request_data = tmp_path / "request.txt"
        assert c.solve(x[0] + 2 * x[0] * x[4], dry_run=True) is None
        assert sampler.built == [] and sampler.calls == []
        assert (tmp_path / "request.txt").read_text() == repr(Q)
        with pytest.raises(TypeError):
            c.solve(x[0], dry_run=1)

    @pytest.mark.parametrize("make, error, message", [
        (lambda x, s, n: x[0] * 0 + 3, ValueError, "DWaveSamplerClient cannot treat a polynomial with no variables"),
        (lambda x, s, n: x[0] * x[1] + s[0], ValueError, "polynomials that contain both binary and Ising variables is not allowed"),
        (lambda x, s, n: n + x[0], ValueError,
         "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial is required."),
        (lambda x, s, n: s[0] * s[1] * s[2], ValueError,
         "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial is required."),
    ])
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_checks(self, sampler, make, error, message, dry_run):
        gen = vantrel.VariableGenerator()
        x, s = gen.array("Binary", 2), gen.array("Ising", 3)
        n = gen.scalar("Integer", bounds=(0, 3))
        with pytest.raises(error, match="^" + message.replace(".", r"\.") + "$"):
            Client().solve(make(x, s, n), dry_run=dry_run)
        assert sampler.calls == []


class TestSolveRoad:
    MODELS = [
        lambda x: (x[0] * x[1] - 2 * x[0] + x[2], []),
        lambda x: (3 * x[0] * x[2] - x[1] - x[2], [vantrel.less_equal(x[1] + x[2], 1)]),
        lambda x: (-x[0] - x[1] + 2 * x[0] * x[1], [vantrel.equal_to(x[0] + x[2], 1)]),
    ]

    @pytest.mark.parametrize("topology, shape", TOPOLOGIES)
    @pytest.mark.parametrize("make", MODELS)
    def test_solve_matches_brute_force(self, monkeypatch, topology, shape, make):
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", recording_sampler(topology, shape))
        x = vantrel.VariableGenerator().array("Binary", 3)
        objective, constraints = make(x)
        client = Client()
        client.parameters.num_reads = 20
        result = vantrel.solve(vantrel.Model(objective, vantrel.ConstraintList(constraints)), client)
        best = min((s for s in result if s.feasible), key=lambda s: s.objective)
        assert best.objective == pytest.approx(reference_value(objective, constraints, x))
        assert isinstance(result.client_result, dimod.SampleSet)
        graph = client.graph
        assert str(graph.type).lower() == topology
        embedding = result.embedding
        source = nx.Graph([tuple(e) for e in embedding.src_graph if e[0] != e[1]])
        source.add_nodes_from(range(len(embedding.chains)))
        assert verify_embedding({v: list(c) for v, c in enumerate(embedding.chains)}, source,
                                nx.Graph([tuple(e) for e in graph.edges]))

    def test_parallel_solve_and_the_sampler_is_built_once(self, sampler):
        x = vantrel.VariableGenerator().array("Binary", 3)
        jobs = [make(x) for make in self.MODELS]
        models = [vantrel.Model(o, vantrel.ConstraintList(c)) for o, c in jobs]
        client = Client()
        results = vantrel.parallel_solve(models, client, num_solves=2)
        for (objective, constraints), result in zip(jobs, results):
            assert result.num_solves == 2
            best = min((s for s in result if s.feasible), key=lambda s: s.objective)
            assert best.objective == pytest.approx(reference_value(objective, constraints, x))
        assert len(sampler.built) == 1

    def test_overlapping_jobs_build_the_sampler_once(self, sampler, monkeypatch):
        # The jobs of one parallel_solve run one after another on its thread:
        # jobs overlap as the calls of several threads on one client do. The
        # build goes on only once the first job of every other call waits for
        # it, inside its call, asleep on the client's own build lock (its
        # address from the test hooks), which the builder holds. Any other
        # lock on the call's line, or around whole calls, is another address.
        # Then the builder's next sampling is held until every other call has
        # ended: they waited for the build, not for the builder's whole call.
        building, release = threading.Event(), threading.Event()
        sampling, resume = threading.Event(), threading.Event()
        builders = []

        class HeldBuild(sampler):
            def __init__(self, **kwargs):
                builders.append(threading.current_thread())  # an ident may pass to a later thread
                building.set()
                release.wait(120)  # a guard: the test lets go once the others wait
                super().__init__(**kwargs)

            def sample_qubo(self, Q, **kwargs):
                if threading.current_thread() is builders[0] and not sampling.is_set():
                    sampling.set()
                    resume.wait(120)  # a guard: the test lets go once the other calls have ended
                return super().sample_qubo(Q, **kwargs)

        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", HeldBuild)
        x = vantrel.VariableGenerator().array("Binary", 2)
        models = [vantrel.Model(x[0] * x[1] - x[k]) for k in (0, 1, 0, 1)]
        client = Client()
        results = []

        def call():  # the arguments made before: at the call's line, the thread is inside it
            results.append(vantrel.parallel_solve(models, client))

        threads = [threading.Thread(target=call) for _ in range(3)]
        for thread in threads:
            thread.start()
        try:
            assert building.wait(60), "no job began to build the sampler"
            builder = builders[0]
            assert builder in threads, "the sampler was built outside the calls"
            others = [t for t in threads if t is not builder]
            deadline = time.monotonic() + 60
            build_lock = vantrel._testing.sampler_building_lock(client)
            while True:
                locks = {futex_slept_on(t, call.__code__, call.__code__.co_firstlineno + 1) for t in others}
                if locks == {hex(build_lock)} and mutex_owner(hex(build_lock)) == builder.native_id:
                    break
                assert time.monotonic() < deadline, \
                    "the other calls' jobs never waited together on the sampler's build lock while the builder held it"
                time.sleep(0.005)
            release.set()
            assert sampling.wait(60), "the builder's call never sampled after its build"
            deadline = time.monotonic() + 60
            while any(t.is_alive() for t in others):
                assert time.monotonic() < deadline, \
                    "the other calls never ended while the builder's call was held in its sampling after the build"
                time.sleep(0.005)
            assert builder.is_alive() and len(results) == 2, "the builder's call ended before the others"
        finally:
            release.set()
            resume.set()
            for thread in threads:
                thread.join(60)
        assert not any(t.is_alive() for t in threads), "a call never ended"
        assert [[r.best.objective for r in rs] for rs in results] == [[-1.0] * 4] * 3
        assert len(sampler.built) == 1 and len(builders) == 1

    def test_times_and_physical_values(self, sampler):
        x = vantrel.VariableGenerator().array("Binary", 2)
        result = vantrel.solve(x[0] * x[1] - x[0], Client())
        sampleset = result.client_result
        qpu = sampleset.info["timing"]["qpu_access_time"] / 1000
        assert result.execution_time == datetime.timedelta(milliseconds=qpu)
        assert all(f == 0.0 or 0 < f <= 1 for f in result.embedding.chain_break_fractions)

    def test_dry_run_and_num_solves_zero(self, sampler, tmp_path):
        x = vantrel.VariableGenerator().array("Binary", 2)
        client = Client()
        client.write_request_data = tmp_path / "r.txt"
        result = vantrel.solve(x[0] * x[1] - x[0], client, dry_run=True)
        assert sampler.calls == [] and (tmp_path / "r.txt").exists()
        assert result.embedding is not None
        result = vantrel.solve(x[0] * x[1] - x[0], client, num_solves=0)
        assert len(result.embedding.values_list) == 0 and sampler.calls == []


def futex_slept_on(thread, code, line):
    """The lock (futex) address that `thread` sleeps on in the kernel while
    its top Python frame is `code` at `line`, where it calls the module; None
    otherwise."""
    frame = sys._current_frames().get(thread.ident)
    if frame is None or frame.f_code is not code or frame.f_lineno != line:
        return None
    task = f"/proc/self/task/{thread.native_id}"
    try:
        with open(f"{task}/stat") as stat, open(f"{task}/syscall") as syscall:
            state = stat.read().rsplit(")", 1)[1].split()[0]  # after the command's closing parenthesis
            fields = syscall.read().split()
    except (OSError, IndexError):
        return None
    return fields[1] if state == "S" and fields[0] == FUTEX_SYSCALL else None


def mutex_owner(address):
    """The thread id that the glibc pthread mutex whose word is at `address`
    (hex) records as its holder, after its word and its count (64-bit Linux);
    None when nothing is mapped there: /proc/self/mem refuses such a read
    instead of crashing the test. A Python lock or condition (a semaphore)
    holds no thread id there."""
    memory = os.open("/proc/self/mem", os.O_RDONLY)
    try:
        held_by = os.pread(memory, 4, int(address, 16) + 8)
    except OSError:
        return None
    finally:
        os.close(memory)
    return int.from_bytes(held_by, sys.byteorder, signed=True) if len(held_by) == 4 else None


def reference_value(objective, constraints, x):
    best = None
    for bits in itertools.product((0, 1), repeat=len(x)):
        values = {x[i]: bits[i] for i in range(len(x))}
        if all(c.is_satisfied(values) for c in constraints):
            value = sum(c * np.prod([bits[i] for i in key]) for key, c in objective.as_dict().items())
            best = value if best is None else min(best, value)
    return best


class TestGraph:
    @pytest.mark.parametrize("topology, shape", TOPOLOGIES)
    def test_graph_read_from_the_sampler_once_per_solver(self, monkeypatch, topology, shape):
        cls = recording_sampler(topology, shape, ident=f"graph_{topology}")
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
        mock = cls()
        graph = Client().graph
        assert str(graph.type).lower() == topology
        assert list(graph.shape) == shape
        assert sorted(graph.nodes) == sorted(mock.nodelist)
        assert {tuple(sorted(e)) for e in graph.edges} == {tuple(sorted(e)) for e in mock.edgelist}
        assert cls.adjacency_reads == 1
        again = Client().graph  # another client, the same solver: from the store
        assert cls.adjacency_reads == 1 and list(again.nodes) == list(graph.nodes)

    def test_adjacency_key_outside_num_qubits_is_refused(self, monkeypatch):
        cls = recording_sampler(ident="graph_short", properties={"num_qubits": 4})
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
        with pytest.raises(ValueError, match="^adjacency key 4 is not below num_qubits 4$"):
            Client().graph
        # Nothing was stored: the next read tries again.
        with pytest.raises(ValueError):
            Client().graph

    def test_negative_num_qubits_is_refused(self, monkeypatch):
        cls = recording_sampler(ident="graph_negative", properties={"num_qubits": -1})
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
        with pytest.raises(RuntimeError, match="^vector too long$"):
            Client().graph


SOLVER_LIST = "/sapi/solvers/remote/"
SOLVER_LIST_TYPE = "application/vnd.dwave.sapi.solver-definition-list+json; version=3.0"


class TestSolverNames:
    @pytest.fixture
    def listing(self, peer):
        from dwave.cloud.testing.mocks import qpu_chimera_solver_data, qpu_pegasus_solver_data
        solvers = [qpu_chimera_solver_data(2), qpu_pegasus_solver_data(2)]
        peer.script(SOLVER_LIST, {"json": solvers, "headers": {"Content-Type": SOLVER_LIST_TYPE}})
        return solvers

    def test_names_from_the_cloud_client(self, peer, listing, sampler):
        c = Client(token="plain-token", url=peer.url + "/sapi/")
        names = c.solver_names
        assert sorted(names) == sorted(
            f"{s['identity']['name']};graph_id={s['identity']['version']['graph_id']}" for s in listing)
        tokens = {r.header("X-Auth-Token") for r in peer.requests()}
        assert tokens == {"plain-token"}
        assert all(r.path.startswith(SOLVER_LIST) for r in peer.requests())
        assert sampler.built == []  # no sampler is built

    def test_route_token_goes_as_its_digest_to_another_url(self, peer, listing):
        c = Client(token=ROUTE_TOKEN, url=peer.url + "/sapi/")
        c.solver_names
        assert {r.header("X-Auth-Token") for r in peer.requests()} == {route_digest()}


class TestDecoding:
    @pytest.mark.parametrize("label", [-1, 10**6])
    def test_labels_outside_the_physical_variables_are_refused(self, monkeypatch, label):
        probe = recording_sampler()()
        first = max(probe.nodelist)
        cls = recording_sampler(relabel={v: label if v == first else v for v in probe.nodelist})
        monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
        # A problem over every coupler: variable v sits on qubit v, so the highest qubit is sampled, under a
        # label out of range. The chains are given, as no search is sure to find this graph in itself in time.
        monkeypatch.setattr(minorminer.busclique, "find_clique_embedding",
                            lambda n, target: {v: (v,) for v in range(n)})
        client = Client()
        objective = vantrel.VariableGenerator().array("Binary", first + 1)
        poly = vantrel.sum(objective[a] * objective[b] for a, b in probe.edgelist)
        with pytest.raises(ValueError, match=rf"^sample set label {label} is not a variable id below \d+$"):
            vantrel.solve(poly, client)


# A child forked while another thread builds the client's sampler (held in
# the parent until the child has ended) builds one of its own; one left
# waiting is ended at 10 s. The parent tells whether the other build was
# still under way at the fork, the child whether it built.
FORK_DURING_A_BUILD = """
import os, signal, threading
import dwave.system.samplers
from dwave_peer import recording_sampler
import vantrel
parent = os.getpid()
building, child_ended, built = threading.Event(), threading.Event(), threading.Event()
built_here = []
class Slow(recording_sampler()):
    def __init__(self, **kwargs):
        if os.getpid() == parent:
            building.set()
            child_ended.wait(60)
        else:
            built_here.append(True)
        super().__init__(**kwargs)
        if os.getpid() == parent:
            built.set()
dwave.system.samplers.DWaveSampler = Slow
client = vantrel.DWaveSamplerClient()
other = threading.Thread(target=lambda: client.solver, daemon=True)
other.start()
assert building.wait(30), "the other thread never began to build"
during = not built.is_set()
pid = os.fork()
if pid == 0:
    signal.alarm(10)
    solver = client.solver
    os._exit(2 if not built_here else 0 if solver == "mock_chimera_2_2_4" else 1)
_, status = os.waitpid(pid, 0)
child_ended.set()
other.join(60)
print("forked during the build", during, "child", os.waitstatus_to_exitcode(status), client.solver)
"""


def test_sampler_built_in_a_child_forked_during_another_build():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.environ.get("PYTHONPATH"),
                                                                     os.path.dirname(__file__)])))
    proc = run_in_child(FORK_DURING_A_BUILD, timeout=120, env=env)
    # Child status 2: it built nothing of its own.
    assert proc.stdout.splitlines() == ["forked during the build True child 0 mock_chimera_2_2_4"], proc.stderr


# The main thread asks for the sampler that another thread is building and
# gets Ctrl+C meanwhile. The build goes on only once the main thread's call
# has ended: a call that waited for it would end "after the build", a minute
# later. The builder is parked in a select() first, which needs no
# interpreter lock: the main thread's only wait is then its call's.
CTRL_C_DURING_ANOTHER_BUILD = CHILD_SIGNS + """
import os, select, threading, time
import dwave.system.samplers
import vantrel
building, built = threading.Event(), threading.Event()
held, let_go = os.pipe()
class Watched(dwave.system.samplers.DWaveSampler):
    def __init__(self, **kwargs):
        building.set()
        select.select([held], [], [], 60)  # until the main thread's call has ended
        super().__init__(**kwargs)
        built.set()
dwave.system.samplers.DWaveSampler = Watched
client = vantrel.DWaveSamplerClient(token="cloud-token", url=URL)
other = threading.Thread(target=lambda: client.solver)
other.start()
deadline = time.monotonic() + 60
while not (building.is_set() and parked(other)):
    assert time.monotonic() < deadline, "the other thread never waited inside its build"
    time.sleep(0.001)

def ask():
    return client.solver

try:
    print("waiting", flush=True)
    ask()
    print("returned", flush=True)
except KeyboardInterrupt as error:
    print("KeyboardInterrupt", "in the call" if raised_in(error, ask) else "outside the call",
          "after the build" if built.is_set() else "during the build", flush=True)
os.write(let_go, b"x")
other.join()
print(client.solver)
"""


def test_ctrl_c_ends_a_wait_for_the_sampler_that_another_thread_builds(peer):
    from dwave.cloud.testing import mocks
    from test_interruptible import run_child
    from test_parallel_solve import interrupt_waiting_child
    listing = [mocks.qpu_chimera_solver_data(2)]
    # dwave-cloud-client caches solver lists per endpoint: a fresh one.
    base = f"/sapi-{os.urandom(8).hex()}"
    peer.script(f"{base}/solvers/remote/", {"json": listing, "headers": {"Content-Type": SOLVER_LIST_TYPE}})
    child = run_child(CTRL_C_DURING_ANOTHER_BUILD.replace("URL", repr(peer.url + base + "/")))
    read_line_within(child, "waiting", never="the child never began to ask for the sampler")
    lines, _ = interrupt_waiting_child(child)  # while it waits for the build
    identity = listing[0]["identity"]
    assert lines == ["KeyboardInterrupt in the call during the build",
                     f"{identity['name']};graph_id={identity['version']['graph_id']}"]
