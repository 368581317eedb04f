"""PolyArray +, reflected + and +=, checked against NumPy.

Arrays hold distinct polynomials (k+1)*x_k + c_k over Real variables; the
same operation on their values in NumPy is the oracle for shapes, values and
broadcast failures.
"""

import math
import subprocess
import sys

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from helpers import assert_evaluates_to, counting
from operator_cases import (BROADCAST, DTYPES, FORMS, LAYOUTS, MISMATCH, NUMBER_IDS, NUMBERS, PLUS, REFUSED, RESIZE,
                            SHAPE_PAIRS, check_case, check_not_implemented, check_number, check_refused, check_shapes,
                            combine, kind_id, list_shape, roads_of, table_kinds)

OVERFLOW = ("array size overflow: the product of the shape 4294967296, 4294967296, 0 exceeds the maximum size "
            "18446744073709551615")


def numbers(shape, dtype):
    return counting(shape, dtype, 100)


def assert_values(pool, result, expected):
    assert_evaluates_to(result, expected, pool.values)


# --- the table: operand kind x layout x form, against NumPy's object arrays ---------


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(PLUS, ["poly", "number", "int"]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
def test_table(pool, form, kind, layout):
    check_case(pool, PLUS, form, kind, layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("form", FORMS)
def test_shapes_against_numpy(pool, form, sa, sb):
    for road in roads_of(PLUS, sb):
        if not (road == "polyarray" and form == "reflected"):
            check_shapes(pool, PLUS, form, road, sa, sb)


# --- operand kinds -----------------------------------------------------------


@pytest.mark.parametrize("name,x,value", NUMBERS, ids=NUMBER_IDS)
@pytest.mark.parametrize("form", FORMS)
def test_number_operand(pool, name, x, value, form):
    check_number(pool, PLUS, form, x, value)


@pytest.mark.parametrize("x", REFUSED, ids=repr)
@pytest.mark.parametrize("form", FORMS)
def test_refused_operand(pool, x, form):
    check_refused(pool, PLUS, form, x)


@pytest.mark.parametrize("method", ["__add__", "__radd__", "__iadd__"])
def test_refused_operand_gives_not_implemented(pool, method):
    check_not_implemented(pool, method)


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_poly_operand(pool, form):
    a, av = pool.array((2, 3))
    (p,), (pv,) = pool.polys((1,))
    result = combine(form, a, p)
    assert_values(pool, result, av + pv)
    assert p.evaluate(pool.values) == pytest.approx(pv)


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_ndarray_operand_of_every_dtype(pool, dtype, form):
    a, av = pool.array((2, 3))
    n = numbers((3,), dtype)
    before = n.copy()
    result = combine(form, a, n)
    assert_values(pool, result, av + n.astype(np.float64))
    np.testing.assert_array_equal(n, before)


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
@pytest.mark.parametrize("layout", ["transposed", "stepped", "reversed", "broadcast_to", "read-only", "fortran"])
def test_ndarray_operand_layouts(pool, layout, form):
    base = np.arange(1.0, 25.0).reshape(4, 6)
    n = {
        "transposed": lambda: base.T[:3, :2].T,
        "stepped": lambda: base[::2, ::2][:, :3],
        "reversed": lambda: base[::-1, ::-1][:2, :3],
        "broadcast_to": lambda: np.broadcast_to(np.array([5.0, 6.0, 7.0]), (2, 3)),
        "read-only": lambda: _read_only(base[:2, :3].copy()),
        "fortran": lambda: np.asfortranarray(base[:2, :3]),
    }[layout]()
    assert n.shape == (2, 3)
    a, av = pool.array((2, 3))
    result = combine(form, a, n)
    assert_values(pool, result, av + n)


def _read_only(x):
    x.flags.writeable = False
    return x


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
@pytest.mark.parametrize(
    "operand,message",
    [
        (np.array([1.0, 2.0], dtype=np.float16), "incompatible with float16 tensor"),
        (np.array([1 + 2j, 3j], dtype=np.complex128), "incompatible with dtype code 5 tensor"),
        (np.array([1 + 2j, 3j], dtype=np.complex64), "incompatible with dtype code 5 tensor"),
    ],
    ids=["float16", "complex128", "complex64"],
)
def test_ndarray_refusals(pool, operand, message, form):
    a, av = pool.array((2,))
    with pytest.raises(ValueError) as info:
        combine(form, a, operand)
    assert str(info.value) == message
    assert_values(pool, a, av)


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_list_operands(pool, form):
    a, av = pool.array((2, 3))
    (p, q), (pv, qv) = pool.polys((2,))
    cases = [
        ([1, 2, 3], np.array([1.0, 2.0, 3.0])),
        ([[1], [2.5]], np.array([[1.0], [2.5]])),
        ([p, 1, 2.5], np.array([pv, 1.0, 2.5])),
        ([[p, q, True]], np.array([[pv, qv, 1.0]])),
        ([[[1, 2, 3], [4, 5, 6]]], np.arange(1.0, 7.0).reshape(1, 2, 3)),
    ]
    for operand, values in cases:
        if form == "inplace" and np.broadcast_shapes(av.shape, values.shape) != av.shape:
            if math.prod(np.broadcast_shapes(av.shape, values.shape)) != av.size:
                continue
        target, tv = pool.array((2, 3))
        result = combine(form, target, operand)
        assert_values(pool, result, tv + values)


def test_list_subclass_takes_the_list_road(pool):
    class MyList(list):
        pass

    a, av = pool.array((3,))
    assert_values(pool, a + MyList([1, 2, 3]), av + [1, 2, 3])
    assert_values(pool, MyList([1, 2, 3]) + a, av + [1, 2, 3])


@pytest.mark.parametrize(
    "operand,error,message",
    [
        ([[1, 2], [3]], ValueError, "The requested array has an inhomogeneous shape"),
        (["x", 1], TypeError, None),
    ],
    ids=["ragged", "bad leaf"],
)
@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_list_conversion_errors(pool, operand, error, message, form):
    a, av = pool.array((2,))
    with pytest.raises(error) as info:
        combine(form, a, operand)
    if message:
        assert str(info.value) == message
    assert_values(pool, a, av)


# --- shapes (the pairs are operator_cases.SHAPE_PAIRS) ------------------------


def _expected_shape(sa, sb):
    try:
        return np.broadcast_shapes(sa, sb)
    except ValueError:
        return None


def _operand(pool, road, shape):
    if road == "polyarray":
        return pool.array(shape)
    if road == "ndarray":
        vals = np.arange(1.0, math.prod(shape) + 1.0).reshape(shape) * 0.25
        return vals, vals
    polys, vals = pool.polys(shape)
    return polys, vals


def _roads(shape, forms):
    roads = ["polyarray", "ndarray"] + (["list"] if list_shape(shape) else [])
    return [(r, f) for r in roads for f in forms if not (r == "polyarray" and f == "reflected")]


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
def test_out_of_place_shapes(pool, sa, sb):
    expected = _expected_shape(sa, sb)
    for road, form in _roads(sb, ["forward", "reflected"]):
        a, av = pool.array(sa)
        b, bv = _operand(pool, road, sb)
        if expected is None:
            with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
                a + b if form == "forward" else b + a
        else:
            result = a + b if form == "forward" else b + a
            assert_values(pool, result, av + bv)
        assert_values(pool, a, av)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
def test_in_place_shapes(pool, sa, sb):
    expected = _expected_shape(sa, sb)
    for road, _ in _roads(sb, ["inplace"]):
        a, av = pool.array(sa)
        b, bv = _operand(pool, road, sb)
        target = a
        if expected is None:
            with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
                target += b
        elif math.prod(expected) != math.prod(sa):
            with pytest.raises(RuntimeError, match=f"^{RESIZE}$"):
                target += b
        else:
            target += b
            assert target is a
            assert_values(pool, a, (av + bv).reshape(expected))
            continue
        assert a.shape == sa
        assert_values(pool, a, av)


def test_overflowing_broadcast_shape():
    a = PolyArray(np.zeros((2**32, 1, 0)))
    b = PolyArray(np.zeros((1, 2**32, 0)))
    with pytest.raises(OverflowError) as info:
        a + b
    assert str(info.value) == OVERFLOW
    with pytest.raises(OverflowError) as info:
        a + np.zeros((1, 2**32, 0))
    assert str(info.value) == OVERFLOW


def test_empty_result_evaluates_no_element():
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray(np.zeros((0, 3)))
    assert (a + other).shape == (0, 3)
    assert (other + a).shape == (0, 3)
    a += other
    assert a.shape == (0, 3)


# --- values of single elements -------------------------------------------------


def _constants(values):
    return [float(p) for p in values]


@pytest.mark.parametrize(
    "dtype,value,added",
    [
        (np.int64, 2**53 + 1, 2.0**53),
        (np.int64, -1, -1.0),
        (np.uint64, 2**64 - 1, 2.0**64),
        (np.uint64, 2**63, 2.0**63),
        (np.float32, 0.1, float(np.float32(0.1))),
        (np.float64, 1e-11, 0.0),
        (np.int8, -128, -128.0),
        (np.uint8, 255, 255.0),
    ],
)
@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_numpy_element_conversion(dtype, value, added, form):
    n = np.array([value], dtype=dtype)
    a = PolyArray([0.0])
    result = combine(form, a, n)
    assert _constants(result) == [added]


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_any_nonzero_bool_byte_adds_one(form):
    mask = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)
    a = PolyArray([10.0, 10.0, 10.0, 10.0])
    result = combine(form, a, mask)
    assert _constants(result) == [10.0, 11.0, 11.0, 11.0]


@pytest.mark.parametrize("form", ["forward", "reflected", "inplace"])
def test_nan_and_infinity_reach_the_constant(form):
    n = np.array([np.nan, np.inf, -np.inf])
    a = PolyArray([1.0, 2.0, 3.0])
    result = combine(form, a, n)
    values = _constants(result)
    assert math.isnan(values[0]) and values[1:] == [math.inf, -math.inf]


def test_cancelled_constant_is_erased(pool):
    q = pool.xs[0]
    a = PolyArray([q + 1, Poly(-2.5)])
    for result in (a + [-1, 2.5], [-1, 2.5] + a, a + np.array([-1.0, 2.5])):
        assert list(result[0]) == list(q)
        assert len(result[1]) == 0


def test_adding_zero_keeps_the_elements(pool):
    a, av = pool.array((2, 2))
    for result in (a + 0, a + 1e-11, 0 + a, a + np.zeros(2), np.zeros((2, 2)) + a):
        for idx in np.ndindex(2, 2):
            assert list(result[idx]) == list(a[idx])


def test_term_order_follows_the_copied_operand(pool):
    x, y = pool.xs[0], pool.xs[1]
    a = PolyArray([x])
    assert [t[0] for t in (a + y)[0]] == [(x,), (y,)]
    assert [t[0] for t in a.__radd__(y)[0]] == [(y,), (x,)]
    assert [t[0] for t in (a + [1])[0]] == [(x,), ()]
    assert [t[0] for t in ([1] + a)[0]] == [(), (x,)]


# --- variable allocators ---------------------------------------------------------


def test_polynomials_of_another_generator(pool):
    a, av = pool.array((2,))
    other = vantrel.VariableGenerator().scalar("Binary")
    for compute in (lambda: a + other, lambda: other + a, lambda: a + [other, 1], lambda: [other, 1] + a,
                    lambda: a + PolyArray([other, other])):
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            compute()
    assert_values(pool, a, av)
    # Constants bind to no generator.
    assert_values(pool, a + Poly(2.0), av + 2.0)
    assert_values(pool, a + [1, 2], av + [1.0, 2.0])


def test_in_place_failure_keeps_earlier_sums(pool):
    a, av = pool.array((2,))
    other = vantrel.VariableGenerator().scalar("Binary")
    (p,), (pv,) = pool.polys((1,))
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        a += [p, other]
    assert_values(pool, a, av + [pv, 0.0])

    b, bv = pool.array((2,))
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        b += [[p, other]]
    assert b.shape == (2,)
    assert_values(pool, b, bv)

    c, cv = pool.array((2,))
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        c += PolyArray([p, other])
    assert_values(pool, c, cv + [pv, 0.0])


# --- in place: identity, views and aliasing -------------------------------------------


def test_in_place_returns_the_same_object(pool):
    a, _ = pool.array((2, 3))
    alias = a
    for operand in (1, 1.5, pool.xs[0], [1, 2, 3], np.ones(3), np.ones((1, 2, 3)), PolyArray([1, 2, 3])):
        before = id(a)
        a += operand
        assert id(a) == before and a is alias


def test_in_place_through_views_changes_the_parent(pool):
    a, av = pool.array((4, 3))
    row = a[1]
    row += np.array([1.0, 2.0, 3.0])
    av[1] += [1.0, 2.0, 3.0]
    assert_values(pool, a, av)

    a[::2] += 5
    av[::2] += 5
    assert_values(pool, a, av)

    a[:, ::-1] += PolyArray([1.0, 2.0, 3.0])
    av[:, ::-1] += [1.0, 2.0, 3.0]
    assert_values(pool, a, av)


def test_view_takes_leading_unit_axes_and_keeps_its_elements(pool):
    a, av = pool.array((3, 4))
    view = a[1, ::-1]
    view += np.arange(4.0).reshape(1, 4)
    av[1, ::-1] += np.arange(4.0)
    assert view.shape == (1, 4)
    assert_values(pool, view, av[1, ::-1].reshape(1, 4))
    assert_values(pool, a, av)


def _aliasing_cases():
    def shifted_up(a):
        a[1:] += a[:-1]

    def shifted_down(a):
        a[:-1] += a[1:]

    def itself(a):
        a += a

    def reversed_self(a):
        a += a[::-1]

    def interleaved(a):
        a[::2] += a[1::2]

    def first_element(a):
        a += a[0]

    def last_element(a):
        a += a[-1]

    def reversed_target(a):
        t = a[::-1]
        t += a

    def list_of_own_elements(a):
        a += [a[1], a[0], a[3], a[2], a[5], a[4]]

    return [shifted_up, shifted_down, itself, reversed_self, interleaved, first_element, last_element,
            reversed_target, list_of_own_elements]


@pytest.mark.parametrize("op", _aliasing_cases(), ids=lambda f: f.__name__)
def test_in_place_aliasing_matches_numpy(pool, op):
    a, av = pool.array((6,))
    expected = av.copy()
    op(expected)
    op(a)
    assert_values(pool, a, expected)


def _aliasing_cases_2d():
    def add_own_row(a):
        a += a[0]

    def add_row_to_row(a):
        a[0] += a[1]

    def columns_reversed(a):
        t = a[:, ::-1]
        t += a

    def rows_reversed(a):
        t = a[::-1]
        t += a

    def both_reversed(a):
        a += a[::-1, ::-1]

    def add_own_column(a):
        a += a[:, 1:2]

    def mixed_strides_and_own_element(a):
        t = a[::-1, 1:3]
        t += a[0, 1]

    def mixed_strides_and_own_row(a):
        t = a[::-1, 1:3]
        t += a[0, 1:3]

    return [add_own_row, add_row_to_row, columns_reversed, rows_reversed, both_reversed, add_own_column,
            mixed_strides_and_own_element, mixed_strides_and_own_row]


@pytest.mark.parametrize("op", _aliasing_cases_2d(), ids=lambda f: f.__name__)
def test_in_place_aliasing_2d_matches_numpy(pool, op):
    a, av = pool.array((2, 4))
    expected = av.copy()
    op(expected)
    op(a)
    assert_values(pool, a, expected)


def test_self_in_place_doubles(pool):
    x = pool.xs[0]
    a = PolyArray([x, 2 * x + 1])
    a += a
    assert list(a[0]) == list(2 * x)
    assert list(a[1]) == list(4 * x + 2)


# --- registration ---------------------------------------------------------------


def test_signatures_and_docs():
    doc = PolyArray.__add__.__doc__
    assert doc.startswith(
        "__add__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__add__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n"
        "__add__(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]\n")
    summary = ("Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and "
               "a scalar, using broadcasting rules.")
    assert summary in doc
    rdoc = PolyArray.__radd__.__doc__
    assert rdoc.startswith(
        "__radd__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__radd__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]\n")
    assert summary in rdoc
    idoc = PolyArray.__iadd__.__doc__
    assert idoc.startswith(
        "__iadd__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]\n"
        "__iadd__(self, arg: list | ndarray, /) -> vantrel.PolyArray[_Dim]\n"
        "__iadd__(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> vantrel.PolyArray[Dim]\n")
    assert ("Perform element-wise arithmetic in place between two polynomial arrays, or between a polynomial "
            "array and a scalar, using broadcasting rules.") in idoc


def test_array_operand_can_be_passed_by_keyword(pool):
    a, av = pool.array((2,))
    b, bv = pool.array((2,))
    assert_values(pool, a.__add__(arg=b), av + bv)


# In a fresh process the first large sum is the one that gives the term heap
# its room; the sums after it (one kept alive, the room used up) come from
# the heap's other memory.
FRESH_LARGE_SUMS = """
import numpy as np, vantrel
gen = vantrel.VariableGenerator()
a, b = gen.array("Real", (600, 600)), gen.array("Real", (600, 600))
n = a.size
values = vantrel._testing.make_values([float(i) for i in range(2 * n)], a[0, 0].as_variable())
ids = np.arange(n, dtype=np.float64).reshape(600, 600)
kept = a + b
for _ in range(3):
    c = a + b
    assert np.array_equal(c.evaluate(values), 2 * ids + n)
    assert str(c[599, 599]) == str(a[599, 599] + b[599, 599])
    d = a + 1.5
    assert np.array_equal(d.evaluate(values), ids + 1.5)
    del c, d
assert np.array_equal(kept.evaluate(values), 2 * ids + n)
print("ok")
"""


def test_first_large_sums_of_a_process():
    proc = subprocess.run([sys.executable, "-c", FRESH_LARGE_SUMS], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


@pytest.mark.parametrize("name", ["__iadd__", "__isub__", "__imul__", "__iand__", "__ior__", "__ixor__"])
def test_in_place_forms_take_their_operand_by_position(name):
    x = vantrel.VariableGenerator().array("Binary", 2)
    assert getattr(x, name)(arg=x) is NotImplemented
    assert getattr(x, name)(x) is x
