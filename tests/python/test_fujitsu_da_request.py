"""The QUBO request of the Fujitsu clients, read from the dry run's copy and
compared with Python's json: the body layout, inequality routing and their
lambda, one-hot groups, penalties, parameters, and the input checks."""

import json

import pytest

import vantrel
from fujitsu_peer import compact

DA4 = vantrel.FujitsuDA4Client
SWITCHES = ["set_penalty_binary_polynomial", "set_one_way_one_hot_groups", "set_two_way_one_hot_groups",
            "set_inequalities"]


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", 12)


def make_client(tmp_path, kind=DA4, **switches):
    c = kind()
    for name in SWITCHES:
        setattr(c, name, switches.get(name, False))
    c.write_request_data = tmp_path / "request.json"
    return c


def body_text(client, objective=None, constraints=None):
    args = [a for a in (objective, constraints) if a is not None]
    assert client.solve(*args, dry_run=True) is None
    return client.write_request_data.read_text()


def body(client, objective=None, constraints=None):
    return json.loads(body_text(client, objective, constraints))


def term(c, *p):
    return {"c": float(c), "p": list(p)}


def as_set(terms):
    return sorted((tuple(t["p"]), t["c"]) for t in terms)


def poly_terms(poly):
    """Terms of a polynomial with its constant, as the body carries them."""
    found = [(tuple(k), float(c)) for k, c in poly.as_dict().items()]
    if () not in dict(found):
        found.append(((), 0.0))
    return sorted(found)


class TestLayout:
    def test_worked_example(self, tmp_path, q):
        c = make_client(tmp_path)
        objective = 2 * q[0] * q[1] - q[2]
        assert body_text(c, objective) == compact(
            {"fujitsuDA3": {}, "binary_polynomial": {"terms": [term(2, 0, 1), term(-1, 2), term(0)]}})
        c.set_inequalities = True
        assert body_text(c, objective) == compact(
            {"fujitsuDA3": {}, "binary_polynomial": {"terms": [term(2, 0, 1), term(-1, 2), term(0)]},
             "inequalities": []})

    @pytest.mark.parametrize("objective, terms", [(0, [term(0)]), (5, [term(5)])])
    def test_constant_objectives(self, tmp_path, objective, terms):
        c = make_client(tmp_path)
        assert body(c, vantrel.Poly(objective))["binary_polynomial"]["terms"] == terms

    def test_da3c_writes_the_same_body(self, tmp_path, q):
        objective = q[0] * q[1] - q[2]
        constraints = vantrel.ConstraintList([vantrel.equal_to(q[0] + q[1], 1), vantrel.less_equal(q[1] + q[2], 1)])
        a = body_text(make_client(tmp_path, set_inequalities=True), objective, constraints)
        b = body_text(make_client(tmp_path, vantrel.FujitsuDA3cClient, set_inequalities=True), objective, constraints)
        assert a == b

    @pytest.mark.parametrize("path", [None, ""])
    def test_dry_run_without_a_path_writes_nothing(self, tmp_path, q, path):
        c = DA4()
        c.write_request_data = path
        assert c.solve(q[0] - q[1], dry_run=True) is None
        assert list(tmp_path.iterdir()) == []

    def test_dry_run_replaces_the_file(self, tmp_path, q):
        c = make_client(tmp_path)
        c.write_request_data.write_text("x" * 1000)
        text = body_text(c, q[0])
        assert text == compact({"fujitsuDA3": {}, "binary_polynomial": {"terms": [term(1, 0), term(0)]}})

    def test_parameters_travel_in_the_wire_order(self, tmp_path, q):
        c = make_client(tmp_path)
        p = c.parameters
        values = {"internal_penalty": 1, "one_hot_cutoff": 9, "one_hot_level": 8, "max_penalty_coef": 7,
                  "penalty_inc_rate": 150, "penalty_coef": 6, "penalty_auto_mode": 5, "gs_cutoff": 4, "gs_level": 3,
                  "num_output_solution": 2, "num_group": 2, "num_run": 1, "target_energy": -2.5,
                  "time_limit_sec": 10}
        for name, value in values.items():
            setattr(p, name, value)
        text = body_text(c, q[0])
        order = ["time_limit_sec", "target_energy", "num_run", "num_group", "num_output_solution", "gs_level",
                 "gs_cutoff", "penalty_auto_mode", "penalty_coef", "penalty_inc_rate", "max_penalty_coef",
                 "one_hot_level", "one_hot_cutoff", "internal_penalty"]
        assert text.startswith("{\"fujitsuDA3\":" + compact({k: values[k] for k in order}) + ",")

    def test_unwritable_number_fails(self, tmp_path, q):
        c = make_client(tmp_path)
        c.parameters.target_energy = float("nan")
        with pytest.raises(RuntimeError, match=r"^write JSON error: "):
            c.solve(q[0], dry_run=True)


class TestRouting:
    def test_between_gives_two_inequalities(self, tmp_path, q):
        c = make_client(tmp_path, set_inequalities=True)
        constraint = vantrel.clamp(q[0] + q[1], (1, 2))
        constraint.weight = 3.7
        sent = body(c, q[2], constraint)
        assert sent["inequalities"] == [
            {"terms": [term(1, 0), term(1, 1), term(-2)], "lambda": 3},
            {"terms": [term(-1, 0), term(-1, 1), term(1)], "lambda": 3},
        ]
        assert "penalty_binary_polynomial" not in sent

    @pytest.mark.parametrize("make, terms", [
        (lambda q: vantrel.less_equal(q[0] + 2 * q[1], 2), [term(1, 0), term(2, 1), term(-2)]),
        (lambda q: vantrel.greater_equal(q[0] + 2 * q[1], 1), [term(-1, 0), term(-2, 1), term(1)]),
        (lambda q: vantrel.less_equal(q[0] + q[1], 0), [term(1, 0), term(1, 1), term(0)]),
    ])
    def test_one_sided(self, tmp_path, q, make, terms):
        sent = body(make_client(tmp_path, set_inequalities=True), q[2], make(q))
        assert sent["inequalities"] == [{"terms": terms, "lambda": 1}]

    @pytest.mark.parametrize("weight, lam", [(0.3, 1), (0.5, 1), (1.0, 1), (1.9, 1), (2.9, 2), (17.99, 17),
                                             (999999999.5, 999999999), (1e9, 1000000000), (2e9, 1000000000),
                                             (5e9, 1000000000), (0.0, 1)])
    def test_lambda(self, tmp_path, q, weight, lam):
        constraint = vantrel.less_equal(q[0] + q[1], 1)
        constraint.weight = weight
        sent = body(make_client(tmp_path, set_inequalities=True), q[2], constraint)
        assert sent["inequalities"][0]["lambda"] == lam

    def test_equalities_and_quadratic_inequalities_become_penalties(self, tmp_path, q):
        eq = vantrel.equal_to(q[0] + q[1], 1)
        # A penalty of its own: the generated one would be quartic.
        le = vantrel.Constraint(q[0] * q[1] + q[2], le=1, penalty=q[0] * q[1])
        c = make_client(tmp_path, set_inequalities=True, set_penalty_binary_polynomial=True)
        sent = body(c, q[3], vantrel.ConstraintList([eq, le]))
        assert sent["inequalities"] == []
        assert as_set(sent["penalty_binary_polynomial"]["terms"]) == poly_terms(eq.penalty + le.penalty)

    def test_without_inequalities_every_constraint_is_a_penalty(self, tmp_path, q):
        le = vantrel.less_equal(q[0] + q[1], 1)
        sent = body(make_client(tmp_path, set_penalty_binary_polynomial=True), q[3], le)
        assert "inequalities" not in sent
        assert as_set(sent["penalty_binary_polynomial"]["terms"]) == poly_terms(le.penalty)

    def test_penalties_apart_or_added(self, tmp_path, q):
        eq = vantrel.equal_to(q[0] + q[1], 1)
        eq.weight = 2.5
        objective = q[0] * q[2] - q[1]
        apart = body(make_client(tmp_path, set_penalty_binary_polynomial=True), objective, eq)
        assert apart["binary_polynomial"]["terms"] == [term(1, 0, 2), term(-1, 1), term(0)]
        # The penalty a constraint shows is already weighted.
        assert as_set(apart["penalty_binary_polynomial"]["terms"]) == poly_terms(eq.penalty)
        added = body(make_client(tmp_path), objective, eq)
        assert "penalty_binary_polynomial" not in added
        assert as_set(added["binary_polynomial"]["terms"]) == poly_terms(objective + eq.penalty)

    def test_no_penalty_member_without_penalties(self, tmp_path, q):
        sent = body(make_client(tmp_path, set_penalty_binary_polynomial=True), q[0])
        assert list(sent) == ["fujitsuDA3", "binary_polynomial"]


def one_hot(q, ids):
    return vantrel.equal_to(vantrel.sum(q[i] for i in ids), 1)


ROWS = [[0, 1, 2], [3, 4, 5], [6, 7, 8]]
COLUMNS = [[0, 3, 6], [1, 4, 7], [2, 5, 8]]


class TestOneHotGroups:
    @pytest.mark.parametrize("groups, one_way, two_way, numbers_one, numbers_two", [
        ([[0, 1, 2], [3, 4]], True, False, [3, 2], None),
        ([[3, 4], [0, 1, 2]], True, False, [3, 2], None),
        ([[0, 1], [2, 3], [5, 6]], True, False, [2, 2], None),
        ([[1, 2], [3, 4]], True, False, None, None),
        ([[0]], True, False, [1], None),
        ([[0, 2, 4]], True, False, None, None),
        (ROWS + COLUMNS, False, True, None, [9]),
        (ROWS + COLUMNS, True, True, None, [9]),
        (ROWS + COLUMNS[:2], False, True, None, None),
        (ROWS + COLUMNS[:2], True, True, [3, 3, 3], None),
        (ROWS + COLUMNS, True, False, [3, 3, 3], None),
        (ROWS + COLUMNS, False, False, None, None),
        ([[0, 1], [2, 3], [0, 2], [1, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12]], False, True, None, [4]),
    ])
    def test_detection(self, tmp_path, groups, one_way, two_way, numbers_one, numbers_two):
        q = vantrel.VariableGenerator().array("Binary", 13)
        constraints = vantrel.ConstraintList([one_hot(q, g) for g in groups])
        c = make_client(tmp_path, set_one_way_one_hot_groups=one_way, set_two_way_one_hot_groups=two_way)
        parameters = body(c, q[0] * q[1], constraints)["fujitsuDA3"]
        assert parameters.get("one_way_one_hot_groups") == (None if numbers_one is None else {"numbers": numbers_one})
        assert parameters.get("two_way_one_hot_groups") == (None if numbers_two is None else {"numbers": numbers_two})

    def test_group_variables_appear_in_the_objective(self, tmp_path, q):
        constraints = vantrel.ConstraintList([one_hot(q, [0, 1, 2]), one_hot(q, [3, 4])])
        c = make_client(tmp_path, set_one_way_one_hot_groups=True, set_penalty_binary_polynomial=True)
        c.parameters.internal_penalty = 1
        sent = body(c, 3 * q[1], constraints)
        assert sent["binary_polynomial"]["terms"] == [term(3, 1), term(0, 0), term(0, 2), term(0, 3), term(0, 4),
                                                      term(0)]
        # The service keeps the groups itself: their penalties are not sent.
        assert "penalty_binary_polynomial" not in sent

    @pytest.mark.parametrize("internal_penalty", [None, 0])
    def test_group_penalties_stay_without_internal_penalty(self, tmp_path, q, internal_penalty):
        constraints = vantrel.ConstraintList([one_hot(q, [0, 1])])
        c = make_client(tmp_path, set_one_way_one_hot_groups=True, set_penalty_binary_polynomial=True)
        c.parameters.internal_penalty = internal_penalty
        sent = body(c, q[2], constraints)
        assert sent["fujitsuDA3"]["one_way_one_hot_groups"] == {"numbers": [2]}
        assert as_set(sent["penalty_binary_polynomial"]["terms"]) == poly_terms(constraints[0].penalty)

    @pytest.mark.parametrize("make, found", [
        (lambda q: vantrel.equal_to(q[0] + q[1] + q[2] - 1, 0), True),
        (lambda q: vantrel.equal_to(2 * q[0] + 2 * q[1] + 2 * q[2], 2), False),
        (lambda q: vantrel.equal_to(q[0] + q[1] + q[2], 1.00000000005), True),
        (lambda q: vantrel.equal_to(q[0] + q[1] + q[2], 1.001), False),
        (lambda q: vantrel.equal_to(q[0] + 1.00000000005 * q[1] + q[2], 1), True),
        (lambda q: vantrel.less_equal(q[0] + q[1] + q[2], 1), False),
        (lambda q: vantrel.Constraint(q[0] + q[1] + q[2] + q[0] * q[1], eq=1, penalty=q[0]), False),
    ])
    @pytest.mark.filterwarnings("ignore:infeasible constraint")
    def test_candidates_and_tolerance(self, tmp_path, q, make, found):
        c = make_client(tmp_path, set_one_way_one_hot_groups=True)
        parameters = body(c, q[0], make(q))["fujitsuDA3"]
        assert ("one_way_one_hot_groups" in parameters) == found


class TestChecks:
    def test_objective_of_another_kind(self, tmp_path):
        s = vantrel.VariableGenerator().array("Ising", 2)
        with pytest.raises(ValueError, match=r"^the degree of the objective polynomial is too high to solve\. The "
                                             r"binary quadratic polynomial or binary matrix is required\.$"):
            make_client(tmp_path).solve(s[0], dry_run=True)

    def test_cubic_objective(self, tmp_path, q):
        with pytest.raises(ValueError, match=r"^the degree of the objective polynomial is too high"):
            make_client(tmp_path).solve(q[0] * q[1] * q[2], dry_run=True)

    def test_two_generators(self, tmp_path, q):
        other = vantrel.VariableGenerator().array("Binary", 2)
        with pytest.raises(ValueError, match=r"^arithmetic operation between polynomials with different variable "
                                             r"allocator is invalid$"):
            make_client(tmp_path).solve(q[0], vantrel.equal_to(other[0] + other[1], 1), dry_run=True)

    def test_penalty_of_too_high_degree(self, tmp_path, q):
        constraint = vantrel.equal_to(q[0] * q[1] + q[2], 1)
        with pytest.raises(ValueError, match=r"^the degree of the penalty polynomial is too high to solve$"):
            make_client(tmp_path).solve(q[0], constraint, dry_run=True)
        assert not (tmp_path / "request.json").exists()

    def test_constraint_alone_sends_an_empty_objective(self, tmp_path, q):
        c = make_client(tmp_path, set_inequalities=True)
        sent = body(c, None, vantrel.less_equal(q[0] + q[1], 1))
        assert sent["binary_polynomial"]["terms"] == [term(0)]
        assert sent["inequalities"] == [{"terms": [term(1, 0), term(1, 1), term(-1)], "lambda": 1}]

    @pytest.mark.parametrize("offset", [0, 3])
    def test_matrix_objective(self, tmp_path, offset, recwarn):
        gen = vantrel.VariableGenerator()
        gen.array("Binary", offset)
        m = gen.matrix("Binary", 2)
        c = make_client(tmp_path)
        sent = body(c, m)
        assert sent["binary_polynomial"]["terms"] == [term(0)]
        warned = [str(w.message) for w in recwarn]
        assert warned == (["the first variable id in the matrix is not 0, which may cause an inefficiency in the "
                           "solver."] if offset else [])
