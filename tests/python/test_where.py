"""vantrel.where against numpy.where: constants read back as numbers, and
polynomials compared element by element with the operand they came from."""

import numpy as np
import pytest

import vantrel
from helpers import values


def broadcast_polys(x, shape):
    """The polynomial at each position of `shape` when x is broadcast to it."""
    xs = np.empty(x.shape, dtype=object)
    for index in np.ndindex(*x.shape):
        xs[index] = x[index] if x.ndim else x[()]
    return np.broadcast_to(xs, shape)


CONDITIONS = [
    True, False, [True, False, True], [[True], [False]], np.array([True, False, True]),
    np.array([[1, 0, 2]]), np.array(True), np.array([[0.5], [0.0]]),
    np.array([0.0, np.nan, -0.0]), np.array([[1], [0]], dtype=np.float16), np.array([0j, 1e-300j, 2 + 0j]),
    np.array([[0], [3]], dtype=np.longdouble),
]


@pytest.mark.parametrize("condition", CONDITIONS, ids=repr)
@pytest.mark.parametrize("x,y", [
    (np.array([1.5, 2.5, 3.5]), 0), (2, np.array([[1], [2]], dtype=np.int8)), (1e-11, -4.0),
    ([1.0, 2.0, 3.0], np.array([7], dtype=np.uint64)), (np.arange(6.0).reshape(2, 3), [5.0]),
])
def test_numeric_operands_match_numpy(condition, x, y):
    expected = np.where(np.asarray(condition).astype(bool), np.asarray(x, dtype=float), np.asarray(y, dtype=float))
    result = vantrel.where(condition, x, y)
    assert isinstance(result, vantrel.PolyArray)
    assert result.shape == expected.shape
    np.testing.assert_array_equal(values(result), np.where(np.abs(expected) <= 1e-10, 0.0, expected))


def test_polynomial_operands():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", (3,))
    y = vantrel.VariableGenerator().array("Ising", (2, 1))  # another generator: no check
    condition = np.array([[True, False, True], [False, True, False]])
    result = vantrel.where(condition, x, y)
    xs, ys = broadcast_polys(x, (2, 3)), broadcast_polys(y, (2, 3))
    for index in np.ndindex(2, 3):
        assert result[index] == (xs if condition[index] else ys)[index]
    # A transposed operand is read through its strides; the operands are unchanged.
    m = gen.array("Integer", (2, 3), bounds=(0, 3))
    before = m.to_list()
    result = vantrel.where([[True, False], [True, True], [False, False]], m.T, gen.scalar("Binary") * 2)
    assert m.to_list() == before
    assert result[0, 0] == m[0, 0] and result[2, 1] != m[1, 2]
    # Results are copies.
    result[0, 0] = 5
    assert m[0, 0] != 5


def test_scalars_and_shapes():
    x = vantrel.VariableGenerator().scalar("Binary")
    r = vantrel.where(True, 1, 2)
    assert r.shape == () and r[()] == 1
    assert vantrel.where(False, 1, 2)[()] == 2
    assert vantrel.where(True, x, 2)[()] == x
    r = vantrel.where([True, False], np.array([1.5, 2.5]), 0)
    assert r.shape == (2,) and r[0] == 1.5 and r[1] == 0
    assert vantrel.where([], 1, 2).shape == (0,)
    assert vantrel.where(np.zeros((0,), bool), vantrel.PolyArray([x]), 1).shape == (0,)
    assert vantrel.where(np.ones(3, bool), vantrel.PolyArray([x]), vantrel.PolyArray(np.zeros((1, 1, 1)))).shape \
        == (1, 1, 3)
    assert vantrel.where(np.array([True, False, True]), vantrel.PolyArray(np.zeros((2, 1))),
                         vantrel.PolyArray(np.zeros((1, 1, 1)))).shape == (1, 2, 3)
    # Large ints go through the float form; the largest uint64 stays positive.
    assert vantrel.where(True, 2**40, 0)[()] == 2.0**40
    assert vantrel.where(True, np.array([2**64 - 1], dtype=np.uint64), 0)[0] == 2.0**64
    assert vantrel.where(True, np.float32(1.5), 0)[()] == 1.5


@pytest.mark.parametrize("condition,x,y,message", [
    (np.ones((2, 3), bool), np.zeros(4), 1, "(2,3) (4,) () "),
    (np.ones((0,), bool), np.zeros(3), 1, "(0,) (3,) () "),
    (True, np.zeros(2), np.zeros(3), "() (2,) (3,) "),
])
def test_shapes_that_do_not_broadcast(condition, x, y, message):
    with pytest.raises(ValueError) as e:
        vantrel.where(condition, x, y)
    assert str(e.value) == "operands could not be broadcast together with shapes " + message


def test_argument_errors():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Binary")
    a = vantrel.PolyArray([x])
    for bad in [(1, x, x), (a, x, x), (x, x, x), (True, x.as_variable(), x), (True, x, 10**400), (True, x, "s")]:
        with pytest.raises(TypeError) as e:
            vantrel.where(*bad)
        assert "where(): incompatible function arguments." in str(e.value)
    with pytest.raises(TypeError):
        vantrel.where(True)
    with pytest.raises(TypeError) as e:
        vantrel.where([1, 0], x, x)
    assert str(e.value) == "cannot cast an element of sequence from 1 to bool "
    with pytest.raises(ValueError) as e:
        vantrel.where([[True], [True, False]], x, x)
    assert str(e.value) == "The requested array has an inhomogeneous shape"
    with pytest.raises(TypeError) as e:
        vantrel.where(True, [x, "s"], x)
    assert str(e.value) == "cannot cast an element of sequence from s to Poly "
    # y is converted before x.
    with pytest.raises(ValueError) as e:
        vantrel.where(True, [[x], [x, x]], np.array([1j]))
    assert str(e.value) == "incompatible with dtype code 5 tensor"
    assert vantrel.where(condition=True, x=1, y=x)[()] == 1


def test_read_only_numpy_operands():
    q = vantrel.VariableGenerator().array("Binary", (2, 3))
    condition = np.array([True, False, True])
    condition.flags.writeable = False
    numbers = np.broadcast_to(np.arange(3.0), (2, 3))  # read-only, stride 0 on axis 0
    r = vantrel.where(condition, q, numbers)
    assert r[0, 0] == q[0, 0] and r[1, 1] == 1 and r[1, 2] == q[1, 2]
    r = vantrel.where(np.broadcast_to(np.array([0, 1, 0]), (2, 3)), q, numbers)
    assert r[0, 0] == 0 and r[1, 1] == q[1, 1]
