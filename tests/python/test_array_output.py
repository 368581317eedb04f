"""PolyArray.to_list / tolist and to_numpy / tonumpy, with NumPy as the oracle."""

import gc

import numpy as np
import pytest

import vantrel

SHAPES = [(), (1,), (3,), (2, 3), (3, 1, 2), (2, 3, 4), (1, 1, 1, 1), (2, 1, 3, 2)]
EMPTY_SHAPES = [(0,), (2, 0), (0, 3), (3, 0, 2), (2, 2, 0)]


def numbers(shape):
    """Distinct floats of the shape, so a misplaced element shows."""
    return (np.arange(int(np.prod(shape)), dtype=np.float64) * 1.5 - 4).reshape(shape)


def values(nested):
    """to_list's result with every Poly replaced by its number."""
    if isinstance(nested, vantrel.Poly):
        return float(nested)
    assert type(nested) is list
    return [values(item) for item in nested]


def ids(nested):
    if isinstance(nested, vantrel.Poly):
        return nested.id
    return [ids(item) for item in nested]


@pytest.mark.parametrize("method", ["to_list", "tolist"])
@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_to_list_nests_like_numpy(shape, method):
    src = numbers(shape)
    result = getattr(vantrel.PolyArray(src), method)()
    if shape == ():
        assert type(result) is vantrel.Poly
    assert values(result) == src.tolist()


@pytest.mark.parametrize("method", ["to_numpy", "tonumpy"])
@pytest.mark.parametrize("shape", SHAPES + EMPTY_SHAPES, ids=str)
def test_to_numpy_matches_the_source(shape, method):
    src = numbers(shape)
    result = getattr(vantrel.PolyArray(src), method)()
    assert type(result) is np.ndarray
    assert result.dtype == np.float64
    assert result.shape == shape
    assert result.flags.c_contiguous
    np.testing.assert_array_equal(result, src)


@pytest.mark.parametrize("shape", EMPTY_SHAPES, ids=str)
def test_to_list_of_an_array_without_elements_is_one_empty_list(shape):
    assert vantrel.PolyArray(np.zeros(shape)).to_list() == []
    assert vantrel.VariableGenerator().array("Binary", shape).tolist() == []


@pytest.mark.parametrize("shape", [(3,), (2, 3), (2, 2, 3)], ids=str)
def test_to_list_of_variables_in_row_major_order(shape):
    a = vantrel.VariableGenerator().array("Binary", shape)
    result = a.to_list()
    assert ids(result) == np.arange(int(np.prod(shape))).reshape(shape).tolist()
    # Every leaf is a new Poly object.
    first = result
    while isinstance(first, list):
        first = first[0]
    assert type(first) is vantrel.Poly
    assert first.is_variable()


VIEWS = [
    lambda a: a[:, ::-1],
    lambda a: a[::-1],
    lambda a: a[1],
    lambda a: a[:, 1:3],
    lambda a: a[::2, ::3],
    lambda a: a[..., 0],
    lambda a: a[:, None, 2],
    lambda a: a[1:1],
    lambda a: a[2, 3],
]


@pytest.mark.parametrize("view", VIEWS, ids=range(len(VIEWS)))
def test_views_in_their_own_order(view):
    src = numbers((3, 4))
    a = vantrel.PolyArray(src)
    expected = view(src)
    picked = view(a)
    if isinstance(picked, vantrel.Poly):
        picked = vantrel.PolyArray(picked)
    np.testing.assert_array_equal(picked.to_numpy(), expected)
    assert picked.to_numpy().shape == np.shape(expected)
    if picked.size == 0:
        assert picked.to_list() == []
    else:
        assert values(picked.to_list()) == np.asarray(expected).tolist()


def test_view_of_variables_lists_its_own_order():
    a = vantrel.VariableGenerator().array("Binary", (2, 3))
    assert ids(a[:, ::-1].to_list()) == np.arange(6).reshape(2, 3)[:, ::-1].tolist()


@pytest.mark.parametrize(
    "dtype", [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.float32, bool]
)
def test_to_numpy_is_float64_for_any_source_dtype(dtype):
    src = np.array([[0, 1, 2], [3, 4, 5]]).astype(dtype)
    result = vantrel.PolyArray(src).to_numpy()
    assert result.dtype == np.float64
    np.testing.assert_array_equal(result, src.astype(np.float64))


def test_zero_and_constant_polynomials_convert():
    q = vantrel.VariableGenerator().scalar("Binary")
    a = vantrel.PolyArray([vantrel.Poly(), q - q, vantrel.Poly(2.5), q + 1 - q, vantrel.Poly(-3)])
    result = a.to_numpy()
    np.testing.assert_array_equal(result, [0.0, 0.0, 2.5, 1.0, -3.0])
    assert values(a.to_list()) == [0.0, 0.0, 2.5, 1.0, -3.0]


@pytest.mark.parametrize("method", ["to_numpy", "tonumpy"])
@pytest.mark.parametrize("element", [lambda q: q, lambda q: q + 1, lambda q: 2 * q, lambda q: q * q - q])
def test_to_numpy_refuses_non_constants(method, element):
    q = vantrel.VariableGenerator().scalar("Integer")
    a = vantrel.PolyArray([vantrel.Poly(1), element(q)])
    with pytest.raises(RuntimeError, match="^bad cast$"):
        getattr(a, method)()


def test_zero_dimensional_variable_array():
    a = vantrel.VariableGenerator().array("Binary", ())
    p = a.to_list()
    assert type(p) is vantrel.Poly
    assert str(p) == "q"
    with pytest.raises(RuntimeError, match="^bad cast$"):
        a.to_numpy()


def test_results_share_nothing_with_the_array():
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", 2)
    listed = a.to_list()
    listed[0] += 5
    assert str(listed[0]) == "q_0 + 5"
    assert str(a[0]) == "q_0"
    assert a.to_list() is not listed

    b = vantrel.PolyArray(np.array([1.0, 2.0]))
    out = b.to_numpy()
    out[0] = 10
    assert float(b[0]) == 1.0
    b[1] = 7
    assert out[1] == 2.0
    assert b.to_numpy() is not out


def test_numpy_result_outlives_the_array():
    out = vantrel.PolyArray(numbers((2, 2))).to_numpy()
    gc.collect()
    np.testing.assert_array_equal(out, numbers((2, 2)))
    assert out.flags.writeable


@pytest.mark.parametrize(
    "method, summary, returns",
    [
        ("to_list", "Convert the polynomial array to nested Python lists.",
         "Nested representation of elements, or the scalar polynomial itself for 0D arrays."),
        ("tolist", "Alias of :meth:`~vantrel.PolyArray.to_list`.",
         "Nested representation of elements, or the scalar polynomial itself for 0D arrays."),
        ("to_numpy", "Convert the polynomial array to a NumPy ``float64`` ndarray.", "Converted NumPy array."),
        ("tonumpy", "Alias of :meth:`~vantrel.PolyArray.to_numpy`.", "Converted NumPy array."),
    ],
)
def test_documentation(method, summary, returns):
    text = getattr(vantrel.PolyArray, method).__doc__
    assert text.startswith(f"{method}(self) -> ")
    assert summary in text
    assert returns in text
    if method == "to_list":
        assert "For 0D arrays, return the scalar polynomial itself." in text


@pytest.mark.parametrize(
    "method, signature",
    [
        ("to_list", "to_list(self) -> list"),
        ("tolist", "tolist(self) -> list"),
        ("to_numpy", "to_numpy(self) -> numpy.ndarray[dtype=float64]"),
        ("tonumpy", "tonumpy(self) -> numpy.ndarray[dtype=float64]"),
    ],
)
def test_signatures(method, signature):
    assert getattr(vantrel.PolyArray, method).__doc__.startswith(signature + "\n")


def test_to_numpy_past_numpy_dimensions_is_refused():
    a = vantrel.PolyArray([2.0]).reshape((1,) * 65)
    with pytest.raises(ValueError) as info:
        a.to_numpy()
    assert str(info.value) == "maximum supported dimension for an ndarray is currently 64, found 65"
    assert a.reshape((1,) * 64).to_numpy().shape == (1,) * 64


def test_to_numpy_outlives_the_array_and_is_writable():
    a = vantrel.PolyArray(np.arange(6.0).reshape(3, 2))
    out = a.to_numpy()
    view = out[1:]
    del a, out
    assert view.flags.writeable
    view[0, 0] = 9.0
    assert view.tolist() == [[9.0, 3.0], [4.0, 5.0]]
