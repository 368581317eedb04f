"""Model: construction, sharing of objective and constraints, the operator
table with polynomials, constraints, lists and matrices, variables, the
unconstrained objective against a term-wise oracle, copies and texts."""

import gc
import math

import numpy as np
import pytest

import vantrel
from helpers import seeded
from reference_poly import RefPoly, assert_matches
from vantrel import Constraint, ConstraintList, Model, Poly, VariableGenerator

MIXED = "arithmetic operation between polynomials with different variable allocator is invalid"


class Parts:
    """Three binary variables, an objective, two constraints and a matrix of one generator."""

    def __init__(self):
        self.gen = VariableGenerator()
        self.q = self.gen.array("Binary", 3)
        self.p = self.q[0] * self.q[1] + 2 * self.q[2]
        self.c = vantrel.one_hot(self.q, "hot")
        self.d = vantrel.less_equal(self.q[0] + self.q[1] + self.q[2], 2, "at most two")
        self.mat = self.gen.matrix("Binary", 2)
        self.mat.linear = np.array([1.0, 2.0])


@pytest.fixture
def parts():
    return Parts()


def same(lst, expected):
    return len(lst) == len(expected) and all(a is b for a, b in zip(lst, expected))


# --- construction ------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, objective, constraints",
    [
        (lambda s: Model(), None, []),
        (lambda s: Model(s.p), "p", []),
        (lambda s: Model(objective=s.p), "p", []),
        (lambda s: Model(s.c), None, ["c"]),
        (lambda s: Model(constraint=s.c + s.d), None, ["c", "d"]),
        (lambda s: Model(s.p, s.c), "p", ["c"]),
        (lambda s: Model(s.p, ConstraintList([s.d, s.c, s.d])), "p", ["d", "c", "d"]),
        (lambda s: Model(s.mat, s.c), "matrix", ["c"]),
        (lambda s: Model(objective=s.mat, constraint=s.c + s.d), "matrix", ["c", "d"]),
    ],
)
def test_constructors(parts, make, objective, constraints):
    m = make(parts)
    if objective is None:
        assert m.objective == Poly() and len(m.objective) == 0
    elif objective == "p":
        assert m.objective is parts.p
    else:
        assert m.objective == parts.mat.to_poly()
    assert same(m.constraints, [getattr(parts, name) for name in constraints])


@pytest.mark.parametrize(
    "make",
    [
        lambda s: Model(5),
        lambda s: Model([s.c]),
        lambda s: Model(constraints=s.c),  # the keyword is `constraint`
        lambda s: Model(objective=1),
        lambda s: Model(s.c, s.p),
    ],
)
def test_constructor_refusals(parts, make):
    with pytest.raises(TypeError):
        make(parts)


def test_matrix_objective_is_converted_once(parts):
    m = Model(parts.mat)
    parts.mat.linear = np.array([5.0, 5.0])
    assert m.objective != parts.mat.to_poly()
    m.objective = parts.mat
    assert m.objective == parts.mat.to_poly()


def test_list_given_to_the_model_is_copied(parts):
    lst = ConstraintList([parts.c])
    m = Model(parts.p, lst)
    lst.append(parts.d)
    assert same(m.constraints, [parts.c])
    parts.c.weight = 3.0  # the constraint itself is shared
    assert m.constraints[0].weight == 3.0


# --- sharing of the objective --------------------------------------------------------


def test_objective_is_the_very_polynomial(parts):
    m = Model(parts.p, parts.c)
    parts.p += parts.q[0]
    assert m.objective is parts.p
    m += parts.q[1]
    assert parts.p == parts.q[0] * parts.q[1] + 2 * parts.q[2] + parts.q[0] + parts.q[1]
    got = m.objective
    got += 1
    assert parts.p.as_dict()[()] == 1.0


def test_poly_plus_constraint_follows_later_in_place_changes(parts):
    m = parts.p + parts.c
    copied = (parts.p + 0) + parts.c
    parts.p += 1
    assert m.objective.as_dict()[()] == 1.0
    assert () not in copied.objective.as_dict()


def test_objective_getter_keeps_the_polynomial_alive():
    q = VariableGenerator().array("Binary", 2)
    m = Model(q[0] * q[1])
    objective = m.objective
    assert m.objective is objective
    m.objective = q[0]
    del m
    gc.collect()
    assert objective == q[0] * q[1]


def test_models_made_with_constraints_share_and_with_polynomials_do_not(parts):
    m = Model(parts.p)
    shared = m + parts.c
    separate = m + parts.q[0]
    m += parts.q[2]
    assert shared.objective is parts.p
    assert separate.objective is not parts.p
    assert separate.objective == parts.q[0] * parts.q[1] + 2 * parts.q[2] + parts.q[0]
    difference = m - parts.q[2]
    m -= parts.q[2]
    assert difference.objective == m.objective and difference.objective is not m.objective


# --- operator table --------------------------------------------------------------------
# Each row: the expression, what the objective is (the polynomial itself, or
# equal to an expression), and the constraints in order.


OPERATIONS = [
    ("m + p", lambda s, m: m + s.q[0], "sum", ["c"]),
    ("p + m", lambda s, m: s.q[0] + m, "sum", ["c"]),
    ("m + c", lambda s, m: m + s.d, "shared", ["c", "d"]),
    ("c + m", lambda s, m: s.d + m, "shared", ["c", "d"]),
    ("m + l", lambda s, m: m + (s.d + s.c), "shared", ["c", "d", "c"]),
    ("l + m", lambda s, m: (s.d + s.c) + m, "shared", ["c", "d", "c"]),
    ("m - p", lambda s, m: m - s.q[0], "difference", ["c"]),
    ("p + c", lambda s, m: s.p + s.d, "shared", ["d"]),
    ("c + p", lambda s, m: s.d + s.p, "shared", ["d"]),
    ("p + l", lambda s, m: s.p + (s.d + s.c), "shared", ["d", "c"]),
    ("l + p", lambda s, m: (s.d + s.c) + s.p, "shared", ["d", "c"]),
    ("matrix + c", lambda s, m: s.mat + s.d, "matrix", ["d"]),
    ("c + matrix", lambda s, m: s.d + s.mat, "matrix", ["d"]),
    ("matrix + l", lambda s, m: s.mat + (s.d + s.c), "matrix", ["d", "c"]),
    ("l + matrix", lambda s, m: (s.d + s.c) + s.mat, "matrix", ["d", "c"]),
]


@pytest.mark.parametrize("name, op, objective, constraints", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_operator_table(parts, name, op, objective, constraints):
    m = Model(parts.p, parts.c)
    result = op(parts, m)
    assert type(result) is Model and result is not m
    expected_objective = {
        "shared": parts.p,
        "sum": parts.p + parts.q[0],
        "difference": parts.p - parts.q[0],
        "matrix": parts.mat.to_poly(),
    }[objective]
    if objective == "shared":
        assert result.objective is parts.p
    else:
        assert result.objective == expected_objective and result.objective is not parts.p
    assert same(result.constraints, [getattr(parts, n) for n in constraints])
    assert same(m.constraints, [parts.c])  # the operand model is unchanged


@pytest.mark.parametrize(
    "op",
    [
        lambda m, s: m + 5,
        lambda m, s: 5 + m,
        lambda m, s: m - s.c,
        lambda m, s: m + m,
        lambda m, s: m + [s.c],
        lambda m, s: s.mat + 1,
        lambda m, s: s.mat + s.p,
    ],
)
def test_unsupported_operands(parts, op):
    with pytest.raises(TypeError):
        op(Model(parts.p), parts)


def test_operator_methods_give_not_implemented(parts):
    m = Model(parts.p)
    assert m.__add__(5) is NotImplemented
    assert m.__iadd__("x") is NotImplemented
    assert m.__isub__(parts.c) is NotImplemented
    assert parts.p.__add__(m) is NotImplemented
    assert parts.p.__radd__(parts.c).objective is parts.p
    assert parts.mat.__radd__(5) is NotImplemented


def test_in_place_additions_return_the_model_itself(parts):
    m = Model(parts.p)
    before = m
    m += parts.c
    m += parts.d + parts.c
    m += parts.q[0]
    m -= parts.q[2]
    assert m is before
    assert same(m.constraints, [parts.c, parts.d, parts.c])
    assert m.objective is parts.p and parts.p == parts.q[0] * parts.q[1] + parts.q[2] + parts.q[0]


def test_own_constraints_doubled_in_place_and_assigned_unchanged(parts):
    m = Model(parts.p, parts.c + parts.d)
    m += m.constraints
    assert same(m.constraints, [parts.c, parts.d, parts.c, parts.d])
    m.constraints = m.constraints
    assert same(m.constraints, [parts.c, parts.d, parts.c, parts.d])
    m.constraints = parts.d
    assert same(m.constraints, [parts.d])


def test_constraints_property_is_the_models_own_list(parts):
    m = Model(parts.p, parts.c)
    lst = m.constraints
    lst.append(parts.d)
    assert same(m.constraints, [parts.c, parts.d])
    del m
    gc.collect()
    assert same(lst, [parts.c, parts.d])  # the list keeps the model alive


def test_non_finite_weights_reach_the_model(parts):
    # Not guarded: the conversion refuses the penalty they give.
    m = Model(parts.p, parts.c + parts.d)
    m.constraints /= 0
    assert [c.weight for c in m.constraints] == [math.inf, math.inf]
    m.constraints[0].weight = math.nan
    assert math.isnan(m.constraints[0].weight)


# --- equality ----------------------------------------------------------------------------


def test_equality(parts):
    a, b = Model(parts.p, parts.c), Model(parts.p, parts.c)
    assert a == b and not a != b
    assert a != Model(parts.p + 0, parts.c)  # equal terms, another object
    assert a != Model(parts.p, parts.d)
    assert a != Model(parts.p)
    assert a != a.copy()
    assert (Model() == 1) is False and (Model() != 1) is True


# --- variables ----------------------------------------------------------------------------


def ids_of(variables):
    return [v.id for v in variables]


def test_variables_in_id_order_each_once(parts):
    m = Model(parts.q[2] * 1, parts.c + parts.c)
    assert ids_of(m.variables) == [0, 1, 2]
    assert ids_of(m.get_variables()) == [0, 1, 2]
    assert all(isinstance(v, vantrel.Variable) for v in m.variables)
    assert Model().variables == [] and Model().get_variables(with_penalty=True) == []


def test_allocator_found_through_the_constraints(parts):
    assert ids_of(Model(parts.c).variables) == [0, 1, 2]


def test_auxiliary_variables_only_with_penalty(parts):
    m = Model(parts.p, parts.d)
    assert ids_of(m.get_variables(with_penalty=False)) == [0, 1, 2]
    with_penalty = m.get_variables(with_penalty=True)
    assert len(with_penalty) == 4 and with_penalty[-1].id > 2
    parts.d.weight = 0
    assert ids_of(m.get_variables(True)) == [0, 1, 2]


def test_with_penalty_accepts_only_bools(parts):
    with pytest.raises(TypeError):
        Model(parts.p).get_variables(1)


def test_mixed_allocators(parts):
    other = VariableGenerator().scalar("Binary")
    m = Model(other * 1, parts.c)
    for call in [lambda: m.variables, lambda: m.get_variables(True), m.to_unconstrained_poly]:
        with pytest.raises(ValueError, match=f"^{MIXED}$"):
            call()
    with pytest.raises(ValueError, match=f"^{MIXED}$"):
        m + parts.q[0]
    with pytest.raises(ValueError, match=f"^{MIXED}$"):
        m += parts.q[0]
    assert m.objective == other


# --- unconstrained objective ------------------------------------------------------------------


def reference_unconstrained(model, kinds):
    """The objective plus each constraint's own weighted penalty, once per occurrence."""
    ref = RefPoly(kinds, model.objective.as_dict())
    for c in model.constraints:
        ref = ref + RefPoly(kinds, c.penalty.as_dict())
    return ref


def random_model(seed):
    rng = seeded(seed)
    gen = VariableGenerator()
    b = gen.array("Binary", 6)
    s = gen.array("Ising", 2)
    n = gen.array("Integer", 2, bounds=(0, 3))
    kinds = {}
    for arr, kind in [(b, "Binary"), (s, "Ising"), (n, "Integer")]:
        for x in arr:
            kinds[x.id] = kind
    objective = rng.uniform(-2, 2) * b[0] * b[1] + rng.uniform(-2, 2) * s[0] * n[1] + rng.uniform(-1, 1)
    objective += b[2] * b[3] * n[0] if rng.random() < 0.5 else b[4]
    formulations = ["Default", "IntegerVariable", "RealVariable", "Relaxation", "LinearRelaxation",
                    "QuadraticRelaxation"]
    cs = [
        vantrel.one_hot(b[:4]),
        vantrel.equal_to(b[4] + 2 * n[0], 3),
        vantrel.less_equal(b[0] + b[1] + n[1], 2, penalty_formulation=rng.choice(formulations)),
        vantrel.greater_equal(b[2] + 0.5 * b[5] + n[0], 1, penalty_formulation=rng.choice(formulations)),
        vantrel.clamp(b[1] + b[3] + b[5], (1, 2), penalty_formulation=rng.choice(formulations)),
        vantrel.equal_to(s[0] + s[1], 0),
    ]
    for c in cs:
        c.weight = rng.choice([0.0, 0.5, 1.0, 2.0, 7.25])
    chosen = [rng.choice(cs) for _ in range(8)]
    return Model(objective, ConstraintList(chosen)), gen, kinds


# Some drawn formulations warn that they fall back or may be inexact.
@pytest.mark.filterwarnings("ignore::Warning")
@pytest.mark.parametrize("seed", range(12))
def test_unconstrained_objective_matches_the_term_wise_sum(seed):
    m, gen, kinds = random_model(seed)
    result = m.to_unconstrained_poly()
    # Auxiliary variables issued by the penalties are Integer or Real.
    for v in m.get_variables(with_penalty=True):
        kinds.setdefault(v.id, "Real")
    assert_matches(result, reference_unconstrained(m, kinds))
    assert result is not m.objective
    assert m.to_unconstrained_poly() == result  # the penalties are cached


def test_unconstrained_objective_without_constraints_is_a_new_equal_polynomial(parts):
    m = Model(parts.p)
    result = m.to_unconstrained_poly()
    assert result == parts.p and result is not parts.p
    result += 1
    assert result != parts.p


def test_weights_scale_the_penalties(parts):
    m = Model(Poly(), parts.c + parts.c)
    once = parts.c.penalty
    parts.c.weight = 2
    assert m.to_unconstrained_poly() == 4 * once


def tsp_model(n):
    gen = VariableGenerator()
    x = gen.array("Binary", (n, n))
    constraints = vantrel.one_hot(x, axis=0) + vantrel.one_hot(x, axis=1)
    for k in range(n):
        constraints.append(vantrel.less_equal(x[k, :].sum() + x[:, k].sum(), 2, f"le{k}"))
    objective = Poly()
    for i in range(n):
        objective += (i + 1) * x[i, i] * x[(i + 1) % n, (i + 2) % n]
    return Model(objective, constraints), gen


def test_same_result_and_auxiliary_variables_at_one_and_all_threads(restore_threads):
    vantrel.set_num_threads(1)
    serial, _ = tsp_model(24)
    serial_result = serial.to_unconstrained_poly()
    serial_variables = serial.get_variables(with_penalty=True)
    vantrel.set_num_threads(0)
    parallel, _ = tsp_model(24)
    parallel_result = parallel.to_unconstrained_poly()
    parallel_variables = parallel.get_variables(with_penalty=True)
    assert list(serial_result.as_dict().items()) == list(parallel_result.as_dict().items())
    assert [(v.id, v.name) for v in serial_variables] == [(v.id, v.name) for v in parallel_variables]
    assert len(parallel_variables) > 24 * 24


# --- copy ---------------------------------------------------------------------------------


def test_copy_is_independent(parts):
    m = Model(parts.p, ConstraintList([parts.c, parts.c, parts.d]))
    copy = m.copy()
    assert copy != m
    assert copy.objective == m.objective and copy.objective is not parts.p
    assert len(copy.constraints) == 3
    assert copy.constraints[0] is not parts.c and copy.constraints[0] is not copy.constraints[1]
    assert copy.constraints[0] == parts.c  # the condition and penalties are shared
    copy.constraints[0].weight = 5
    assert parts.c.weight == 1 and copy.constraints[1].weight == 1
    m += parts.q[0]
    assert copy.objective == parts.q[0] * parts.q[1] + 2 * parts.q[2]
    assert copy.variables == m.variables


# --- texts ----------------------------------------------------------------------------------


def test_plain_text(parts):
    assert str(Model(parts.p)) == f"minimize:\n  {parts.p}"
    m = Model(parts.p, parts.c + parts.d)
    assert str(m) == f"minimize:\n  {parts.p}\nsubject to:\n  {parts.c},\n  {parts.d}"
    assert str(m) == (
        "minimize:\n  q_0 q_1 + 2 q_2\nsubject to:\n"
        "  hot: q_0 + q_1 + q_2 == 1 (weight: 1),\n  at most two: q_0 + q_1 + q_2 <= 2 (weight: 1)"
    )


def test_repr(parts):
    m = Model(parts.p, parts.c + parts.d)
    assert repr(m) == (
        "Model({\n  objective: q_0 q_1 + 2 q_2,\n  constraints: [hot: q_0 + q_1 + q_2 == 1 (weight: 1),\n"
        + " " * 16
        + "at most two: q_0 + q_1 + q_2 <= 2 (weight: 1)]\n})"
    )
    assert repr(Model()) == "Model({\n  objective: 0,\n  constraints: []\n})"


def latex_body(x):
    text = x._repr_latex_()
    assert text.startswith("$\\displaystyle ") and text.endswith("$")
    return text[len("$\\displaystyle "):-1]


def test_latex(parts):
    m = Model(parts.p, parts.c)
    assert m._repr_latex_() == (
        "$\\displaystyle \\begin{array}{l}\\text{minimize:}\\\\\\quad q_0 q_1 + 2 q_2\\\\"
        "\\text{subject to:}\\\\\\quad " + latex_body(ConstraintList([parts.c])) + "\\end{array}$"
    )
    assert "subject to" not in Model(parts.p)._repr_latex_()


def test_texts_follow_the_print_options(parts, restore_printoptions):
    m = Model(parts.p, ConstraintList([parts.c] * 8))
    vantrel.set_printoptions(constraintlist_threshold=4, constraintlist_latex_threshold=2, precision=3)
    parts.c.weight = 1 / 3
    text = str(m)
    assert text.count("hot:") == 8 and "..." not in text and "(weight: 0.333)" in text
    assert repr(m).count("hot:") == 4 and "..." in repr(m)
    assert repr(m) == "Model({\n  objective: q_0 q_1 + 2 q_2,\n  constraints: " + str(m.constraints).replace(
        "\n", "\n" + " " * 15) + "\n})"
    latex = m._repr_latex_()
    assert latex.count("\\text{hot}") == 2 and "\\vdots" in latex
    vantrel.set_printoptions(full_print=True)
    assert repr(m).count("hot:") == 8


def test_objective_text_follows_the_poly_threshold(restore_printoptions):
    x = VariableGenerator().array("Binary", 40)
    vantrel.set_printoptions(poly_threshold=4)
    objective = x.sum()
    text = str(objective)
    m = Model(objective)
    assert str(m) == "minimize:\n  " + text.replace("\n", "\n  ")
    assert str(m) == "minimize:\n  q_0 + q_1 + ... + q_{38} + q_{39}"
    assert repr(m).startswith("Model({\n  objective: " + text.replace("\n", "\n" + " " * 13) + ",\n")


# --- help texts -------------------------------------------------------------------------------


def test_help_texts():
    init = Model.__init__.__doc__
    assert init.startswith(
        "__init__(self) -> None\n"
        "__init__(self, objective: vantrel.Poly | vantrel.Matrix) -> None\n"
        "__init__(self, constraint: vantrel.Constraint | vantrel.ConstraintList) -> None\n"
        "__init__(self, objective: vantrel.Poly | vantrel.Matrix, constraint: vantrel.Constraint | "
        "vantrel.ConstraintList) -> None\n\n"
        "Construct a model. If no arguments are given, create an empty model with zero objective and no "
        "constraints. If a polynomial is given, construct a model with the polynomial as the objective. If "
        "constraints are given, Construct a model with the constraints.\n"
    )
    assert Model.__eq__.__doc__.startswith("__eq__(self, arg: object, /) -> bool\n\nTell whether the two models")
    assert Model.__ne__.__doc__.startswith("__ne__(self, arg: object, /) -> bool\n")
    assert Model.__add__.__doc__ == Model.__radd__.__doc__.replace("__radd__", "__add__")
    assert "A polynomial goes to the objective function" in Model.__iadd__.__doc__
    assert Model.objective.__doc__.startswith("Objective function held by the model.")
    assert Model.constraints.__doc__.startswith("Constraints held by the model.")
    assert "Equivalent to :meth:`~vantrel.Model.get_variables`" in Model.variables.__doc__
    doc = Model.get_variables.__doc__
    assert doc.startswith("get_variables(self, with_penalty: bool = False) -> list[vantrel.Variable]\n")
    assert "One polynomial for each variable, in the order of the variable ID." in doc
    assert "The objective function with the penalty function of every constraint added" in (
        Model.to_unconstrained_poly.__doc__)
    assert Model.copy.__doc__.startswith("copy(self) -> vantrel.Model\n\nReturn a copy of the model.")
    assert Model.__doc__ == "Combinatorial optimization model containing objective and constraints."


def test_assignable_and_read_only_properties(parts):
    m = Model()
    m.objective = parts.p
    assert m.objective is parts.p
    with pytest.raises(AttributeError):
        m.variables = []
