import math

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray, VariableGenerator

from helpers import assert_constants, values


def numbered(shape):
    """Distinct constants spread over magnitudes, so a missed or doubled addend shows."""
    n = math.prod(shape)
    return (np.arange(1, n + 1, dtype=float) ** 2).reshape(shape)


def check_sum(result, expected):
    if np.ndim(expected) == 0:
        assert isinstance(result, Poly)
        assert float(result) == expected
    else:
        assert_constants(result, expected)


@pytest.mark.parametrize(
    "shape, axis",
    [
        ((2, 3), None),
        ((2, 3), 0),
        ((2, 3), 1),
        ((2, 3), -1),
        ((2, 3), (0, 1)),
        ((2, 3), (1, 0)),
        ((2, 3), ()),
        ((2, 3), (-1,)),
        ((4,), 0),
        ((4,), (0,)),
        ((2, 3, 4), 1),
        ((2, 3, 4), (0, 2)),
        ((2, 3, 4), (2, -3)),
        ((2, 3, 4, 5), (1, 3)),
        ((2, 3, 4, 5), (0, 1, 2)),
        ((1, 3, 1), (0, 2)),
        ((0, 3), None),
        ((0, 3), 0),
        ((0, 3), 1),
        ((0,), 0),
        ((3, 0, 2), (0, 2)),
        ((3, 0, 2), 1),
    ],
)
def test_sum_matches_numpy(shape, axis):
    base = numbered(shape)
    check_sum(PolyArray(base).sum(axis), base.sum(axis))


VIEWS = [
    lambda a: a[::-1, 1::2],
    lambda a: a.T,
    lambda a: a[:, None, ::-3],
]


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("axis", [None, 0, -1, (0, -1), ()])
def test_sum_of_a_view_reads_it_through_its_strides(view, axis):
    base = numbered((5, 7))
    a = view(PolyArray(base))
    check_sum(a.sum(axis), view(base).sum(axis))
    check_sum(a.sum(axis), values(a.copy()).sum(axis))


@pytest.mark.parametrize("axis", [None, 0, -1, (0,), ()])
def test_sum_of_a_row_view(axis):
    base = numbered((5, 7))
    check_sum(PolyArray(base)[2, ::-2].sum(axis), base[2, ::-2].sum(axis))


@pytest.mark.parametrize("axis", [None, 0, -1, (), (0,), (-1,)])
def test_sum_of_a_zero_dimensional_array_gives_its_element(axis):
    g = VariableGenerator()
    x = g.scalar("Integer")
    a = PolyArray(3 * x + 1)
    result = a.sum(axis) if axis is not None else a.sum()
    assert isinstance(result, Poly)
    assert result == 3 * x + 1


def test_sum_over_the_empty_tuple_copies():
    base = numbered((2, 3))
    a = PolyArray(base)
    s = a.sum(())
    check_sum(s, base)
    s[0, 0] = -1
    np.testing.assert_array_equal(values(a), base)


@pytest.mark.parametrize(
    "shape, axis, error, message",
    [
        ((2, 3), 2, IndexError, "axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), -3, IndexError, "axis -1 is out of bounds for array of dimension 2"),
        ((2, 3, 4), -5, IndexError, "axis -2 is out of bounds for array of dimension 3"),
        ((2, 3), (0, 5), IndexError, "axis 5 is out of bounds for array of dimension 2"),
        ((2, 3), (0, 0, 7), IndexError, "axis 7 is out of bounds for array of dimension 2"),
        ((2, 3), (0, 0), ValueError, "duplicate value in 'axis'"),
        ((2, 3), (1, -1), ValueError, "duplicate value in 'axis'"),
        ((), 1, IndexError, "axis 1 is out of bounds for array of dimension 0"),
        ((), -2, IndexError, "axis -2 is out of bounds for array of dimension 0"),
        ((), (0, 0), IndexError, "axis 0 is out of bounds for array of dimension 0"),
        ((2, 3), (0, 1.5), TypeError, "argument (0, 1.5) cannot be interpreted as axes"),
        ((2, 3), (0, (1,)), TypeError, "argument (0, (1,)) cannot be interpreted as axes"),
        ((2, 3), (2**31,), TypeError, "argument (2147483648,) cannot be interpreted as axes"),
    ],
)
def test_sum_axis_errors(shape, axis, error, message):
    with pytest.raises(error) as info:
        PolyArray(numbered(shape)).sum(axis)
    assert str(info.value) == message


@pytest.mark.parametrize("axis", [1.0, [0], 2**31, "0"])
def test_sum_axis_that_matches_no_overload(axis):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        PolyArray(numbered((2, 3))).sum(axis)


@pytest.mark.parametrize("axis, expected", [(True, 1), (np.int64(0), 0), (np.int32(-1), -1)])
def test_sum_axis_accepts_integer_like(axis, expected):
    base = numbered((2, 3))
    check_sum(PolyArray(base).sum(axis), base.sum(expected))


def test_sum_keyword_and_return_types():
    base = numbered((2, 3))
    a = PolyArray(base)
    assert isinstance(a.sum(), Poly)
    assert isinstance(a.sum(axis=None), Poly)
    assert isinstance(a.sum(axis=(0, 1)), Poly)
    assert isinstance(a.sum(axis=0), PolyArray)


class TestWithVariables:
    @pytest.fixture
    def grid(self):
        """A 3 x 4 array with a[i, j] = (j + 1) x_i + y_j - 2, and its variables."""
        g = VariableGenerator()
        x = [g.scalar("Binary") for _ in range(3)]
        y = [g.scalar("Integer") for _ in range(4)]
        return PolyArray([[(j + 1) * x[i] + y[j] - 2 for j in range(4)] for i in range(3)]), x, y

    def test_axes(self, grid):
        a, x, y = grid
        rows = a.sum(1)
        for i in range(3):
            assert rows[i] == 10 * x[i] + y[0] + y[1] + y[2] + y[3] - 8
        cols = a.sum(0)
        for j in range(4):
            assert cols[j] == (j + 1) * (x[0] + x[1] + x[2]) + 3 * y[j] - 6
        total = 10 * (x[0] + x[1] + x[2]) + 3 * (y[0] + y[1] + y[2] + y[3]) - 24
        assert a.sum() == total
        assert a.sum((0, 1)) == total
        assert all(a.T.sum(0)[i] == rows[i] for i in range(3))

    def test_cancelling_terms_leave_nothing(self):
        g = VariableGenerator()
        x = g.scalar("Binary")
        a = PolyArray([[x, -x], [2 * x, x]])
        assert len(a.sum(1)[0]) == 0
        assert a.sum(1)[1] == 3 * x
        assert len(PolyArray([x, -x]).sum()) == 0

    def test_the_input_is_unchanged(self, grid):
        a, x, y = grid
        before = [list(p) for p in a.flatten()]
        a.sum(0)
        a.sum((0, 1))
        a.sum()
        assert [list(p) for p in a.flatten()] == before

    @pytest.mark.parametrize("axis", [None, 0, (0, 1)])
    def test_two_generators_cannot_be_summed(self, axis):
        x = VariableGenerator().scalar("Binary")
        y = VariableGenerator().scalar("Binary")
        a = PolyArray([[x, 1], [y, x]])
        with pytest.raises(ValueError, match="^arithmetic operation between polynomials with different variable "
                                             "allocator is invalid$"):
            a.sum(axis) if axis is not None else a.sum()
        assert a[1, 0] == y and a[0, 0] == x

    def test_constants_between_two_generators_still_fail(self):
        x = VariableGenerator().scalar("Binary")
        y = VariableGenerator().scalar("Binary")
        with pytest.raises(ValueError):
            PolyArray([x, 1, 2, y]).sum()
        with pytest.raises(ValueError):
            PolyArray([[x], [1], [y]]).sum(0)


@pytest.fixture
def big_grid():
    """Enough addends for the reduction to spread over the worker pool."""
    g = VariableGenerator()
    v = [g.scalar("Binary") for _ in range(64)]
    rows = [[v[(i * 5 + j) % 64] * (j % 7 + 1) + v[(i + j * 3) % 64] * v[j % 64] for j in range(160)]
            for i in range(256)]
    return PolyArray(rows)


@pytest.mark.parametrize("axis", [1, 0, (0,), (1,)])
def test_sum_does_not_depend_on_the_thread_count(big_grid, restore_threads, axis):
    vantrel.set_num_threads(0)
    parallel = big_grid.sum(axis)
    vantrel.set_num_threads(1)
    serial = big_grid.sum(axis)
    assert parallel.shape == serial.shape
    assert [list(p) for p in parallel.flatten()] == [list(p) for p in serial.flatten()]
    assert all(p == q for p, q in zip(parallel.flatten(), serial.flatten()))


def test_sum_of_a_large_view_matches_its_copy(big_grid):
    view = big_grid[::-1, ::2]
    got = view.sum(1)
    want = view.copy().sum(1)
    assert all(p == q for p, q in zip(got.flatten(), want.flatten()))


def test_sum_documents_both_forms():
    doc = PolyArray.sum.__doc__
    assert "Sum array elements over the specified axis or axes." in doc
    assert doc.count("The axis or axes to reduce.") == 2
    # The whole-array form names the bound class; the axis form its own text.
    assert doc.startswith(
        "sum(self, axis: None = None) -> vantrel.Poly\n"
        "sum(self, axis: int | tuple[int, ...]) -> Poly | PolyArray[Dim]\n")
