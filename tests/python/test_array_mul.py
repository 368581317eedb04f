"""PolyArray *, reflected * and *= (and & between two arrays, which is *), checked against NumPy's object
arrays of the same polynomials."""

import operator

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import (FORMS, LAYOUTS, MISMATCH, NUMBER_IDS, NUMBERS, REFUSED, SHAPE_PAIRS, TIMES, Family,
                            aliasing_cases, aliasing_cases_2d, assert_same, check_aliasing, check_case,
                            check_not_implemented, check_number, check_refused, check_shapes, kind_id, objects,
                            roads_of, table_kinds)

# & and &= between two arrays are the rows of * and *=.
ARRAY_AND = Family("& of arrays", operator.and_, operator.iand, element=operator.mul)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(TIMES, ["poly", "number", "int"]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
def test_table(pool, form, kind, layout):
    check_case(pool, TIMES, form, kind, layout)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("form", ["forward", "inplace"])
def test_and_of_arrays_is_the_product(pool, form, layout):
    check_case(pool, ARRAY_AND, form, "polyarray", layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("form", FORMS)
def test_shapes(pool, form, sa, sb):
    for road in roads_of(TIMES, sb):
        check_shapes(pool, TIMES, form, road, sa, sb)
    if form != "reflected":
        check_shapes(pool, ARRAY_AND, form, "polyarray", sa, sb)


@pytest.mark.parametrize("name,x,value", NUMBERS, ids=NUMBER_IDS)
@pytest.mark.parametrize("form", FORMS)
def test_number_operand(pool, name, x, value, form):
    check_number(pool, TIMES, form, x, value)


@pytest.mark.parametrize("x", REFUSED, ids=repr)
@pytest.mark.parametrize("form", FORMS)
def test_refused_operand(pool, x, form):
    check_refused(pool, TIMES, form, x)


@pytest.mark.parametrize("method", ["__mul__", "__rmul__", "__imul__"])
def test_refused_operand_gives_not_implemented(pool, method):
    check_not_implemented(pool, method)


@pytest.mark.parametrize("case", aliasing_cases(), ids=lambda f: f.__name__)
def test_in_place_aliasing_matches_numpy(pool, case):
    check_aliasing(pool, TIMES, case, (6,))


@pytest.mark.parametrize("case", aliasing_cases_2d(), ids=lambda f: f.__name__)
def test_in_place_aliasing_2d_matches_numpy(pool, case):
    check_aliasing(pool, TIMES, case, (3, 3))


def test_own_first_element_is_read_once(pool):
    # As a = a * a[0]: every element is multiplied by the first element as it was.
    a, _ = pool.array((4,))
    first = +a[0]
    before = objects(a)
    a *= a[0]
    for k in range(4):
        assert a[k] == before[k] * first


def test_reversed_view_of_itself(pool):
    a, _ = pool.array((5,))
    before = objects(a)
    a *= a[::-1]
    for k in range(5):
        assert a[k] == before[k] * before[4 - k]


# --- monomial rules, constants and allocators ----------------------------------------------


def test_squares_of_variables():
    gen = vantrel.VariableGenerator()
    q = gen.array("Binary", 3)
    s = gen.array("Ising", 3)
    for result in (q * q, q & q):
        for k in range(3):
            assert result[k] == q[k]
    for k in range(3):
        assert (s * s)[k] == Poly(1.0)


def test_zero_factors_keep_the_element_allocator(pool):
    x = pool.xs[0]
    other = vantrel.VariableGenerator().scalar("Binary")
    for factor in (0, 0.0, 1e-10, np.zeros(2), [0, 0], False):
        result = PolyArray([x, 2 * x]) * factor
        for k in range(2):
            assert len(result[k]) == 0
            with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
                result[k] + other


def test_small_factors_drop_small_terms(pool):
    x, y = pool.xs[0], pool.xs[1]
    a = PolyArray([0.05 * x + y])
    for result in (a * 1e-9, a * np.array([1e-9]), 1e-9 * a):
        assert result[0].as_dict() == {(y.id,): 1e-9}
    assert (a * 2e-10)[0].as_dict() == {(y.id,): 2e-10}


def test_constant_factors_skip_the_allocator_check(pool):
    x = pool.xs[0]
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray([x, Poly(3.0)])
    # A constant operand scales: no allocator is compared.
    assert (a * Poly(2.0))[0] == 2 * x
    # Constant elements take the other factor's allocator.
    result = PolyArray([Poly(3.0)]) * other
    assert result[0] == 3 * other
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        a * other
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        other * a
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        a * [other, 1]


def test_product_of_constants_copies_the_right_factor(pool):
    x = pool.xs[0]
    other = vantrel.VariableGenerator().scalar("Binary")
    zero_x = x * 0  # no terms, x's allocator
    # The left factor is constant: the result is the right factor scaled, with its allocator.
    forward = PolyArray([zero_x]) * Poly(2.0)
    assert len((forward[0] + other)) == 1
    reflected = Poly(2.0) * PolyArray([zero_x])
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        reflected[0] + other


def test_nan_factor(pool):
    x = pool.xs[0]
    result = PolyArray([2 * x + 1, Poly(0.0)]) * np.array([np.nan, np.nan])
    assert all(np.isnan(c) for c in result[0].as_dict().values())
    assert len(result[0]) == 2
    assert len(result[1]) == 0


def test_in_place_failure_keeps_earlier_products(pool):
    other = vantrel.VariableGenerator().scalar("Binary")
    (p,), _ = pool.polys((1,))
    for operand in ([p, other], PolyArray([p, other])):
        a, _ = pool.array((2,))
        before = objects(a)
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            a *= operand
        assert a[0] == before[0] * p
        assert a[1] == before[1]
    b, _ = pool.array((2,))
    before = objects(b)
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        b *= [[p, other]]
    assert_same(b, before)


def test_in_place_returns_the_same_object(pool):
    a, _ = pool.array((2, 3))
    alias = a
    for operand in (2, 1.5, pool.xs[0], [1, 2, 3], np.ones(3), np.ones((1, 2, 3)), PolyArray([1, 2, 3])):
        a *= operand
        assert a is alias
    a &= PolyArray([1, 2, 3])
    assert a is alias


def test_view_targets_change_the_parent(pool):
    m, _ = pool.array((3, 3))
    expected = objects(m)
    column = m[:, 0]
    column *= np.array([2.0])
    TIMES.ufunc(expected[:, 0], 2.0, out=expected[:, 0])
    assert_same(m, expected)
    assert_same(column, expected[:, 0])


# --- registration ---------------------------------------------------------------------


def test_signatures_and_docs():
    summary = ("Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and "
               "a scalar, using broadcasting rules.")
    doc = PolyArray.__mul__.__doc__
    assert doc.startswith(
        "__mul__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__mul__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n"
        "__mul__(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]\n")
    assert summary in doc
    assert PolyArray.__rmul__.__doc__.startswith(
        "__rmul__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__rmul__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n\n")
    assert PolyArray.__imul__.__doc__.startswith(
        "__imul__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__imul__(self, arg: list | ndarray, /) -> vantrel.PolyArray[_Dim]\n"
        "__imul__(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> vantrel.PolyArray[Dim]\n")
