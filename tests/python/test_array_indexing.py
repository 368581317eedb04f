import gc
import weakref

import numpy as np
import pytest

import vantrel
from vantrel import PolyArray, Poly, VariableGenerator

from helpers import distinct, values

E = Ellipsis
S = slice

VIEW_INDEXES = [
    1,
    -1,
    S(None),
    S(None, None, -1),
    S(3, 0, -1),
    S(5, 1),
    S(None, None, -2),
    (S(None), 1),
    (1, S(None, None, -2)),
    None,
    (S(None), None),
    (None, 1, None),
    (E, 0),
    E,
    (1, E, 2),
    (E,),
    (0, S(None, None, -1), S(None, None, -3)),
    (S(1, None), E, S(None, 2)),
    (S(-10, 10), S(-2, None)),
    (S(None, None, 3), S(2, 0, -2)),
]


@pytest.fixture
def grid():
    """A (2, 3, 4) array of distinct constants and its NumPy twin."""
    n = distinct((2, 3, 4))
    return PolyArray(n), n


class TestGetItem:
    @pytest.mark.parametrize("index", VIEW_INDEXES, ids=repr)
    def test_views_match_numpy(self, grid, index):
        a, n = grid
        r = a[index]
        assert isinstance(r, PolyArray)
        assert r.shape == n[index].shape
        np.testing.assert_array_equal(values(r), n[index])

    @pytest.mark.parametrize("index", [(1, 2, 3), (-1, -1, -1), (0, -3, 0)], ids=repr)
    def test_full_integer_index_is_an_element(self, grid, index):
        a, n = grid
        r = a[index]
        assert isinstance(r, Poly)
        assert float(r) == n[index]

    def test_element_is_the_array_element(self):
        gen = VariableGenerator()
        x = gen.scalar("Binary")
        a = PolyArray([[x, 1], [2, 3]])
        e = a[0, 0]
        e += x
        e += 5
        assert a[0, 0] == 2 * x + 5  # the element itself changed in place
        a[0, 0] = Poly(7.0)
        assert e == Poly(7.0)

    def test_view_shares_elements(self, grid):
        a, _ = grid
        row = a[1]
        row[0, 0] = Poly(-1.0)
        assert float(a[1, 0, 0]) == -1.0
        a[1, 2, 3] = Poly(-2.0)
        assert float(row[2, 3]) == -2.0

    def test_one_dim(self):
        n = distinct((4,))
        a = PolyArray(n)
        assert float(a[3]) == n[3] and float(a[-4]) == n[-4]
        assert float(a[True]) == n[1]
        assert float(a[np.int64(2)]) == n[2]

    def test_zero_dim(self):
        a = PolyArray(Poly(2.0))
        assert isinstance(a[()], Poly) and float(a[()]) == 2.0
        assert a[...].shape == ()
        assert a[None].shape == (1,)
        # The dimension is checked before a slice is unpacked.
        for index in (0, S(None), (0,), S(None, None, 0), S("a", None)):
            with pytest.raises(IndexError) as info:
                a[index]
            assert str(info.value) == "too many indices for array: array is 0-dimensional, but 1 were indexed"

    @pytest.mark.parametrize(
        "index, message",
        [
            (4, "index 4 is out of bounds for axis 0 with size 2"),
            (-3, "index -3 is out of bounds for axis 0 with size 2"),
            ((0, 5), "index 5 is out of bounds for axis 1 with size 3"),
            ((0, -4, 0), "index -4 is out of bounds for axis 1 with size 3"),
            ((0, 1, 2, 3), "too many indices for array: array is 3-dimensional, but 4 were indexed"),
            ((None, 0, 1, 2, 3), "too many indices for array: array is 3-dimensional, but 4 were indexed"),
            ((E, E), "an index can only have a single ellipsis ('...')"),
            ((9, E, E), "an index can only have a single ellipsis ('...')"),
            ((9, 0), "index 9 is out of bounds for axis 0 with size 2"),
            # Items are checked in order: a bad item after an out-of-range one
            # is never reported, and too many indices come first of all.
            ((9, "a"), "index 9 is out of bounds for axis 0 with size 2"),
            ((0, -4, [1]), "index -4 is out of bounds for axis 1 with size 3"),
            ((0, 1, 2, "a"), "too many indices for array: array is 3-dimensional, but 4 were indexed"),
            ((0, [1]), "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or "
             "boolean arrays are valid indices"),
            ((0, 1.5), "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or "
             "boolean arrays are valid indices"),
        ],
        ids=repr,
    )
    def test_index_errors(self, grid, index, message):
        a, n = grid
        with pytest.raises(IndexError) as info:
            a[index]
        assert str(info.value) == message
        if not message.startswith("only integers"):  # NumPy takes these as advanced indexes
            with pytest.raises(IndexError):
                n[index]

    @pytest.mark.parametrize("index", [[0], 1.0, "a", np.array([0, 1])], ids=repr)
    def test_index_types_refused(self, grid, index):
        a, _ = grid
        with pytest.raises(TypeError):
            a[index]

    def test_zero_step(self, grid):
        a, _ = grid
        with pytest.raises(ValueError):
            a[::0]
        with pytest.raises(ValueError):
            a[0, ::0]
        # An out-of-range index before the slice is reported first.
        with pytest.raises(IndexError) as info:
            a[9, ::0]
        assert str(info.value) == "index 9 is out of bounds for axis 0 with size 2"
        with pytest.raises(TypeError):
            a[0, "a":]

    @pytest.mark.parametrize(
        "take",
        [
            lambda a: a[0],
            lambda a: a[0, 0, 0],
            lambda a: a[None],
            lambda a: a.ravel(),
            lambda a: a.flat,
            lambda a: iter(a),
            lambda a: next(iter(a)),
        ],
        ids=["row", "element", "newaxis", "ravel", "flat", "iter", "next"],
    )
    def test_results_keep_the_array_alive(self, take):
        class Sub(PolyArray):
            pass

        a = Sub(distinct((2, 3, 4)))
        ref = weakref.ref(a)
        r = take(a)
        del a
        gc.collect()
        assert ref() is not None
        del r
        gc.collect()
        assert ref() is None

    def test_view_of_view_survives_its_parents(self):
        r = PolyArray(distinct((3, 4)))[::-1][1:, ::2]
        gc.collect()
        np.testing.assert_array_equal(values(r), distinct((3, 4))[::-1][1:, ::2])


class Reshaping:
    """An index whose __index__ reshapes the array it indexes."""

    def __init__(self, array, shape, value):
        self.array, self.shape, self.value = array, shape, value

    def __index__(self):
        self.array.shape = self.shape
        return self.value


class TestIndexReshapesTheArray:
    # The index applies to the array as its conversion left it; before, it
    # was checked against the old shape and read past the new one.
    def test_fewer_axes_leave_too_many_indices(self):
        a = PolyArray(distinct((4, 5)))
        with pytest.raises(IndexError, match="too many indices"):
            a[Reshaping(a, (20,), 3), 4]
        a.shape = (4, 5)
        with pytest.raises(IndexError, match="too many indices"):
            a[Reshaping(a, (20,), 3), 4] = 1.0
        assert a.shape == (20,)
        np.testing.assert_array_equal(values(a), distinct(20))

    def test_element_of_the_new_shape(self):
        a = PolyArray(distinct((4, 5)))
        assert float(a[Reshaping(a, (5, 4), 4), 3]) == distinct(20)[19]
        a.shape = (4, 5)
        a[Reshaping(a, (5, 4), 4), 3] = -1.0
        assert float(a[4, 3]) == -1.0

    def test_slice_bounds_of_the_new_shape(self):
        a = PolyArray(distinct((4, 5)))
        np.testing.assert_array_equal(values(a[S(Reshaping(a, (10, 2), 8), None)]), distinct((10, 2))[8:])
        a.shape = (4, 5)
        np.testing.assert_array_equal(values(a[S(Reshaping(a, (2, 10), 1), None), 7]), [distinct(20)[17]])
        a.shape = (4, 5)
        a[S(Reshaping(a, (10, 2), 9), None)] = 0.0
        np.testing.assert_array_equal(values(a)[9], [0.0, 0.0])
