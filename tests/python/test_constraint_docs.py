"""Registration of the constraint API: names, order, overloads, signatures and
help texts."""

import pytest

import vantrel
from vantrel import Constraint, ConstraintList

FORMULATION_TYPE = ("typing.Literal['Default', 'IntegerVariable', 'RealVariable', 'Relaxation', 'LinearRelaxation', "
                    "'QuadraticRelaxation'] | vantrel.PenaltyFormulation")
# nanobind writes defaults as placeholders (\\0, \\1) unless the signature is written out.
FORMULATION = FORMULATION_TYPE + " = PenaltyFormulation.Default"
FORMULATION_1 = FORMULATION_TYPE + " = \\1"


def signatures(function):
    return [s for s, _, _ in function.__nb_signature__]


def test_registration_order():
    names = ["VariableGenerator", "PenaltyFormulation", "Constraint", "ConstraintList", "equal_to", "one_hot",
             "less_equal", "greater_equal", "clamp", "domain_wall"]
    keys = [k for k in vantrel.__dict__ if k in names]
    assert keys == names


@pytest.mark.parametrize("function, expected", [
    (vantrel.equal_to, [
        "def equal_to(poly: vantrel.Poly, right: float, label: str = \\0) -> vantrel.Constraint",
        "def equal_to(array: vantrel.PolyArray[_Dim], right: float, label: str = '', *, axis: None = None) -> "
        "vantrel.Constraint",
        "def equal_to(array: vantrel.PolyArray[Dim], right: float, label: str = \\0, *, axis: int | tuple[int, ...]) "
        "-> vantrel.Constraint | vantrel.ConstraintList",
    ]),
    (vantrel.one_hot, [
        "def one_hot(poly: vantrel.Poly, label: str = \\0) -> vantrel.Constraint",
        "def one_hot(array: vantrel.PolyArray[_Dim], label: str = '', *, axis: None = None) -> vantrel.Constraint",
        "def one_hot(array: vantrel.PolyArray[Dim], label: str = \\0, *, axis: int | tuple[int, ...]) -> "
        "vantrel.Constraint | vantrel.ConstraintList",
    ]),
    (vantrel.less_equal, [
        f"def less_equal(poly: vantrel.Poly, right: float, label: str = \\0, *, penalty_formulation: "
        f"{FORMULATION_1}) -> vantrel.Constraint",
        f"def less_equal(array: vantrel.PolyArray[_Dim], right: float, label: str = '', *, penalty_formulation: "
        f"{FORMULATION}, axis: None = None) -> vantrel.Constraint",
        f"def less_equal(array: vantrel.PolyArray[Dim], right: float, label: str = \\0, *, penalty_formulation: "
        f"{FORMULATION_1}, axis: int | tuple[int, ...]) -> "
        f"vantrel.Constraint | vantrel.ConstraintList",
    ]),
    (vantrel.clamp, [
        f"def clamp(poly: vantrel.Poly, bounds: tuple[float | None, float | None], label: str = \\0, *, "
        f"penalty_formulation: {FORMULATION_1}) -> vantrel.Constraint",
        f"def clamp(array: vantrel.PolyArray[_Dim], bounds: tuple[float | None, float | None], label: str = '', *, "
        f"penalty_formulation: {FORMULATION}, axis: None = None) -> vantrel.Constraint",
        f"def clamp(array: vantrel.PolyArray[Dim], bounds: tuple[float | None, float | None], label: str = \\0, *, "
        f"penalty_formulation: {FORMULATION_1}, axis: int | "
        f"tuple[int, ...]) -> vantrel.Constraint | vantrel.ConstraintList",
    ]),
    (vantrel.domain_wall, [
        "def domain_wall(array: vantrel.PolyArray[_Dim], label: str = '', *, ascending: bool = True) -> "
        "vantrel.ConstraintList",
    ]),
])
def test_function_signatures(function, expected):
    assert signatures(function) == expected


def test_greater_equal_mirrors_less_equal():
    assert [s.replace("greater_equal", "less_equal") for s in signatures(vantrel.greater_equal)] == \
        signatures(vantrel.less_equal)


@pytest.mark.parametrize("cls, name, expected", [
    (Constraint, "__init__", [
        "def __init__(self, left: vantrel.Poly, bounds: tuple[float | None, float | None], penalty: vantrel.Poly, "
        "label: str = \\0, threshold: float = \\1) -> None",
        "def __init__(self, left: vantrel.Poly, eq: float, penalty: vantrel.Poly, label: str = \\0, "
        "threshold: float = \\1) -> None",
        "def __init__(self, left: vantrel.Poly, le: float, penalty: vantrel.Poly, label: str = \\0, "
        "threshold: float = \\1) -> None",
        "def __init__(self, left: vantrel.Poly, ge: float, penalty: vantrel.Poly, label: str = \\0, "
        "threshold: float = \\1) -> None",
    ]),
    (Constraint, "__eq__", ["def __eq__(self, arg: object, /) -> bool"]),
    (Constraint, "__mul__", ["def __mul__(self, arg: float, /) -> vantrel.Constraint"]),
    (Constraint, "__rmul__", ["def __rmul__(self, arg: float, /) -> vantrel.Constraint"]),
    (Constraint, "__imul__", ["def __imul__(self, arg: float, /) -> vantrel.Constraint"]),
    (Constraint, "__add__", ["def __add__(self, arg: vantrel.Constraint, /) -> vantrel.ConstraintList"]),
    (Constraint, "__radd__", ["def __radd__(self, arg: int, /) -> vantrel.Constraint"]),
    (Constraint, "is_satisfied", [
        "def is_satisfied(self, values: vantrel.Values) -> bool",
        "def is_satisfied(self, mapping: collections.abc.Mapping[vantrel.Poly, float | int] | "
        "collections.abc.Mapping[vantrel.Variable, float | int]) -> bool",
    ]),
    (ConstraintList, "__init__", [
        "def __init__(self) -> None",
        "def __init__(self, arg: collections.abc.Sequence[vantrel.Constraint]) -> None",
        "def __init__(self, arg: collections.abc.Iterable[vantrel.Constraint]) -> None",
    ]),
    (ConstraintList, "__add__", [
        "def __add__(self, arg: vantrel.ConstraintList, /) -> vantrel.ConstraintList",
        "def __add__(self, arg: vantrel.Constraint, /) -> vantrel.ConstraintList",
    ]),
    (ConstraintList, "__radd__", [
        "def __radd__(self, arg: vantrel.Constraint, /) -> vantrel.ConstraintList",
        "def __radd__(self, arg: int, /) -> vantrel.ConstraintList",
    ]),
    (ConstraintList, "__iter__", ["def __iter__(self) -> vantrel.ConstraintList.Iterator"]),
    (ConstraintList, "__getitem__", ["def __getitem__(self, key: int) -> vantrel.Constraint"]),
    (ConstraintList, "__setitem__", ["def __setitem__(self, key: int, value: vantrel.Constraint) -> None"]),
    (ConstraintList, "extend", ["def extend(self, sequence: collections.abc.Sequence[vantrel.Constraint]) -> None"]),
    (ConstraintList, "index", [
        "def index(self, value: vantrel.Constraint) -> int",
        "def index(self, value: vantrel.Constraint, start: int) -> int",
        "def index(self, value: vantrel.Constraint, start: int, end: int) -> int",
    ]),
    (ConstraintList.Iterator, "__next__", ["def __next__(self) -> vantrel.Constraint"]),
])
def test_method_signatures(cls, name, expected):
    assert signatures(getattr(cls, name)) == expected


def test_conditional_annotation():
    assert signatures(Constraint.conditional.fget) == [
        "def conditional(self) -> tuple[vantrel.Poly, typing.Literal['EQ', 'GE', 'GT', 'LE', 'LT', 'BW'], "
        "float | tuple[float, float]]"]


def test_iterator_is_nested():
    assert ConstraintList.Iterator.__qualname__ == "ConstraintList.Iterator"
    assert ConstraintList.Iterator.__doc__ is None


def test_constructor_shows_one_summary():
    doc = Constraint.__init__.__doc__
    assert doc.count("Construct a constraint from bounds and a penalty polynomial.") == 1
    for text in ["* eq (float): Right-hand side value for equality.", "* le (float): Upper bound value.",
                 "* ge (float): Lower bound value.",
                 "* bounds (tuple[float | None, float | None]): Bounds as ``(lower, upper)``. At least one must be "
                 "specified.",
                 "* threshold (float): Satisfaction threshold. Defaults to ``0.0``."]:
        assert text in doc
    assert "self" not in doc.split("\n\n", 1)[1]


def test_index_texts_follow_the_overloads():
    doc = ConstraintList.index.__doc__
    overloads = doc.split(".. admonition:: Overload ")[1:]
    assert "* start (int): Start index." in overloads[1]
    assert "End index." not in overloads[1]
    assert "* end (int): End index." in overloads[2]


def test_property_accessors_share_the_text():
    assert Constraint.weight.__doc__ == (
        "Constraint weight.\n\nLarger values enforce this constraint more strongly when penalty methods are used. "
        "The setter refuses a negative value.\n\nReturns:\n    float:\n\nRaises:\n    ValueError: The setter received "
        "a negative weight.\n")
    assert Constraint.label.__doc__.startswith("Constraint label used for identification.")


@pytest.mark.parametrize("name", ["append", "extend", "insert", "remove"])
def test_summaries_without_parameter_texts(name):
    doc = getattr(ConstraintList, name).__doc__
    args = doc.split("Args:\n")[1]
    assert all(":" not in line for line in args.strip().splitlines())


def parameter_texts(section):
    return [line.split(": ", 1)[1] for line in section.splitlines() if line.strip().startswith("* ")]


@pytest.mark.parametrize("function", [vantrel.equal_to, vantrel.one_hot, vantrel.less_equal,
                                      vantrel.greater_equal, vantrel.clamp])
def test_array_forms_share_their_texts(function):
    whole, per_axis = function.__doc__.split(".. admonition:: Overload ")[2:]
    whole_texts, axis_texts = parameter_texts(whole), parameter_texts(per_axis)
    assert whole_texts[0] == axis_texts[0] == "Array of polynomials to reduce."
    assert whole_texts[:-1] == axis_texts[:-1]
    assert whole_texts[-1] == "Axis or axes to reduce. Defaults to ``None``."
    assert axis_texts[-1] == "Axis or axes to reduce."
    returns = "Single constraint when all axes are reduced; otherwise one constraint per remaining slice."
    assert returns in whole and returns in per_axis


def test_clamp_description_keeps_its_lines():
    doc = vantrel.clamp.__doc__
    start = doc.index("Constrain the expression to lie within bounds.")
    description = doc[start:doc.index(".. admonition::")].strip()
    assert len(description.splitlines()) == 4
    assert ":func:`~vantrel.less_equal`" in description


def test_domain_wall_doc():
    assert vantrel.domain_wall.__doc__ == (
        "domain_wall(array: vantrel.PolyArray[_Dim], label: str = '', *, ascending: bool = True) -> "
        "vantrel.ConstraintList\n\n"
        "Create domain wall constraints for a variable array.\n\n"
        "For 1D arrays, return a single constraint. For higher-dimensional arrays, apply the same construction to each "
        "slice of the last axis and return a constraint list.\n\n"
        "Args:\n"
        "    array (vantrel.PolyArray[_Dim]): Array of binary or Ising variables.\n"
        "    label (str): Base label for generated constraints. Defaults to ``''``.\n"
        "    ascending (bool): If ``True`` (default), the wall transitions from ``0`` to ``1``; if ``False``, from "
        "``1`` to ``0``. Defaults to ``True``.\n\n"
        "Returns:\n"
        "    vantrel.ConstraintList: Single constraint for 1D input; otherwise one constraint per slice on the last "
        "axis.\n\n"
        "Raises:\n"
        "    ValueError: The last axis of the array is shorter than two elements, or the array holds a variable that "
        "is neither binary nor Ising.\n")


@pytest.mark.parametrize("name", ["__str__", "__repr__", "_repr_latex_", "__radd__"])
def test_undocumented_bindings_show_their_signature(name):
    doc = getattr(Constraint, name).__doc__
    assert "\n" not in doc and doc.startswith(name + "(")
