"""PolyArray &, | and ^ with their reflected and in-place forms: truth tables on Binary variables, and NumPy's
object arrays of the same polynomials for shapes, layouts and aliasing."""

import itertools
import operator

import numpy as np
import pytest

import vantrel
from vantrel import Poly, PolyArray

from operator_cases import (AND, FORMS, LAYOUTS, MISMATCH, OR, SHAPE_PAIRS, XOR, aliasing_cases, aliasing_cases_2d,
                            check_aliasing, check_case, check_shapes, combine, kind_id, objects, roads_of,
                            table_kinds)

FAMILIES = [AND, OR, XOR]
TRUTH = {AND: operator.and_, OR: operator.or_, XOR: operator.xor}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", table_kinds(AND, ["poly", "truth"], dtypes=[np.bool_]), ids=kind_id)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_table(pool, family, form, kind, layout):
    check_case(pool, family, form, kind, layout)


@pytest.mark.parametrize("sa,sb", SHAPE_PAIRS, ids=str)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_shapes(pool, family, form, sa, sb):
    for road in roads_of(family, sb):
        check_shapes(pool, family, form, road, sa, sb)


@pytest.mark.parametrize("case", aliasing_cases(), ids=lambda f: f.__name__)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_in_place_aliasing_matches_numpy(pool, family, case):
    check_aliasing(pool, family, case, (6,))


@pytest.mark.parametrize("case", aliasing_cases_2d(), ids=lambda f: f.__name__)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_in_place_aliasing_2d_matches_numpy(pool, family, case):
    check_aliasing(pool, family, case, (3, 3))


# --- truth tables on Binary variables -------------------------------------------------------


@pytest.fixture
def binary(hooks):
    gen = vantrel.VariableGenerator()
    x, y = gen.scalar("Binary"), gen.scalar("Binary")

    def at(p, vx, vy):
        return p.evaluate(hooks.make_values([float(vx), float(vy)], x.as_variable()))

    return x, y, at


def _forms(x, y, op, iop):
    """Every road on which x op y can be spelled with an array on one side."""
    def inplace(target, operand):
        t = target
        t = iop(t, operand)
        return t

    return {
        "array op array": lambda: op(PolyArray([x]), PolyArray([y])),
        "array op= array": lambda: inplace(PolyArray([x]), PolyArray([y])),
        "array op= broadcast array": lambda: inplace(PolyArray([[x]]), PolyArray([y])),
        "array op poly": lambda: op(PolyArray([x]), y),
        "poly op array": lambda: op(x, PolyArray([y])),
        "array op= poly": lambda: inplace(PolyArray([x]), y),
    }


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_truth_table_of_two_variables(binary, family):
    x, y, at = binary
    for name, compute in _forms(x, y, family.forward, family.inplace).items():
        result = compute()
        for vx, vy in itertools.product((0, 1), repeat=2):
            element = result[(0,) * result.ndim]
            assert at(element, vx, vy) == TRUTH[family](vx, vy), (name, vx, vy)


@pytest.mark.parametrize("family", FAMILIES, ids=repr)
@pytest.mark.parametrize("truth", [False, True])
def test_truth_table_with_a_boolean(binary, family, truth):
    x, _, at = binary
    roads = {
        "bool": truth,
        "list": [truth],
        "ndarray": np.array([truth]),
        "0-d ndarray": np.array(truth),
        "nested list": [[truth]],
    }
    for name, operand in roads.items():
        for form in FORMS:
            result = combine(form, PolyArray([x]), operand, family)
            for vx in (0, 1):
                element = result[(0,) * result.ndim]
                assert at(element, vx, 0) == TRUTH[family](vx, int(truth)), (name, form, vx)


def test_non_binary_elements_are_not_refused():
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer")
    s = gen.scalar("Ising")
    assert (PolyArray([n]) | [True])[0] == Poly(1.0)
    assert (PolyArray([n]) ^ [True])[0] == 1 - n
    assert (PolyArray([2 * n]) | n)[0] == 2 * n + n - 2 * n * n
    assert (PolyArray([s]) | s)[0] == 2 * s - 1


# --- constants keep the element's allocator ------------------------------------------------------


def test_constants_are_bound_to_the_element_allocator(binary):
    x, y, _ = binary
    other = vantrel.VariableGenerator().scalar("Binary")
    for result in (PolyArray([x]) & False, False & PolyArray([x]), PolyArray([x]) & [False],
                   PolyArray([x]) | True, [True] | PolyArray([x]), PolyArray([x]) & np.array([False])):
        assert len(result[0]) <= 1
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            result[0] + other
    mixed = PolyArray([Poly(2.0), x]) & False
    mixed[0] + other  # the constant 2 had no allocator
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        mixed[1] + other
    a = PolyArray([x, y])
    a |= True
    assert a[0] == Poly(1.0) and a[1] == Poly(1.0)
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        a[0] + other


def test_neutral_operands_give_equal_independent_copies(binary):
    x, y, _ = binary
    a = PolyArray([x, y])
    for result in (a & True, a | False, a ^ False, True & a, False | a, False ^ a, a & [True, True],
                   a | np.array([False, False])):
        assert result[0] == x and result[1] == y
        result[0] = Poly(5.0)
        assert a[0] == x
    for operand in (True, [True, True], np.array([True, True])):
        b = a
        b &= operand
        assert b is a and a[0] == x


def test_in_place_failure_keeps_earlier_elements(binary):
    x, _, _ = binary
    other = vantrel.VariableGenerator().scalar("Binary")
    a = PolyArray([Poly(3.0), x])
    with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
        a &= other
    assert a[0] == 3 * other and a[1] == x
    for op in (operator.or_, operator.xor, operator.and_):
        b = PolyArray([x, x])
        with pytest.raises(ValueError, match=f"^{MISMATCH}$"):
            op(b, other)
        assert b[0] == x


def test_prefix_or_through_two_views(binary):
    # v |= w over neighbouring views of one array reads every element as it was (as v = v | w).
    gen = vantrel.VariableGenerator()
    q = gen.array("Binary", 5)
    before = objects(q)
    v, w = q[1:], q[:-1]
    v |= w
    assert q[0] == before[0]
    for k in range(1, 5):
        assert q[k] == before[k] | before[k - 1]


def test_xor_with_own_row(binary):
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", (3, 2))
    before = objects(a)
    a ^= a[0]
    for i, j in np.ndindex(3, 2):
        assert a[i, j] == before[i, j] ^ before[0, j]
    assert len(a[0, 0]) == 0


# --- Boolean operands ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "operand,error,message",
    [
        ([1, 0], TypeError, "cannot cast an element of sequence from 1 to bool "),
        ([True, None], TypeError, "cannot cast an element of sequence from None to bool "),
        ([True, np.bool_(False)], TypeError, "cannot cast an element of sequence from False to bool "),
        ([[True], [True, False]], ValueError, "The requested array has an inhomogeneous shape"),
        ([[True], []], ValueError, "The requested array has an inhomogeneous shape"),
        ([True, [False]], ValueError, "The requested array has an inhomogeneous shape"),
    ],
    ids=["ints", "None", "numpy bool", "ragged", "ragged empty", "mixed depth"],
)
@pytest.mark.parametrize("form", FORMS)
def test_bool_list_errors(binary, operand, error, message, form):
    x, y, _ = binary
    a = PolyArray([x, y])
    with pytest.raises(error) as info:
        combine(form, a, operand, AND)
    assert str(info.value) == message
    assert a[0] == x and a[1] == y


def test_bool_list_nesting(binary):
    x, y, _ = binary
    a = PolyArray([x, y])
    assert (a & [(True, False)]).shape == (1, 2)
    generator = (v for v in [True, False])
    assert (a & [generator]).shape == (1, 2)
    assert list(generator) == []  # consumed
    assert (PolyArray([x]) & []).shape == (0,)
    with pytest.raises(ValueError, match="^operands could not be broadcast together$"):
        a & []
    deep = [True]
    for _ in range(63):
        deep = [deep]
    assert (PolyArray([x]) & deep).shape == (1,) * 64
    with pytest.raises(ValueError) as info:
        PolyArray([x]) & [deep]
    assert str(info.value) == "maximum supported dimension for an array is 64, but the given sequence nests deeper"


def test_only_arrays_and_lists_are_masks(binary):
    x, y, _ = binary
    a = PolyArray([x, y])
    for operand in (1, 1.0, None, np.bool_(True), (True, False)):
        for method in ("__and__", "__rand__", "__iand__", "__or__", "__xor__"):
            assert getattr(a, method)(operand) is NotImplemented


@pytest.mark.parametrize("numbers", [np.array([0, 2, -1]), np.array([0.0, 0.5, np.nan]), np.array([0, 1, 255], np.uint8)],
                         ids=["int64", "float64", "uint8"])
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("family", FAMILIES, ids=repr)
def test_other_element_types_are_masks_of_their_truth_values(binary, family, form, numbers):
    x, y, _ = binary
    a = PolyArray([x, y, x * y])
    expected = combine(form, a.copy(), numbers.astype(bool), family)
    before = a.copy()
    result = combine(form, a, numbers, family)
    assert result.shape == (3,)
    for i in range(3):
        assert result[i] == expected[i]
    if form != "inplace":
        assert all(a[i] == before[i] for i in range(3))


def test_any_nonzero_byte_is_true(binary):
    x, _, _ = binary
    mask = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)
    a = PolyArray([x, x, x, x])
    assert [len(p) for p in a & mask] == [0, 1, 1, 1]
    assert [p == Poly(1.0) for p in a | mask] == [False, True, True, True]
    assert [p == 1 - x for p in mask ^ a] == [False, True, True, True]


def test_mask_layouts(binary):
    x, y, _ = binary
    a = PolyArray([[x, y], [y, x]])
    base = np.array([[True, False, True], [False, True, True]])
    for mask in (base[:, :2].T, base[:, ::-2], np.broadcast_to(np.array([True, False]), (2, 2))):
        expected = [[a[i, j] if mask[i, j] else Poly(0.0) for j in range(2)] for i in range(2)]
        result = a & mask
        for i, j in np.ndindex(2, 2):
            assert result[i, j] == expected[i][j]


# --- registration ---------------------------------------------------------------------------


@pytest.mark.parametrize("stem", ["and", "or", "xor"])
def test_signatures_and_docs(stem):
    logic = ("Perform an element-wise logical operation between two polynomial arrays, or between a polynomial "
             "array and a boolean, using broadcasting rules. This is meaningful only for polynomials that take "
             "values 0 or 1.")
    doc = getattr(PolyArray, f"__{stem}__").__doc__
    assert doc.startswith(
        f"__{stem}__(self, arg: vantrel.Poly | bool, /) -> vantrel.PolyArray[_Dim]\n"
        f"__{stem}__(self, arg: list | ndarray[dtype=bool], /) -> vantrel.PolyArray[Dim]\n"
        f"__{stem}__(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]\n")
    assert logic in doc
    rdoc = getattr(PolyArray, f"__r{stem}__").__doc__
    assert rdoc.startswith(
        f"__r{stem}__(self, arg: vantrel.Poly | bool, /) -> vantrel.PolyArray[_Dim]\n"
        f"__r{stem}__(self, arg: list | ndarray[dtype=bool], /) -> vantrel.PolyArray[Dim]\n\n")
    idoc = getattr(PolyArray, f"__i{stem}__").__doc__
    assert idoc.startswith(
        f"__i{stem}__(self, arg: vantrel.Poly | bool, /) -> vantrel.PolyArray[_Dim]\n"
        f"__i{stem}__(self, arg: list | ndarray[dtype=bool], /) -> vantrel.PolyArray[_Dim]\n"
        f"__i{stem}__(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> vantrel.PolyArray[Dim]\n")
    assert logic.replace("operation between", "operation in place between") in idoc
