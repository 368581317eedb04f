"""PolyArray / and /= by numbers, lists of numbers and NumPy arrays, checked against NumPy's object arrays of
the same polynomials."""

import math
import warnings

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import (DIVIDE, LAYOUTS, NUMBERS, REFUSED, SHAPE_PAIRS, assert_same, check_case,
                            check_number, check_refused, check_shapes, combine, kind_id, objects, roads_of,
                            table_kinds)

FORMS = ["forward", "inplace"]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(DIVIDE, ["number", "int"], sequences=["list"]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
def test_table(pool, form, kind, layout):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a zero divisor (False) warns nothing
        check_case(pool, DIVIDE, form, kind, layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("form", FORMS)
def test_shapes(pool, form, sa, sb):
    for road in roads_of(DIVIDE, sb):
        check_shapes(pool, DIVIDE, form, road, sa, sb)


NONZERO = [n for n in NUMBERS if n[2] != 0.0]


@pytest.mark.parametrize("name,x,value", NONZERO, ids=[n[0] for n in NONZERO])
@pytest.mark.parametrize("form", FORMS)
def test_number_divisor(pool, name, x, value, form):
    check_number(pool, DIVIDE, form, x, value)


@pytest.mark.parametrize("x", REFUSED + [vantrel.VariableGenerator().scalar("Binary")], ids=repr)
@pytest.mark.parametrize("form", FORMS)
def test_refused_divisor(pool, x, form):
    check_refused(pool, DIVIDE, form, x)


def test_no_reflected_division(pool):
    a, _ = pool.array((2,))
    assert not hasattr(PolyArray, "__rtruediv__")
    for x in (2, 2.0, Poly(2.0), [1, 2], np.array([1.0, 2.0])):
        with pytest.raises(TypeError):
            x / a


# --- values ---------------------------------------------------------------------------


def test_division_by_zero_follows_poly(pool):
    x = pool.xs[0]
    a = PolyArray([2 * x - 3, Poly(0.0)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for divisor in (0, 0.0, np.zeros(2), [0, 0], np.array([False, False])):
            result = a / divisor
            assert result[0].as_dict() == {(x.id,): math.inf, (): -math.inf}
            assert len(result[1]) == 0
            assert result[0].as_dict() == ((2 * x - 3) / 0).as_dict()
        assert (a / -0.0)[0].as_dict() == {(x.id,): -math.inf, (): math.inf}
        b = a.copy()
        b /= 0
        assert b[0].as_dict() == {(x.id,): math.inf, (): -math.inf}


def test_infinite_and_nan_divisors(pool):
    x = pool.xs[0]
    a = PolyArray([2 * x - 3])
    assert len((a / math.inf)[0]) == 0
    quotient = (a / math.nan)[0].as_dict()
    assert len(quotient) == 2 and all(math.isnan(c) for c in quotient.values())


def test_small_quotients_are_dropped(pool):
    x, y = pool.xs[0], pool.xs[1]
    a = PolyArray([1e9 * x + 1e11 * y, 1e-5 * x])
    result = a / 1e20
    assert result[0].as_dict() == {(y.id,): 1e11 / 1e20}
    a /= np.array([1e20, 1e6])
    assert a[0].as_dict() == {(y.id,): 1e11 / 1e20}
    assert len(a[1]) == 0


def test_constant_divisors(pool):
    x = pool.xs[0]
    a = PolyArray([2 * x + 4])
    for divisor in (2, 2.0, Poly(2.0), PolyArray([2.0]), PolyArray(Poly(2.0)), PolyArray([[2.0]]), [2], [Poly(2.0)],
                    np.float32(2.0), np.array(2)):
        assert (a / divisor)[0] == x + 2
    for divisor in (-1, -1.0, Poly(-1.0)):
        assert (a / divisor)[0] == -2 * x - 4
    assert (a / True)[0] == 2 * x + 4
    for divisor in (PolyArray([x]), PolyArray([2.0, 3.0]), PolyArray(np.zeros(0))):
        with pytest.raises(TypeError):
            a / divisor
        with pytest.raises(TypeError):
            b = a.copy()
            b /= divisor


@pytest.mark.parametrize(
    "divisor,error,message",
    [
        ([[1, 2], [3]], ValueError, "The requested array has an inhomogeneous shape"),
        (["x", 1], TypeError, "cannot cast an element of sequence from x to double "),
        ([None], TypeError, "cannot cast an element of sequence from None to double "),
        (np.array([1.0, 2.0], dtype=np.float16), ValueError, "incompatible with float16 tensor"),
        (np.array([1j, 2j]), ValueError, "incompatible with dtype code 5 tensor"),
    ],
    ids=["ragged", "string", "None", "float16", "complex"],
)
@pytest.mark.parametrize("form", FORMS)
def test_divisor_conversion_errors(pool, divisor, error, message, form):
    a, _ = pool.array((2,))
    before = objects(a)
    with pytest.raises(error) as info:
        combine(form, a, divisor, DIVIDE)
    assert str(info.value) == message
    assert_same(a, before)


def test_list_of_variables_is_refused(pool):
    x = pool.xs[0]
    a, _ = pool.array((2,))
    with pytest.raises(TypeError) as info:
        a / [x, 1]
    assert str(info.value) == f"cannot cast an element of sequence from {x} to double "


# --- in place ---------------------------------------------------------------------------


def test_in_place_gives_a_new_object_over_the_same_elements(pool):
    a, _ = pool.array((2, 3))
    before = objects(a)
    alias = a
    a /= 2
    assert a is not alias
    assert_same(alias, DIVIDE.ufunc(before, 2.0))
    assert_same(a, DIVIDE.ufunc(before, 2.0))
    a[0, 0] = Poly(7.0)
    assert float(alias[0, 0]) == 7.0  # the elements are shared
    b = a
    b *= 2
    assert b is a


def test_in_place_shape_rules(pool):
    a, _ = pool.array((3,))
    a /= np.array([[1.0, 2.0, 4.0]])
    assert a.shape == (1, 3)
    zero_d = PolyArray(Poly(4.0))
    alias = zero_d
    zero_d /= [2.0]
    assert zero_d.shape == (1,) and alias.shape == (1,)
    assert float(zero_d[0]) == 2.0


def test_column_view_divides_the_parent(pool):
    for divisor in (2, np.full(3, 2.0), np.array([2.0])):
        m, _ = pool.array((3, 3))
        expected = objects(m)
        column = m[:, 0]
        column /= divisor
        DIVIDE.ufunc(expected[:, 0], 2.0, out=expected[:, 0])
        assert_same(m, expected)
        assert column.shape == (3,)


# --- registration ---------------------------------------------------------------------------


def test_signatures_and_docs():
    doc = PolyArray.__truediv__.__doc__
    assert doc.startswith(
        "__truediv__(self, arg: float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__truediv__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n")
    assert ("Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and "
            "a scalar, using broadcasting rules.") in doc
    assert PolyArray.__itruediv__.__doc__ == (
        "__itruediv__(self, arg: float | int | list | ndarray, /) -> vantrel.PolyArray[_Dim]")
