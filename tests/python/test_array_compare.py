"""PolyArray == and != giving NumPy bool arrays, checked against NumPy's object arrays of the same
polynomials."""

import gc
import math

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import (EQUAL, LAYOUTS, MISMATCH, NOT_EQUAL, NUMBER_IDS, NUMBERS, SHAPE_PAIRS, check_case,
                            check_number, check_shapes, kind_id, roads_of, table_kinds)

FORMS = ["forward", "reflected"]
FAMILIES = [EQUAL, NOT_EQUAL]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(EQUAL, ["poly", "number", "int"]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_table(pool, family, form, kind, layout):
    check_case(pool, family, form, kind, layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_shapes(pool, family, sa, sb):
    for road in roads_of(family, sb):
        for form in FORMS:
            check_shapes(pool, family, form, road, sa, sb)


@pytest.mark.parametrize("name,x,value", NUMBERS, ids=NUMBER_IDS)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_number_operand(pool, family, name, x, value):
    check_number(pool, family, "forward", x, value)


@pytest.mark.parametrize("x", [None, "x", (1, 2), 10**400, object(), {1: 2}], ids=repr)
def test_refused_operand_compares_identity(pool, x):
    a, _ = pool.array((2,))
    assert (a == x) is False
    assert (a != x) is True
    assert a.__eq__(x) is NotImplemented
    assert (a == pool.xs[0].as_variable()) is False


# --- the result array ---------------------------------------------------------------------


def test_result_is_an_independent_writable_bool_array(pool):
    a, _ = pool.array((2, 3))
    b = a.copy()
    result = a == b
    assert result.dtype == np.bool_ and result.shape == (2, 3) and result.flags.writeable
    assert result.all()
    result[0, 0] = False
    assert (a == b).all()
    del a, b
    gc.collect()
    assert result.sum() == 5
    view = result[1]
    del result
    gc.collect()
    assert view.tolist() == [True, True, True]


def test_zero_dimensional_result_is_an_array(pool):
    a, _ = pool.array(())
    for result in (a == 1.0, a == Poly(2.0), a == np.array(3.0), a != a):
        assert isinstance(result, np.ndarray) and result.shape == ()


def test_strides_of_unit_axes():
    result = PolyArray(np.zeros((3, 1))) == 0
    assert result.strides == (1, 0)
    assert result.flags.c_contiguous
    assert result.tolist() == [[True], [True], [True]]


def test_more_dimensions_than_numpy_holds():
    a = PolyArray([1.0]).reshape((1,) * 65)
    with pytest.raises(ValueError) as info:
        a == 1
    assert str(info.value) == "maximum supported dimension for an ndarray is currently 64, found 65"
    assert (PolyArray([1.0]).reshape((1,) * 64) == 1).shape == (1,) * 64


# --- element rules ------------------------------------------------------------------------


def test_tolerance():
    constants = PolyArray([2.0, 0.0, 5.0])
    np.testing.assert_array_equal(constants == [2 + 5e-11, 1e-10, 5.00000000005], [True, True, True])
    np.testing.assert_array_equal(constants == [2 + 2e-10, 2e-10, 5.0000001], [False, False, False])
    np.testing.assert_array_equal(PolyArray([0.0, 0.0]) == [-1e-10, -1.5e-10], [True, False])


def test_polynomials_with_variables_equal_no_number(pool):
    x = pool.xs[0]
    a = PolyArray([x, x + 0.0, 2 * x])
    for number in (0, 1, 2.0, np.array([0, 1, 2])):
        np.testing.assert_array_equal(a == number, [False, False, False])
        np.testing.assert_array_equal(a != number, [True, True, True])


def test_nan_equals_nothing(pool):
    a = PolyArray([Poly(0.0), Poly(1.0), pool.xs[0]])
    for nan in (math.nan, np.array([math.nan] * 3), np.array([math.nan], dtype=np.float32)):
        np.testing.assert_array_equal(a == nan, [False] * 3)
        np.testing.assert_array_equal(a != nan, [True] * 3)


@pytest.mark.parametrize(
    "dtype,value,constant,equal",
    [
        (np.int64, 2**53 + 1, 2.0**53, True),
        (np.uint64, 2**64 - 1, 2.0**64, True),
        (np.float32, 0.1, 0.1, False),
        (np.float64, 0.1, 0.1, True),
        (np.int8, -1, -1.0, True),
        (np.uint8, 255, 255.0, True),
        (np.bool_, True, 1.0, True),
        (np.bool_, False, 0.0, True),
    ],
)
def test_element_conversion(dtype, value, constant, equal):
    a = PolyArray([constant])
    assert (a == np.array([value], dtype=dtype)).tolist() == [equal]


def test_polynomials_of_another_generator(pool):
    x = pool.xs[0]
    y = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray([x, pool.xs[1], Poly(2.0)])
    for compute in (lambda: a == y, lambda: a != y, lambda: a == [y, y, y], lambda: a == PolyArray([y, y, y])):
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            compute()
    np.testing.assert_array_equal(PolyArray([1.0, 2.0]) == y, [False, False])
    assert (PolyArray(np.zeros((0, 2))) == y).shape == (0, 2)


def test_non_native_byte_order(pool):
    a = PolyArray([1.0, 2.0, 3.0])
    swapped = np.array([1.0, 5.0, 3.0], dtype=">f8")
    np.testing.assert_array_equal(a == swapped, [True, False, True])


def test_read_only_broadcast_compares_element_wise():
    a = PolyArray([[0.0, 1.0], [0.0, 2.0]])
    np.testing.assert_array_equal(a == np.broadcast_to(np.array([0.0, 1.0]), (2, 2)), [[True, True], [True, False]])


def test_list_conversion_errors(pool):
    a, _ = pool.array((3,))
    with pytest.raises(ValueError, match="^The requested array has an inhomogeneous shape$"):
        a == [[1], [2, 3]]
    with pytest.raises(TypeError) as info:
        a == ["x", 1, 2]
    assert str(info.value) == "cannot cast an element of sequence from x to Poly "


# --- registration ---------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["__eq__", "__ne__"])
def test_signature_and_doc(name):
    doc = getattr(PolyArray, name).__doc__
    assert doc.startswith(f"{name}(self, arg: vantrel.PolyArray | vantrel.Poly | float | int | list | ndarray, /) -> "
                          "numpy.ndarray[dtype=bool]\n")
    assert ("Perform element-wise comparisons between two polynomial arrays, or between a polynomial array and a "
            "scalar, using broadcasting rules.") in doc
