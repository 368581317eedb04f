"""PolyArray -, reflected - and -=, checked against NumPy's object arrays of the same polynomials."""

import math

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import (FORMS, LAYOUTS, MINUS, MISMATCH, NUMBER_IDS, NUMBERS, REFUSED, SHAPE_PAIRS, aliasing_cases,
                            aliasing_cases_2d, assert_same, check_aliasing, check_case, check_not_implemented,
                            check_number, check_refused, check_shapes, combine, kind_id, objects, roads_of,
                            table_kinds)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(MINUS, ["poly", "number", "int"]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
def test_table(pool, form, kind, layout):
    check_case(pool, MINUS, form, kind, layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("form", FORMS)
def test_shapes(pool, form, sa, sb):
    for road in roads_of(MINUS, sb):
        check_shapes(pool, MINUS, form, road, sa, sb)


@pytest.mark.parametrize("name,x,value", NUMBERS, ids=NUMBER_IDS)
@pytest.mark.parametrize("form", FORMS)
def test_number_operand(pool, name, x, value, form):
    check_number(pool, MINUS, form, x, value)


@pytest.mark.parametrize("x", REFUSED, ids=repr)
@pytest.mark.parametrize("form", FORMS)
def test_refused_operand(pool, x, form):
    check_refused(pool, MINUS, form, x)


@pytest.mark.parametrize("method", ["__sub__", "__rsub__", "__isub__"])
def test_refused_operand_gives_not_implemented(pool, method):
    check_not_implemented(pool, method)


@pytest.mark.parametrize("case", aliasing_cases(), ids=lambda f: f.__name__)
def test_in_place_aliasing_matches_numpy(pool, case):
    check_aliasing(pool, MINUS, case, (6,))


@pytest.mark.parametrize("case", aliasing_cases_2d(), ids=lambda f: f.__name__)
def test_in_place_aliasing_2d_matches_numpy(pool, case):
    check_aliasing(pool, MINUS, case, (3, 3))


def test_transpose_in_place_is_antisymmetric(pool):
    # As a = a - a.T: every element reads the values from before the update.
    a, _ = pool.array((3, 3))
    before = objects(a)
    a -= a.T
    for i in range(3):
        for j in range(3):
            expected = before[i, j] - before[j, i]
            assert a[i, j] == expected
            assert a[i, j] == -a[j, i]


def test_own_element_is_read_once(pool):
    a, _ = pool.array((4,))
    first = +a[0]
    before = objects(a)
    a -= a[0]
    for k in range(4):
        assert a[k] == before[k] - first


# --- values of single elements ---------------------------------------------------


def test_constants_and_tolerance(pool):
    x = pool.xs[0]
    a = PolyArray([x + 3, Poly(1.0), Poly(0.0), x])
    result = a - [3, 1.00000000005, 1e-10, 2e-10]
    assert list(result[0]) == list(x)  # the constant term cancels
    assert len(result[1]) == 0
    assert len(result[2]) == 0  # nothing within the tolerance is added
    assert result[3].as_dict() == {(x.id,): 1.0, (): -2e-10}
    for operand in (0, 0.0, 1e-11, np.zeros(4)):
        copy = a - operand
        for k in range(4):
            assert list(copy[k]) == list(a[k])


def test_reflected_number_negates(pool):
    x = pool.xs[0]
    a = PolyArray([x + 3, 2 * x])
    for result in (3 - a, 3.0 - a, np.array([3, 3]) - a, [3, 3] - a):
        assert result[0] == -x
        assert result[1] == 3 - 2 * x
    for result in (0 - a, 1e-11 - a):
        assert result[1].as_dict() == {(x.id,): -2.0}


@pytest.mark.parametrize("form", FORMS)
def test_nan_and_infinity_reach_the_constant(form):
    n = np.array([np.nan, np.inf, -np.inf])
    result = combine(form, PolyArray([1.0, 2.0, 3.0]), n, MINUS)
    values = [float(p) for p in result]
    sign = -1 if form != "reflected" else 1
    assert math.isnan(values[0]) and values[1:] == [sign * math.inf, -sign * math.inf]


def test_difference_with_itself_is_zero(pool):
    a, _ = pool.array((2, 3))
    for index in np.ndindex(2, 3):
        assert len((a - a)[index]) == 0


# --- variable allocators ------------------------------------------------------------


def test_polynomials_of_another_generator(pool):
    a, _ = pool.array((2,))
    before = objects(a)
    other = vantrel.VariableGenerator().scalar("Binary")
    for compute in (lambda: a - other, lambda: other - a, lambda: a - [other, 1], lambda: [other, 1] - a,
                    lambda: a - PolyArray([other, other])):
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            compute()
    assert_same(a, before)
    # Numbers and NumPy operands never meet an allocator.
    assert_same(a - Poly(2.0), MINUS.ufunc(before, objects(Poly(2.0))))
    assert_same(np.array([1.0, 2.0]) - a, MINUS.ufunc(np.array([1.0, 2.0], dtype=object), before))


def test_constants_take_the_other_allocator(pool):
    x = pool.xs[0]
    constants = PolyArray([1.0, 2.0])
    result = constants - PolyArray([x, Poly(3.0)])
    assert result[0] == 1 - x
    other = vantrel.VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        result[0] + other  # the constant took x's allocator
    (Poly(5.0) - constants)[0] + other  # a constant minus constants binds to nothing


def test_empty_array_computes_nothing():
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray(np.zeros((0, 3)))
    assert (a - other).shape == (0, 3)
    assert (other - a).shape == (0, 3)
    a -= other
    assert a.shape == (0, 3)


def test_in_place_failure_keeps_earlier_differences(pool):
    other = vantrel.VariableGenerator().scalar("Binary")
    (p,), _ = pool.polys((1,))

    # Equal shapes: updated one by one, the earlier elements keep their new values.
    for operand in ([p, other], PolyArray([p, other])):
        a, _ = pool.array((2,))
        before = objects(a)
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            a -= operand
        assert a[0] == before[0] - p
        assert a[1] == before[1]

    # A broadcast goes through a temporary: nothing is written.
    b, _ = pool.array((2,))
    before = objects(b)
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        b -= [[p, other]]
    assert b.shape == (2,)
    assert_same(b, before)

    # A polynomial operand: the first element already fails.
    c, _ = pool.array((2,))
    before = objects(c)
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        c -= other
    assert_same(c, before)


# --- one-element arrays on the right of a Poly ------------------------------------------


def test_poly_minus_one_element_array_gives_an_array(pool):
    x = pool.xs[0]
    one = PolyArray([3.0])
    for result, expected in ((x - one, x - 3), (x + one, x + 3), (x * one, 3 * x)):
        assert isinstance(result, PolyArray) and result.shape == (1,)
        assert result[0] == expected
    np.testing.assert_array_equal(x == one, np.array([False]))
    assert isinstance(Poly(3.0) - PolyArray(Poly(1.0)), PolyArray)


def test_poly_divided_by_one_element_array_of_a_constant(pool):
    # No array quotient exists, so the divisor is the number it holds.
    x = pool.xs[0]
    for divisor in (PolyArray([4.0]), PolyArray(Poly(4.0)), PolyArray([[4.0]])):
        result = x / divisor
        assert isinstance(result, Poly) and result == x / 4
        y = +x
        y /= divisor
        assert isinstance(y, Poly) and y == x / 4
    for divisor in (PolyArray([x]), PolyArray([4.0, 4.0])):
        with pytest.raises(TypeError):
            x / divisor


# --- registration ---------------------------------------------------------------------


def test_signatures_and_docs():
    summary = ("Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and "
               "a scalar, using broadcasting rules.")
    doc = PolyArray.__sub__.__doc__
    assert doc.startswith(
        "__sub__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__sub__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n"
        "__sub__(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]\n")
    assert summary in doc
    rdoc = PolyArray.__rsub__.__doc__
    assert rdoc.startswith(
        "__rsub__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__rsub__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n\n")
    assert summary in rdoc
    idoc = PolyArray.__isub__.__doc__
    assert idoc.startswith(
        "__isub__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__isub__(self, arg: list | ndarray, /) -> vantrel.PolyArray[_Dim]\n"
        "__isub__(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> vantrel.PolyArray[Dim]\n")
    assert ("Perform element-wise arithmetic in place between two polynomial arrays, or between a polynomial "
            "array and a scalar, using broadcasting rules.") in idoc


def test_array_operand_can_be_passed_by_keyword(pool):
    a, _ = pool.array((2,))
    b, _ = pool.array((2,))
    assert_same(a.__sub__(arg=b), objects(a) - objects(b))
