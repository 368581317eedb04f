"""Poly plus, minus, times, divided by, and combined logically with NumPy arrays.

The oracle is NumPy: the polynomial evaluated at fixed values, combined with
the array in NumPy, against the PolyArray evaluated element by element.
"""

import math

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from helpers import assert_evaluates_to, counting

DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.float64,
          np.float32]


@pytest.fixture
def setup(hooks):
    gen = vantrel.VariableGenerator()
    x, y = gen.scalar("Binary"), gen.scalar("Real")
    values = hooks.make_values([1.0, 0.75], x.as_variable())
    p = 3 * x * y + 2 * y - 1.5
    pv = 3 * 0.75 + 2 * 0.75 - 1.5
    return p, pv, values


def numbers(shape, dtype):
    return counting(shape, dtype, 50)


FORMS = {
    "p + a": (lambda p, a: p + a, lambda pv, a: pv + a),
    "a + p": (lambda p, a: a + p, lambda pv, a: a + pv),
    "p - a": (lambda p, a: p - a, lambda pv, a: pv - a),
    "a - p": (lambda p, a: a - p, lambda pv, a: a - pv),
    "p * a": (lambda p, a: p * a, lambda pv, a: pv * a),
    "a * p": (lambda p, a: a * p, lambda pv, a: a * pv),
    "p / a": (lambda p, a: p / a, lambda pv, a: pv / a),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("shape", [(2, 3), (4,), (), (0, 3), (2, 1, 2)], ids=str)
def test_every_dtype_and_shape(setup, form, dtype, shape):
    p, pv, values = setup
    a = numbers(shape, dtype)
    if form == "p / a" and dtype is np.bool_:
        a = np.ones(shape, dtype=bool)
    compute, oracle = FORMS[form]
    before = a.copy()
    assert_evaluates_to(compute(p, a), oracle(pv, a.astype(np.float64)), values)
    np.testing.assert_array_equal(a, before)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("layout", ["transposed", "stepped", "reversed", "broadcast_to", "read-only"])
def test_layouts(setup, form, layout):
    p, pv, values = setup
    base = np.arange(1.0, 25.0).reshape(4, 6)
    a = {
        "transposed": lambda: base.T,
        "stepped": lambda: base[::2, 1::3],
        "reversed": lambda: base[::-1, ::-2],
        "broadcast_to": lambda: np.broadcast_to(np.array([2.0, 4.0, 8.0]), (2, 3)),
        "read-only": lambda: _read_only(base.copy()),
    }[layout]()
    compute, oracle = FORMS[form]
    assert_evaluates_to(compute(p, a), oracle(pv, a), values)


def _read_only(x):
    x.flags.writeable = False
    return x


def test_products_in_both_orders_are_equal(setup):
    p, _, _ = setup
    a = np.array([[1.5, -2.0], [0.0, 4.0]])
    left, right = p * a, a * p
    for idx in np.ndindex(2, 2):
        assert left[idx] == right[idx]


def test_sums_in_both_orders_are_equal_to_the_term(setup):
    p, _, _ = setup
    a = np.array([[1.5, -2.0], [0.0, 4.0]])
    left, right, difference, reflected = p + a, a + p, p - a, a - p
    for idx in np.ndindex(2, 2):
        assert list(left[idx]) == list(right[idx])  # the same terms in the same order
        assert difference[idx] == -reflected[idx]


def test_sums_with_zero_and_cancelling_constants():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Binary")
    p = 2 * x + 3
    for result in (p + np.array([0.0, 1e-11]), p - np.array([0.0, -1e-11]), np.array([False]) + p):
        for q in result:
            assert list(q) == list(p)
    assert list((np.array([0.0]) - p)[0]) == list(-p)
    assert (p + np.array([-3.0]))[0].as_dict() == {(x.id,): 2.0}
    assert (p - np.array([3.0]))[0].as_dict() == {(x.id,): 2.0}
    assert (np.array([3.0]) - p)[0].as_dict() == {(x.id,): -2.0}


def test_unsigned_values_are_subtracted_positive():
    one = Poly(1.0)
    assert float((one - np.array([2**63], dtype=np.uint64))[0]) == 1.0 - 2.0**63
    assert float((one - np.array([2**64 - 1], dtype=np.uint64))[0]) == 1.0 - 2.0**64
    assert float((one + np.array([-2**63], dtype=np.int64))[0]) == 1.0 - 2.0**63
    assert float((np.array([255], dtype=np.uint8) - one)[0]) == 254.0
    assert float((np.array([-1], dtype=np.int8) - one)[0]) == -2.0


def test_polynomial_without_variables_gives_constants():
    other = vantrel.VariableGenerator().scalar("Binary")
    result = Poly(2.0) - np.array([1.0, 2.0])
    assert float(result[0]) == 1.0
    result[0] + other  # bound to no generator


def test_non_finite_values_reach_the_constant(setup):
    p, _, _ = setup
    result = p + np.array([np.nan, np.inf])
    assert math.isnan(result[0].as_dict()[()])
    assert (p - np.array([np.inf]))[0].as_dict()[()] == -math.inf


def test_near_zero_factor_gives_an_empty_polynomial_of_the_same_generator(setup):
    p, _, _ = setup
    result = p * np.array([1e-11, 0.0, 2.0])
    assert len(result[0]) == 0 and len(result[1]) == 0
    other = vantrel.VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError):
        result[0] + other


def test_element_conversions(setup):
    one = Poly(1.0)
    assert float((one * np.array([2**53 + 1], dtype=np.int64))[0]) == 2.0**53
    assert float((one * np.array([2**64 - 1], dtype=np.uint64))[0]) == 2.0**64
    assert float((one * np.array([0.1], dtype=np.float32))[0]) == float(np.float32(0.1))
    assert float((one * np.array([-128], dtype=np.int8))[0]) == -128.0


def test_bool_elements_read_any_nonzero_byte_as_true(setup):
    p, pv, values = setup
    mask = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)
    assert_evaluates_to(p * mask, pv * np.array([0.0, 1.0, 1.0, 1.0]), values)
    assert_evaluates_to(mask * p, pv * np.array([0.0, 1.0, 1.0, 1.0]), values)
    quotient = p / mask
    assert_evaluates_to(quotient[1:], pv / np.array([1.0, 1.0, 1.0]), values)
    assert all(math.isinf(c) for _, c in quotient[0])


def test_division_by_zero_gives_infinite_coefficients(setup):
    p, _, _ = setup
    q = (p / np.array([0.0]))[0]
    assert len(q) == len(p)
    assert all(math.isinf(c) for _, c in q)
    assert len((Poly() / np.array([0.0]))[0]) == 0


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize(
    "operand,message",
    [
        (np.array([1.0, 2.0], dtype=np.float16), "incompatible with float16 tensor"),
        (np.array([1 + 2j], dtype=np.complex128), "incompatible with dtype code 5 tensor"),
    ],
    ids=["float16", "complex128"],
)
def test_refused_element_types(setup, form, operand, message):
    p, _, _ = setup
    with pytest.raises(ValueError) as info:
        FORMS[form][0](p, operand)
    assert str(info.value) == message


def test_lists_are_not_arrays(setup):
    p, _, _ = setup
    with pytest.raises(TypeError):
        p / [1, 2]
    for name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__"):
        assert getattr(p, name)([1, 2]) is NotImplemented
        assert getattr(p, name)(None) is NotImplemented


def test_buffers_must_be_writable_unless_numpy_arrays(setup):
    p, pv, values = setup
    array = vantrel.VariableGenerator().array("Binary", 2)
    for operand in (b"ab", memoryview(b"ab"), memoryview(bytearray(b"ab")).toreadonly()):
        for owner, names in ((p, ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__")),
                             (array, ("__add__", "__radd__", "__iadd__", "__sub__", "__rsub__", "__mul__", "__truediv__"))):
            for name in names:
                assert getattr(owner, name)(operand) is NotImplemented, (operand, name)
        with pytest.raises(TypeError) as info:
            p + operand
        assert str(info.value) == f"unsupported operand type(s) for +: 'vantrel.Poly' and '{type(operand).__name__}'"
    # A writable buffer is an array operand.
    for operand in (bytearray(b"ab"), memoryview(bytearray(b"ab"))):
        result = p + operand
        assert_evaluates_to(result, pv + np.array([97.0, 98.0]), values)


def test_numbers_and_numpy_scalars_stay_polynomials(setup):
    p, pv, values = setup
    for x in (2, 2.0, np.float64(2.0), np.int32(2)):
        assert isinstance(p * x, Poly) and isinstance(x * p, Poly) and isinstance(p / x, Poly)
        assert isinstance(p + x, Poly) and isinstance(x + p, Poly)
        assert isinstance(p - x, Poly) and isinstance(x - p, Poly)


def test_zero_dimensional_array_gives_a_zero_dimensional_result(setup):
    p, pv, values = setup
    for result in (p + np.array(2.0), np.array(2.0) - p):
        assert isinstance(result, PolyArray) and result.shape == ()


def test_in_place_forms_fall_back_to_the_plain_operators(setup):
    p, pv, values = setup
    q = p
    q *= np.array([1.0, 2.0])
    assert isinstance(q, PolyArray)
    assert_evaluates_to(q, pv * np.array([1.0, 2.0]), values)
    r = p
    r /= np.array([1.0, 2.0])
    assert_evaluates_to(r, pv / np.array([1.0, 2.0]), values)
    s = p
    s -= np.array([1.0, 2.0])
    assert_evaluates_to(s, pv - np.array([1.0, 2.0]), values)


# --- logical operators with Boolean masks ----------------------------------------

LOGIC = {
    "p & m": (lambda p, m: p & m, lambda pv, m: np.where(m, pv, 0.0)),
    "m & p": (lambda p, m: m & p, lambda pv, m: np.where(m, pv, 0.0)),
    "p | m": (lambda p, m: p | m, lambda pv, m: np.where(m, 1.0, pv)),
    "m | p": (lambda p, m: m | p, lambda pv, m: np.where(m, 1.0, pv)),
    "p ^ m": (lambda p, m: p ^ m, lambda pv, m: np.where(m, 1.0 - pv, pv)),
    "m ^ p": (lambda p, m: m ^ p, lambda pv, m: np.where(m, 1.0 - pv, pv)),
}

MASKS = {
    "2x3": lambda: np.array([[True, False, True], [False, False, True]]),
    "0-d": lambda: np.array(True),
    "empty": lambda: np.zeros((0, 2), dtype=bool),
    "transposed": lambda: np.array([[True, False, True], [False, True, True]]).T,
    "reversed": lambda: np.array([True, False, False, True, True])[::-2],
    "read-only": lambda: np.broadcast_to(np.array([False, True]), (3, 2)),
    "odd bytes": lambda: np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_),
}


@pytest.mark.parametrize("form", LOGIC)
@pytest.mark.parametrize("mask", MASKS)
def test_logic_with_masks(setup, form, mask):
    p, pv, values = setup
    m = MASKS[mask]()
    compute, oracle = LOGIC[form]
    assert_evaluates_to(compute(p, m), oracle(pv, m != 0), values)


def test_logic_keeps_the_generator(setup):
    p, _, _ = setup
    other = vantrel.VariableGenerator().scalar("Binary")
    zero = (p & np.array([False]))[0]
    assert len(zero) == 0
    with pytest.raises(ValueError):
        zero + other
    one = (p | np.array([True]))[0]
    assert float(one) == 1.0
    with pytest.raises(ValueError):
        one + other


def test_xor_of_the_constant_one():
    result = Poly(1.0) ^ np.array([True, False])
    assert len(result[0]) == 0
    assert float(result[1]) == 1.0


@pytest.mark.parametrize("op", ["__and__", "__rand__", "__or__", "__ror__", "__xor__", "__rxor__"])
def test_logic_refuses_other_element_types(setup, op):
    p, _, _ = setup
    for operand in (np.array([1, 0]), np.array([1.0]), [True, False], np.True_):
        assert getattr(p, op)(operand) is NotImplemented


def test_registration_order_and_signatures():
    for name in ("__add__", "__radd__", "__sub__", "__rsub__"):
        lines = getattr(Poly, name).__nb_signature__
        assert lines[1][0] == f"def {name}(self, arg: ndarray, /) -> vantrel.PolyArray[Dim]"
    for name in ("__mul__", "__rmul__", "__truediv__"):
        lines = getattr(Poly, name).__nb_signature__
        assert lines[-1][0] == f"def {name}(self, arg: ndarray, /) -> vantrel.PolyArray"
    for name in ("__and__", "__rand__", "__or__", "__ror__", "__xor__", "__rxor__"):
        lines = getattr(Poly, name).__nb_signature__
        assert lines[-1][0] == f"def {name}(self, arg: ndarray[dtype=bool], /) -> vantrel.PolyArray"
