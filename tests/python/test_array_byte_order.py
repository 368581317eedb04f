"""NumPy arrays in the other byte order are taken on every road, converted
once on import; each result must equal the one of the same numbers in this
machine's byte order."""

import numpy as np
import pytest

import vantrel
from vantrel import PolyArray

SWAPPED = [">i8", ">i4", ">i2", ">u8", ">u4", ">u2", ">f8", ">f4"] if np.little_endian else [
    "<i8", "<i4", "<i2", "<u8", "<u4", "<u2", "<f8", "<f4"]


@pytest.fixture
def variables():
    gen = vantrel.VariableGenerator()
    return gen.array("Real", 2, 3), gen.scalar("Binary")


def pair(dtype, shape=(2, 3)):
    """The same numbers in the other byte order and in the native one."""
    swapped = (np.arange(6) % 4 + 1).reshape(shape).astype(dtype)
    native = swapped.astype(swapped.dtype.newbyteorder("="))
    assert not swapped.dtype.isnative and native.dtype.isnative
    return swapped, native


ROADS = {
    "PolyArray(n)": lambda a, p, n: PolyArray(n),
    "a + n": lambda a, p, n: a + n,
    "n + a": lambda a, p, n: n + a,
    "a + n[::-1]": lambda a, p, n: a + n[::-1],
    "p * n": lambda a, p, n: p * n,
    "n * p": lambda a, p, n: n * p,
    "p / n": lambda a, p, n: p / n,
    "PolyArray([n, n])": lambda a, p, n: PolyArray([n, n]),
    "a + [n[0], n[1]]": lambda a, p, n: a + [n[0], n[1]],
    "a - n": lambda a, p, n: a - n,
    "n - a": lambda a, p, n: n - a,
    "a * n": lambda a, p, n: a * n,
    "n * a": lambda a, p, n: n * a,
    "a / n": lambda a, p, n: a / n,
    "p + n": lambda a, p, n: p + n,
    "n - p": lambda a, p, n: n - p,
    "a == n": lambda a, p, n: a == n,
    "n != a": lambda a, p, n: n != a,
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dtype", SWAPPED)
def test_road_matches_native_order(variables, road, dtype):
    a, p = variables
    swapped, native = pair(dtype)
    result = ROADS[road](a, p, swapped)
    expected = ROADS[road](a, p, native)
    if isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(result, expected)
        return
    assert type(result) is PolyArray
    assert str(result) == str(expected)


@pytest.mark.parametrize("op", ["__iadd__", "__isub__", "__imul__", "__itruediv__"])
@pytest.mark.parametrize("dtype", SWAPPED)
def test_in_place_forms(variables, dtype, op):
    a, _ = variables
    swapped, native = pair(dtype)
    q, expected = a.copy(), a.copy()
    result = getattr(q, op)(swapped)
    getattr(expected, op)(native)
    assert (result is q) == (op != "__itruediv__")  # /= hands back a new object over the same elements
    assert str(q) == str(expected)


@pytest.mark.parametrize("dtype", SWAPPED)
def test_item_assignment(variables, dtype):
    a, _ = variables
    swapped, native = pair(dtype)
    q, expected = a.copy(), a.copy()
    q[1] = swapped[0]
    expected[1] = native[0]
    q[0, 0] = swapped[1, 2:]
    expected[0, 0] = native[1, 2:]
    assert str(q) == str(expected)
