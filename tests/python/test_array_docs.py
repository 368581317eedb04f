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
        (PolyArray.ravel, "Return a flattened 1D view when possible, otherwise a copy."),
        (PolyArray.size, "The total number of elements in the array."),
        (PolyArray.ndim, "The number of dimensions of the array."),
        (PolyArray.flat, "A 1D view of the array when possible, otherwise a copy."),
        (PolyArray.shape, "The shape of the array."),
    ],
    ids=lambda x: getattr(x, "__name__", None) if callable(x) else None,
)
def test_help_texts(member, opening):
    assert opening in member.__doc__


def test_getitem_example_and_raises():
    text = PolyArray.__getitem__.__doc__
    assert "    print(q[:, 0])   # Output: PolyArray([q_{0,0}, q_{1,0}, q_{2,0}])" in text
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
    assert "vantrel.PolyArray[Dim1]: Flattened view when possible, otherwise a copy." in PolyArray.ravel.__doc__

