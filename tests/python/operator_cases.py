"""Operands of PolyArray's element-wise operators, and NumPy as their oracle.

Every operator family is checked the same way. The operation runs on a
PolyArray (and a Poly, a number, a list, a NumPy array or another PolyArray)
and, through np.frompyfunc, on NumPy object arrays holding copies of the same
polynomials, combined by Poly's own operator: NumPy then gives the shapes,
the broadcasting, the broadcast failures and the in-place aliasing, and Poly
the value of every element. Numbers reach the oracle as Python floats (the
kernels' own rounding of int64 and uint64), or as Python bools for the
logical operators.

A table case is a family, a form (forward, reflected, in place), an operand
kind and a layout; `check_case` runs one.
"""

import math
import operator

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from helpers import FloatLike, IndexLike, counting

BROADCAST = "operands could not be broadcast together"
RESIZE = "xbuffer_storage not resizeable"
MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"

DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.float64,
          np.float32]
FORMS = ["forward", "reflected", "inplace"]


class Family:
    """One operator family: its forward and in-place operators and what one pair of elements gives.

    `numbers` turns a NumPy operand into the object array the oracle reads;
    `list_leaves` says what a list operand holds ("polys", "numbers" or
    "bools"); `result` is "poly" or "bool".
    """

    def __init__(self, name, forward, inplace=None, element=None, numbers="float", list_leaves="polys",
                 result="poly", inplace_returns_self=True):
        self.name = name
        self.forward = forward
        self.inplace = inplace
        self.element = element or forward
        self.ufunc = np.frompyfunc(self.element, 2, 1)
        self.numbers = numbers
        self.list_leaves = list_leaves
        self.result = result
        self.inplace_returns_self = inplace_returns_self

    def __repr__(self):
        return self.name


PLUS = Family("+", operator.add, operator.iadd)
MINUS = Family("-", operator.sub, operator.isub)
TIMES = Family("*", operator.mul, operator.imul)
DIVIDE = Family("/", operator.truediv, operator.itruediv, list_leaves="numbers", inplace_returns_self=False)
EQUAL = Family("==", operator.eq, result="bool")
NOT_EQUAL = Family("!=", operator.ne, result="bool")
AND = Family("&", operator.and_, operator.iand, numbers="bool", list_leaves="bools")
OR = Family("|", operator.or_, operator.ior, numbers="bool", list_leaves="bools")
XOR = Family("^", operator.xor, operator.ixor, numbers="bool", list_leaves="bools")


def combine(form, array, operand, family=PLUS):
    """array op operand in the given form; the in-place form must return the array itself (or, for /=, an array
    over the same elements)."""
    if form == "forward":
        return family.forward(array, operand)
    if form == "reflected":
        return family.forward(operand, array)
    result = family.inplace(array, operand)
    if family.inplace_returns_self:
        assert result is array
    else:
        assert result is not array
    return result


class Pool:
    """Variables of one generator, each with a value to evaluate it at."""

    def __init__(self, n=96, seed=7):
        self.gen = vantrel.VariableGenerator()
        self.xs = [self.gen.scalar("Real") for _ in range(n)]
        self.vals = np.random.default_rng(seed).uniform(-3.0, 3.0, n)
        self.values = vantrel._testing.make_values(list(self.vals), self.xs[0].as_variable())
        self.next = 0

    def take(self, count):
        start = self.next
        self.next += count
        assert self.next <= len(self.xs)
        return range(start, start + count)

    def polys(self, shape):
        """A nested list of distinct polynomials of `shape` and their values."""
        n = math.prod(shape)
        ids = self.take(n)
        flat = [(k + 1) * self.xs[i] + (10 + 0.5 * k) for k, i in enumerate(ids)]
        vals = np.array([(k + 1) * self.vals[i] + (10 + 0.5 * k) for k, i in enumerate(ids)]).reshape(shape)
        return nest(flat, shape), vals

    def array(self, shape):
        if 0 in shape:
            return PolyArray(np.zeros(shape)), np.zeros(shape)
        if shape == ():
            polys, vals = self.polys((1,))
            return PolyArray(polys[0]), vals.reshape(())
        polys, vals = self.polys(shape)
        return PolyArray(polys), vals


def nest(flat, shape):
    if len(shape) == 0:
        return flat[0]
    if len(shape) == 1:
        return list(flat)
    step = math.prod(shape[1:])
    return [nest(flat[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def flatten(nested, shape):
    if len(shape) == 0:
        return [nested]
    if len(shape) == 1:
        return list(nested)
    return [x for row in nested for x in flatten(row, shape[1:])]


def list_shape(shape):
    """Whether a nested list can spell `shape`."""
    if shape == () or (0 in shape and shape.index(0) != len(shape) - 1):
        return False
    return True


# --- the oracle ------------------------------------------------------------------


def objects(a):
    """A NumPy object array of copies of the elements of a PolyArray; a Poly or a number becomes a 0-d one."""
    if isinstance(a, PolyArray):
        out = np.empty(a.shape, dtype=object)
        for index in np.ndindex(*a.shape):
            out[index] = +a[index]
        return out
    out = np.empty((), dtype=object)
    out[()] = +a if isinstance(a, Poly) else a
    return out


def number_objects(numbers, family):
    """The object array the oracle reads for a NumPy operand (any layout)."""
    if family.numbers == "bool":
        return np.vectorize(bool, otypes=[object])(numbers)
    return np.vectorize(float, otypes=[object])(numbers.astype(np.float64))


def same_number(x, y):
    return x == y or (math.isnan(x) and math.isnan(y))


def same_poly(p, q):
    """Equal terms and bit-equal coefficients (NaN equal to NaN)."""
    dp, dq = p.as_dict(), q.as_dict()
    return dp.keys() == dq.keys() and all(same_number(dp[k], dq[k]) for k in dp)


def as_object_array(expected):
    if isinstance(expected, np.ndarray):
        return expected
    out = np.empty((), dtype=object)
    out[()] = expected
    return out


def assert_same(result, expected, family=PLUS):
    """`result` holds what the object array `expected` holds, element for element."""
    expected = as_object_array(expected)
    if family.result == "bool":
        assert isinstance(result, np.ndarray) and result.dtype == np.bool_
        assert result.shape == expected.shape
        np.testing.assert_array_equal(result, expected.astype(bool))
        return
    assert isinstance(result, PolyArray)
    assert result.shape == expected.shape
    for index in np.ndindex(*expected.shape):
        assert same_poly(result[index], expected[index]), (index, result[index], expected[index])


# --- table cases -----------------------------------------------------------------


class Layout:
    """Where self and the operand lie: a base shape and the view taken of it, for each.

    `numpy_view` is the operand's view when it is a NumPy array, when that differs (a zero-stride broadcast, a
    read-only array).
    """

    def __init__(self, self_base, self_view, operand_base, operand_view, numpy_view=None):
        self.self_base = self_base
        self.self_view = self_view
        self.operand_base = operand_base
        self.operand_view = operand_view
        self.numpy_view = numpy_view or operand_view


def _read_only(x):
    x = x.copy()
    x.flags.writeable = False
    return x


def _same(x):
    return x


LAYOUTS = {
    "contiguous": Layout((2, 3), _same, (2, 3), _same),
    "transposed": Layout((3, 2), lambda a: a.T, (3, 2), lambda b: b.T),
    "stepped": Layout((4, 6), lambda a: a[::2, ::3], (4, 6), lambda b: b[1::2, ::3]),
    "reversed": Layout((2, 3), lambda a: a[::-1, ::-1], (2, 3), lambda b: b[::-1]),
    "zero-stride": Layout((2, 3), _same, (3,), lambda b: b[None], lambda b: np.broadcast_to(b, (2, 3))),
    "read-only": Layout((2, 3), _same, (2, 3), _same, _read_only),
    "0-d": Layout((), _same, (), _same),
    "empty": Layout((0, 3), _same, (3,), _same),
}


def operand_for(pool, family, kind, layout):
    """(operand, its object array) of a kind: "poly", "number", "truth", "list", "polyarray" or a NumPy dtype."""
    if kind == "poly":
        (p,), _ = pool.polys((1,))
        return p, objects(p)
    if kind == "number":
        return 2.5, objects(2.5)
    if kind == "int":
        return -3, objects(-3)
    if kind == "truth":
        return True, objects(True)
    if kind == "polyarray":
        base, _ = pool.array(layout.operand_base)
        return layout.operand_view(base), layout.operand_view(objects(base))
    if kind == "list":
        return list_operand(pool, family, layout)
    numbers = counting(layout.operand_base, kind, 100)  # from 1: no zero divisors but False
    view = layout.numpy_view(numbers)
    return view, number_objects(view, family)


def list_operand(pool, family, layout):
    """A nested list of the operand's logical shape (a one-element list for 0-d) and its object array."""
    shape = layout.operand_view(np.empty(layout.operand_base)).shape or (1,)
    n = math.prod(shape)
    if family.list_leaves == "bools":
        flat = [k % 3 != 1 for k in range(n)]
    elif family.list_leaves == "numbers":
        flat = [0.5 * (k + 1) for k in range(n)]
    else:
        polys, _ = pool.polys((n,))
        flat = [2.5 if k == 0 else p for k, p in enumerate(polys)]  # numbers and polynomials mixed
    out = np.empty(shape, dtype=object)
    for index, x in zip(np.ndindex(*shape), flat):
        out[index] = +x if isinstance(x, Poly) else (Poly(x) if family.list_leaves == "polys" else x)
    return nest(flat, shape), out


def check_operation(family, form, parent, view, operand, operand_objects):
    """view(parent) op operand in one form against NumPy's object arrays, failures included.

    For the in-place form NumPy updates the object array of the parent through the same view, so aliasing and
    views as targets follow NumPy; a target whose shape takes leading axes of extent 1 (which NumPy refuses) is
    compared with the forward result.
    """
    parent_objects = objects(parent)
    a = view(parent)
    a_objects = view(parent_objects)
    try:
        # NumPy would report the floating-point flags that Poly's own arithmetic raises (x / 0).
        with np.errstate(all="ignore"):
            if form == "reflected":
                expected = family.ufunc(operand_objects, a_objects)
            else:
                expected = family.ufunc(a_objects, operand_objects)
    except ValueError:
        with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
            combine(form, a, operand, family)
        assert_same(parent, parent_objects)
        return
    expected = as_object_array(expected)
    assert expected.shape == np.broadcast_shapes(a_objects.shape, operand_objects.shape)

    if form != "inplace":
        assert_same(combine(form, a, operand, family), expected, family)
        assert_same(parent, parent_objects)
        return

    if expected.size != math.prod(a.shape):
        with pytest.raises(RuntimeError, match=f"^{RESIZE}$"):
            combine(form, a, operand, family)
        assert a.shape == a_objects.shape
        assert_same(parent, parent_objects)
        return
    result = combine(form, a, operand, family)
    assert_same(result, expected)
    if expected.shape != a_objects.shape:
        assert a is parent  # only a whole array is checked for a new shape
        return
    with np.errstate(all="ignore"):
        family.ufunc(a_objects, operand_objects, out=a_objects)
    assert_same(a, a_objects)
    assert_same(parent, parent_objects)


def check_case(pool, family, form, kind, layout_name):
    """One table case: an operand kind in one layout."""
    layout = LAYOUTS[layout_name]
    parent, _ = pool.array(layout.self_base)
    operand, operand_objects = operand_for(pool, family, kind, layout)
    check_operation(family, form, parent, layout.self_view, operand, operand_objects)


def shaped_operand(pool, family, road, shape):
    """(operand, its object array) of a shape on a road: "polyarray", "ndarray" or "list"."""
    if road == "polyarray":
        array, _ = pool.array(shape)
        return array, objects(array)
    if road == "ndarray":
        numbers = counting(shape, np.bool_ if family.numbers == "bool" else np.float64, 100)
        return numbers, number_objects(numbers, family)
    return list_operand(pool, family, Layout((), _same, shape, _same))


def check_shapes(pool, family, form, road, self_shape, operand_shape):
    """self of one shape with an operand of another, against np.broadcast_shapes and NumPy's values."""
    parent, _ = pool.array(self_shape)
    operand, operand_objects = shaped_operand(pool, family, road, operand_shape)
    try:
        np.broadcast_shapes(self_shape, operand_shape)
    except ValueError:
        with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
            combine(form, parent, operand, family)
        return
    check_operation(family, form, parent, _same, operand, operand_objects)


SHAPE_PAIRS = [
    ((2, 3), (2, 3)),
    ((2, 3), (3,)),
    ((2, 3), (1, 3)),
    ((2, 3), (2, 1)),
    ((2, 1), (3,)),
    ((3, 1), (1, 4)),
    ((3,), (4,)),
    ((2, 3), (3, 2)),
    ((2, 3), (2,)),
    ((2,), (3,)),
    ((0,), (1,)),
    ((0,), (2,)),
    ((0, 3), (3,)),
    ((2, 0), (0,)),
    ((0, 1), (3,)),
    ((0,), (2, 1)),
    ((), (3,)),
    ((3,), ()),
    ((), ()),
    ((), (1,)),
    ((1,), (0,)),
    ((1,), (3,)),
    ((3,), (1, 3)),
    ((3,), (1, 1, 3)),
    ((3,), (2, 3)),
    ((2, 1, 3), (4, 1)),
    ((4, 1, 2), (3, 1)),
    ((2, 3), (2, 1, 3)),
    ((1, 1), (1,)),
]


def roads_of(family, shape):
    """The sequence roads an operand of `shape` can take in a family."""
    roads = ["ndarray"] + (["list"] if list_shape(shape) else [])
    if family not in (DIVIDE,):
        roads.append("polyarray")
    return roads


def table_kinds(family, scalars, sequences=("list", "polyarray"), dtypes=DTYPES):
    """The operand kinds of a family's table."""
    return list(scalars) + list(sequences) + list(dtypes)


def kind_id(kind):
    return kind if isinstance(kind, str) else np.dtype(kind).name


def aliasing_cases():
    """In-place updates whose operand shares elements with the target, as functions of (array, op)."""

    def shifted_up(a, op):
        t = a[1:]
        op(t, a[:-1])

    def shifted_down(a, op):
        t = a[:-1]
        op(t, a[1:])

    def itself(a, op):
        op(a, a)

    def reversed_self(a, op):
        op(a, a[::-1])

    def interleaved(a, op):
        t = a[::2]
        op(t, a[1::2])

    def first_element(a, op):
        op(a, a[0])

    def last_element(a, op):
        op(a, a[-1])

    def reversed_target(a, op):
        t = a[::-1]
        op(t, a)

    return [shifted_up, shifted_down, itself, reversed_self, interleaved, first_element, last_element,
            reversed_target]


def aliasing_cases_2d():
    def transposed(a, op):
        op(a, a.T)

    def own_row(a, op):
        op(a, a[0])

    def own_column(a, op):
        op(a, a[:, 1:2])

    def row_to_row(a, op):
        t = a[0]
        op(t, a[1])

    def rows_reversed(a, op):
        t = a[::-1]
        op(t, a)

    def both_reversed(a, op):
        op(a, a[::-1, ::-1])

    def own_element_into_view(a, op):
        t = a[::-1, 1:3]
        op(t, a[0, 1])

    return [transposed, own_row, own_column, row_to_row, rows_reversed, both_reversed, own_element_into_view]


def check_aliasing(pool, family, case, shape):
    """An in-place update through views of one array, against NumPy's in-place update of its object array."""
    a, _ = pool.array(shape)
    expected = objects(a)

    def numpy_inplace(target, operand):
        family.ufunc(target, operand, out=target)

    def ours(target, operand):
        family.inplace(target, operand)

    case(expected, numpy_inplace)
    case(a, ours)
    assert_same(a, expected)


# --- scalar operands ---------------------------------------------------------------

# (name, operand, the number it stands for): what PolyArray's number operand takes.
NUMBERS = [
    ("float", 1.5, 1.5),
    ("int", 3, 3.0),
    ("negative int", -7, -7.0),
    ("True", True, 1.0),
    ("False", False, 0.0),
    ("int32 max", 2**31 - 1, 2147483647.0),
    ("int32 min", -2**31, -2147483648.0),
    ("beyond int32", 2**31, 2147483648.0),
    ("int 2**40", 2**40, 1099511627776.0),
    ("int 2**70", 2**70, float(2**70)),
    ("tiny float", 1e-11, 1e-11),
    ("numpy float64", np.float64(2.25), 2.25),
    ("numpy int64", np.int64(-4), -4.0),
    ("numpy float32", np.float32(0.1), float(np.float32(0.1))),
    ("numpy float16", np.float16(0.5), 0.5),
    ("numpy bool", np.bool_(True), 1.0),
    ("numpy uint64 max", np.uint64(2**64 - 1), 2.0**64),
    ("__index__ object", IndexLike(5), 5.0),
    ("__float__ object", FloatLike(2.5), 2.5),
]
NUMBER_IDS = [n[0] for n in NUMBERS]

# Operands no number, polynomial, list or array row takes.
REFUSED = [None, "x", (1, 2), 2**1100, object(), {1: 2}, {1}]


def check_number(pool, family, form, x, value):
    """A number operand gives what the number it stands for gives."""
    a, _ = pool.array((2, 3))
    a_objects = objects(a)
    if form == "reflected":
        expected = family.ufunc(objects(value), a_objects)
    else:
        expected = family.ufunc(a_objects, objects(value))
    assert_same(combine(form, a, x, family), expected, family)
    if form != "inplace":
        assert_same(a, a_objects)


def check_refused(pool, family, form, x):
    """No row takes the operand: Python's TypeError, the array unchanged."""
    a, _ = pool.array((2,))
    a_objects = objects(a)
    with pytest.raises(TypeError):
        combine(form, a, x, family)
    assert_same(a, a_objects)


def check_not_implemented(pool, method):
    """The operator method itself, given a refused operand, answers NotImplemented."""
    a, _ = pool.array((2,))
    for x in REFUSED:
        assert getattr(a, method)(x) is NotImplemented
