"""equal_to, one_hot, less_equal, greater_equal, clamp and domain_wall over
polynomials and arrays, checked against NumPy sums and brute force."""

import itertools

import numpy as np
import pytest

import vantrel
from vantrel import Constraint, ConstraintList, PenaltyFormulation, VariableGenerator


def left_value(constraint, assignment):
    """The left-hand side of the constraint at the given variable values."""
    return float(constraint.conditional[0].substitute(assignment))


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 3)


class TestScalarForms:
    def test_one_hot_is_equal_to_one(self, q):
        f = q[0] + q[1] + q[2]
        for c in [vantrel.one_hot(f, "oh"), vantrel.equal_to(f, 1, "oh")]:
            assert c.conditional[1:] == ("EQ", 1.0)
            assert c.weight == 1.0 and c.label == "oh"

    @pytest.mark.parametrize("factory, op", [(vantrel.less_equal, "LE"), (vantrel.greater_equal, "GE")])
    @pytest.mark.parametrize("name, member", [
        ("quadraticrelaxation", PenaltyFormulation.QuadraticRelaxation),
        ("INTEGERVARIABLE", PenaltyFormulation.IntegerVariable),
        (PenaltyFormulation.Relaxation, PenaltyFormulation.Relaxation),
    ])
    def test_formulation_by_member_or_name(self, q, factory, op, name, member):
        c = factory(q[0] + q[1], 1, penalty_formulation=name)
        assert c.conditional[1] == op

    def test_formulation_reaches_the_penalty(self):
        x = VariableGenerator().scalar("Real", (0, 10))
        linear = vantrel.less_equal(x, 3, penalty_formulation="LinearRelaxation")
        assert linear.penalty == x / 3
        default = vantrel.less_equal(x, 3)
        assert len(default.penalty.variables) == 2  # a real auxiliary variable

    @pytest.mark.parametrize("name", ["Quadratic", " Relaxation", "Relaxation ", ""])
    def test_bad_formulation_names(self, q, name):
        with pytest.raises(ValueError, match=f"^conversion from string {name} to enum type PenaltyFormulation failed$"):
            vantrel.less_equal(q[0], 1, penalty_formulation=name)

    def test_formulation_is_keyword_only(self, q):
        with pytest.raises(TypeError):
            vantrel.less_equal(q[0], 1, "", "Relaxation")
        with pytest.raises(TypeError):
            vantrel.clamp(q[0], (0, 1), "", PenaltyFormulation.Relaxation)

    @pytest.mark.parametrize("bounds, op, right", [
        ((None, 2), "LE", 2.0), ((1, None), "GE", 1.0), ((1, 2), "BW", (1.0, 2.0)),
        ((2, 2 + 1e-11), "EQ", 2.0), ([1, 2], "BW", (1.0, 2.0)),
    ])
    def test_clamp(self, q, bounds, op, right):
        c = vantrel.clamp(q[0] + q[1] + q[2], bounds, penalty_formulation="Relaxation")
        assert c.conditional[1:] == (op, right)

    def test_clamp_one_side_keeps_the_default_formulation(self):
        x = VariableGenerator().scalar("Real", (0, 10))
        # With Relaxation the bound 5 would give a normalised penalty; Default issues a real variable.
        assert len(vantrel.clamp(x, (None, 5), penalty_formulation="Relaxation").penalty.variables) == 2
        assert len(vantrel.clamp(x, (2, 5), penalty_formulation="Relaxation").penalty.variables) == 1

    @pytest.mark.parametrize("bounds, message", [
        ((None, None), "the given bounds are not valid"),
        ((3, 1), "invalid bounds for operator BW; leftmost must be smaller than or equal to right"),
    ])
    def test_clamp_refusals(self, q, bounds, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            vantrel.clamp(q[0], bounds)

    NAN = float("nan")
    RIGHT = "the right-hand side of a constraint must not be NaN"
    BOUNDS = "the bounds of a constraint must not be NaN"

    # A NaN bound holds nowhere and would make a penalty that is zero
    # everywhere; every way of making a constraint refuses it.
    @pytest.mark.parametrize("make, message", [
        (lambda q: vantrel.equal_to(q[0], TestScalarForms.NAN), RIGHT),
        (lambda q: vantrel.less_equal(q[0] + q[1], TestScalarForms.NAN), RIGHT),
        (lambda q: vantrel.greater_equal(q[0], TestScalarForms.NAN, penalty_formulation="Relaxation"), RIGHT),
        (lambda q: vantrel.clamp(q[0], (0, TestScalarForms.NAN)), BOUNDS),
        (lambda q: vantrel.clamp(q[0], (TestScalarForms.NAN, 1)), BOUNDS),
        (lambda q: vantrel.clamp(q[0], (TestScalarForms.NAN, None)), BOUNDS),
        (lambda q: vantrel.clamp(q[0], (None, TestScalarForms.NAN)), BOUNDS),
        (lambda q: vantrel.equal_to(q, TestScalarForms.NAN), RIGHT),
        (lambda q: vantrel.less_equal(q, TestScalarForms.NAN, axis=0), RIGHT),
        (lambda q: vantrel.greater_equal(q.reshape(3, 1), TestScalarForms.NAN, axis=1), RIGHT),
        (lambda q: vantrel.clamp(q, (TestScalarForms.NAN, 2)), BOUNDS),
        (lambda q: vantrel.clamp(q.reshape(3, 1), (0, TestScalarForms.NAN), axis=1), BOUNDS),
        (lambda q: Constraint(q[0], TestScalarForms.NAN, q[0]), RIGHT),
        (lambda q: Constraint(q[0], eq=TestScalarForms.NAN, penalty=q[0]), RIGHT),
        (lambda q: Constraint(q[0], le=TestScalarForms.NAN, penalty=q[0]), RIGHT),
        (lambda q: Constraint(q[0], ge=TestScalarForms.NAN, penalty=q[0]), RIGHT),
        (lambda q: Constraint(q[0], (TestScalarForms.NAN, None), q[0]), BOUNDS),
        (lambda q: Constraint(q[0], (0, TestScalarForms.NAN), q[0]), BOUNDS),
    ])
    def test_nan_bounds_are_refused(self, q, make, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            make(q)

    @pytest.mark.parametrize("make", [
        lambda q: vantrel.less_equal(q[0], float("inf")),
        lambda q: vantrel.clamp(q[0], (float("-inf"), 1)),
    ])
    def test_infinite_bounds_are_kept(self, q, make):
        c = make(q)
        assert c.is_satisfied({q[0]: 1})

    def test_infeasible_warns_and_builds(self, q):
        with pytest.warns(Warning, match="^infeasible constraint q_0 == 2: "):
            c = vantrel.equal_to(q[0], 2)
        assert c.penalty == 0

    def test_right_must_be_a_number(self, q):
        with pytest.raises(TypeError):
            vantrel.less_equal(q[0], "3")
        with pytest.raises(TypeError):
            vantrel.equal_to(q[0], None)


SHAPES_AND_AXES = [
    ((4,), 0), ((4,), -1), ((4,), (0,)),
    ((2, 3), 0), ((2, 3), 1), ((2, 3), -1), ((2, 3), (0, 1)), ((2, 3), (1, 0)), ((2, 3), ()),
    ((2, 3, 4), (0, 2)), ((2, 3, 4), 1), ((2, 3, 4), (2,)), ((3, 1, 2), (1,)),
]


class TestArrayForms:
    @pytest.mark.parametrize("shape, axis", SHAPES_AND_AXES)
    def test_sums_along_axes_against_numpy(self, shape, axis):
        gen = VariableGenerator()
        x = gen.array("Integer", shape, bounds=(0, 9))
        rng = np.random.default_rng(len(shape) * 10 + (axis if isinstance(axis, int) else len(axis)))
        numbers = rng.integers(0, 9, size=shape)
        assignment = {x[i]: int(numbers[i]) for i in np.ndindex(*shape)}
        expected = np.sum(numbers, axis=axis)
        result = vantrel.equal_to(x, 5, "c", axis=axis)
        if np.ndim(expected) == 0:
            assert isinstance(result, Constraint)
            assert result.label == "c"
            assert left_value(result, assignment) == expected
        else:
            assert isinstance(result, ConstraintList)
            flat = np.ravel(expected)
            assert len(result) == flat.size
            for k, c in enumerate(result):
                assert c.label == f"c{k}"
                assert c.conditional[1:] == ("EQ", 5.0)
                assert left_value(c, assignment) == flat[k]

    @pytest.mark.parametrize("factory, extra, op, right", [
        (vantrel.equal_to, (2,), "EQ", 2.0),
        (vantrel.one_hot, (), "EQ", 1.0),
        (vantrel.less_equal, (2,), "LE", 2.0),
        (vantrel.greater_equal, (2,), "GE", 2.0),
        (vantrel.clamp, ((1, 2),), "BW", (1.0, 2.0)),
    ])
    def test_every_factory(self, factory, extra, op, right):
        x = VariableGenerator().array("Binary", (2, 3))
        whole = factory(x, *extra)
        assert isinstance(whole, Constraint)
        assert whole.conditional[1:] == (op, right)
        assert whole.conditional[0] == x.sum()
        assert factory(x, *extra, axis=None).conditional[0] == x.sum()
        rows = factory(x, *extra, "r", axis=1)
        assert [c.label for c in rows] == ["r0", "r1"]
        assert [c.conditional[0] == x[i].sum() for i, c in enumerate(rows)] == [True, True]
        assert [c.conditional[1:] for c in rows] == [(op, right)] * 2
        unlabelled = factory(x, *extra, axis=0)
        assert [c.label for c in unlabelled] == ["", "", ""]
        with pytest.raises(TypeError):
            factory(x, *extra, "", 0)  # axis is keyword-only

    def test_constraints_of_one_list_are_separate(self):
        x = VariableGenerator().array("Binary", (2, 3))
        rows = vantrel.one_hot(x, axis=1)
        rows[0].weight = 4
        assert rows[1].weight == 1.0
        assert rows[0] is not rows[1]

    def test_formulation_of_array_forms(self):
        x = VariableGenerator().array("Real", 2, bounds=(0, 5))
        c = vantrel.less_equal(x, 3, penalty_formulation="LinearRelaxation", axis=0)
        assert c.penalty == x.sum() / 3

    @pytest.mark.parametrize("axis, error, message", [
        ((0, -2), ValueError, r"^duplicate value in 'axis'$"),
        (2, IndexError, "^axis 2 is out of bounds for array of dimension 2$"),
        (-3, IndexError, "^axis -1 is out of bounds for array of dimension 2$"),
        ((0, "a"), TypeError, r"^argument \(0, 'a'\) cannot be interpreted as axes$"),
    ])
    def test_axis_errors(self, axis, error, message):
        x = VariableGenerator().array("Binary", (2, 3))
        with pytest.raises(error, match=message):
            vantrel.one_hot(x, axis=axis)

    def test_axis_list_matches_no_overload(self):
        x = VariableGenerator().array("Binary", (2, 3))
        with pytest.raises(TypeError, match="incompatible function arguments"):
            vantrel.one_hot(x, axis=[0])

    def test_bad_axis_is_reported_before_a_bad_name(self):
        x = VariableGenerator().array("Binary", (2, 3))
        with pytest.raises(IndexError):
            vantrel.less_equal(x, 1, axis=5, penalty_formulation="bad")
        with pytest.raises(ValueError, match="^conversion from string bad"):
            vantrel.less_equal(x, 1, penalty_formulation="bad")

    def test_zero_dimensional(self):
        x = VariableGenerator().array("Binary", (2, 3))
        element = x[1, 2:3].reshape(())
        for axis in [0, -1, (0,), (-1,), ()]:
            c = vantrel.one_hot(element, axis=axis)
            assert isinstance(c, Constraint)
            assert c.conditional[0] == x[1, 2]

    def test_empty_arrays(self):
        empty = vantrel.PolyArray(np.zeros((0, 3)))
        assert len(vantrel.clamp(empty, (None, None), axis=1)) == 0
        with pytest.raises(ValueError, match="^the given bounds are not valid$"):
            vantrel.clamp(empty, (None, None), axis=0)
        zeros = vantrel.equal_to(empty, 0, "z", axis=0)
        assert [c.label for c in zeros] == ["z0", "z1", "z2"]
        assert all(c.conditional[0] == 0 for c in zeros)
        with pytest.warns(Warning, match="^infeasible constraint 0 == 1: "):
            assert vantrel.one_hot(empty).conditional[0] == 0

    def test_argument_array_is_unchanged(self):
        x = VariableGenerator().array("Binary", (2, 3))
        before = [x[i] for i in np.ndindex(2, 3)]
        vantrel.one_hot(x, axis=())
        vantrel.one_hot(x, axis=0)
        vantrel.one_hot(x)
        assert [x[i] == b for i, b in zip(np.ndindex(2, 3), before)] == [True] * 6


def wrong_steps(values, ascending, low):
    bad = (1, low) if ascending else (low, 1)
    return sum((a, b) == bad for a, b in zip(values, values[1:]))


class TestDomainWall:
    @pytest.mark.parametrize("kind, low", [("Binary", 0), ("Ising", -1)])
    @pytest.mark.parametrize("ascending", [True, False])
    def test_counts_wrong_steps(self, kind, low, ascending):
        x = VariableGenerator().array(kind, 4)
        c = vantrel.domain_wall(x, "dw", ascending=ascending)
        assert isinstance(c, Constraint)
        assert c.conditional[1:] == ("EQ", 0.0)
        assert c.label == "dw" and c.weight == 1.0
        penalty = c.penalty
        for values in itertools.product([low, 1], repeat=4):
            assignment = dict(zip(x, values))
            expected = wrong_steps(values, ascending, low)
            assert left_value(c, assignment) == expected
            assert float(penalty.substitute(assignment)) == expected
            assert c.is_satisfied(assignment) is (expected == 0)

    def test_ascending_defaults_to_true(self):
        x = VariableGenerator().array("Binary", 2)
        assert vantrel.domain_wall(x).conditional[0] == x[0] - x[0] * x[1]
        assert vantrel.domain_wall(x, ascending=False).conditional[0] == x[1] - x[0] * x[1]

    def test_runs_along_the_last_axis(self):
        x = VariableGenerator().array("Binary", (2, 3))
        walls = vantrel.domain_wall(x, "dw")
        assert isinstance(walls, ConstraintList)
        assert [c.label for c in walls] == ["dw0", "dw1"]
        for i, c in enumerate(walls):
            assert c.conditional[0] == vantrel.domain_wall(x[i]).conditional[0]
        assert [c.label for c in vantrel.domain_wall(x)] == ["", ""]
        assert [c.label for c in vantrel.domain_wall(x[0:1], "r")] == ["r0"]

    def test_views_give_their_own_runs(self):
        x = VariableGenerator().array("Binary", (3, 4))
        columns = vantrel.domain_wall(x.T)
        assert len(columns) == 4
        for k, c in enumerate(columns):
            assert c.conditional[0] == vantrel.domain_wall(x[:, k]).conditional[0]
        reversed_rows = vantrel.domain_wall(x[:, ::-1])
        assert reversed_rows[0].conditional[0] == vantrel.domain_wall(x[0, ::-1]).conditional[0]

    @pytest.mark.parametrize("shape", [(1,), (0,), (3, 1)])
    def test_too_short(self, shape):
        x = VariableGenerator().array("Binary", shape)
        with pytest.raises(ValueError, match="^length of polynomial array must be >= 2$"):
            vantrel.domain_wall(x)

    def test_zero_dimensional(self):
        x = VariableGenerator().array("Binary", 2)
        with pytest.raises(ValueError, match="^length of polynomial array must be >= 2$"):
            vantrel.domain_wall(x[0:1].reshape(()))

    def test_without_runs(self):
        assert len(vantrel.domain_wall(VariableGenerator().array("Binary", (0, 4)))) == 0

    def test_unsupported_elements(self):
        gen = VariableGenerator()
        q, s, n = gen.array("Binary", 2), gen.scalar("Ising"), gen.scalar("Integer", (0, 3))
        for bad in [s, 2 * q[1], q[0] + q[1], vantrel.Poly(1), n]:
            array = vantrel.PolyArray([q[0], bad])
            with pytest.raises(ValueError, match="^domain wall constraint supports only binary or Ising variables$"):
                vantrel.domain_wall(array)

    def test_two_generators(self):
        a, b = VariableGenerator().array("Binary", 1), VariableGenerator().array("Binary", 3)
        array = vantrel.PolyArray([a[0], b[2]])
        with pytest.raises(ValueError, match="^arithmetic operation between polynomials with different variable "
                                             "allocator is invalid$"):
            vantrel.domain_wall(array)

    def test_ascending_is_true_or_false_only(self):
        x = VariableGenerator().array("Binary", 2)
        with pytest.raises(TypeError):
            vantrel.domain_wall(x, ascending=1)
        with pytest.raises(TypeError):
            vantrel.domain_wall(x, "", False)

    def test_repeated_variable_always_holds(self):
        q = VariableGenerator().scalar("Binary")
        c = vantrel.domain_wall(vantrel.PolyArray([q, q]))
        assert c.conditional[0] == 0
