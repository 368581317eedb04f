"""How every array operator family reads the elements of a NumPy operand: int64 and uint64 round to the nearest
double (uint64 never negative), the narrower types and float32 convert exactly, and any nonzero byte of a bool
array is true."""

import numpy as np
import pytest

from vantrel import PolyArray

from operator_cases import (AND, DIVIDE, EQUAL, MINUS, NOT_EQUAL, OR, PLUS, TIMES, XOR, assert_same, combine,
                            objects)

FAMILIES = [PLUS, MINUS, TIMES, DIVIDE, EQUAL, NOT_EQUAL]

EXTREMES = [
    (np.int64, 2**53 + 1, 2.0**53),
    (np.int64, -(2**63), -(2.0**63)),
    (np.int64, 2**63 - 1, 2.0**63),
    (np.uint64, 2**64 - 1, 2.0**64),
    (np.uint64, 2**63, 2.0**63),
    (np.int32, -(2**31), -(2.0**31)),
    (np.uint32, 2**32 - 1, 2.0**32 - 1),
    (np.int16, -32768, -32768.0),
    (np.uint16, 65535, 65535.0),
    (np.int8, -128, -128.0),
    (np.uint8, 255, 255.0),
    (np.float32, 0.1, float(np.float32(0.1))),
    (np.float64, 1e-11, 1e-11),
    (np.float64, -0.0, -0.0),
]


def _forms(family):
    if family in (EQUAL, NOT_EQUAL):
        return ["forward", "reflected"]
    if family is DIVIDE:
        return ["forward", "inplace"]
    return ["forward", "reflected", "inplace"]


@pytest.mark.parametrize("dtype,value,number", EXTREMES, ids=lambda v: str(v) if not isinstance(v, type) else
                         np.dtype(v).name)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_extreme_elements(family, dtype, value, number):
    for form in _forms(family):
        a = PolyArray([2.0, 2.0**53, number])
        operand = np.full(3, value, dtype=dtype)
        a_objects = objects(a)
        number_objects = np.full(3, number, dtype=object)
        with np.errstate(all="ignore"):
            expected = (family.ufunc(number_objects, a_objects) if form == "reflected"
                        else family.ufunc(a_objects, number_objects))
        assert_same(combine(form, a, operand, family), expected, family)


BYTES = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)


@pytest.mark.parametrize("family", FAMILIES + [AND, OR, XOR], ids=repr)
def test_any_nonzero_bool_byte_is_one(pool, family):
    forms = ["forward", "reflected", "inplace"] if family in (AND, OR, XOR) else _forms(family)
    truths = np.array([False, True, True, True], dtype=object)
    numbers = np.array([0.0, 1.0, 1.0, 1.0], dtype=object)
    for form in forms:
        a, _ = pool.array((4,))
        a_objects = objects(a)
        read = truths if family in (AND, OR, XOR) else numbers
        with np.errstate(all="ignore"):
            expected = family.ufunc(read, a_objects) if form == "reflected" else family.ufunc(a_objects, read)
        assert_same(combine(form, a, BYTES, family), expected, family)


@pytest.mark.parametrize("family", FAMILIES + [AND, OR, XOR], ids=repr)
def test_result_past_memory_is_refused_before_any_element(family):
    # A zero-stride operand costs nothing itself; the result cannot exist.
    dtype = bool if family in (AND, OR, XOR) else np.int8
    huge = np.broadcast_to(np.ones((1, 3), dtype=dtype), (2**60, 3))
    forms = ["forward", "reflected", "inplace"] if family in (AND, OR, XOR) else _forms(family)
    for form in forms:
        a = PolyArray([1.0, 2.0, 3.0])
        with pytest.raises(MemoryError):
            combine(form, a, huge, family)
        assert a.shape == (3,) and [float(p) for p in a] == [1.0, 2.0, 3.0]
