import copy
import gc
import logging

import numpy as np
import pytest

import vantrel
from vantrel import PolyArray, Poly, VariableGenerator

from helpers import assert_constants, distinct, values

S = slice
COPY_WARNING = "Incompatible shape for in-place modification; returning copy"


def copy_warnings(caplog):
    return [r for r in caplog.records if r.name == "vantrel" and r.getMessage() == COPY_WARNING]


class TestQueries:
    @pytest.mark.parametrize("shape", [(), (0,), (3,), (2, 3), (3, 0, 2), (1, 1, 1)])
    def test_size_ndim_shape_len(self, shape):
        n = distinct(shape)
        a = PolyArray(n)
        assert a.shape == n.shape and isinstance(a.shape, tuple)
        assert a.size == n.size and a.ndim == n.ndim
        assert len(a) == (len(n) if n.ndim else 0)


class TestShapeSetter:
    @pytest.mark.parametrize("new", [6, (3, 2), (-1,), (3, -1), (-7, 2), (1, 6, 1), (True, 6), (np.int64(6),)])
    def test_accepted(self, new):
        n = distinct((2, 3))
        a = PolyArray(n)
        a.shape = new
        expected = n.reshape(tuple(int(x) if x >= 0 else -1 for x in np.atleast_1d(new)))
        assert a.shape == expected.shape
        np.testing.assert_array_equal(values(a), expected)

    @pytest.mark.parametrize(
        "shape, new, error, message",
        [
            ((2, 3), (-1, -1), ValueError, "can only specify one unknown dimension"),
            ((2, 3), (4, -1), ValueError, "cannot reshape array of size 6 into shape (4, -1)"),
            ((2, 3), (4,), ValueError, "cannot reshape array of size 6 into shape (4)"),
            ((2, 3), 5, ValueError, "cannot reshape array of size 6 into shape (5)"),
            ((2, 3), (), ValueError, "cannot reshape array of size 6 into shape ()"),
            ((0, 3), (-1, 0), ValueError, "cannot reshape array of size 0 into shape (-1, 0)"),
            ((2, 3), (6.0,), TypeError, "shape must be int or tuple of ints"),
            ((2, 3), (2, None), TypeError, "shape must be int or tuple of ints"),
            ((2, 3), (2, 2**31), TypeError, "shape must be int or tuple of ints"),
            (
                (0,),
                (65536, 65536, 65536, 65536, 0),
                OverflowError,
                "array size overflow: the product of the shape 65536, 65536, 65536, 65536, 0 exceeds the maximum "
                "size 18446744073709551615",
            ),
        ],
        ids=repr,
    )
    def test_refused(self, shape, new, error, message):
        a = PolyArray(distinct(shape))
        with pytest.raises(error) as info:
            a.shape = new
        assert str(info.value) == message
        assert a.shape == shape

    @pytest.mark.parametrize("new", [[6], 6.0, "6", None])
    def test_argument_types(self, new):
        a = PolyArray(distinct((2, 3)))
        with pytest.raises(TypeError):
            a.shape = new

    def test_one_element_to_zero_dim(self):
        a = PolyArray([[5]])
        a.shape = ()
        assert a.shape == () and a.ndim == 0 and a.size == 1
        assert float(a[()]) == 5

    def test_empty(self):
        a = PolyArray(np.zeros((0, 3)))
        a.shape = (3, 0)
        assert a.shape == (3, 0)

    @pytest.mark.parametrize(
        "take, new",
        [(lambda a: a[:, ::2], (6,)), (lambda a: a[1], (2, 2)), (lambda a: a[::-1, ::-1], (12,)), (lambda a: a[:, None], (-1,))],
        ids=["uniform step", "row", "reversed", "unit axis"],
    )
    def test_views_reshape_in_place(self, take, new):
        n = distinct((3, 4))
        a = PolyArray(n)
        view = take(a)
        expected = take(n).reshape(new)
        view.shape = new
        np.testing.assert_array_equal(values(view), expected)
        view[(0,) * len(expected.shape)] = Poly(-1.0)
        assert float(a[take(np.arange(12).reshape(3, 4)).reshape(new)[(0,) * len(expected.shape)] // 4,
                       take(np.arange(12).reshape(3, 4)).reshape(new)[(0,) * len(expected.shape)] % 4]) == -1.0
        assert a.shape == (3, 4)

    def test_view_that_needs_a_copy(self):
        a = PolyArray(distinct((3, 4)))
        view = a[:, :2]
        with pytest.raises(RuntimeError) as info:
            view.shape = (6,)
        assert str(info.value) == "Incompatible shape for in-place modification."
        assert view.shape == (3, 2)

    def test_earlier_views_keep_their_shape(self):
        a = PolyArray(distinct((2, 3)))
        row = a[1]
        a.shape = (3, 2)
        assert row.shape == (3,)
        row[0] = Poly(9.0)
        assert float(a[1, 1]) == 9.0


class TestFlatten:
    @pytest.mark.parametrize("flatten", [lambda a: a.ravel(), lambda a: a.flat], ids=["ravel", "flat"])
    @pytest.mark.parametrize(
        "take, is_view",
        [
            (lambda a: a, True),
            (lambda a: a[:, ::2], True),
            (lambda a: a[::-1, ::-1], True),
            (lambda a: a[::-1, 1], True),
            (lambda a: a[:, None, 1:2], True),
            (lambda a: a[:, :2], False),
            (lambda a: a[::-1], False),
            (lambda a: a[:, ::-1], False),
        ],
        ids=["contiguous", "step", "reversed", "reversed column", "unit axes", "block", "rows reversed",
             "columns reversed"],
    )
    def test_view_or_copy(self, caplog, flatten, take, is_view):
        n = distinct((3, 4))
        a = PolyArray(n)
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            r = flatten(take(a))
        np.testing.assert_array_equal(values(r), take(n).ravel())
        assert len(copy_warnings(caplog)) == (0 if is_view else 1)
        r[0] = Poly(-1.0)
        first = take(np.arange(12).reshape(3, 4)).ravel()[0]
        assert (float(a[first // 4, first % 4]) == -1.0) == is_view

    def test_flat_is_an_array(self):
        n = distinct((2, 3))
        a = PolyArray(n)
        assert isinstance(a.flat, PolyArray)
        assert float(a.flat[2]) == n.flat[2]

    def test_zero_dim(self):
        r = PolyArray(Poly(4.0)).ravel()
        assert r.shape == (1,) and float(r[0]) == 4.0


class TestIteration:
    def test_rows_are_views(self):
        n = distinct((2, 3))
        a = PolyArray(n)
        rows = list(a)
        assert [r.shape for r in rows] == [(3,), (3,)]
        np.testing.assert_array_equal(values(rows[1]), n[1])
        rows[0][1] = Poly(-5.0)
        assert float(a[0, 1]) == -5.0

    def test_elements_are_the_array_elements(self):
        x = VariableGenerator().scalar("Integer")
        a = PolyArray([x, x])
        items = list(a)
        assert items == [x, x]
        items[1] += 3
        assert a[1] == x + 3

    @pytest.mark.parametrize(
        "take",
        [lambda a: a, lambda a: a[::-1], lambda a: a[:, ::-2], lambda a: a[:1], lambda a: a[1:1], lambda a: a[:, :0]],
        ids=["plain", "reversed", "column step", "unit first axis", "empty", "empty rows"],
    )
    def test_matches_numpy(self, take):
        n = distinct((3, 4))
        a = take(PolyArray(n))
        expected = take(n)
        items = list(a)
        assert len(items) == len(expected) == len(a)
        for item, row in zip(items, expected):
            np.testing.assert_array_equal(values(item), row)

    def test_three_dims_with_empty_axis(self):
        items = list(PolyArray(np.zeros((3, 0, 2))))
        assert [i.shape for i in items] == [(0, 2)] * 3

    def test_zero_dim_yields_its_element(self):
        a = PolyArray(Poly(3.0))
        assert len(a) == 0
        assert list(a) == [Poly(3.0)]

    def test_exhausted_iterator_stays_exhausted(self):
        it = iter(PolyArray([1.0]))
        assert iter(it) is it
        next(it)
        for _ in range(2):
            with pytest.raises(StopIteration):
                next(it)


class TestCopies:
    @pytest.mark.parametrize(
        "make", [lambda a: a.copy(), copy.copy, copy.deepcopy, lambda a: a.__deepcopy__({})],
        ids=["copy", "copy.copy", "copy.deepcopy", "__deepcopy__"],
    )
    def test_independent(self, make):
        n = distinct((3, 4))
        a = PolyArray(n)
        c = make(a[::2, ::-1])
        assert c.shape == (2, 4)
        np.testing.assert_array_equal(values(c), n[::2, ::-1])
        c[0, 0] = Poly(-1.0)
        np.testing.assert_array_equal(values(a), n)
        a[0, 3] = Poly(-2.0)
        assert float(c[0, 0]) == -1.0

    def test_deepcopy_memo_must_be_dict(self):
        with pytest.raises(TypeError):
            PolyArray([1]).__deepcopy__([])


@pytest.fixture
def matrix():
    """A 2 x 3 array with its NumPy twin."""
    base = distinct((2, 3))
    return PolyArray(base), base


@pytest.fixture
def logged_copies(caplog):
    with caplog.at_level(logging.WARNING, logger="vantrel"):
        yield lambda: [r.getMessage() for r in copy_warnings(caplog)]


# Views with permuted axes ----------------------------------------------------

TRANSPOSES = [
    ((), lambda a: a.T, lambda n: n.T),
    ((4,), lambda a: a.T, lambda n: n.T),
    ((2, 3), lambda a: a.T, lambda n: n.T),
    ((2, 3, 4), lambda a: a.T, lambda n: n.T),
    ((2, 3, 4), lambda a: a.transpose(), lambda n: n.transpose()),
    ((2, 3, 4), lambda a: a.transpose(None), lambda n: n.transpose()),
    ((2, 3, 4), lambda a: a.transpose((1, 2, 0)), lambda n: n.transpose((1, 2, 0))),
    ((2, 3, 4), lambda a: a.transpose(axes=(2, 0, 1)), lambda n: n.transpose((2, 0, 1))),
    ((2, 3, 4), lambda a: a.transpose(1, 0, 2), lambda n: n.transpose(1, 0, 2)),
    ((2, 3, 4), lambda a: a.transpose((-1, 0, -2)), lambda n: n.transpose((2, 0, 1))),
    ((2, 3), lambda a: a.transpose((True, False)), lambda n: n.T),
    ((2, 3), lambda a: a.transpose(np.int64(1), np.int32(0)), lambda n: n.T),
    ((4,), lambda a: a.transpose(0), lambda n: n),
    ((), lambda a: a.transpose(()), lambda n: n),
    ((2, 3, 4), lambda a: a.swapaxes(0, 2), lambda n: n.swapaxes(0, 2)),
    ((2, 3, 4), lambda a: a.swapaxes(-1, 1), lambda n: n.swapaxes(-1, 1)),
    ((2, 3), lambda a: a.swapaxes(1, 1), lambda n: n),
    ((2, 3), lambda a: a.swapaxes(-1, 0), lambda n: n.T),
    ((2, 3, 4), lambda a: a.view(), lambda n: n),
    ((2, 3, 4), lambda a: a[:, ::-2].T, lambda n: n[:, ::-2].T),
    ((2, 3, 4), lambda a: a.T.transpose(2, 0, 1), lambda n: n.T.transpose(2, 0, 1)),
]


@pytest.mark.parametrize("shape, op, expected", TRANSPOSES)
def test_axis_views_match_numpy(shape, op, expected):
    base = distinct(shape)
    assert_constants(op(PolyArray(base)), expected(base))


@pytest.mark.parametrize(
    "op, index, parent_index",
    [
        (lambda a: a.T, (2, 1), (1, 2)),
        (lambda a: a.T.T, (1, 2), (1, 2)),
        (lambda a: a.view(), (0, 0), (0, 0)),
        (lambda a: a.transpose((1, 0)), (0, 1), (1, 0)),
        (lambda a: a.transpose(1, 0), (2, 0), (0, 2)),
        (lambda a: a.swapaxes(0, 1), (1, 1), (1, 1)),
        (lambda a: a.reshape(3, 2), (0, 1), (0, 1)),
        (lambda a: a.reshape(-1), (4,), (1, 1)),
        (lambda a: a.reshape(-1)[::2].reshape(3, 1), (2, 0), (1, 1)),
    ],
)
def test_views_write_through_to_the_parent(matrix, op, index, parent_index):
    a, _ = matrix
    view = op(a)
    view[index] = 100
    assert float(a[parent_index]) == 100
    a[parent_index] = -7
    assert float(view[index]) == -7


def test_each_view_is_a_new_object(matrix):
    a, _ = matrix
    assert a.T is not a.T
    assert a.view() is not a


@pytest.mark.parametrize(
    "op",
    [
        lambda a: a.T,
        lambda a: a.view(),
        lambda a: a.transpose(),
        lambda a: a.transpose(1, 0),
        lambda a: a.swapaxes(0, 1),
        lambda a: a.reshape(6),
        lambda a: a.reshape(3, 2),
        lambda a: a.T.T.view(),
    ],
)
def test_views_keep_their_elements_alive(op):
    g = VariableGenerator()
    x = g.scalar("Binary")
    base = distinct((2, 3))
    view = op(PolyArray([[x * v for v in row] for row in base]))
    gc.collect()
    assert sorted(list(p)[0][1] for p in view.flatten()) == sorted(base.flatten())


@pytest.mark.parametrize(
    "shape, call, error, message",
    [
        ((2, 3), lambda a: a.transpose([1, 0]), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose((1.0, 0.0)), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose(1, "0"), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose((0, 7), (1,)), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose(2**63, 0), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose((0,)), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose((0, 0)), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose((1, -1)), ValueError, "Wrong permutation"),
        ((4,), lambda a: a.transpose(()), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose((0, 1, 2)), ValueError, "axis 2 is out of bounds for self of dimension 2"),
        ((2, 3), lambda a: a.transpose(0, -3), ValueError, "axis -3 is out of bounds for self of dimension 2"),
        ((), lambda a: a.transpose(0), ValueError, "axis 0 is out of bounds for self of dimension 0"),
        ((2, 3), lambda a: a.swapaxes(2, 0), ValueError, "axis1: axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), lambda a: a.swapaxes(5, 7), ValueError, "axis1: axis 5 is out of bounds for array of dimension 2"),
        ((2, 3), lambda a: a.swapaxes(0, -3), ValueError, "axis2: axis -3 is out of bounds for array of dimension 2"),
    ],
)
def test_axis_view_errors(shape, call, error, message):
    with pytest.raises(error) as info:
        call(PolyArray(distinct(shape)))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda a: a.transpose(axes=[1, 0]),
        lambda a: a.swapaxes(0, 1.0),
        lambda a: a.swapaxes(0),
    ],
)
def test_axis_view_arguments_that_match_no_overload(matrix, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(matrix[0])


def test_transpose_has_two_documented_forms():
    doc = PolyArray.transpose.__doc__
    assert "Permute axes and return a transposed view." in doc
    assert "Axis permutation specified as positional arguments." in doc
    assert PolyArray.T.__doc__.startswith("A transposed view of the array.")


# Diagonal, fill, flatten ------------------------------------------------------


@pytest.mark.parametrize(
    "shape, offset, axis1, axis2",
    [
        ((3, 4), 0, 0, 1),
        ((3, 4), 1, 0, 1),
        ((3, 4), -1, 0, 1),
        ((3, 4), 3, 0, 1),
        ((3, 4), 4, 0, 1),
        ((3, 4), -3, 0, 1),
        ((3, 4), 1, 1, 0),
        ((3, 4), -2, -1, -2),
        ((2, 3, 4), 0, 1, 2),
        ((2, 3, 4), 0, 0, 2),
        ((2, 3, 4), 1, 2, 0),
        ((2, 3, 4), -1, 0, 1),
        ((0, 3), 0, 0, 1),
        ((2, 0, 3), 0, 0, 2),
    ],
)
def test_diagonal_matches_numpy(shape, offset, axis1, axis2):
    base = distinct(shape)
    assert_constants(PolyArray(base).diagonal(offset, axis1, axis2), base.diagonal(offset, axis1, axis2))


def test_diagonal_of_a_view_and_by_keyword():
    base = distinct((4, 5))
    a = PolyArray(base)[::-1, 1:]
    assert_constants(a.diagonal(axis2=0, axis1=1, offset=1), base[::-1, 1:].diagonal(1, 1, 0))


def test_diagonal_is_an_independent_copy(matrix):
    a, base = matrix
    d = a.diagonal()
    d[0] = 50
    np.testing.assert_array_equal(values(a), base)
    del a
    gc.collect()
    assert float(d[0]) == 50 and float(d[1]) == base[1, 1]


@pytest.mark.parametrize(
    "shape, kwargs, message",
    [
        ((3,), {}, "axis2: axis 1 is out of bounds for array of dimension 1"),
        ((), {}, "axis1: axis 0 is out of bounds for array of dimension 0"),
        ((2, 3), {"axis1": -5}, "axis1: axis -3 is out of bounds for array of dimension 2"),
        ((2, 3), {"axis1": 4}, "axis1: axis 4 is out of bounds for array of dimension 2"),
        ((2, 3), {"axis2": -3}, "axis2: axis -1 is out of bounds for array of dimension 2"),
        ((2, 3), {"axis1": 0, "axis2": -2}, "axis1 and axis2 cannot be the same"),
    ],
)
def test_diagonal_errors(shape, kwargs, message):
    with pytest.raises(ValueError) as info:
        PolyArray(distinct(shape)).diagonal(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("value, expected", [(2, 2.0), (-1.5, -1.5), (1e-11, 0.0), (2**40, 2.0**40), (True, 1.0)])
def test_fill_with_numbers(matrix, value, expected):
    a, _ = matrix
    assert a.fill(value) is None
    np.testing.assert_array_equal(values(a), np.full((2, 3), expected))


def test_fill_with_tiny_value_leaves_zero_polynomials(matrix):
    a, _ = matrix
    a.fill(1e-11)
    assert all(len(p) == 0 for p in a.flatten())


def test_fill_with_polynomial_copies_it():
    g = VariableGenerator()
    x = g.scalar("Binary")
    p = 2 * x + 1
    a = PolyArray(distinct((2, 2)))
    a.fill(p)
    p += x
    assert all(e == 2 * x + 1 for e in a.flatten())


def test_fill_from_own_element():
    base = distinct((3,))
    a = PolyArray(base)
    a.fill(a[2])
    np.testing.assert_array_equal(values(a), np.full(3, base[2]))


@pytest.mark.parametrize(
    "view, mask",
    [
        (lambda a: a.T, np.ones((2, 3), bool)),
        (lambda a: a[:, 1:], np.array([[0, 1, 1], [0, 1, 1]], bool)),
        (lambda a: a[::-1, ::2], np.array([[1, 0, 1], [1, 0, 1]], bool)),
        (lambda a: a[1], np.array([[0, 0, 0], [1, 1, 1]], bool)),
        (lambda a: a[:0], np.zeros((2, 3), bool)),
        (lambda a: a[1, 2, ...], np.array([[0, 0, 0], [0, 0, 1]], bool)),
    ],
)
def test_fill_through_a_view_changes_only_its_elements(matrix, view, mask):
    a, base = matrix
    view(a).fill(-9)
    np.testing.assert_array_equal(values(a), np.where(mask, -9, base))


@pytest.mark.parametrize(
    "shape, view",
    [
        ((), lambda a: a),
        ((0, 3), lambda a: a),
        ((2, 3, 4), lambda a: a),
        ((2, 3), lambda a: a.T),
        ((3, 4), lambda a: a[::-1, 1::2]),
    ],
)
def test_flatten_matches_numpy(shape, view):
    base = distinct(shape)
    a = PolyArray(base)
    flat = view(a).flatten()
    assert_constants(flat, view(base).flatten())
    if flat.size:
        flat[0] = 1000
        np.testing.assert_array_equal(values(a), base)


# Roll ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, shift, axis",
    [
        ((3,), 1, None),
        ((3,), -1, None),
        ((3,), 4, None),
        ((3,), 0, None),
        ((3,), 3, None),
        ((2, 2), 1, None),
        ((2, 2), 1, 0),
        ((2, 2), 1, 1),
        ((2, 2), 1, -1),
        ((2, 2), 5, 0),
        ((2, 3, 4), -7, None),
        ((2, 3, 4), 2, 1),
        ((2, 3, 4), -5, 2),
        ((), 3, None),
        ((0, 3), 1, None),
        ((0, 3), 2, 1),
    ],
)
def test_roll_matches_numpy(shape, shift, axis):
    base = distinct(shape)
    assert_constants(PolyArray(base).roll(shift, axis), np.roll(base, shift, axis))


@pytest.mark.parametrize("axis", [None, 0, 1])
def test_roll_of_a_view_rolls_its_logical_elements(axis):
    base = distinct((3, 4))
    a = PolyArray(base)
    assert_constants(a.T.roll(2, axis=axis), np.roll(base.T, 2, axis))
    assert_constants(a[::-1, 1:].roll(-1, axis), np.roll(base[::-1, 1:], -1, axis))


def test_roll_result_is_independent(matrix):
    a, base = matrix
    r = a.roll(1)
    r[0, 0] = 77
    np.testing.assert_array_equal(values(a), base)


@pytest.mark.parametrize(
    "shape, axis, shown",
    [((2, 2), 2, "2 and 2"), ((2, 2), -3, "-1 and 2"), ((0, 3), 2, "2 and 2"), ((), 0, "0 and 0"), ((), -1, "-1 and 0")],
)
def test_roll_axis_errors(shape, axis, shown):
    value, ndim = shown.split(" and ")
    with pytest.raises(ValueError) as info:
        PolyArray(distinct(shape)).roll(1, axis=axis)
    assert str(info.value) == f"*axis: *axis {value} is out of bounds for array of dimension {ndim}"


@pytest.mark.parametrize("call", [lambda a: a.roll(1.0), lambda a: a.roll(2**31), lambda a: a.roll(1, axis=1.5)])
def test_roll_arguments_that_match_no_overload(matrix, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(matrix[0])


# Repeat ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, repeats, axis",
    [
        ((2, 2), 2, None),
        ((2, 2), 0, None),
        ((3,), [1, 0, 2], None),
        ((3,), [0, 2, 1], None),
        ((3,), [0, 0, 3], None),
        ((3,), [0, 0, 0], None),
        ((3,), [2, 0, 1], None),
        ((), [2], None),
        ((), 3, None),
        ((0, 3), 4, None),
        ((3,), [0, 2, 1], 0),
        ((3,), [2, 0, 1], 0),
        ((3,), [0, 0, 3], 0),
        ((3,), [0, 0, 0], 0),
        ((3,), 0, 0),
        ((3,), 1, 0),
        ((2, 3), [0, 2], 0),
        ((2, 3), [0, 1, 2], 1),
        ((2, 3), [0, 1, 2], -1),
        ((2, 3, 2), 3, 1),
        ((1, 3), [2], 0),
        ((0, 3), [], 0),
        ((0, 3), 5, 0),
        ((3,), [True, 2, 0], None),
        ((3,), [np.int64(1), 2, np.int8(0)], np.int64(0)),
    ],
)
def test_repeat_matches_numpy(shape, repeats, axis):
    base = distinct(shape)
    assert_constants(PolyArray(base).repeat(repeats, axis), np.repeat(base, repeats, axis))


@pytest.mark.parametrize("axis", [None, 0, 1])
def test_repeat_of_a_view(axis):
    base = distinct((3, 4))
    a = PolyArray(base)
    for view, nview in ((a[::-1, ::2], base[::-1, ::2]), (a.T, base.T)):
        assert_constants(view.repeat(2, axis), np.repeat(nview, 2, axis))
        counts = [k % 3 for k in range(nview.size if axis is None else nview.shape[axis])]
        assert_constants(view.repeat(counts, axis), np.repeat(nview, counts, axis))


def test_repeat_flattening_warns_only_for_a_copy(logged_copies):
    a = PolyArray(distinct((2, 4)))
    a.repeat(2)
    a[:, ::2].repeat(2)
    assert logged_copies() == []
    a.T.repeat(2)
    assert logged_copies() == [COPY_WARNING]
    a.T.repeat(2, axis=0)
    assert logged_copies() == [COPY_WARNING]


def test_repeat_result_is_independent(matrix):
    a, base = matrix
    for r in (a.repeat(2), a.repeat(2, 1)):
        r[0] = 5
        np.testing.assert_array_equal(values(a), base)


def test_repeat_by_keyword_picks_the_axis_form(matrix):
    a, base = matrix
    assert_constants(a.repeat(repeats=2, axis=0), np.repeat(base, 2, 0))
    assert_constants(a.repeat(2, axis=None), np.repeat(base, 2))


@pytest.mark.parametrize(
    "shape, repeats, axis, error, message",
    [
        ((3,), -1, None, ValueError, "negative dimensions are not allowed"),
        ((3,), [1, -1, 2], None, ValueError, "negative dimensions are not allowed"),
        ((3,), [1, 2.0, 3], None, TypeError, "repeats must be int or list of ints"),
        ((3,), [-1, 2.0], None, ValueError, "negative dimensions are not allowed"),
        ((3,), [1, 2.0], 0, TypeError, "repeats must be int or list of ints"),
        ((3,), [1, 2**63], 0, TypeError, "repeats must be int or list of ints"),
        ((3,), [2], None, ValueError, "operands could not be broadcast together with shape (3,) (1,)"),
        ((2, 3), [1, 2], None, ValueError, "operands could not be broadcast together with shape (6,) (2,)"),
        ((3,), [2], 0, ValueError, "operands could not be broadcast together with shape (3,) (1,)"),
        ((2, 3), [1, 1], 1, ValueError, "operands could not be broadcast together with shape (3,) (2,)"),
        ((2, 3), 1, 2, ValueError, "axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), 1, -3, ValueError, "axis -3 is out of bounds for array of dimension 2"),
        ((), 1, 0, ValueError, "axis 0 is out of bounds for array of dimension 0"),
        ((2, 3), [1, -1], 5, ValueError, "negative dimensions are not allowed"),
    ],
)
def test_repeat_errors(shape, repeats, axis, error, message):
    with pytest.raises(error) as info:
        PolyArray(distinct(shape)).repeat(repeats, axis)
    assert str(info.value) == message


@pytest.mark.parametrize("repeats", [(1, 2, 3), np.array([1, 2, 3]), 2.0, None])
def test_repeat_arguments_that_match_no_overload(repeats):
    a = PolyArray(distinct((3,)))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        a.repeat(repeats)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        a.repeat(1, 0.0)


@pytest.mark.parametrize(
    "shape, repeats, axis",
    [((4,), 2**62, None), ((5,), [2**62] * 5, None), ((5,), [2**62] * 5, 0), ((2, 3), 2**62, 1)],
)
def test_repeat_total_overflow(shape, repeats, axis):
    with pytest.raises(OverflowError, match="^array size overflow: "):
        PolyArray(distinct(shape)).repeat(repeats, axis)


@pytest.mark.parametrize("repeats, axis", [([1, 2**63 - 1, 2**63 - 1], 0), (2**61, None), ([2**60, 0, 0], None)])
def test_repeat_beyond_memory(repeats, axis):
    with pytest.raises(MemoryError):
        PolyArray(distinct((3,))).repeat(repeats, axis)


# The element count fits 64 bits in every case; the byte count does not.
@pytest.mark.parametrize(
    "shape, repeats, axis",
    [((6,), 2**61, None), ((2, 3), 2**61, None), ((2, 3), 2**61, 1), ((6,), [2**61] * 6, 0)],
)
def test_repeat_past_memory_is_refused_before_allocating(shape, repeats, axis):
    with pytest.raises(MemoryError) as info:
        PolyArray(distinct(shape)).repeat(repeats, axis)
    assert str(info.value) == "bad array new length"


@pytest.mark.parametrize("shape, repeats, axis", [((6,), 2**62, None), ((2, 3), [2**63 - 1, 2**63 - 1, 2], 1)])
def test_repeat_count_past_64_bits_is_an_overflow(shape, repeats, axis):
    with pytest.raises(OverflowError) as info:
        PolyArray(distinct(shape)).repeat(repeats, axis)
    assert str(info.value) == (
        "array size overflow: the sum of the repeat counts exceeds the maximum size 18446744073709551615"
    )


# Reshape ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, call, expected",
    [
        ((2, 3), lambda a: a.reshape(-1), (6,)),
        ((2, 3), lambda a: a.reshape(6), (6,)),
        ((2, 3), lambda a: a.reshape((3, 2)), (3, 2)),
        ((2, 3), lambda a: a.reshape(shape=(3, 2)), (3, 2)),
        ((2, 3), lambda a: a.reshape(3, 2), (3, 2)),
        ((2, 3), lambda a: a.reshape(-1, 3), (2, 3)),
        ((2, 3), lambda a: a.reshape((-1, 3)), (2, 3)),
        ((2, 3), lambda a: a.reshape(3, -1), (3, 2)),
        ((2, 3), lambda a: a.reshape(-5, 3), (2, 3)),
        ((2, 3), lambda a: a.reshape(1, 6, 1), (1, 6, 1)),
        ((2, 3), lambda a: a.reshape(np.int64(6)), (6,)),
        ((2, 3), lambda a: a.reshape((np.int32(2), True, 3)), (2, 1, 3)),
        ((0, 3), lambda a: a.reshape(-1), (0,)),
        ((0, 3), lambda a: a.reshape((3, -1)), (3, 0)),
        ((1,), lambda a: a.reshape(), ()),
        ((1, 1), lambda a: a.reshape(()), ()),
        ((), lambda a: a.reshape(), ()),
        ((), lambda a: a.reshape(1, 1), (1, 1)),
    ],
)
def test_reshape_matches_numpy(shape, call, expected):
    base = distinct(shape)
    assert_constants(call(PolyArray(base)), base.reshape(expected))


@pytest.mark.parametrize(
    "view, shape",
    [
        (lambda a: a.T, (2, 3)),
        (lambda a: a.T, (3, 2)),
        (lambda a: a[:, :2], (4,)),
        (lambda a: a[::-1].T, (-1,)),
    ],
)
def test_reshape_copies_when_strides_cannot_express_it(logged_copies, view, shape):
    base = distinct((2, 3))
    a = PolyArray(base)
    r = view(a).reshape(shape)
    assert_constants(r, view(base).reshape(shape))
    assert logged_copies() == [COPY_WARNING]
    r[(0,) * r.ndim] = 500
    np.testing.assert_array_equal(values(a), base)


@pytest.mark.parametrize("view", [lambda a: a, lambda a: a[::2], lambda a: a[::-1], lambda a: a[None, 2:]])
def test_reshape_of_evenly_spaced_elements_is_a_view(logged_copies, view):
    base = distinct((6,))
    a = PolyArray(base)
    r = view(a).reshape(-1, 1)
    assert_constants(r, view(base).reshape(-1, 1))
    r[0, 0] = 600
    assert float(view(a).reshape(-1)[0]) == 600
    assert logged_copies() == []


@pytest.mark.parametrize(
    "shape, call, error, message",
    [
        ((2, 3), lambda a: a.reshape(-1, -1), ValueError, "can only specify one unknown dimension"),
        ((1,), lambda a: a.reshape((-1, 2, -3)), ValueError, "can only specify one unknown dimension"),
        ((2, 3), lambda a: a.reshape(7), ValueError, "cannot reshape array of size 6 into shape (7)"),
        ((2, 3), lambda a: a.reshape((4, -1)), ValueError, "cannot reshape array of size 6 into shape (4, -1)"),
        ((2, 3), lambda a: a.reshape(), ValueError, "cannot reshape array of size 6 into shape ()"),
        ((2, 3), lambda a: a.reshape(()), ValueError, "cannot reshape array of size 6 into shape ()"),
        ((0, 3), lambda a: a.reshape(-1, 0), ValueError, "cannot reshape array of size 0 into shape (-1, 0)"),
        ((2, 3), lambda a: a.reshape([2, 3]), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), lambda a: a.reshape(2.0, 3), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), lambda a: a.reshape((2, [3])), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), lambda a: a.reshape(2**31), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), lambda a: a.reshape((6, 2**31)), TypeError, "shape must be int or tuple of ints"),
    ],
)
def test_reshape_errors(shape, call, error, message):
    a = PolyArray(distinct(shape))
    with pytest.raises(error) as info:
        call(a)
    assert str(info.value) == message
    assert a.shape == shape


def test_reshape_by_keyword_list_matches_no_overload(matrix):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        matrix[0].reshape(shape=[2, 3])


def test_reshape_doc():
    doc = PolyArray.reshape.__doc__
    assert ("Return a reshaped view of the array.\n\nThe new shape must be compatible with the current size. At most "
            "one ``-1`` is allowed to infer an unknown dimension.\n") in doc
    assert "copy" not in doc
    assert "The new shape given as one integer for each axis." in doc


# Take ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, indices, axis",
    [
        ((3, 4), 1, 0),
        ((3, 4), 1, 1),
        ((3, 4), -1, -1),
        ((3, 4), [2, 0, 2], 1),
        ((3, 4), [], 0),
        ((3, 4), [0], 0),
        ((3, 4), [-3, 2], 0),
        ((2, 3, 4), [3, 1], 2),
        ((2, 3, 4), 2, 1),
        ((3,), [1], 0),
        ((2, 3), [5, 0, -1], None),
        ((2, 3), [], None),
        ((), [0, 0, -1], None),
        ((2, 0), [], 1),
        ((0, 3), [0, 2], 1),
        ((0, 3), [], None),
        ((3,), [True, np.int64(2)], 0),
    ],
)
def test_take_array_results_match_numpy(shape, indices, axis):
    base = distinct(shape)
    assert_constants(PolyArray(base).take(indices, axis), np.take(base, indices, axis))


@pytest.mark.parametrize(
    "shape, indices, axis",
    [
        ((3,), 1, 0),
        ((3,), 1, None),
        ((3,), -3, 0),
        ((3,), True, None),
        ((3,), np.int64(2), None),
        ((2, 3), 4, None),
        ((), 0, None),
        ((), -1, None),
    ],
)
def test_take_single_elements_give_polynomials(shape, indices, axis):
    base = distinct(shape)
    p = PolyArray(base).take(indices, axis)
    assert isinstance(p, vantrel.Poly)
    assert float(p) == np.take(base, indices, axis)


def test_take_of_a_view_uses_its_own_row_major_order():
    base = distinct((3, 4))
    a = PolyArray(base)
    for view, nview in ((a.T, base.T), (a[::-1, ::3], base[::-1, ::3])):
        assert_constants(view.take([0, 5, 3, 1]), np.take(nview, [0, 5, 3, 1]))
        assert_constants(view.take([1, 0, 1], axis=1), np.take(nview, [1, 0, 1], 1))
        assert float(view.take(4)) == np.take(nview, 4)


def test_take_copies(matrix):
    a, base = matrix
    row = a.take(1, axis=0)
    row[0] = 70
    p = a.take(0)
    p += 1
    np.testing.assert_array_equal(values(a), base)


@pytest.mark.parametrize(
    "shape, indices, axis, error, message",
    [
        ((3,), -4, 0, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
        ((2, 3), 5, -1, IndexError, "index 5 is out of bounds for axis 1 with size 3"),
        ((3,), [0, 7, 9], 0, IndexError, "index 7 is out of bounds for axis 0 with size 3"),
        ((2, 3), [0, -7], None, IndexError, "index -7 is out of bounds for axis 0 with size 6"),
        ((), 1, None, IndexError, "index 1 is out of bounds for axis 0 with size 1"),
        ((2, 0), 0, 1, IndexError, "index 0 is out of bounds for axis 1 with size 0"),
        ((2, 0), 0, None, IndexError, "index 0 is out of bounds for axis 0 with size 0"),
        ((3,), [7, 1.5], 0, TypeError, "indices must be int or list of ints"),
        ((3,), [7, 1.5], None, TypeError, "indices must be an int or list of ints"),
        ((3,), [2**63], 0, TypeError, "indices must be int or list of ints"),
        ((3,), [[0]], None, TypeError, "indices must be an int or list of ints"),
        ((2, 3), [1.5], 2, ValueError, "axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), 0, -3, ValueError, "axis -3 is out of bounds for array of dimension 2"),
        ((), 0, 0, ValueError, "axis 0 is out of bounds for array of dimension 0"),
    ],
)
def test_take_errors(shape, indices, axis, error, message):
    with pytest.raises(error) as info:
        PolyArray(distinct(shape)).take(indices, axis)
    assert str(info.value) == message


@pytest.mark.parametrize("indices, axis", [((0, 1), None), (1.0, None), (2**63, None), (0, 1.0)])
def test_take_arguments_that_match_no_overload(indices, axis):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        PolyArray(distinct((3,))).take(indices, axis)
