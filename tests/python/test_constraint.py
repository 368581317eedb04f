"""Constraint and PenaltyFormulation: construction, weights, labels, operators,
sharing with lists, penalties, conditions, satisfaction and texts."""

import enum
import gc
import itertools
import math
import warnings

import pytest

import vantrel
from vantrel import Constraint, ConstraintList, PenaltyFormulation, VariableGenerator

from helpers import FloatLike, run_in_child

make_values = vantrel._testing.make_values

SUM_WARNING = ("If you see this message when calling the built-in sum() function, it is recommended to use "
               "vantrel.sum() instead of the built-in function for efficiency")


@pytest.fixture
def q():
    gen = VariableGenerator()
    return gen.array("Binary", 3)


def value_at(poly, assignment):
    """The number a polynomial takes when its variables take the given values."""
    return float(poly.substitute(assignment))


class TestPenaltyFormulation:
    NAMES = ["Default", "IntegerVariable", "RealVariable", "Relaxation", "LinearRelaxation", "QuadraticRelaxation"]

    def test_members_in_order(self):
        assert [m.name for m in PenaltyFormulation] == self.NAMES
        assert [m.value for m in PenaltyFormulation] == list(range(6))
        assert issubclass(PenaltyFormulation, enum.Enum)
        assert not issubclass(PenaltyFormulation, int)

    @pytest.mark.parametrize("name", NAMES)
    def test_texts(self, name):
        member = getattr(PenaltyFormulation, name)
        assert str(member) == name
        assert repr(member) == f"PenaltyFormulation.{name}"

    def test_lookup_and_comparison(self):
        assert PenaltyFormulation(3) is PenaltyFormulation.Relaxation
        assert PenaltyFormulation.Default != 0
        assert not (PenaltyFormulation.Default == 0)

    def test_docs(self):
        assert PenaltyFormulation.__doc__.startswith("Penalty function formulation strategy")
        assert PenaltyFormulation.QuadraticRelaxation.__doc__ == (
            "Use Lagrangian relaxation and give a normalized ``(f - (a + b) / 2) ** 2``. A relaxation is not an exact "
            "penalty function.")


class TestConstruction:
    @pytest.mark.parametrize("bounds, op, right", [
        ((None, 3.0), "LE", 3.0),
        ((1.0, None), "GE", 1.0),
        ((2.0, 2.0 + 1e-11), "EQ", 2.0),
        ((1.0, 3.0), "BW", (1.0, 3.0)),
        ([1, 3], "BW", (1.0, 3.0)),
        ((FloatLike(1.5), None), "GE", 1.5),
    ])
    def test_from_bounds(self, q, bounds, op, right):
        c = Constraint(q[0] + q[1], bounds, q[2], "cap", 0.5)
        left, got_op, got_right = c.conditional
        assert (left == q[0] + q[1], got_op, got_right) == (True, op, right)
        assert c.penalty == q[2]
        assert c.label == "cap"
        assert c.weight == 1.0

    @pytest.mark.parametrize("bounds, message", [
        ((None, None), "at least one of lower or upper must not be None"),
        ((3.0, 1.0), "invalid bounds for operator BW; leftmost must be smaller than or equal to right"),
    ])
    def test_bad_bounds(self, q, bounds, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            Constraint(q[0], bounds, q[0])

    @pytest.mark.parametrize("kwargs, op", [
        ({"eq": 1.0}, "EQ"), ({"le": 1.0}, "LE"), ({"ge": 1.0}, "GE"),
    ])
    def test_number_forms_by_keyword(self, q, kwargs, op):
        c = Constraint(left=q[0], penalty=q[1], **kwargs)
        assert c.conditional[1:] == (op, 1.0)
        assert c.penalty == q[1]

    def test_positional_number_is_an_equality(self, q):
        assert Constraint(q[0], 1.0, q[1]).conditional[1] == "EQ"
        assert Constraint(q[0], 1, q[1], "l", 2.5).label == "l"

    def test_penalty_has_no_default(self, q):
        with pytest.raises(TypeError):
            Constraint(q[0], 3.0)
        with pytest.raises(TypeError):
            Constraint(left=q[0], le=1.0)

    def test_bounds_items_must_be_numbers(self, q):
        with pytest.raises(TypeError):
            Constraint(q[0], ("a", "b"), q[0])
        with pytest.raises(TypeError):
            Constraint(q[0], (1.0, 2.0, 3.0), q[0])

    def test_infeasible_bounds_warn(self, q):
        with pytest.warns(Warning) as record:
            c = Constraint(q[0], (None, -1.0), q[0])
        assert str(record[0].message) == (
            "infeasible constraint q_0 <= -1: The possible left-hand-side value is 0 <= LHS <= 1, and the penalty "
            "function will be 0 if generated")
        assert c.conditional[1] == "LE"

    def test_class_attributes(self, q):
        assert Constraint.__array_priority__ == 10
        assert Constraint.__doc__ == (
            "Constraint class representing equality or inequality conditions on polynomial expressions.")
        c = vantrel.equal_to(q[0], 1)
        hash(c)
        with pytest.raises(AttributeError):
            c.anything = 1


class TestWeightAndLabel:
    def test_weight_rule(self, q):
        c = vantrel.equal_to(q[0] + q[1], 1)
        assert c.weight == 1.0
        c.weight = 1.00000000005
        assert c.weight == 1.0
        c.weight = 2
        assert c.weight == 2.0
        with pytest.raises(ValueError, match="^penalty weight cannot be set to a negative value$"):
            c.weight = -0.5
        assert c.weight == 2.0

    @pytest.mark.parametrize("bad", [math.inf, math.nan])
    def test_non_finite_weight_is_kept_and_refused_by_the_conversion(self, q, bad):
        c = vantrel.equal_to(q[0] + q[1], 1)
        c.weight = bad
        assert c.weight == bad or math.isnan(c.weight)
        model = vantrel.Model(q[0], vantrel.ConstraintList([c]))
        with pytest.raises(ValueError) as e:
            model.to_intermediate_model(vantrel.AcceptableDegrees(objective={"Binary": "Quadratic"}))
        assert str(e.value) == "The 0th constraint contains NaN or Inf, which Vantrel Model class cannot handle."

    def test_label(self, q):
        c = vantrel.equal_to(q[0], 1, "a")
        c.label = "b"
        assert c.label == "b"
        with pytest.raises(TypeError):
            c.label = 3

    @pytest.mark.parametrize("name", ["penalty", "conditional"])
    def test_read_only(self, q, name):
        c = vantrel.equal_to(q[0], 1)
        with pytest.raises(AttributeError):
            setattr(c, name, None)


class TestOperators:
    def test_equality(self, q):
        a = vantrel.equal_to(q[0], 1)
        assert a == a * 1.0
        assert not (a == a * 2.0)
        assert a != a * 2.0
        assert (a == 3) is False
        assert (a != 3) is True
        assert vantrel.equal_to(q[0], 1) != vantrel.equal_to(q[0], 1)

    def test_scaling_copies(self, q):
        c = vantrel.equal_to(q[0], 1)
        assert (c * 1.00000000001).weight == 1.0
        assert (c * 0.5).weight == 0.5
        assert (2 * c).weight == (c * 2).weight == 2.0
        assert (c / 4).weight == 0.25
        assert c * 2 is not c
        assert c.weight == 1.0
        with pytest.raises(ValueError, match="^penalty weight cannot be set to a negative value$"):
            c * -1
        assert c.weight == 1.0
        c.weight = 0
        assert (c * -1).weight == 0.0

    def test_in_place_keeps_the_object(self, q):
        c = vantrel.equal_to(q[0], 1)
        before = c
        c *= 2
        assert c is before and c.weight == 2.0
        c /= 4
        assert c is before and c.weight == 0.5

    @pytest.mark.parametrize("operation", [
        lambda c: c / 0, lambda c: c * math.inf, lambda c: c * math.nan,
    ])
    def test_non_finite_scaling_is_not_guarded(self, q, operation):
        c = vantrel.equal_to(q[0], 1)
        assert not math.isfinite(operation(c).weight)
        assert c.weight == 1.0

    def test_in_place_division_by_zero_makes_the_weight_infinite(self, q):
        c = vantrel.equal_to(q[0], 1)
        d = c
        c /= 0
        assert c is d and c.weight == math.inf

    @pytest.mark.parametrize("operand", ["2", None, [2]])
    def test_non_numbers_give_way(self, q, operand):
        c = vantrel.equal_to(q[0], 1)
        with pytest.raises(TypeError):
            c * operand
        with pytest.raises(TypeError):
            c / operand

    def test_addition_shares(self, q):
        a, b = vantrel.equal_to(q[0], 1), vantrel.equal_to(q[1], 0)
        pair = a + b
        assert isinstance(pair, ConstraintList)
        assert pair[0] is a and pair[1] is b
        pair[0].label = "through the list"
        assert a.label == "through the list"
        pair[1].weight = 3
        assert b.weight == 3.0

    def test_builtin_sum(self, q):
        a, b, c = (vantrel.equal_to(x, 1) for x in q)
        with pytest.warns(FutureWarning) as record:
            total = sum([a, b, c])
        assert [str(w.message) for w in record] == [SUM_WARNING]
        assert isinstance(total, ConstraintList)
        assert [x is y for x, y in zip(total, [a, b, c])] == [True, True, True]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert 0 + a is a

    @pytest.mark.parametrize("start", [1, -1, 2**70, True])
    def test_other_sum_starts_fail(self, q, start):
        a = vantrel.equal_to(q[0], 1)
        with pytest.raises(ValueError, match=r"^unsupported operand type\(s\) for \+: 'int'$"):
            start + a

    def test_float_start_is_no_operand(self, q):
        with pytest.raises(TypeError):
            0.0 + vantrel.equal_to(q[0], 1)


class TestSharing:
    def test_list_keeps_the_constraint_alive(self, q):
        lst = ConstraintList([vantrel.equal_to(q[0], 1, "kept")])
        gc.collect()
        assert lst[0].label == "kept"
        first = lst[0]
        assert lst[0] is first

    def test_library_constraints_get_one_object(self, q):
        doubled = (vantrel.equal_to(q[0], 1) + vantrel.equal_to(q[1], 1)) * 2
        a = doubled[0]
        assert doubled[0] is a
        assert list(doubled)[0] is a
        a.weight = 5
        assert doubled[0].weight == 5.0


class TestPenalty:
    def test_one_hot_penalty_by_brute_force(self, q):
        c = vantrel.one_hot(q[0] + q[1] + q[2])
        p = c.penalty
        for bits in itertools.product([0, 1], repeat=3):
            assignment = dict(zip(q, bits))
            assert value_at(p, assignment) == (sum(bits) - 1) ** 2

    def test_weighted_copy(self, q):
        c = vantrel.equal_to(q[0] + q[1], 1)
        first = c.penalty
        assert first == 2 * q[0] * q[1] - q[0] - q[1] + 1
        first += 100
        assert c.penalty == 2 * q[0] * q[1] - q[0] - q[1] + 1
        c.weight = 2
        assert c.penalty == 2 * (2 * q[0] * q[1] - q[0] - q[1] + 1)
        c *= 1.5
        assert c.penalty == 3 * (2 * q[0] * q[1] - q[0] - q[1] + 1)

    def test_auxiliary_variable(self):
        gen = VariableGenerator()
        x = gen.array("Binary", 3)
        c = vantrel.less_equal(x[0] + x[1] + x[2], 2)
        assert len(gen.variables) == 3
        penalty = c.penalty
        assert len(gen.variables) == 4
        n = gen.variables[3]
        assert (n.type, n.lower_bound, n.upper_bound) == (vantrel.VariableType.Integer, 0.0, 2.0)
        assert c.penalty == penalty
        assert len(gen.variables) == 4

    def test_unknown_range(self):
        gen = VariableGenerator()
        x = gen.array("Real", 3)
        with pytest.warns(Warning):
            c = vantrel.less_equal(x[0] * x[1] * x[2], 1)
        with pytest.raises(RuntimeError, match="^failed to generate penalty: cannot estimate the range of possible "
                                               "values for the LHS of the condition$"):
            c.penalty

    def test_strict_bound_over_integer_values(self, q):
        # q0 + q1 < 1 holds at (0, 0) only; the penalty vanishes nowhere else.
        c = Constraint(q[0] + q[1], (None, 1.0), q[0])
        assert c.penalty == q[0]


# Two threads read the penalties of one condition. The first build warns, and
# the warning's Python code lets go of the interpreter lock (as a handler that
# writes or waits does) until the second reader has read: a reader that waited
# for the first's lock while holding the interpreter lock would hang the child.
# The child prints the order of the three steps: the second read comes while
# the first build is inside its warning.
CONCURRENT_READS = """
import threading, warnings
import vantrel as v

g = v.VariableGenerator()
u = g.array("Real", 2)
c = v.less_equal(u[0] + u[1], 1.0, penalty_formulation="Relaxation")
copy = c * 2.0
model = v.Model(u[0], v.ConstraintList([c]))
reached, read = threading.Event(), threading.Event()
steps = []

def show(*args, **kwargs):
    if not reached.is_set():
        steps.append("warning")
        reached.set()
        if not read.wait(30):
            steps.append("the second reader never read")
        steps.append("warning done")

warnings.simplefilter("always")
warnings.showwarning = show
got = {{}}

def first():
    got["first"] = c.penalty

def second():
    if not reached.wait(30):
        steps.append("the first build never warned")
    try:
        got["second"] = {second}
        steps.append("second read")
    finally:
        read.set()

threads = [threading.Thread(target=first), threading.Thread(target=second)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(got["first"], "|", got["second"])
print(steps)
"""


@pytest.mark.parametrize(
    "second, expected",
    [
        ("c.penalty", "x_0 + x_1"),
        ("copy.penalty", "2 x_0 + 2 x_1"),
        ("model.to_unconstrained_poly()", "2 x_0 + x_1"),
    ],
    ids=["same constraint", "copy", "model"],
)
def test_penalty_read_by_two_threads_while_a_warning_runs(second, expected):
    child = run_in_child(CONCURRENT_READS.format(second=second))
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"x_0 + x_1 | {expected}\n['warning', 'second read', 'warning done']\n"


class TestConditional:
    def test_tuples(self, q):
        left, op, right = vantrel.clamp(q[0] + q[1], (1, 2)).conditional
        assert left == q[0] + q[1] and op == "BW" and right == (1.0, 2.0)
        assert vantrel.less_equal(q[0], 1).conditional[1:] == ("LE", 1.0)

    def test_left_is_a_copy(self, q):
        c = vantrel.equal_to(q[0] + q[1], 1)
        left = c.conditional[0]
        left += q[2]
        assert c.conditional[0] == q[0] + q[1]


class TestSatisfaction:
    @pytest.mark.parametrize("op, offset, expected", [
        ("LE", -5e-11, True), ("EQ", 5e-11, True), ("LE", 5e-11, True), ("GE", 5e-11, True),
        ("EQ", 2e-10, False), ("LE", 2e-10, False), ("GE", -2e-10, False), ("BW", -2.0 - 5e-11, True),
        ("BW", 5e-11, True), ("BW", -2.1, False),
    ])
    def test_tolerance(self, op, offset, expected):
        gen = VariableGenerator()
        x = gen.scalar("Real")
        bounds = {"LE": (None, 3.0), "GE": (3.0, None), "EQ": (3.0, 3.0), "BW": (1.0, 3.0)}
        c = Constraint(x, bounds[op], x)
        assert c.conditional[1] == op
        assert c.is_satisfied({x: 3.0 + offset}) is expected
        assert c.is_satisfied(make_values([3.0 + offset], x.as_variable())) is expected

    def test_values_and_mapping(self, q):
        c = vantrel.one_hot(q[0] + q[1] + q[2])
        assert c.is_satisfied(make_values([1.0, 0.0, 0.0], q[0].as_variable()))
        assert not c.is_satisfied(make_values([1.0, 1.0, 0.0], q[0].as_variable()))
        # Without a value a binary variable takes 0.
        assert not c.is_satisfied(make_values([], q[0].as_variable()))
        assert c.is_satisfied({q[0]: 0, q[1]: 1.0, q[2]: 0})
        assert c.is_satisfied({q[0].as_variable(): 0, q[1].as_variable(): 1, q[2].as_variable(): 0})

    def test_mapping_must_hold_every_variable(self, q):
        c = vantrel.one_hot(q[0] + q[1])
        with pytest.raises(ValueError, match="^Variable q_1 is not found in the map$"):
            c.is_satisfied({q[0]: 1})
        with pytest.raises(ValueError, match="^Variable q_1 is not found in the map$"):
            c.is_satisfied({q[0]: 1, q[1]: math.nan})

    def test_out_of_bounds_value_warns_once(self, q):
        c = vantrel.one_hot(q[0] + q[1])
        with pytest.warns(Warning) as record:
            assert not c.is_satisfied({q[0]: 2, q[1]: 0})
        assert [str(w.message) for w in record] == ["Substituting variable q_0 with 2 is out of bounds."]

    def test_other_allocator(self, q):
        other = VariableGenerator().scalar("Binary")
        c = vantrel.one_hot(q[0])
        message = "^arithmetic operation between polynomials with different variable allocator is invalid$"
        with pytest.raises(ValueError, match=message):
            c.is_satisfied({other: 1})
        with pytest.raises(ValueError, match=message):
            c.is_satisfied(make_values([1.0], other.as_variable()))

    def test_mapping_of_non_numbers_matches_no_overload(self, q):
        with pytest.raises(TypeError):
            vantrel.one_hot(q[0]).is_satisfied({q[0]: "1"})


class TestTexts:
    def test_forms(self):
        n = VariableGenerator().scalar("Integer", (0, 5))
        c = vantrel.equal_to(n, 3, "cap") * 2
        assert str(c) == "cap: n_0 == 3 (weight: 2)"
        assert repr(c) == 'Constraint({conditional: n_0 == 3, weight: 2, label: "cap"})'
        assert c._repr_latex_() == r"$\displaystyle \text{cap}\colon\ n_0 = 3\ (\text{weight}\colon\ 2)$"
        c.label = ""
        assert str(c) == "n_0 == 3 (weight: 2)"
        assert repr(c) == 'Constraint({conditional: n_0 == 3, weight: 2, label: ""})'

    def test_label_escaped_in_latex_only(self, q):
        c = vantrel.clamp(q[0], (1, 2.5), "a_b")
        assert str(c) == "a_b: 1 <= q_0 <= 2.5 (weight: 1)"
        assert repr(c) == 'Constraint({conditional: 1 <= q_0 <= 2.5, weight: 1, label: "a_b"})'
        assert c._repr_latex_() == r"$\displaystyle \text{a\_b}\colon\ 1 \le q_0 \le 2.5\ (\text{weight}\colon\ 1)$"

    def test_precision(self, q, restore_printoptions):
        c = vantrel.less_equal(q[0], 1 / 3) * 0.123456
        vantrel.set_printoptions(precision=3)
        assert str(c) == "q_0 <= 0.333 (weight: 0.123)"
        assert repr(c) == 'Constraint({conditional: q_0 <= 0.333, weight: 0.123, label: ""})'
        assert c._repr_latex_() == r"$\displaystyle q_0 \le 0.333\ (\text{weight}\colon\ 0.123)$"
