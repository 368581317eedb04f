import numpy as np
import pytest

from vantrel import PolyArray, Poly, VariableGenerator

from helpers import distinct, values

E = Ellipsis
S = slice


def broadcast_message(value_shape, view_shape):
    join = lambda s: ", ".join(map(str, s))
    return f"could not broadcast input array from shape ({join(value_shape)}) into shape ({join(view_shape)})"


CASES = [
    # (array shape, index, value)
    ((3,), 1, 9.0),
    ((3,), S(None), [4]),
    ((3,), S(None), np.array(4)),
    ((3,), S(None), np.array([True, False, True])),
    ((3,), 0, True),
    ((3,), S(0, 1), 5),
    ((2, 3), E, [1, 2, 3]),
    ((2, 3), E, [[1], [2]]),
    ((2, 3), 1, 7.5),
    ((2, 3), 1, [7, 8, 9]),
    ((2, 3), (0, 1), 5),
    ((2, 3), (0, 0), np.array([[7]])),
    ((2, 3), (S(None), 1), np.array([-1, -2], dtype=np.int8)),
    ((2, 3), (S(None, None, -1), S(None, None, 2)), [[1, 2], [3, 4]]),
    ((2, 3), None, [1, 2, 3]),
    ((2, 3, 4), (E, 0), np.arange(6, dtype=np.uint16).reshape(2, 3)),
    ((2, 3, 4), (0, S(None), None), np.full((3, 1, 4), 2.5, dtype=np.float32)),
    ((2, 3, 4), S(None), np.broadcast_to(np.arange(4.0), (3, 4))),
    ((4,), S(2, 2), Poly(1.0)),
    ((4,), S(2, 2), [Poly(1.0)]),
    ((), (), 3.0),
    ((), E, 4),
]


class TestAssignmentMatchesNumPy:
    @pytest.mark.parametrize("shape, index, value", CASES, ids=repr)
    def test_values(self, shape, index, value):
        n = distinct(shape)
        a = PolyArray(n)
        a[index] = value
        if isinstance(value, Poly):
            value = float(value)
        elif isinstance(value, list) and value and isinstance(value[0], Poly):
            value = [float(p) for p in value]
        elif isinstance(value, np.ndarray) and n[index].ndim == 0:
            value = value.item()
        n[index] = value
        np.testing.assert_array_equal(values(a), n)

    @pytest.mark.parametrize("dtype", ["int64", "uint64", "int32", "bool", "float32"])
    def test_ndarray_value_dtypes(self, dtype):
        a = PolyArray(np.zeros((2, 3)))
        v = (np.arange(3) % 2 if dtype == "bool" else np.arange(3)).astype(dtype)
        a[:] = v
        np.testing.assert_array_equal(values(a), np.broadcast_to(v.astype(float), (2, 3)))

    def test_polyarray_value_broadcasts(self):
        a = PolyArray(np.zeros((2, 3)))
        a[...] = PolyArray([[1], [2]])
        np.testing.assert_array_equal(values(a), [[1, 1, 1], [2, 2, 2]])


class TestAliasing:
    """An overlapping source is read completely before the first write."""

    @pytest.mark.parametrize(
        "target, source",
        [
            (S(1, None), S(None, -1)),
            (S(None, -1), S(1, None)),
            (S(None, None, -1), S(None)),
            (S(None, None, 2), S(None, 3)),
            (S(None), S(None)),
            (S(1, 4), S(3, 0, -1)),
        ],
        ids=repr,
    )
    def test_one_dim(self, target, source):
        n = distinct((6,))
        a = PolyArray(n)
        a[target] = a[source]
        n[target] = n[source].copy()
        np.testing.assert_array_equal(values(a), n)

    @pytest.mark.parametrize(
        "target, source",
        [
            ((S(None), S(None, None, -1)), lambda a: a[:, ::-1]),
            ((S(None),), lambda a: a[::-1, ::-1]),
            ((S(0, 3), S(0, 2)), lambda a: a[::-1, 1:]),
            ((S(None, 2), S(None)), lambda a: a[1:, ::-1]),
            ((S(1, None), S(None)), lambda a: a[0]),
            ((S(None), S(1, None)), lambda a: a[:, :1]),
        ],
        ids=["mirror", "reverse both", "rows reversed", "columns reversed", "row broadcast", "column broadcast"],
    )
    def test_mixed_strides(self, target, source):
        # Mixed-sign strides: the overlap must be found over every axis.
        n = distinct((3, 3))
        a = PolyArray(n)
        value = source(a)
        expected_value = values(value).copy()
        a[target] = value
        n[target] = expected_value
        np.testing.assert_array_equal(values(a), n)

    @pytest.mark.parametrize(
        "target, source",
        [
            ((S(0, 2), S(None, None, -1)), (S(1, 3), S(None, None, -1))),
            ((S(0, 2), S(1, 3)), (S(1, 3), S(3, 1, -1))),
            ((S(2, 4), S(None, None, -1)), (S(1, 3), S(None, None, -1))),
        ],
        ids=repr,
    )
    def test_overlap_hidden_from_first_and_last_element(self, target, source):
        # The first and last elements of these pairs bound disjoint ranges,
        # yet the two selections share elements.
        n = distinct((4, 4))
        a = PolyArray(n)
        a[target] = a[source]
        n[target] = n[source].copy()
        np.testing.assert_array_equal(values(a), n)

    def test_reversed_view_into_itself(self):
        n = distinct((2, 3))
        a = PolyArray(n)
        v = a[:, ::-1]
        v[...] = a
        n[:, ::-1] = n.copy()
        np.testing.assert_array_equal(values(a), n)


class TestElementTargets:
    def test_copy_is_independent(self):
        gen = VariableGenerator()
        x, q = gen.scalar("Binary"), gen.scalar("Binary")
        a = PolyArray([x, 1, 2])
        a[1] = a[0]
        a[0] = q
        assert a[1] == x and a[0] == q

    def test_number_keeps_allocator_of_element(self):
        gen = VariableGenerator()
        x = gen.scalar("Binary")
        a = PolyArray([[x, x], [x, x]])
        a[0, 1] = 5
        a[1] = 6  # a view target: the constant has no allocator
        other = VariableGenerator().scalar("Binary")
        assert a[1, 0] + other == other + 6
        with pytest.raises(ValueError):
            a[0, 1] + other

    def test_tiny_number_clears(self):
        x = VariableGenerator().scalar("Real")
        a = PolyArray([x + 3])
        a[0] = 1e-11
        assert a[0] == Poly()

    @pytest.mark.parametrize(
        "value",
        [[1], np.array([1, 2]), PolyArray([1]), PolyArray(Poly(1.0)), np.zeros(2, np.complex64)],
        ids=["list", "ndarray", "array", "0-d array", "complex pair"],
    )
    def test_sequences_refused(self, value):
        a = PolyArray(distinct((2, 2)))
        with pytest.raises(ValueError) as info:
            a[0, 0] = value
        assert str(info.value) == "setting an array element with a sequence."
        np.testing.assert_array_equal(values(a), distinct((2, 2)))

    def test_single_element_of_unsupported_dtype(self):
        a = PolyArray(distinct((2,)))
        with pytest.raises(ValueError) as info:
            a[0] = np.zeros(1, np.complex64)
        assert str(info.value) == "incompatible with dtype code 5 tensor"


class TestFailures:
    @pytest.mark.parametrize(
        "shape, index, value",
        [
            ((3,), S(None), [[1, 2, 3]]),
            ((3,), S(None), []),
            ((2, 3), E, [1, 2]),
            ((4,), S(2, 2), [1, 2]),
            ((), E, [1]),
            ((2, 3), 0, np.ones((2, 3))),
            ((2, 3), E, PolyArray(np.ones((3, 2)))),
        ],
        ids=repr,
    )
    def test_broadcast_errors(self, shape, index, value):
        n = distinct(shape)
        a = PolyArray(n)
        view_shape = n[index].shape
        value_shape = np.shape(value) if not isinstance(value, PolyArray) else value.shape
        with pytest.raises(ValueError) as info:
            a[index] = value
        assert str(info.value) == broadcast_message(value_shape, view_shape)
        np.testing.assert_array_equal(values(a), n)

    @pytest.mark.parametrize("value", [(1, 2, 3), None, "ab", {1: 2}], ids=repr)
    def test_value_types_refused(self, value):
        a = PolyArray(distinct((3,)))
        with pytest.raises(TypeError):
            a[:] = value

    def test_index_errors_leave_array(self):
        a = PolyArray(distinct((2, 3)))
        with pytest.raises(IndexError):
            a[2] = 1
        with pytest.raises(ValueError) as info:
            a[:] = [[1, 2], [3]]
        assert str(info.value) == "The requested array has an inhomogeneous shape"
        np.testing.assert_array_equal(values(a), distinct((2, 3)))
