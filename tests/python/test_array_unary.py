"""PolyArray unary +, -, ~, copies, powers, and the int, float, bool and index conversions of one-element
arrays, checked against NumPy (object arrays of the same polynomials; float arrays for the conversions)."""

import copy
import math
import operator

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import LAYOUTS, assert_same, objects

VIEWS = {name: (layout.self_base, layout.self_view) for name, layout in LAYOUTS.items()}
UNARY = {
    "+": (operator.pos, "__pos__"),
    "-": (operator.neg, "__neg__"),
    "~": (operator.invert, "__invert__"),
    "copy": (lambda a: a.copy() if isinstance(a, PolyArray) else +a, "copy"),
    "copy.copy": (copy.copy, "__copy__"),
}


def _elementwise(f, objs):
    return np.frompyfunc(f, 1, 1)(objs) if objs.ndim else np.array(f(objs[()]), dtype=object).reshape(())


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("name", UNARY)
def test_unary_against_numpy(pool, name, view):
    base, select = VIEWS[view]
    parent, _ = pool.array(base)
    parent_objects = objects(parent)
    a = select(parent)
    f = UNARY[name][0]
    element = {"copy": lambda p: +p, "copy.copy": lambda p: +p}.get(name, f)
    expected = _elementwise(element, select(parent_objects))
    result = f(a)
    assert isinstance(result, PolyArray) and result is not a
    assert_same(result, expected)
    if result.size:
        result[(0,) * result.ndim] = Poly(99.0)  # the result shares nothing with the operand
    assert_same(parent, parent_objects)


def test_copies_are_deep(pool):
    a, _ = pool.array((2, 3))
    before = objects(a)
    for c in (+a, a.copy(), copy.copy(a), copy.deepcopy(a)):
        c[0, 0] = Poly(1.0)
        c += 1
        assert_same(a, before)
    c = a.copy()
    a[1, 1] = Poly(5.0)
    assert c[1, 1] == before[1, 1]


def test_negation_and_not_rules():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Binary")
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray([Poly(0.0), Poly(1.0), x, 2 * x])
    inverted = ~a
    assert inverted[0] == Poly(1.0) and len(inverted[1]) == 0
    assert inverted[2] == 1 - x and inverted[3] == 1 - 2 * x
    inverted[0] + other  # the constant 0 had no allocator
    with pytest.raises(ValueError):
        inverted[2] + other
    negated = -a
    assert len(negated[0]) == 0 and negated[2] == -x
    assert_same(-negated, objects(a))


# --- powers ------------------------------------------------------------------------------


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("n", [0, 1, 2, 3, 5])
def test_power_against_numpy(pool, view, n):
    base, select = VIEWS[view]
    parent, _ = pool.array(base)
    parent_objects = objects(parent)
    expected = _elementwise(lambda p: p**n, select(parent_objects))
    assert_same(select(parent) ** n, expected)
    assert_same(parent, parent_objects)

    target = select(parent)
    alias = target
    target **= n
    assert target is alias
    assert_same(target, expected)
    parent_view = select(parent_objects)
    parent_view[...] = expected
    assert_same(parent, parent_objects)


def test_power_rules():
    gen = vantrel.VariableGenerator()
    q, s = gen.scalar("Binary"), gen.scalar("Ising")
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray([q, s, Poly(0.0)])
    zeroth = a**0
    for k in range(3):
        assert zeroth[k] == Poly(1.0)
        zeroth[k] + other  # 1 without an allocator
    assert (a**3)[0] == q
    assert (a**2)[1] == Poly(1.0)
    assert (a ** np.int64(2))[0] == q
    assert (a ** Poly(2.0))[1] == Poly(1.0)  # anything with __index__


@pytest.mark.parametrize("exponent", [-1, -(2**31)])
def test_negative_exponent(pool, exponent):
    for shape in ((2,), (0,)):
        a, _ = pool.array(shape)
        before = objects(a)
        with pytest.raises(ValueError, match="^exponent value must be greater than or equal to 0$"):
            a**exponent
        with pytest.raises(ValueError, match="^exponent value must be greater than or equal to 0$"):
            a **= exponent
        assert_same(a, before)


@pytest.mark.parametrize("exponent", [2.0, 2**31, "2", None, np.float64(2.0)])
def test_refused_exponent(pool, exponent):
    a, _ = pool.array((2,))
    with pytest.raises(TypeError):
        a**exponent
    with pytest.raises(TypeError):
        a **= exponent
    with pytest.raises(TypeError):
        2**a


# --- conversions of one-element arrays -----------------------------------------------------------

SCALAR = "only size-1 arrays with constants can be converted to Python scalars"
BOOL = "only size-1 arrays with constants of 0 or 1 can be converted to bool"


@pytest.mark.parametrize("shape", [(), (1,), (1, 1, 1)], ids=str)
@pytest.mark.parametrize("value", [2.7, -2.7, 0.0, 1e-11, 3.0, 2.0**40 + 0.5, -(2.0**70)])
def test_number_casts_agree_with_numpy(shape, value):
    a = PolyArray(np.full(shape, value))
    n = np.array(value)  # NumPy converts 0-d arrays only
    stored = float(n) if abs(value) > 1e-10 else 0.0
    assert float(a) == stored
    assert int(a) == int(np.array(stored))
    assert type(int(a)) is int
    # NumPy takes only integer arrays as an index; a constant truncates here.
    assert operator.index(a) == int(stored)
    assert range(10)[PolyArray([3.0])] == 3


def _outcome(cast, array):
    try:
        return cast(array)
    except (TypeError, ValueError) as e:
        return type(e)


# (cast, the array's numbers, what NumPy gives, what a PolyArray of the same constants gives): the places where
# the one-element rule of PolyArray and NumPy's part.
DEVIATIONS = [
    (float, [2.5], TypeError, 2.5),  # NumPy converts 0-d arrays only
    (int, [[2.5]], TypeError, 2),
    (operator.index, [2.5], TypeError, 2),  # NumPy takes integer arrays only; a constant truncates
    (operator.index, 2.5, TypeError, 2),
    (float, [], TypeError, ValueError),  # not one element: NumPy's TypeError, ValueError here
    (int, [1.0, 2.0], TypeError, ValueError),
    (operator.index, [], TypeError, TypeError),
    (bool, 0.5, True, ValueError),  # only the constants 0 and 1 are truth values
    (bool, [2.0], True, ValueError),
    (bool, [], ValueError, ValueError),
    (bool, [1.0, 1.0], ValueError, ValueError),
]


@pytest.mark.parametrize("cast,numbers,numpy_gives,ours", DEVIATIONS)
def test_casts_where_numpy_differs(cast, numbers, numpy_gives, ours):
    assert _outcome(cast, np.array(numbers)) == numpy_gives
    assert _outcome(cast, PolyArray(np.array(numbers))) == ours


def test_bool_cast():
    for constant, expected in ((1.0, True), (1 + 1e-11, True), (0.0, False), (1e-11, False)):
        assert bool(PolyArray([constant])) is expected
        assert bool(PolyArray(np.full((1, 1), constant))) is expected
    # NumPy takes any number as a truth value; only the constants 0 and 1 are taken here.
    assert bool(np.array(0.5)) is True
    for array in (PolyArray([0.5]), PolyArray([2.0]), PolyArray([1 - 2e-10])):
        with pytest.raises(ValueError) as info:
            bool(array)
        assert str(info.value) == BOOL


def test_refused_casts():
    x = vantrel.VariableGenerator().scalar("Binary")
    for array in (PolyArray([x]), PolyArray(np.zeros(0)), PolyArray([1.0, 2.0]), PolyArray(x)):
        for cast in (int, float):
            with pytest.raises(ValueError) as info:
                cast(array)
            assert str(info.value) == SCALAR
        with pytest.raises(TypeError) as info:
            operator.index(array)
        assert str(info.value) == SCALAR
        with pytest.raises(ValueError) as info:
            bool(array)
        assert str(info.value) == BOOL
    with pytest.raises(ValueError) as info:
        if PolyArray([1.0, 1.0]):
            pass
    assert str(info.value) == BOOL


def test_non_finite_constants_follow_python():
    with pytest.raises(ValueError):
        int(PolyArray([math.nan]))
    with pytest.raises(OverflowError):
        int(PolyArray([math.inf]))
    with pytest.raises(OverflowError):
        operator.index(PolyArray([-math.inf]))
    assert math.isnan(float(PolyArray([math.nan])))


def test_conversion_of_a_view_reads_the_selected_element(pool):
    a = PolyArray([[1.0, 2.0], [3.0, 4.0]])
    assert float(a[1:, 1:]) == 4.0
    assert int(a[::-1, 0][:1]) == 3


# --- registration ---------------------------------------------------------------------------


def test_signatures_and_docs():
    unary = "Perform an element-wise arithmetic operation."
    for name in ("__pos__", "__neg__", "__invert__"):
        doc = getattr(PolyArray, name).__doc__
        assert doc.startswith(f"{name}(self) -> vantrel.PolyArray[_Dim]\n")
        assert unary in doc
    cast = ("Cast a polynomial array to a number. This is valid only when the array has exactly one element and "
            "that element is a constant polynomial.")
    for name, result in (("__index__", "int"), ("__int__", "int"), ("__float__", "float"), ("__bool__", "bool")):
        doc = getattr(PolyArray, name).__doc__
        assert doc.startswith(f"{name}(self) -> {result}\n")
        assert cast in doc
    assert PolyArray.__pow__.__doc__ == "__pow__(self, arg: int, /) -> vantrel.PolyArray[_Dim]"
    assert PolyArray.__ipow__.__doc__ == "__ipow__(self, arg: int, /) -> vantrel.PolyArray[_Dim]"
    assert PolyArray.__pos__.__doc__.startswith("__pos__(self)")
