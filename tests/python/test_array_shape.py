import copy
import logging

import numpy as np
import pytest

from vantrel import PolyArray, Poly, VariableGenerator

from array_values import distinct, values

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
