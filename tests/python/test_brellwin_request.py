"""The request BrellwinClient builds, read from its dry-run copy: the
parameters and outputs, the dense triangle (against numpy.triu) and the term
list (against Python's json), the constraints with their penalties and
conditions, and the checks made before anything is built."""

import json
import logging

import numpy as np
import pytest

import vantrel
from brellwin_peer import compact

Client = vantrel.BrellwinClient


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", 10)


@pytest.fixture
def client(tmp_path):
    c = Client("tok", "http://127.0.0.1:9")  # nothing listens: a dry run sends nothing
    c.write_request_data = tmp_path / "request.json"
    return c


def request_text(client, *args):
    client.solve(*args, dry_run=True)
    return client.write_request_data.read_text()


def request(client, *args):
    return json.loads(request_text(client, *args))


def terms(poly):
    """The legacy term list of a polynomial in its own term order."""
    return [[*key, float(c)] for key, c in poly.as_dict().items()]


class TestObjective:
    def test_worked_example(self, client, q):
        objective = 3 + 2 * q[0] - q[1] + 4 * q[0] * q[1]
        assert request_text(client, objective) == compact(
            {"outputs": {}, "matrix": [[2.0, 4.0], [-1.0]], "constant": 3.0})
        client.objective_format = "Sparse"
        assert request_text(client, objective) == compact({"outputs": {}, "polynomial": terms(objective)})
        assert sorted(terms(objective)) == sorted([[3.0], [0, 2.0], [1, -1.0], [0, 1, 4.0]])

    @pytest.mark.parametrize("n, seed", [(1, 0), (2, 1), (6, 2), (9, 3)])
    def test_dense_triangle_against_numpy(self, client, n, seed):
        rng = np.random.default_rng(seed)
        Q = rng.integers(-4, 5, (n, n)).astype(float)
        x = vantrel.VariableGenerator().array("Binary", n)
        client.objective_format = "Dense"
        body = request(client, x @ Q @ x + 1.5)
        assert [len(row) for row in body["matrix"]] == list(range(n, 0, -1))
        dense = np.zeros((n, n))
        for i, row in enumerate(body["matrix"]):
            dense[i, i:] = row
        # x_i x_i = x_i for binary variables: the diagonal is linear.
        np.testing.assert_array_equal(dense, np.triu(Q + Q.T) - np.diag(np.diag(Q)))
        assert body["constant"] == 1.5

    def test_unused_ids_leave_zero_rows(self, client, q):
        client.objective_format = "Dense"
        body = request(client, q[0] * q[3] + 2 * q[3])
        assert body["matrix"] == [[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0], [0.0, 0.0], [2.0]]
        assert body["constant"] == 0.0

    @pytest.mark.parametrize("objective_format, dense", [("Auto", True), ("Dense", True), ("Sparse", False)])
    def test_format_choice(self, client, q, objective_format, dense):
        client.objective_format = objective_format
        body = request(client, q[0] * q[1] + q[0] + q[1])
        assert ("matrix" in body) is dense and ("polynomial" in body) is not dense

    def test_auto_keeps_a_sparse_objective_sparse(self, client, q):
        # 2 terms against 0.3 * 10 * 11 / 2: the triangle would be mostly zeros.
        body = request(client, q[0] * q[9] + q[5])
        assert body == {"outputs": {}, "polynomial": terms(q[0] * q[9] + q[5])}

    def test_auto_needs_a_quadratic_term(self, client, q):
        body = request(client, q[0] + q[1] - 1)
        assert "polynomial" in body

    def test_matrix_objective(self, client, recwarn):
        gen = vantrel.VariableGenerator()
        gen.array("Binary", 5)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 2
        m.linear[1] = 3
        client.objective_format = "Sparse"
        body = request(client, m)
        warnings = [str(w.message) for w in recwarn]
        assert warnings == ["the first variable id in the matrix is not 0, which may cause an inefficiency in the "
                            "solver."]
        assert body["polynomial"] == terms(m.to_poly())

    def test_matrix_from_id_0_does_not_warn(self, client, recwarn):
        m = vantrel.VariableGenerator().matrix("Binary", 2)
        m.quadratic[0, 1] = 1
        request(client, m)
        assert [w for w in recwarn if "first variable id" in str(w.message)] == []


class TestConstraints:
    @pytest.mark.parametrize("make, op, right", [
        (lambda q: vantrel.equal_to(q[0] + q[1], 1), "EQ", 1.0),
        (lambda q: vantrel.less_equal(q[0] + q[1], 1), "LE", 1.0),
        (lambda q: vantrel.greater_equal(q[0] + q[1] + q[2], 2), "GE", 2.0),
        (lambda q: vantrel.Constraint(q[0] + 2 * q[1], le=2, penalty=q[0] * q[1]), "LE", 2.0),
    ])
    def test_one_condition_per_constraint(self, client, q, make, op, right):
        c = make(q)
        c.weight = 2.5
        client.objective_format = "Dense"
        body = request(client, q[0] * q[1], c)
        assert list(body) == ["outputs", "constraints", "matrix", "constant"]
        [sent] = body["constraints"]
        assert list(sent) == ["penalty", "multiplier", "condition"]
        assert sent["multiplier"] == 2.5
        assert sent["penalty"] == terms(c.penalty / 2.5)
        left = c.conditional[0]
        assert sent["condition"] == {"left": terms(left), "op": op, "right": right}

    def test_range_becomes_two_conditions_with_half_penalties(self, client, q):
        c = vantrel.Constraint(q[0] + q[1] + q[2], bounds=(1, 2), penalty=q[0] * q[1] + q[1] * q[2] + 1)
        body = request(client, q[0] * q[1], c)
        ge, le = body["constraints"]
        assert (ge["condition"]["op"], ge["condition"]["right"]) == ("GE", 1.0)
        assert (le["condition"]["op"], le["condition"]["right"]) == ("LE", 2.0)
        assert ge["penalty"] == le["penalty"] == terms(c.penalty / 2)
        assert ge["multiplier"] == le["multiplier"] == 1.0

    def test_penalty_ids_size_the_matrix(self, client, q):
        client.objective_format = "Dense"
        body = request(client, q[0] * q[1] + q[2], vantrel.equal_to(q[5] + q[7], 1))
        assert len(body["matrix"]) == 8

    def test_constraint_alone_sends_the_zero_objective(self, client, q):
        c = vantrel.equal_to(q[0] + q[1], 1)
        body = request(client, c)
        assert len(body["constraints"]) == 1
        assert body["polynomial"] == []
        # The constraint gives the triangle its size.
        client.objective_format = "Dense"
        body = request(client, c)
        assert body["matrix"] == [[0.0, 0.0], [0.0]] and body["constant"] == 0.0

    def test_a_list_keeps_its_order(self, client, q):
        first, second = vantrel.equal_to(q[2] + q[3], 1), vantrel.less_equal(q[0] + q[1], 1)
        body = request(client, q[0] * q[1], vantrel.ConstraintList([first, second]))
        assert [c["condition"]["op"] for c in body["constraints"]] == ["EQ", "LE"]


class TestParameters:
    def test_nothing_set(self, client, q):
        assert request(client, q[0] * q[1]) == {"outputs": {}, "matrix": [[0.0, 1.0], [0.0]], "constant": 0.0}

    def test_every_parameter_in_order(self, client, q):
        p = client.parameters
        p.penalty_calibration = False
        p.num_gpus = 2
        p.timeout = 2.5
        o = p.outputs
        o.num_outputs, o.feasibilities, o.duplicate, o.sort, o.energies, o.spins = 5, True, False, True, True, False
        client.objective_format = "Sparse"
        assert request_text(client, q[0] * q[1]) == compact({
            "outputs": {"spins": False, "energies": True, "sort": True, "duplicate": False, "feasibilities": True,
                        "num_outputs": 5},
            "timeout": 2500, "num_gpus": 2, "penalty_calibration": False,
            "polynomial": [[0, 1, 1.0]]})

    def test_only_some_outputs(self, client, q):
        client.parameters.outputs.sort = False
        client.parameters.outputs.num_outputs = 5
        assert request_text(client, q[0] * q[1]).startswith('{"outputs":{"sort":false,"num_outputs":5},"matrix"')
        client.parameters.outputs.sort = None
        assert request(client, q[0] * q[1])["outputs"] == {"num_outputs": 5}


class TestChecks:
    TRIVIAL = ("No variable appears in the objective function or in the constraints. Give BrellwinClient a model "
               "that has a variable with a coefficient that is not 0")

    @pytest.mark.parametrize("args", [
        lambda q: (vantrel.Poly(3),),
        lambda q: (vantrel.Poly(),),
        lambda q: (vantrel.ConstraintList(),),
        lambda q: (vantrel.Poly(1), vantrel.less_equal(q[0] + q[1], 5)),
        lambda q: (vantrel.Poly(1), vantrel.greater_equal(q[0], 0)),
    ])
    @pytest.mark.parametrize("dry_run", [True, False])
    def test_trivial_models(self, client, q, args, dry_run):
        with pytest.raises(ValueError) as error:
            client.solve(*args(q), dry_run=dry_run)
        assert str(error.value) == self.TRIVIAL

    def test_a_constraint_the_range_cannot_settle_is_not_trivial(self, client, q):
        assert request(client, vantrel.Poly(1), vantrel.equal_to(q[0] + q[1], 1))["constraints"]

    @pytest.mark.parametrize("args, message", [
        (lambda q: (q[0] * q[1] * q[2],), "the degree of the objective polynomial is too high to solve. The binary "
                                          "quadratic polynomial or binary matrix is required."),
        (lambda q: (q[0] * q[1], vantrel.less_equal(q[0] + q[1] + q[2], 2)),  # its penalty has an Integer slack
         "the degree of the penalty polynomial is too high to solve"),
        (lambda q: (q[0], vantrel.equal_to(q[0] * q[1] * q[2], 1)), "the degree of the penalty polynomial is too "
                                                                     "high to solve"),
        (lambda q: (q[0], vantrel.equal_to(vantrel.VariableGenerator().array("Binary", 1)[0], 1)),
         "arithmetic operation between polynomials with different variable allocator is invalid"),
    ])
    @pytest.mark.parametrize("dry_run", [True, False])
    def test_refused_before_anything_is_built(self, client, q, args, message, dry_run):
        with pytest.raises(ValueError) as error:
            client.solve(*args(q), dry_run=dry_run)
        assert str(error.value) == message
        assert not client.write_request_data.exists()


class TestDryRun:
    def test_returns_none_and_writes_the_copy(self, client, q):
        assert client.solve(q[0] * q[1], dry_run=True) is None
        assert client.write_request_data.exists()

    @pytest.mark.parametrize("copy", [None, ""])
    def test_without_a_copy_nothing_is_written(self, client, q, tmp_path, copy):
        client.write_request_data = copy
        assert client.solve(q[0] * q[1], vantrel.equal_to(q[0] + q[1], 1), True) is None
        assert list(tmp_path.iterdir()) == []

    @pytest.mark.parametrize("dry_run", [1, 0, None, np.bool_(True)])
    def test_dry_run_must_be_a_bool_object(self, client, q, dry_run):
        with pytest.raises(TypeError):
            client.solve(q[0], dry_run=dry_run)

    def test_unwritable_copy(self, client, q, tmp_path, caplog):
        client.write_request_data = tmp_path / "missing" / "request.json"
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            with pytest.raises(RuntimeError, match="^ios_base::failbit set: iostream error$"):
                client.solve(q[0] * q[1], dry_run=True)
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []
