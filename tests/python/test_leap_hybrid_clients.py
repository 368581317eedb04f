"""LeapHybridSamplerClient and LeapHybridCQMSamplerClient against stand-in
samplers: subclasses of dwave-system's LeapHybridSampler and
LeapHybridCQMSampler, installed in dwave.system.samplers, that record what
they are given and answer with real dimod sample sets (ExactSolver,
ExactCQMSolver). The constrained models the client builds are compared with
ones built by hand through dimod's own API; solves are compared with brute
force."""

import datetime
import gc
import itertools
import logging
import uuid
import weakref

import dimod
import dwave.system.samplers as samplers
import numpy as np
import pytest
import vantrel

from leap_peer import RUN_TIME_US, install_cqm, install_hybrid
from solve_clients import vantrel_errors

LeapHybridSamplerClient = vantrel.LeapHybridSamplerClient
LeapHybridCQMSamplerClient = vantrel.LeapHybridCQMSamplerClient

HYBRID_TRIVIAL = "LeapHybridSamplerClient cannot treat a polynomial with no variables"
HYBRID_TYPE = "unsupported variable type is detected. The binary quadratic polynomial is required."
MIXED = "polynomials that contain both binary and Ising variables is not allowed"
CQM_MODEL_TRIVIAL = "LeapHybridCQMSamplerClient cannot treat a model with no variables"
CQM_POLY_TRIVIAL = "LeapHybridCQMSamplerClient cannot treat a polynomial with no variables"
CQM_TYPE = "unsupported variable type is detected. The binary quaratic polynomial is required."
MATRIX_WARNING = "the first variable id in the matrix is not 0, which may cause an inefficiency in the solver."


@pytest.fixture
def hybrid(monkeypatch):
    return install_hybrid(monkeypatch)


@pytest.fixture
def cqm_sampler(monkeypatch):
    return install_cqm(monkeypatch)


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


# --- Parameters --------------------------------------------------------------


@pytest.mark.parametrize("Client", [LeapHybridSamplerClient, LeapHybridCQMSamplerClient])
class TestParameters:
    def test_fresh_record_and_names(self, Client):
        p = Client.Parameters()
        assert Client.Parameters.__doc__.startswith("Parameters that the client sends with every request.")
        assert (p.label, p.time_limit) == (None, None)
        assert str(p) == "{}"
        assert repr(p) == f"{Client.__name__}.Parameters({{}})"
        assert not hasattr(Client.Parameters, "AnswerMode")
        assert "A value in seconds, or a `datetime.timedelta`." in Client.Parameters.time_limit.fset.__doc__

    @pytest.mark.parametrize("value, seconds, read", [
        (5, 5.0, datetime.timedelta(seconds=5)),
        (1.5, 1.5, datetime.timedelta(seconds=1, microseconds=500000)),
        (1.001, 1.001, datetime.timedelta(seconds=1, microseconds=999)),
        (datetime.timedelta(minutes=1), 60.0, datetime.timedelta(minutes=1)),
        # Stored exactly as given; reading truncates the double's fraction of a second.
        (datetime.timedelta(days=1, microseconds=5), 86400.000005, datetime.timedelta(days=1, microseconds=4)),
        (1e-7, 1e-7, datetime.timedelta(0)),
        (-5, -5.0, datetime.timedelta(seconds=-5)),
        (True, 1.0, datetime.timedelta(seconds=1)),
    ])
    def test_time_limit_conversions(self, Client, value, seconds, read):
        p = Client().parameters
        p.time_limit = value
        assert p.time_limit == read
        # The stored seconds, as printed, keep what reading truncates.
        assert str(p) == f'{{"time_limit":{seconds!r}}}'

    @pytest.mark.parametrize("value", ["10", [1], object()])
    def test_time_limit_refuses_other_types(self, Client, value):
        p = Client.Parameters()
        with pytest.raises(TypeError):
            p.time_limit = value
        assert p.time_limit is None

    def test_label_and_printing_order(self, Client):
        client = Client()
        client.parameters.time_limit = 90
        client.parameters.label = "run"
        assert str(client.parameters) == '{"label":"run","time_limit":90.0}'
        assert repr(client.parameters) == f'{Client.__name__}.Parameters({{"label":"run","time_limit":90.0}})'
        assert '"parameters":{"label":"run","time_limit":90.0}' in str(client)
        client.parameters.label = None
        client.parameters.time_limit = None
        assert str(client.parameters) == "{}"

    def test_parameters_belong_to_the_client(self, hybrid, cqm_sampler, Client):
        client = Client()
        view = client.parameters
        view.label = "through the view"
        assert client.parameters.label == "through the view"
        del client
        assert view.label == "through the view"  # the view keeps its client alive


@pytest.mark.parametrize("Client", [LeapHybridSamplerClient, LeapHybridCQMSamplerClient])
def test_neither_class_has_a_graph(Client):
    assert not hasattr(Client, "graph")
    assert issubclass(Client, vantrel.BaseClient)


def test_acceptable_degrees():
    D = vantrel.Degree
    hybrid = LeapHybridSamplerClient().acceptable_degrees
    cqm = LeapHybridCQMSamplerClient().acceptable_degrees
    expected_hybrid = vantrel.AcceptableDegrees({"Binary": "Quadratic", "Ising": "Quadratic"})
    assert str(hybrid) == str(expected_hybrid)
    row = {"Binary": D.Quadratic, "Ising": D.Quadratic, "Integer": D.Quadratic, "Real": D.Linear}
    assert str(cqm) == str(vantrel.AcceptableDegrees(row, row, row))


# --- LeapHybridSamplerClient.solve -----------------------------------------------


class TestHybridSolve:
    def test_qubo_goes_positionally_with_energies_raised_by_the_constant(self, hybrid, gen, tmp_path):
        q = gen.array("Binary", 2)
        client = LeapHybridSamplerClient()
        client.write_request_data = tmp_path / "request.txt"
        client.write_response_data = tmp_path / "response.txt"
        sampleset = client.solve(2 * q[0] * q[1] - q[0] + 3)
        (method, args, kwargs), = hybrid.calls
        assert method == "sample_qubo" and kwargs == {}
        assert args == ({(0, 1): 2.0, (0, 0): -1.0},)
        exact = dimod.ExactSolver().sample_qubo({(0, 1): 2.0, (0, 0): -1.0})
        assert sorted(sampleset.record.energy) == sorted(exact.record.energy + 3)
        # The request copy is the dictionary's repr; the response copy shows the energies before the constant.
        assert (tmp_path / "request.txt").read_text() == repr({(0, 1): 2.0, (0, 0): -1.0})
        exact.info["run_time"] = RUN_TIME_US
        assert (tmp_path / "response.txt").read_text() == repr(exact)
        assert min(sampleset.record.energy) == pytest.approx(2.0)

    def test_ising_goes_as_keywords_h_and_j(self, hybrid, gen, tmp_path):
        s = gen.array("Ising", 2)
        client = LeapHybridSamplerClient()
        client.write_request_data = tmp_path / "request.txt"
        client.parameters.label = "ising"
        client.parameters.time_limit = datetime.timedelta(seconds=5)
        sampleset = client.solve(s[0] * s[1] + 0.5 * s[1])
        (method, args, kwargs), = hybrid.calls
        assert method == "sample_ising" and args == ()
        assert kwargs == {"h": {1: 0.5}, "J": {(0, 1): 1.0}, "label": "ising", "time_limit": 5.0}
        assert list(kwargs) == ["h", "J", "label", "time_limit"]
        assert type(kwargs["time_limit"]) is float
        assert (tmp_path / "request.txt").read_text() == repr({"h": {1: 0.5}, "J": {(0, 1): 1.0}})
        assert min(sampleset.record.energy) == pytest.approx(-1.5)

    def test_dry_run_writes_the_same_copy_and_builds_no_sampler(self, hybrid, gen, tmp_path):
        q = gen.array("Binary", 3)
        poly = q[0] * q[1] - 2 * q[2]
        client = LeapHybridSamplerClient()
        client.write_request_data = tmp_path / "dry.txt"
        assert client.solve(poly, dry_run=True) is None
        assert hybrid.built == [] and hybrid.calls == []
        client.write_request_data = tmp_path / "real.txt"
        client.solve(poly)
        assert (tmp_path / "dry.txt").read_text() == (tmp_path / "real.txt").read_text()

    @pytest.mark.parametrize("make, error, message", [
        (lambda q, s, n: vantrel.Poly(3.0), ValueError, HYBRID_TRIVIAL),
        (lambda q, s, n: vantrel.Poly(), ValueError, HYBRID_TRIVIAL),
        (lambda q, s, n: q[0] * q[1] * q[2], ValueError, HYBRID_TYPE),
        (lambda q, s, n: q[0] + n, ValueError, HYBRID_TYPE),
        (lambda q, s, n: q[0] * s[0], ValueError, MIXED),
    ])
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_checks(self, hybrid, gen, make, error, message, dry_run):
        q, s, n = gen.array("Binary", 3), gen.array("Ising", 1), gen.scalar("Integer", bounds=(0, 3))
        with pytest.raises(error) as info:
            LeapHybridSamplerClient().solve(make(q, s, n), dry_run=dry_run)
        assert str(info.value) == message
        assert hybrid.built == []

    def test_sampler_is_kept_until_a_connection_setting_changes(self, hybrid, gen):
        q = gen.array("Binary", 2)
        client = LeapHybridSamplerClient(token="secret-token", solver="chosen")
        client.solve(q[0] - q[1])
        client.solve(q[0] - q[1])
        assert len(hybrid.built) == 1
        built = hybrid.built[0]
        assert built["token"] == "secret-token" and built["solver"] == "chosen" and built["proxy"] is None
        client.write_request_data = None  # not a connection setting
        client.solve(q[0] - q[1])
        assert len(hybrid.built) == 1
        client.token = "another"
        client.solve(q[0] - q[1])
        assert len(hybrid.built) == 2 and hybrid.built[1]["token"] == "another"

    def test_token_never_printed(self, hybrid):
        client = LeapHybridSamplerClient(token="secret-token")
        assert "secret-token" not in str(client) and "secret-token" not in repr(client)
        assert '"token":"***"' in str(client)

    def test_matrix_warns_when_it_does_not_start_at_zero(self, hybrid, gen, recwarn):
        gen.array("Binary", 3)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 1.0
        m.linear[0] = -1.0
        with pytest.warns(Warning, match="the first variable id in the matrix is not 0"):
            LeapHybridSamplerClient().solve(m)
        (_, args, _), = hybrid.calls
        assert args == ({(3, 4): 1.0, (3, 3): -1.0},)
        first = vantrel.VariableGenerator().matrix("Binary", 2)
        first.linear[0] = 1.0
        LeapHybridSamplerClient().solve(first)
        assert [w for w in recwarn if "first variable id" in str(w.message)] == []

    @pytest.mark.parametrize("dry_run", [0, 1, None, "True"])
    def test_dry_run_must_be_a_bool_object(self, hybrid, gen, dry_run):
        q = gen.array("Binary", 1)
        with pytest.raises(TypeError):
            LeapHybridSamplerClient().solve(q[0], dry_run=dry_run)


# --- The constrained model -----------------------------------------------------


def hand_model(variables, linear=(), quadratic=(), offset=0.0):
    """A dimod QuadraticModel built through dimod's API, variables declared in order."""
    qm = dimod.QuadraticModel()
    for vartype, label, lower, upper in variables:
        qm.add_variable(vartype, label, lower_bound=lower, upper_bound=upper)
    for label, bias in linear:
        qm.add_linear(label, bias)
    for u, v, bias in quadratic:
        qm.add_quadratic(u, v, bias)
    qm.offset += offset
    return qm


def same_model(built, expected, poly=None):
    """Variables, types, biases and bounds; with `poly`, variables declared in
    the order of their first occurrence among its terms."""
    if poly is not None:
        order = list(dict.fromkeys(v for key in poly.as_dict() for v in key))
        assert list(built.variables) == order
    assert sorted(built.variables) == sorted(expected.variables)
    assert built.is_equal(expected)
    for v in expected.variables:
        assert built.vartype(v) == expected.vartype(v)
        if expected.vartype(v) in (dimod.INTEGER, dimod.REAL):
            assert built.lower_bound(v) == expected.lower_bound(v)
            assert built.upper_bound(v) == expected.upper_bound(v)


def constraints_of(cqm):
    return [(c.lhs, c.sense.value, c.rhs) for c in cqm.constraints.values()]


class TestConstrainedModel:
    def test_matrix_objective_warns_and_is_solved_as_its_polynomial(self, cqm_sampler, gen):
        gen.array("Binary", 3)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 2.0
        m.linear[1] = -1.0
        with pytest.warns(Warning, match="the first variable id in the matrix is not 0"):
            LeapHybridCQMSamplerClient().solve(m)
        (_, (cqm,), _), = cqm_sampler.calls
        assert cqm.objective.is_equal(hand_model([("BINARY", 3, 0.0, None), ("BINARY", 4, 0.0, None)],
                                                 linear=[(4, -1.0)], quadratic=[(3, 4, 2.0)]))

    def test_each_type_with_its_bounds_and_each_sense(self, cqm_sampler, gen):
        x = gen.array("Binary", 2)        # ids 0, 1
        s = gen.scalar("Ising")           # id 2
        n = gen.scalar("Integer", bounds=(None, 4))  # id 3
        r = gen.scalar("Real")            # id 4
        m = gen.scalar("Integer", bounds=(-2, 5))  # id 5
        objective = 2 * x[0] * x[1] - s + 3 * n * n + 0.5 * r + 7
        constraints = (vantrel.equal_to(x[0] + x[1], 1) + vantrel.less_equal(n + m, 6)
                       + vantrel.greater_equal(2 * r + x[0], -1) + vantrel.clamp(m * n, (-3, 8)))
        cqm_sampler.answer = dimod.SampleSet.from_samples({0: 0}, "BINARY", energy=0.0)  # no exact solver for REAL
        LeapHybridCQMSamplerClient().solve(objective, constraints)
        (method, (cqm,), kwargs), = cqm_sampler.calls
        assert method == "sample_cqm" and kwargs == {}

        B, S, I, R = "BINARY", "SPIN", "INTEGER", "REAL"
        INT_LOW = -9007199254740991.0
        same_model(cqm.objective, hand_model(
            [(B, 0, 0.0, None), (B, 1, 0.0, None), (S, 2, 0.0, None), (I, 3, INT_LOW, 4.0), (R, 4, -1e30, None)],
            linear=[(2, -1.0), (4, 0.5)], quadratic=[(0, 1, 2.0), (3, 3, 3.0)], offset=7.0), objective)
        got = constraints_of(cqm)
        expected = [
            (hand_model([(B, 0, 0.0, None), (B, 1, 0.0, None)], linear=[(0, 1.0), (1, 1.0)]), "==", 1.0),
            (hand_model([(I, 3, INT_LOW, 4.0), (I, 5, -2.0, 5.0)], linear=[(3, 1.0), (5, 1.0)]), "<=", 6.0),
            (hand_model([(R, 4, -1e30, None), (B, 0, 0.0, None)], linear=[(4, 2.0), (0, 1.0)]), ">=", -1.0),
            (hand_model([(I, 3, INT_LOW, 4.0), (I, 5, -2.0, 5.0)], quadratic=[(3, 5, 1.0)]), ">=", -3.0),
            (hand_model([(I, 3, INT_LOW, 4.0), (I, 5, -2.0, 5.0)], quadratic=[(3, 5, 1.0)]), "<=", 8.0),
        ]
        assert len(got) == len(expected)
        for (lhs, sense, rhs), (want, want_sense, want_rhs), left in zip(
                got, expected, [c.conditional[0] for c in constraints for _ in range(2 if c.conditional[1] == "BW" else 1)]):
            same_model(lhs, want, left)
            assert (sense, rhs) == (want_sense, want_rhs)

    def test_constraint_beyond_the_degrees_is_folded_as_its_weighted_penalty(self, cqm_sampler, gen):
        x = gen.array("Binary", 3)
        folded = vantrel.Constraint(x[0] * x[1] * x[2], le=1, penalty=x[0] * x[1]) * 3
        LeapHybridCQMSamplerClient().solve(x[0] - x[2], vantrel.ConstraintList([folded]))
        (_, (cqm,), _), = cqm_sampler.calls
        assert constraints_of(cqm) == []
        # The penalty first, then the objective.
        same_model(cqm.objective, hand_model([("BINARY", 0, 0.0, None), ("BINARY", 1, 0.0, None),
                                              ("BINARY", 2, 0.0, None)],
                                             linear=[(0, 1.0), (2, -1.0)], quadratic=[(0, 1, 3.0)]))

    def test_folded_cubic_penalty_is_refused_before_sampling(self, cqm_sampler, gen):
        x = gen.array("Binary", 3)
        client = LeapHybridCQMSamplerClient()
        for dry_run in (True, False):
            with pytest.raises(ValueError, match="^Input polynomial must be quadratic$"):
                client.solve(x[0], vantrel.equal_to(x[0] * x[1] * x[2], 1), dry_run=dry_run)
        assert cqm_sampler.built == [] and cqm_sampler.calls == []

    def test_objective_only_road_and_its_messages(self, cqm_sampler, gen, tmp_path):
        n = gen.array("Integer", 2, bounds=(0, 3))
        client = LeapHybridCQMSamplerClient()
        client.write_request_data = tmp_path / "request.txt"
        assert client.solve(n[0] * n[1] - n[0], dry_run=True) is None
        assert cqm_sampler.built == []
        assert (tmp_path / "request.txt").read_text().startswith("Constrained quadratic model: 2 variables, 0 constraints")
        sampleset = client.solve(n[0] * n[1] - n[0])
        (_, (cqm,), _), = cqm_sampler.calls
        assert len(cqm.constraints) == 0
        assert min(sampleset.record.energy) == pytest.approx(-3.0)
        for poly in (vantrel.Poly(), vantrel.Poly(4.0)):
            for dry_run in (False, True):
                with pytest.raises(ValueError, match=f"^{CQM_POLY_TRIVIAL}$"):
                    client.solve(poly, dry_run=dry_run)
        r = gen.scalar("Real")
        with pytest.raises(ValueError, match=f"^{CQM_TYPE}$"):
            client.solve(r * n[0])
        # With an empty constraint list the model's own message.
        with pytest.raises(ValueError, match=f"^{CQM_MODEL_TRIVIAL}$"):
            client.solve(vantrel.Poly(4.0), vantrel.ConstraintList())

    def test_model_checks(self, cqm_sampler, gen):
        x = gen.array("Binary", 2)
        r = gen.scalar("Real")
        client = LeapHybridCQMSamplerClient()
        # Always satisfied: trivial. Not always: sampled.
        with pytest.raises(ValueError, match=f"^{CQM_MODEL_TRIVIAL}$"):
            client.solve(vantrel.Poly(1.0), vantrel.less_equal(x[0] + x[1], 2))
        client.solve(vantrel.Poly(1.0), vantrel.less_equal(x[0] + x[1], 1))
        with pytest.raises(ValueError, match=f"^{CQM_TYPE}$"):
            client.solve(r * x[0], vantrel.less_equal(x[0] + x[1], 1))
        other = vantrel.VariableGenerator().array("Binary", 1)
        with pytest.raises(ValueError, match="different variable allocator"):
            client.solve(x[0], vantrel.equal_to(other[0], 1))

    def test_single_constraint_and_constraint_only_forms(self, cqm_sampler, gen, tmp_path):
        x = gen.array("Binary", 3)
        client = LeapHybridCQMSamplerClient()
        client.write_request_data = tmp_path / "request.txt"
        assert client.solve(vantrel.equal_to(x[0] + x[1] + x[2], 1), dry_run=True) is None
        assert "1 constraints" in (tmp_path / "request.txt").read_text()
        sampleset = client.solve(vantrel.equal_to(x[0] + x[1] + x[2], 1))
        assert sampleset.filter(lambda d: d.is_feasible).first.sample in ({0: 1, 1: 0, 2: 0}, {0: 0, 1: 1, 2: 0},
                                                                            {0: 0, 1: 0, 2: 1})

    def test_keywords_only_when_set_and_response_copy(self, cqm_sampler, gen, tmp_path):
        x = gen.array("Binary", 2)
        client = LeapHybridCQMSamplerClient()
        client.parameters.time_limit = datetime.timedelta(seconds=90)
        client.parameters.label = "cqm"
        client.write_response_data = tmp_path / "response.txt"
        sampleset = client.solve(x[0] - x[1], vantrel.less_equal(x[0] + x[1], 1))
        (_, _, kwargs), = cqm_sampler.calls
        assert kwargs == {"label": "cqm", "time_limit": 90.0}
        assert (tmp_path / "response.txt").read_text() == repr(sampleset)


# --- The solve driver ---------------------------------------------------------------


def brute_force(domains, objective, constraints):
    best = None
    for values in itertools.product(*domains):
        if all(c(values) for c in constraints):
            value = objective(values)
            best = value if best is None else min(best, value)
    return best


def binary_case(gen):
    x = gen.array("Binary", 3)
    objective = 2 * x[0] * x[1] - x[1] * x[2] - x[0] + 0.5 * x[2]
    constraints = vantrel.less_equal(x[0] + x[1] + x[2], 2)
    return (vantrel.Model(objective, constraints),
            brute_force([(0, 1)] * 3, lambda v: 2 * v[0] * v[1] - v[1] * v[2] - v[0] + 0.5 * v[2],
                        [lambda v: v[0] + v[1] + v[2] <= 2]))


def integer_case(gen):
    n = gen.array("Integer", 2, bounds=(0, 3))
    objective = (n[0] - 2) * (n[0] - 2) + n[0] * n[1] - 3 * n[1]
    constraints = vantrel.less_equal(n[0] + n[1], 3)
    return (vantrel.Model(objective, constraints),
            brute_force([range(4)] * 2, lambda v: (v[0] - 2) ** 2 + v[0] * v[1] - 3 * v[1],
                        [lambda v: v[0] + v[1] <= 3]))


class TestSolveDriver:
    @pytest.mark.parametrize("case", [binary_case, integer_case])
    @pytest.mark.parametrize("Client", [LeapHybridSamplerClient, LeapHybridCQMSamplerClient])
    def test_solve_matches_brute_force(self, hybrid, cqm_sampler, gen, case, Client):
        model, best = case(gen)
        result = vantrel.solve(model, Client(), num_solves=2)
        assert result.best.feasible and result.best.objective == pytest.approx(best)
        assert result.num_solves == 2
        assert isinstance(result.client_result, dimod.SampleSet)
        assert result.execution_time == datetime.timedelta(seconds=2 * RUN_TIME_US / 1e6)
        recorder = hybrid if Client is LeapHybridSamplerClient else cqm_sampler
        assert len(recorder.built) == 1  # the working copies share the user's client's sampler

    @pytest.mark.parametrize("case", [binary_case, integer_case])
    def test_parallel_solve_matches_brute_force(self, hybrid, cqm_sampler, gen, case):
        model, best = case(gen)
        results = vantrel.parallel_solve([model, model], [LeapHybridSamplerClient(), LeapHybridCQMSamplerClient()])
        for result in results:
            assert result.best.feasible and result.best.objective == pytest.approx(best)

    def test_cqm_sends_the_intermediate_constraints(self, cqm_sampler, gen):
        model, _ = binary_case(gen)
        vantrel.solve(model, LeapHybridCQMSamplerClient())
        (_, (cqm,), _), = cqm_sampler.calls
        assert [(sense, rhs) for _, sense, rhs in constraints_of(cqm)] == [("<=", 2.0)]

    def test_hybrid_sends_the_unconstrained_polynomial(self, hybrid, gen):
        model, _ = binary_case(gen)
        vantrel.solve(model, LeapHybridSamplerClient(), num_solves=3)
        assert [method for method, _, _ in hybrid.calls] == ["sample_qubo"] * 3

    def test_dry_run_builds_no_sampler(self, hybrid, cqm_sampler, gen, tmp_path):
        model, _ = binary_case(gen)
        for Client, recorder in ((LeapHybridSamplerClient, hybrid), (LeapHybridCQMSamplerClient, cqm_sampler)):
            client = Client()
            client.write_request_data = tmp_path / f"{Client.__name__}.txt"
            result = vantrel.solve(model, client, dry_run=True, num_solves=2)
            assert recorder.built == [] and recorder.calls == []
            assert (tmp_path / f"{Client.__name__}.txt").exists()
            assert len(result.solutions) == 0

    def test_labels_outside_the_model_are_refused(self, hybrid, gen):
        model, _ = binary_case(gen)
        hybrid.answer = dimod.SampleSet.from_samples({0: 1, 1: 0, 2: 1, 99: 1}, "BINARY", energy=0.0)
        with pytest.raises(ValueError, match="label 99"):
            vantrel.solve(model, LeapHybridSamplerClient())

    def test_unlabelled_variables_have_no_value(self, hybrid, gen):
        model, _ = binary_case(gen)
        hybrid.answer = dimod.SampleSet.from_samples({0: 1, 2: 1}, "BINARY", energy=0.0)
        result = vantrel.solve(model, LeapHybridSamplerClient())
        assert str(result.solutions[0].values) == "{q_0: 1, q_2: 1}"  # q_1: no value

    def test_python_errors_end_the_call_at_once(self, hybrid, gen, monkeypatch):
        model, _ = binary_case(gen)
        calls = []

        def failing(self, Q, **kwargs):
            calls.append(1)
            raise KeyboardInterrupt

        monkeypatch.setattr(samplers.LeapHybridSampler, "sample_qubo", failing)
        with pytest.raises(KeyboardInterrupt):
            vantrel.solve(model, LeapHybridSamplerClient(), num_solves=3)
        assert calls == [1]

    @pytest.mark.parametrize("Client", [LeapHybridSamplerClient, LeapHybridCQMSamplerClient])
    def test_unwritable_copies_keep_every_attempt(self, hybrid, cqm_sampler, gen, tmp_path, caplog, Client):
        model, _ = binary_case(gen)
        client = Client()
        client.write_response_data = tmp_path / "missing" / "response.txt"
        with caplog.at_level(logging.INFO, logger="vantrel"):
            result = vantrel.solve(model, client, num_solves=2)
        assert vantrel_errors(caplog) == []
        assert len(result.split) == 2
        warnings = [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING]
        assert warnings == [f"could not write the response to {client.write_response_data}: "
                            "No such file or directory"] * 2
        recorder = hybrid if Client is LeapHybridSamplerClient else cqm_sampler
        assert len(recorder.calls) == 2

    def test_missing_run_time_ends_the_call_with_the_python_error(self, hybrid, gen, monkeypatch):
        model, _ = binary_case(gen)

        def without_run_time(self, Q, **kwargs):
            return dimod.ExactSolver().sample_qubo(Q)

        monkeypatch.setattr(samplers.LeapHybridSampler, "sample_qubo", without_run_time)
        with pytest.raises(KeyError, match="run_time"):
            vantrel.solve(model, LeapHybridSamplerClient(), num_solves=2)

    def test_trivial_model_calls_no_sampler(self, hybrid, cqm_sampler, gen):
        x = gen.array("Binary", 1)
        model = vantrel.Model(vantrel.Poly(2.0) + 0 * x[0])
        for Client in (LeapHybridSamplerClient, LeapHybridCQMSamplerClient):
            result = vantrel.solve(model, Client(), num_solves=2)
            assert result.client_result is None
        assert hybrid.calls == [] and cqm_sampler.calls == []


# --- Queries ---------------------------------------------------------------------


@pytest.mark.parametrize("Client, fixture, name", [
    (LeapHybridSamplerClient, "hybrid", "hybrid_binary_quadratic_model_version2"),
    (LeapHybridCQMSamplerClient, "cqm_sampler", "hybrid_constrained_quadratic_model_version1"),
])
def test_solver_properties_and_version_ask_the_clients_own_sampler(request, Client, fixture, name):
    recorder = request.getfixturevalue(fixture)
    client = Client()
    assert client.solver == name
    assert client.properties["category"] == "hybrid"
    assert client.version == "1.0"
    assert len(recorder.built) == 1
    assert f'"solver":"{name}"' in str(client)


@pytest.mark.parametrize("Client, fixture, sampler_class", [
    (LeapHybridSamplerClient, "hybrid", "LeapHybridSampler"),
    (LeapHybridCQMSamplerClient, "cqm_sampler", "LeapHybridCQMSampler"),
])
def test_a_sampler_that_refers_back_to_its_client_is_collected(request, monkeypatch, Client, fixture,
                                                               sampler_class):
    request.getfixturevalue(fixture)
    made = []

    class Keeping(getattr(samplers, sampler_class)):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            made.append(weakref.ref(self))

    monkeypatch.setattr(samplers, sampler_class, Keeping)
    client = Client()
    client.properties
    made[0]().client = client
    del client
    gc.collect()
    assert made[0]() is None


# --- solver_names through dwave-cloud-client and the local peer -----------------------

SOLVER_LIST_TYPE = "application/vnd.dwave.sapi.solver-definition-list+json; version=3.0.0"


@pytest.mark.parametrize("Client, fixture, expected", [
    (LeapHybridSamplerClient, "hybrid", ["hybrid_bqm_solver"]),
    (LeapHybridCQMSamplerClient, "cqm_sampler", ["hybrid_cqm_solver"]),
])
def test_solver_names_lists_the_online_solvers_of_the_clients_problem_type(request, peer, Client, fixture, expected):
    from dwave.cloud.testing import mocks
    recorder = request.getfixturevalue(fixture)
    listing = [mocks.hybrid_bqm_solver_data(), mocks.hybrid_cqm_solver_data(), mocks.hybrid_dqm_solver_data(),
               mocks.qpu_chimera_solver_data(2)]
    # dwave-cloud-client caches solver lists per endpoint: a fresh one each time.
    base = f"/sapi-{uuid.uuid4().hex}"
    peer.script(f"{base}/solvers/remote/", {"json": listing, "headers": {"Content-Type": SOLVER_LIST_TYPE}})
    client = Client(token="cloud-token", url=peer.url + base + "/")
    assert client.solver_names == expected
    assert recorder.built == []  # no sampler is built
    assert peer.requests() and {r.header("X-Auth-Token") for r in peer.requests()} == {"cloud-token"}
    assert all(r.path.startswith(f"{base}/solvers/remote/") for r in peer.requests())
