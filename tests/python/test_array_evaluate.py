"""PolyArray.evaluate, decode, substitute and nonzero, element by element
against Poly's own methods, with NumPy as the oracle for the index arrays."""

import warnings

import numpy as np
import pytest

import vantrel

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"
DECODE = ("PolyArray.decode is deprecated since vantrel v1.0.0 and will no longer support in the near future.\n"
          "Use PolyArray.evaluate instead. Please see the migration guide for details: ")


@pytest.fixture
def setup(hooks):
    gen = vantrel.VariableGenerator()
    q = gen.array("Integer", (2, 3), bounds=(0, 5))
    a = vantrel.PolyArray([[q[0, 0] * q[0, 1] + 1, 2 * q[0, 2], q[1, 0] - q[1, 1]],
                           [3.0, q[1, 2] * q[1, 2], q[0, 0] + q[1, 2]]])
    by_id = [1.0, 2.0, float("nan"), 4.0, 5.0]  # q[1,2] (id 5) and q[0,2] have no value
    return q, a, by_id, hooks.make_values(by_id, q[0, 0].as_variable())


def each(a, f):
    out = np.empty(a.shape)
    for index in np.ndindex(*a.shape):
        out[index] = f(a[index])
    return out


@pytest.mark.parametrize("view", ["whole", "transposed", "strided", "zero-d"])
def test_evaluate_matches_poly_evaluate(setup, view):
    q, a, _, values = setup
    a = {"whole": a, "transposed": a.T, "strided": a[:, ::2], "zero-d": vantrel.PolyArray(a[1, 1])}[view]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for args in [(values,), (values, 7.0), (values, 2)]:
            result = a.evaluate(*args)
            assert result.dtype == np.float64 and result.shape == a.shape and result.flags.c_contiguous
            np.testing.assert_array_equal(result, each(a, lambda p: p.evaluate(*args)))
        partial = a.evaluate(values, default=None)
        assert isinstance(partial, vantrel.PolyArray) and partial.shape == a.shape
        for index in np.ndindex(*a.shape):
            assert partial[index] == a[index].evaluate(values, None)


def test_default_none_is_not_the_same_as_no_default(setup):
    _, a, _, values = setup
    assert isinstance(a.evaluate(values), np.ndarray)
    assert isinstance(a.evaluate(values, None), vantrel.PolyArray)
    with pytest.raises(TypeError):
        a.evaluate(values, "x")
    with pytest.raises(TypeError):
        a.evaluate({})


def test_decode_warns_then_evaluates(setup, hooks):
    q, a, by_id, values = setup
    for args in [(values,), (values, 3.0), (values, None)]:
        with pytest.warns(DeprecationWarning) as caught:
            decoded = a.decode(*args)
        assert len(caught) == 1 and str(caught[0].message).startswith(DECODE)
        expected = a.evaluate(*args)
        if isinstance(expected, np.ndarray):
            np.testing.assert_array_equal(decoded, expected)
        else:
            assert all(decoded[i] == expected[i] for i in np.ndindex(*a.shape))
    foreign = hooks.make_values(by_id, vantrel.VariableGenerator().scalar("Binary").as_variable())
    with pytest.warns(DeprecationWarning):
        with pytest.raises(ValueError) as e:
            a.decode(foreign)
    assert str(e.value) == MISMATCH
    # Empty arrays check nothing, but decode still warns.
    empty = vantrel.PolyArray(np.zeros((2, 0)))
    with pytest.warns(DeprecationWarning):
        assert empty.decode(foreign).shape == (2, 0)
    assert empty.evaluate(foreign, None).shape == (2, 0)


def test_allocator_checks(setup, hooks):
    q, a, by_id, values = setup
    foreign = hooks.make_values(by_id, vantrel.VariableGenerator().scalar("Binary").as_variable())
    for args in [(foreign,), (foreign, 1.0), (foreign, None)]:
        with pytest.raises(ValueError) as e:
            a.evaluate(*args)
        assert str(e.value) == MISMATCH
    constants = vantrel.PolyArray(np.array([1.0, 2.0]))
    np.testing.assert_array_equal(constants.evaluate(foreign), [1.0, 2.0])
    # Values without an allocator are never refused; missing values take the fallbacks.
    np.testing.assert_array_equal(a.evaluate(hooks.make_values([], None)), [[1.0, 0.0, 0.0], [3.0, 0.0, 0.0]])


def test_out_of_bounds_values_warn_per_element(hooks):
    x = vantrel.VariableGenerator().scalar("Binary")
    a = vantrel.PolyArray([x, 2 * x, x + 1])
    values = hooks.make_values([0.5], x.as_variable())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        np.testing.assert_array_equal(a.evaluate(values), [0.5, 1.0, 1.5])
    # One warning per variable and element.
    assert [str(w.message) for w in caught] == [f"Substituting variable {x} with 0.5 is out of bounds."] * 3


class TestSubstitute:
    def test_numbers_and_polynomials(self, setup):
        q, a, _, _ = setup
        for mapping in [{q[0, 0]: 2, q[1, 2]: 1.5}, {q[0, 0].as_variable(): np.float64(2.0)},
                        {q[0, 0]: q[0, 1] + 1, q[1, 2]: 3}, {q[0, 0]: q[1, 1], q[1, 1]: q[0, 0]}, {}]:
            for view in [a, a.T, a[:, ::-1]]:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    result = view.substitute(mapping)
                    assert result.shape == view.shape
                    for index in np.ndindex(*view.shape):
                        assert result[index] == view[index].substitute(mapping)

    def test_the_argument_is_left_unchanged(self, setup):
        q, a, _, _ = setup
        before = a.to_list()
        a.substitute({q[0, 0]: 5})
        assert a.to_list() == before

    def test_shapes_and_empty_mappings(self, setup):
        q, a, _, _ = setup
        zero_d = vantrel.PolyArray(q[0, 0])
        assert zero_d.substitute({q[0, 0]: 3}).shape == ()
        empty = vantrel.PolyArray(np.zeros((0, 2)))
        assert empty.substitute({q[0, 0]: 1}).shape == (0, 2)
        with pytest.raises(TypeError) as e:
            empty.substitute({q[0, 0] * 2: 1})
        assert str(e.value) == "key must be a single variable"

    def test_errors(self, setup):
        q, a, _, _ = setup
        other = vantrel.VariableGenerator().scalar("Binary")
        with pytest.raises(ValueError) as e:
            a.substitute({other: 1})
        assert str(e.value) == MISMATCH
        assert vantrel.PolyArray(np.array([1.0])).substitute({other: 1})[0] == 1
        for bad in [{q[0, 0]: q[0, 1].as_variable()}, {"x": 1}, {q[0, 0]: "1"}, {q[0, 0]: None}, 5]:
            with pytest.raises(TypeError) as e:
                a.substitute(bad)
            assert "substitute(): incompatible function arguments." in str(e.value)
        with pytest.raises(AttributeError):
            a.substitute([(q[0, 0], 1)])


NONZERO_CASES = [
    np.array(0.0), np.array(3.0), np.array([1.0, 0.0, 2.0]), np.array([[1.0, 2.0], [0.0, 0.0]]),
    np.zeros((2, 0)), np.zeros((0,)), np.arange(24.0).reshape(2, 3, 4) % 3,
]


@pytest.mark.parametrize("numbers", NONZERO_CASES, ids=lambda a: str(a.shape))
@pytest.mark.parametrize("view", ["whole", "transposed"])
def test_nonzero_matches_numpy(numbers, view):
    a = vantrel.PolyArray(numbers)
    if view == "transposed":
        a, numbers = a.T, numbers.T
    result = a.nonzero()
    assert isinstance(result, tuple)
    if numbers.ndim == 0:
        # A 0-d array counts as one element along one axis (NumPy refuses 0-d input).
        expected = (np.array([0]) if numbers != 0 else np.array([], dtype=np.int64),)
    else:
        expected = np.nonzero(numbers)
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        assert got.dtype == np.uint64  # NumPy gives intp
        np.testing.assert_array_equal(got, want)


def test_nonzero_of_polynomials():
    x, y = vantrel.VariableGenerator().array("Binary", 2)
    a = vantrel.PolyArray([[x, y], [x - x, 0.5 * x], [1e-12 + 0 * x, 0]])
    rows, cols = a.nonzero()
    np.testing.assert_array_equal(rows, [0, 0, 1])
    np.testing.assert_array_equal(cols, [0, 1, 1])
    rows_t, cols_t = a.T.nonzero()
    np.testing.assert_array_equal(rows_t, [0, 1, 1])
    np.testing.assert_array_equal(cols_t, [0, 0, 1])
    # The index arrays outlive the array.
    del a
    assert rows.sum() == 1
