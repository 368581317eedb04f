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
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dtype", SWAPPED)
def test_road_matches_native_order(variables, road, dtype):
    a, p = variables
    swapped, native = pair(dtype)
    result = ROADS[road](a, p, swapped)
    assert type(result) is PolyArray
    assert str(result) == str(ROADS[road](a, p, native))


@pytest.mark.parametrize("dtype", SWAPPED)
def test_in_place_sum_keeps_the_array(variables, dtype):
    a, _ = variables
    swapped, native = pair(dtype)
    q, expected = a.copy(), a.copy()
    before = q
    q += swapped
    expected += native
    assert q is before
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
