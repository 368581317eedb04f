"""VariableGenerator.array: shapes, names, bounds, overloads and failures."""

import numpy as np
import pytest

import vantrel
from vantrel import VariableType


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


def names(gen):
    return [v.name for v in gen.variables]


def leaves(nested):
    """The polynomials of to_list's result in row-major order."""
    if isinstance(nested, vantrel.Poly):
        return [nested]
    return [p for item in nested for p in leaves(item)]


SHAPES = [
    # (args, kwargs, shape, names in row-major order)
    (("Binary", (3, 4)), {}, (3, 4), [f"q_{{{i},{j}}}" for i in range(3) for j in range(4)]),
    (("Binary", 3), {}, (3,), ["q_0", "q_1", "q_2"]),
    (("Binary", (12,)), {}, (12,), [f"q_{i}" if i < 10 else f"q_{{{i}}}" for i in range(12)]),
    (("Integer", 2), {"name": "y"}, (2,), ["y_0", "y_1"]),
    (("Real", (2, 1, 2)), {"name": "x"}, (2, 1, 2), ["x_{0,0,0}", "x_{0,0,1}", "x_{1,0,0}", "x_{1,0,1}"]),
    (("Binary", ()), {}, (), ["q"]),
    (("Binary", ()), {"name": "z"}, (), ["z"]),
    # The second overload: separate integers, or none at all.
    (("Binary", 3, 4), {}, (3, 4), [f"q_{{{i},{j}}}" for i in range(3) for j in range(4)]),
    (("Binary",), {}, (), ["q"]),
    (("Ising", 2, 1), {}, (2, 1), ["s_{0,0}", "s_{1,0}"]),
    # NumPy integers, bools and other __index__ objects.
    (("Binary", np.int64(3)), {}, (3,), ["q_0", "q_1", "q_2"]),
    (("Binary", (np.uint8(2), True)), {}, (2, 1), ["q_{0,0}", "q_{1,0}"]),
    (("Binary", np.int32(1), np.int64(2)), {}, (1, 2), ["q_{0,0}", "q_{0,1}"]),
]


@pytest.mark.parametrize("args, kwargs, shape, expected", SHAPES, ids=[repr(c[:2]) for c in SHAPES])
def test_shapes_ids_and_names(gen, args, kwargs, shape, expected):
    a = gen.array(*args, **kwargs)
    assert isinstance(a, vantrel.PolyArray)
    assert a.shape == shape
    assert names(gen) == expected
    assert [v.id for v in gen.variables] == list(range(len(expected)))
    # Element k of the row-major walk is the variable with id k, coefficient 1.
    flat = leaves(a.to_list())
    assert [p.id for p in flat] == list(range(len(expected)))
    assert all(p.is_variable() and p.as_dict() == {(p.id,): 1.0} for p in flat)


def test_indexed_element_is_the_row_major_variable(gen):
    a = gen.array("Binary", (3, 4))
    assert a[1, 2].id == 6
    assert a[1, 2].name == "q_{1,2}"
    assert a[2, 3].id == 11


@pytest.mark.parametrize("type_", ["binary", "BINARY", "Binary", "bInArY", VariableType.Binary])
def test_type_by_member_or_name_in_any_case(gen, type_):
    gen.array(type_, 2)
    assert [v.type for v in gen.variables] == [VariableType.Binary] * 2


BOUNDS = [
    ("Integer", (0, 5), (0.0, 5.0)),
    ("Integer", (None, 2), (None, 2.0)),
    ("Real", (-1, 1), (-1.0, 1.0)),
    ("Real", (None, None), (None, None)),
    ("Integer", (True, 5), (1.0, 5.0)),
    ("Real", (np.float32(0.5), np.int64(3)), (0.5, 3.0)),
    # Binary and Ising variables keep no bound that their values already meet.
    ("Binary", (0, 1), (None, None)),
    ("Ising", (-1, None), (None, None)),
]


@pytest.mark.parametrize("type_, bounds, stored", BOUNDS)
def test_every_variable_takes_the_bounds(gen, type_, bounds, stored):
    gen.array(type_, (2, 2), bounds=bounds)
    assert len(gen.variables) == 4
    assert all((v.lower_bound, v.upper_bound) == stored for v in gen.variables)


def test_bounds_and_name_by_position(gen):
    a = gen.array("Integer", 2, (0, 3), "k")
    assert names(gen) == ["k_0", "k_1"]
    assert a.shape == (2,)
    assert all((v.lower_bound, v.upper_bound) == (0.0, 3.0) for v in gen.variables)


FAILURES = [
    (("Binary", -1), {}, ValueError, "negative dimensions are not allowed"),
    (("Binary", (2, -1)), {}, ValueError, "invalid 'shape': (2, -1)"),
    (("Binary", (2, 1.5)), {}, ValueError, "invalid 'shape': (2, 1.5)"),
    (("Binary", (2, "3")), {}, ValueError, "invalid 'shape': (2, '3')"),
    (("Binary", (2**64,)), {}, ValueError, "invalid 'shape': (18446744073709551616,)"),
    (("Binary", [2, 3]), {}, ValueError, "invalid 'shape': ([2, 3],)"),
    (("Binary", 2, -3), {}, ValueError, "invalid 'shape': (2, -3)"),
    (("Binary", 2.0), {}, ValueError, "invalid 'shape': (2.0,)"),  # reaches the integer form
    (("Binary", 2), {"bounds": (0, 1, 2)}, ValueError, "invalid 'bounds': (0, 1, 2)"),
    (("Binary", 2), {"bounds": (0,)}, ValueError, "invalid 'bounds': (0,)"),
    (("Binary", 2), {"bounds": ("a", None)}, ValueError, "invalid 'bounds': ('a', None)"),
    (("Integer", 2), {"bounds": ("0", "1")}, ValueError, "invalid 'bounds': ('0', '1')"),
    (("bin", 2), {}, ValueError, "conversion from string bin to enum type VariableType failed"),
    # Checked in order: shape, then bounds, then the type name.
    (("bin", (2, -1)), {"bounds": (0,)}, ValueError, "invalid 'shape': (2, -1)"),
    (("bin", 2), {"bounds": (0,)}, ValueError, "invalid 'bounds': (0,)"),
    (
        ("Binary", (4294967296, 4294967296)),
        {},
        OverflowError,
        "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
        "18446744073709551615",
    ),
    (
        ("Binary", 2),
        {"bounds": (0.5, None)},
        ValueError,
        "A Binary variable takes {0, 1} and cannot carry the lower bound 0.5. Add a constraint with `equal_to` to "
        "fix the value, or use an Integer variable",
    ),
    (
        ("Integer", 2),
        {"bounds": (5, 1)},
        ValueError,
        "the upper bound must be greater than or equal to the lower bound",
    ),
    (("Real", 2), {"bounds": (float("nan"), None)}, ValueError, "the lower bound must be a finite value or None"),
]


@pytest.mark.parametrize("args, kwargs, error, message", FAILURES, ids=[f[3][:40] for f in FAILURES])
def test_failures_add_no_variable(gen, args, kwargs, error, message):
    with pytest.raises(error) as info:
        gen.array(*args, **kwargs)
    assert str(info.value) == message
    assert gen.variables == []


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("Binary", (2,)), {"bounds": [0, 1]}),  # bounds must be a tuple
        (("Binary", 2), {"name": 3}),
        ((0, 2), {}),  # a type is a name or a VariableType member, not an int
        (("\ud800", 2), {}),  # a name without a UTF-8 form
        ((None, 2), {}),
        (("Binary", 3, 4), {"bounds": (0, 1)}),  # the integer form takes no keywords
        (("Binary", 3, 4), {"name": "a"}),
    ],
)
def test_arguments_no_overload_takes(gen, args, kwargs):
    with pytest.raises(TypeError):
        gen.array(*args, **kwargs)
    assert gen.variables == []


def test_overflow_leaves_the_stem_untaken(gen):
    with pytest.raises(OverflowError):
        gen.array("Binary", (4294967296, 4294967296))
    gen.array("Binary", 1)
    assert names(gen) == ["q_0"]


def test_empty_block_takes_a_stem_and_no_variable(gen):
    a = gen.array("Binary", (0, 3))
    assert a.shape == (0, 3)
    assert gen.variables == []
    gen.array("Binary", 2)
    assert names(gen) == ["q'_0", "q'_1"]


def test_empty_block_accepts_any_bounds(gen):
    assert gen.array("Integer", 0, bounds=(5, 1)).shape == (0,)
    assert gen.variables == []


def test_refused_bound_keeps_the_stem_taken(gen):
    with pytest.raises(ValueError):
        gen.array("Binary", 2, bounds=(0.5, None))
    gen.array("Binary", 1)
    assert names(gen) == ["q'_0"]


def test_default_stems_per_type_and_scalars_untouched(gen):
    gen.array("Binary", 1)
    gen.array("Binary", 1)
    gen.array("Ising", 1)
    gen.scalar("Binary")
    gen.array("Binary", 1)
    gen.scalar("Binary")
    # Unnamed scalars keep their own run of names.
    assert names(gen) == ["q_0", "q'_0", "s_0", "q''_0", "q'''_0", "q''_1"]


def test_ids_continue_across_calls(gen):
    gen.array("Binary", 3)
    gen.scalar("Binary")
    a = gen.array("Ising", 2)
    assert [p.id for p in a.to_list()] == [4, 5]
    assert [v.type for v in gen.variables] == [VariableType.Binary] * 4 + [VariableType.Ising] * 2


def test_names_need_not_be_unique(gen):
    gen.array("Binary", 2, name="a")
    gen.array("Binary", 2, name="a")
    assert names(gen) == ["a_0", "a_1", "a_0", "a_1"]


def test_elements_share_the_generator_allocator(gen):
    a = gen.array("Binary", 2)
    p = a[0] + gen.scalar("Binary")
    assert str(p) == "q_0 + q'_0"  # the array took the stem q
    other = vantrel.VariableGenerator().scalar("Binary")
    with pytest.raises(
        ValueError, match="^arithmetic operation between polynomials with different variable allocator is invalid$"
    ):
        a[0] + other


def test_documentation():
    text = vantrel.VariableGenerator.array.__doc__
    assert "Generate an array of variables." in text
    assert "Variables are generated in an n-dimensional array. Each variable has the same type and bounds" in text
    assert "The NumPy-like shape of the variable array, given as one integer for each axis." in text
    assert "Generated variable array." in text
    assert "-> vantrel.PolyArray[Dim]" in text
