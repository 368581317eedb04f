"""NumPy operands of every element type and layout on every road that takes
one: the element-wise and comparison operators in both orders and in place,
item assignment, einsum, matmul, dot and PolyArray(...). A type the library
does not read is refused alike on every road but einsum, which reads every
real operand as float64 and refuses complex ones; a view whose byte strides
are no multiple of its element size (a structured array's field) is read as
its contiguous copy, and NumPy's own result on the numbers is the oracle."""

import numpy as np
import pytest

import vantrel
from helpers import assert_evaluates_to
from vantrel import PolyArray

SHAPE = (2, 3)
LONG_BITS = 8 * np.dtype(np.longdouble).itemsize


def field_of(values, pad=np.int32):
    """`values` as a field of a structured array with an int beside it."""
    record = np.zeros(values.shape, dtype=[("value", values.dtype), ("pad", pad)])
    record["value"] = values
    return record["value"]


def numbers():
    return np.array([[1.0, -2.0, 3.0], [4.0, 0.5, -1.0]])


def strided_ints():
    wide = np.zeros((2, 6), dtype=np.int64)
    wide[:, ::2] = numbers().astype(np.int64) + 3
    return wide[:, ::2]


# Operands read as their numbers: (make the operand, byte stride along the last axis).
READ = {
    "float64 field": (lambda: field_of(numbers()), 12),
    "int64 strided view": (strided_ints, 16),
}

# Operands refused: (make the operand, the message).
REFUSED = {
    "float16": (lambda: numbers().astype(np.float16), "incompatible with float16 tensor"),
    "complex64": (lambda: numbers().astype(np.complex64), "incompatible with dtype code 5 tensor"),
    "float16 field": (lambda: field_of(numbers().astype(np.float16), np.int8), "incompatible with float16 tensor"),
}
if LONG_BITS > 64:
    REFUSED["long double"] = (lambda: numbers().astype(np.longdouble), f"incompatible with float{LONG_BITS} tensor")
    REFUSED["long double field"] = (lambda: field_of(numbers().astype(np.longdouble)),
                                    f"incompatible with float{LONG_BITS} tensor")


def in_place(name):
    def road(a, p, n):
        q = a.copy()
        before = q
        q = getattr(q, name)(n)
        assert q is before
        return q
    return road


def assign(a, p, n):
    q = a.copy()
    q[...] = n
    return q


# Each road: (its body over the PolyArray a, the Poly p and the numbers n, NumPy's body over the
# numbers of a and p).
ROADS = {
    "a + n": (lambda a, p, n: a + n, lambda a, p, n: a + n),
    "n + a": (lambda a, p, n: n + a, lambda a, p, n: n + a),
    "a - n": (lambda a, p, n: a - n, lambda a, p, n: a - n),
    "n - a": (lambda a, p, n: n - a, lambda a, p, n: n - a),
    "a * n": (lambda a, p, n: a * n, lambda a, p, n: a * n),
    "n * a": (lambda a, p, n: n * a, lambda a, p, n: n * a),
    "a / n": (lambda a, p, n: a / n, lambda a, p, n: a / n),
    "p + n": (lambda a, p, n: p + n, lambda a, p, n: p + n),
    "n + p": (lambda a, p, n: n + p, lambda a, p, n: n + p),
    "n * p": (lambda a, p, n: n * p, lambda a, p, n: n * p),
    "p / n": (lambda a, p, n: p / n, lambda a, p, n: p / n),
    "a += n": (in_place("__iadd__"), lambda a, p, n: a + n),
    "a *= n": (in_place("__imul__"), lambda a, p, n: a * n),
    "a[...] = n": (assign, lambda a, p, n: np.broadcast_to(n, a.shape)),
    "PolyArray(n)": (lambda a, p, n: PolyArray(n), lambda a, p, n: n),
    "einsum": (lambda a, p, n: vantrel.einsum("ij,ij->i", a, n), lambda a, p, n: np.einsum("ij,ij->i", a, n)),
    "einsum, numbers first": (lambda a, p, n: vantrel.einsum("ij,ij->j", n, a),
                              lambda a, p, n: np.einsum("ij,ij->j", n, a)),
    "a @ n.T": (lambda a, p, n: a @ n.T, lambda a, p, n: a @ n.T),
    "n @ a.T": (lambda a, p, n: n @ a.T, lambda a, p, n: n @ a.T),
    "dot": (lambda a, p, n: vantrel.dot(a, n.T), lambda a, p, n: np.dot(a, n.T)),
}

# Comparisons give NumPy Boolean arrays: a holds constants, some equal to n.
COMPARISONS = {
    "a == n": lambda a, n: a == n,
    "n == a": lambda a, n: n == a,
    "a != n": lambda a, n: a != n,
    "n != a": lambda a, n: n != a,
}


@pytest.fixture
def operands():
    gen = vantrel.VariableGenerator()
    x = gen.array("Real", SHAPE)
    y = gen.scalar("Real")
    a = 2 * x + 1
    values = np.array([[0.5, -1.5, 2.0], [1.0, 3.0, -0.25]])
    at = vantrel._testing.make_values(list(values.ravel()) + [1.75], x[0, 0].as_variable())
    return a, 2 * y - 1, 2 * values + 1, 2 * 1.75 - 1, at


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("kind", READ)
def test_views_are_read_as_their_numbers(operands, road, kind):
    a, p, a_numbers, p_number, at = operands
    make, stride = READ[kind]
    n = make()
    assert n.strides[-1] == stride
    ours, numpys = ROADS[road]
    assert_evaluates_to(ours(a, p, n), numpys(a_numbers, p_number, np.array(n, dtype=np.float64)), at)


@pytest.mark.parametrize("compare", COMPARISONS)
@pytest.mark.parametrize("kind", READ)
def test_views_compare_as_their_numbers(compare, kind):
    n = READ[kind][0]()
    constants = np.array(n, dtype=np.float64)
    constants[0, 1] += 1.0
    result = COMPARISONS[compare](PolyArray(constants), n)
    assert isinstance(result, np.ndarray) and result.dtype == np.bool_
    np.testing.assert_array_equal(result, COMPARISONS[compare](constants, np.array(n, dtype=np.float64)))


EINSUM_ROADS = ["einsum", "einsum, numbers first"]


@pytest.mark.parametrize("road", [r for r in ROADS if r not in EINSUM_ROADS] + list(COMPARISONS))
@pytest.mark.parametrize("kind", REFUSED)
def test_unread_element_types_are_refused(operands, road, kind):
    a, p, *_ = operands
    make, message = REFUSED[kind]
    n = make()
    body = ROADS[road][0] if road in ROADS else lambda a, p, n: COMPARISONS[road](a, n)
    with pytest.raises(ValueError) as e:
        body(a, p, n)
    assert str(e.value) == message


@pytest.mark.parametrize("road", EINSUM_ROADS)
@pytest.mark.parametrize("kind", REFUSED)
def test_einsum_reads_real_types_as_float64_and_refuses_complex(operands, road, kind):
    a, p, a_numbers, p_number, at = operands
    n = REFUSED[kind][0]()
    ours, numpys = ROADS[road]
    if n.dtype.kind == "c":
        with pytest.raises(TypeError) as e:
            ours(a, p, n)
        assert str(e.value) == "invalid data type for einsum"
    else:
        assert_evaluates_to(ours(a, p, n), numpys(a_numbers, p_number, n.astype(np.float64)), at)


@pytest.mark.parametrize("kind", REFUSED)
def test_refused_in_place_operand_leaves_the_array(operands, kind):
    a, *_ = operands
    before = str(a)
    q = a
    with pytest.raises(ValueError):
        q += REFUSED[kind][0]()
    assert q is a and str(a) == before
