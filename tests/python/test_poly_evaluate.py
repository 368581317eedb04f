"""evaluate, decode and substitute on Poly, checked against the reference."""

import itertools
import math

import pytest

import vantrel
from helpers import seeded
from reference_poly import RefPoly, assert_matches, make_variables, random_pair

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"
DECODE = ("Poly.decode is deprecated since vantrel v1.0.0 and will no longer support in the near future.\n"
          "Use Poly.evaluate instead. Please see the migration guide for details: ")


@pytest.fixture
def setup(hooks):
    gen = vantrel.VariableGenerator()
    xs, kinds = make_variables(gen, ["Binary", "Ising", "Integer", "Real"])
    p, ref = random_pair(xs, kinds, seeded(3), terms=8, max_degree=3)
    values = [1.0, -1.0, 3.0, 0.5]
    return xs, p, ref, values, hooks.make_values(values, xs[0].as_variable())


def test_evaluate_matches_the_reference(setup):
    xs, p, ref, values, vals = setup
    assert math.isclose(p.evaluate(vals), ref.value(values), rel_tol=1e-12, abs_tol=1e-12)
    assert math.isclose(p.evaluate(vals, default=7.0), ref.value(values), rel_tol=1e-12, abs_tol=1e-12)
    constant = p.evaluate(vals, None)
    assert constant.is_number() and math.isclose(float(constant), ref.value(values), abs_tol=1e-12)


def test_missing_values_take_the_default_or_the_fallback(hooks):
    gen = vantrel.VariableGenerator()
    q, s, n = gen.scalar("Binary"), gen.scalar("Ising"), gen.scalar("Integer", bounds=(2, 5))
    p = q + 10 * s + 100 * n
    empty = hooks.make_values([], q.as_variable())
    # Integer bounds (2, 5) do not admit 0: the upper bound.
    assert p.evaluate(empty) == 0 - 10 + 500
    with pytest.warns(Warning, match="Substituting variable n_0 with 1 is out of bounds."):
        assert p.evaluate(empty, 1.0) == 111.0
    partial = p.evaluate(hooks.make_values([1.0], q.as_variable()), default=None)
    assert partial == 10 * s + 100 * n + 1
    assert p.evaluate(empty, None) == p


def test_infinite_values_are_values_and_nan_is_missing(hooks):
    gen = vantrel.VariableGenerator()
    a, b = gen.scalar("Real", name="a"), gen.scalar("Real", name="b")
    vals = hooks.make_values([math.inf, -math.inf], a.as_variable())
    assert (3 * a).evaluate(vals) == math.inf
    assert (a + b).evaluate(vals, default=None).is_number() and math.isnan(float((a + b).evaluate(vals)))
    assert (2 * a + 1).evaluate(hooks.make_values([-math.inf], a.as_variable()), default=None) == -math.inf
    missing = hooks.make_values([math.nan, 2.0], a.as_variable())
    assert (a + b).evaluate(missing, default=5.0) == 7.0
    assert (a + b).evaluate(missing, default=None) == a + 2


def test_repeated_ids_multiply_again(hooks):
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer")
    assert (n * n).evaluate(hooks.make_values([3.0], n.as_variable())) == 9.0


def test_decode_warns_and_skips_the_allocator_check(setup, hooks):
    xs, p, ref, values, vals = setup
    for args, expected in [((vals,), p.evaluate(vals)), ((vals, 7.0), p.evaluate(vals, 7.0))]:
        with pytest.warns(DeprecationWarning) as record:
            assert p.decode(*args) == expected
        assert len(record) == 1 and str(record[0].message).startswith(DECODE)
        assert str(record[0].message).startswith(DECODE + "https://")
    with pytest.warns(DeprecationWarning, match="Poly.decode is deprecated"):
        assert p.decode(vals, None) == p.evaluate(vals, None)
    other = vantrel.VariableGenerator().scalar("Real").as_variable()
    foreign = hooks.make_values(values, other)
    with pytest.warns(DeprecationWarning):
        assert p.decode(foreign) == p.evaluate(vals)
    for call in [lambda: p.evaluate(foreign), lambda: p.evaluate(foreign, 1.0), lambda: p.evaluate(foreign, None)]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == MISMATCH


def test_constants_evaluate_with_any_values(hooks):
    empty = hooks.make_values([], None)
    assert vantrel.Poly(4).evaluate(empty) == 4.0
    assert vantrel.Poly().evaluate(empty) == 0.0


def test_evaluate_argument_errors(setup):
    xs, p, ref, values, vals = setup
    for call in [lambda: p.evaluate({}), lambda: p.evaluate(vals, "1"), lambda: p.evaluate()]:
        with pytest.raises(TypeError):
            call()


class TestSubstitute:
    def test_numbers(self, setup):
        xs, p, ref, values, vals = setup
        keys = [xs[0], xs[2].as_variable()]  # a Poly key and a Variable key
        out = p.substitute({keys[0]: values[0], keys[1]: 3})
        expected = RefPoly(ref.kinds)
        for key, c in ref.terms.items():
            factor = math.prod(values[i] for i in key if i in (0, 2))
            expected.add_term([i for i in key if i not in (0, 2)], c * factor)
        assert_matches(out, expected)
        assert p.substitute({}) == p

    def test_polynomials_are_substituted_together(self):
        gen = vantrel.VariableGenerator()
        x, y = gen.scalar("Real"), gen.scalar("Real")
        p = 2 * x + 3 * y * y
        # A swap: the replacement of x is not substituted again.
        assert p.substitute({x: y, y: x}) == 2 * y + 3 * x * x
        # One polynomial value sends the whole mapping down the polynomial path.
        assert p.substitute({x: y + 1, y: 2}) == 2 * y + 2 + 12

    @pytest.mark.parametrize("k", [3, 5, 7, 20, 100])
    def test_a_power_of_a_replaced_variable(self, k):
        """y ** k with y replaced by a sum of Binary variables is that sum's
        own power; the terms come in the order of multiplying out the product
        term by term (checked by brute force where that is small)."""
        gen = vantrel.VariableGenerator()
        y = gen.scalar("Real")
        q = gen.array("Binary", 3)
        ones = q[0] + 2 * q[1] + 2 * q[2] + 1
        out = (3 * y**k).substitute({y: ones})
        kinds = {y.id: "Real", **{q[i].id: "Binary" for i in range(3)}}
        reference = RefPoly(kinds)
        if k <= 7:
            for combo in itertools.product(ones.as_dict().items(), repeat=k):
                reference.add_term([i for key, _ in combo for i in key], 3 * math.prod(c for _, c in combo))
            assert list(out.as_dict()) == list(reference.terms)
        else:
            for key, c in (ones**k).as_dict().items():
                reference.add_term(key, 3 * c)
        assert_matches(out, reference)

    def test_errors(self):
        gen = vantrel.VariableGenerator()
        x, y = gen.scalar("Real"), gen.scalar("Real")
        z = vantrel.VariableGenerator().scalar("Real")
        p = x + y
        with pytest.raises(TypeError, match="key must be a single variable"):
            p.substitute({x * y: 1})
        for bad in [{x: "1"}, {"x": 1}, {x: None}, 3]:
            with pytest.raises(TypeError):
                p.substitute(bad)
        for mapping in [{z: 1.0}, {z: x}]:
            with pytest.raises(ValueError) as info:
                p.substitute(mapping)
            assert str(info.value) == MISMATCH
        assert p == x + y
