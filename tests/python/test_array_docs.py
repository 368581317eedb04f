import contextlib
import io
import textwrap

import pytest

from vantrel import PolyArray


@pytest.mark.parametrize(
    "member, opening",
    [
        (PolyArray.__getitem__, "Return a polynomial or a polynomial subarray."),
        (PolyArray.__setitem__, "Assign a polynomial or a polynomial subarray."),
        (PolyArray.__copy__, "Copy the array."),
        (PolyArray.__deepcopy__, "Copy the array."),
        (PolyArray.__iter__, "Iterate over the first axis of the polynomial array."),
        (PolyArray.Iterator.__next__, "Return the next element along the first axis of the array."),
        (PolyArray.__len__, "Return the number of elements along the first axis."),
        (PolyArray.copy, "Return a copy of the array."),
        (PolyArray.ravel, "Return a flattened 1D view when possible."),
        (PolyArray.size, "The total number of elements in the array."),
        (PolyArray.ndim, "The number of dimensions of the array."),
        (PolyArray.flat, "A 1D view of the array."),
        (PolyArray.flat, "Unlike :meth:`~vantrel.PolyArray.flatten`, this property is a view."),
        (PolyArray.shape, "The shape of the array."),
        (PolyArray.nonzero, "Return the indices of non-zero elements."),
        (PolyArray.evaluate, "Evaluate each element by substituting variable values."),
        (PolyArray.evaluate, "When ``default=None``, keep variables not present in ``values`` symbolic and return "
                             "a :class:`~vantrel.PolyArray`."),
        (PolyArray.decode, "Deprecated alias of :meth:`~vantrel.PolyArray.evaluate`."),
        (PolyArray.substitute, "Substitute variables in all elements of the array."),
    ],
    ids=lambda x: getattr(x, "__name__", None) if callable(x) else None,
)
def test_help_texts(member, opening):
    assert opening in member.__doc__


def run_example(doc):
    """Runs the code block under Example: and pairs each documented output with the printed one."""
    block = doc.split("Example:\n", 1)[1].split(".. code-block:: python\n", 1)[1]
    source = textwrap.dedent(block)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(source, {})
    documented = [line.split("# Output: ", 1)[1] for line in source.splitlines() if "# Output: " in line]
    return documented, printed.getvalue().splitlines()


def test_getitem_example_shows_what_print_shows():
    documented, printed = run_example(PolyArray.__getitem__.__doc__)
    assert len(documented) == 5
    assert documented == printed


def test_getitem_raises():
    text = PolyArray.__getitem__.__doc__
    assert "IndexError: If any index is out of bounds." in text
    assert "TypeError: If index type is invalid." in text


@pytest.mark.parametrize(
    "accessor, parameters, returns",
    [
        (PolyArray.shape.fget, "(self)", "tuple[int, ...]"),
        (PolyArray.shape.fset, "(self, arg: int | tuple[int, ...], /)", "None"),
        (PolyArray.size.fget, "(self)", "int"),
        (PolyArray.ndim.fget, "(self)", "int"),
        (PolyArray.flat.fget, "(self)", "vantrel.PolyArray[Dim1]"),
        (PolyArray.T.fget, "(self)", "vantrel.PolyArray[_Dim]"),
    ],
)
def test_property_signatures(accessor, parameters, returns):
    (signature, _, _), = accessor.__nb_signature__
    assert signature.endswith(f"{parameters} -> {returns}")


def test_ravel_returns_text():
    assert "vantrel.PolyArray[Dim1]: Flattened view when possible." in PolyArray.ravel.__doc__



def test_where_texts_and_signature():
    import vantrel

    doc = vantrel.where.__doc__
    assert doc.startswith("where(condition: ndarray[dtype=bool] | list | bool, x: vantrel.PolyArray | vantrel.Poly | "
                          "float | int | ndarray | list, y: vantrel.PolyArray | vantrel.Poly | float | int | ndarray | "
                          "list) -> vantrel.PolyArray[Dim]")
    assert "Select elements from x or y depending on condition." in doc
    assert ("where each element is ``x[i]`` if ``condition[i]`` is ``True``, otherwise ``y[i]``.\nAll of "
            "``condition``, ``x``, and ``y`` are broadcast to a common shape.") in doc
    assert "Shape depends on broadcasting of ``condition``, ``x``, and ``y``." in doc
    assert PolyArray.nonzero.__doc__.startswith("nonzero(self) -> tuple[numpy.ndarray[dtype=uint64], ...]")


def test_matrix_product_annotations():
    assert PolyArray.__matmul__.__doc__.splitlines()[0] == (
        "__matmul__(self, arg: vantrel.PolyArray | ndarray, /) -> Poly | PolyArray[Dim]")
    assert PolyArray.__rmatmul__.__doc__.splitlines()[0] == (
        "__rmatmul__(self, arg: NDArray | PolyArray) -> Poly | PolyArray[Dim]")


@pytest.mark.parametrize(
    "member, signature",
    [
        (PolyArray.__init__, "__init__(self: vantrel.PolyArray[Dim], object: ndarray | list | vantrel.Poly) -> None"),
        (PolyArray.__setitem__, "__setitem__(self, arg: tuple | slice | types.EllipsisType | int, value: vantrel.Poly "
                                "| float | int | list | ndarray | vantrel.PolyArray, /) -> None"),
        (PolyArray.fill, "fill(self, value: vantrel.Poly | float | int) -> None"),
        (PolyArray.sum, "sum(self, axis: None = None) -> vantrel.Poly"),
    ],
    ids=["__init__", "__setitem__", "fill", "sum"],
)
def test_signatures_name_bound_classes_by_module(member, signature):
    assert member.__doc__.splitlines()[0] == signature
