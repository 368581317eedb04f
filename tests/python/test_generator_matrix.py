"""VariableGenerator.matrix: shapes, names, bounds, overloads and failures."""

import numpy as np
import pytest

import vantrel
from vantrel import VariableType


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


def names(gen):
    return [v.name for v in gen.variables]


SHAPES = [
    # (args, kwargs, variable shape, names in row-major order)
    (("Binary", 3), {}, (3,), ["q_0", "q_1", "q_2"]),
    (("Binary", (3,)), {}, (3,), ["q_0", "q_1", "q_2"]),
    (("Real", (2, 3)), {"name": "x"}, (2, 3), [f"x_{{{i},{j}}}" for i in range(2) for j in range(3)]),
    (("Ising", (2, 1, 2)), {}, (2, 1, 2), ["s_{0,0,0}", "s_{0,0,1}", "s_{1,0,0}", "s_{1,0,1}"]),
    (("Binary", ()), {}, (), ["q"]),
    (("Integer", ()), {"name": "z"}, (), ["z"]),
    # The second overload: separate integers, or none at all.
    (("Binary", 2, 3), {}, (2, 3), [f"q_{{{i},{j}}}" for i in range(2) for j in range(3)]),
    (("Binary",), {}, (), ["q"]),
    # NumPy integers, bools and other __index__ objects.
    (("Binary", np.int64(2)), {}, (2,), ["q_0", "q_1"]),
    (("Binary", (np.uint8(2), True)), {}, (2, 1), ["q_{0,0}", "q_{1,0}"]),
    (("Binary", np.int32(1), np.int64(2)), {}, (1, 2), ["q_{0,0}", "q_{0,1}"]),
]


@pytest.mark.parametrize("args, kwargs, shape, expected", SHAPES, ids=[repr(c[:2]) for c in SHAPES])
def test_shapes_ids_and_names(gen, args, kwargs, shape, expected):
    m = gen.matrix(*args, **kwargs)
    assert isinstance(m, vantrel.Matrix)
    assert m.quadratic.shape == shape + shape
    assert m.linear.shape == shape
    assert m.quadratic.dtype == np.float64
    assert not m.quadratic.any() and not m.linear.any()
    assert m.constant == 0.0
    assert names(gen) == expected
    x = m.variable_array
    assert x.shape == shape
    flat = [x[index] for index in np.ndindex(*shape)]
    assert [p.id for p in flat] == list(range(len(expected)))


def test_ids_continue_after_earlier_variables(gen):
    gen.array("Binary", 3)
    gen.scalar("Real")
    m = gen.matrix("Ising", 2)
    assert [m.variable_array[k].id for k in range(2)] == [4, 5]
    assert m.to_poly().as_dict() == {}
    m.linear = np.array([1.0, 2.0])
    assert m.to_poly().as_dict() == {(4,): 1.0, (5,): 2.0}


def test_int_and_tuple_forms_and_second_overload_agree():
    a, b, c = (vantrel.VariableGenerator() for _ in range(3))
    ma, mb, mc = a.matrix("Binary", 2, 3), b.matrix("Binary", (2, 3)), c.matrix("Binary", shape=(2, 3))
    assert ma.quadratic.shape == mb.quadratic.shape == mc.quadratic.shape == (2, 3, 2, 3)
    assert names(a) == names(b) == names(c)


def test_bounds_reach_every_variable(gen):
    gen.matrix("Real", (2, 3), bounds=(-1, 1), name="x")
    assert [(v.lower_bound, v.upper_bound) for v in gen.variables] == [(-1.0, 1.0)] * 6
    gen.matrix("Integer", 2, bounds=(None, 4))
    assert [(v.lower_bound, v.upper_bound) for v in gen.variables[6:]] == [(None, 4.0)] * 2


@pytest.mark.parametrize("type_", ["binary", "BINARY", "Binary", VariableType.Binary])
def test_type_by_member_or_name_in_any_case(gen, type_):
    gen.matrix(type_, 2)
    assert [v.type for v in gen.variables] == [VariableType.Binary] * 2


FAILURES = [
    (("Binary", -1), {}, ValueError, "negative dimensions are not allowed"),
    (("Binary", (2, -1)), {}, ValueError, "invalid 'shape': (2, -1)"),
    (("Binary", (2, 1.5)), {}, ValueError, "invalid 'shape': (2, 1.5)"),
    (("Binary", [2, 3]), {}, ValueError, "invalid 'shape': ([2, 3],)"),
    (("Binary", 2), {"bounds": (0, 1, 2)}, ValueError, "invalid 'bounds': (0, 1, 2)"),
    (("Binary", 2), {"bounds": ("a", None)}, ValueError, "invalid 'bounds': ('a', None)"),
    (("bin", 2), {}, ValueError, "conversion from string bin to enum type VariableType failed"),
    (("Binary", 2), {"bounds": (0.5, None)}, ValueError, None),
    (("Binary", 2), {"bounds": [0, 1]}, TypeError, None),
    ((1, 2), {}, TypeError, None),
    (("Binary", (4294967296, 4294967296)), {}, OverflowError,
     "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
     "18446744073709551615"),
]


@pytest.mark.parametrize("args, kwargs, error, message", FAILURES, ids=[repr(c[:2]) for c in FAILURES])
def test_failures(gen, args, kwargs, error, message):
    with pytest.raises(error) as info:
        gen.matrix(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert gen.variables == []


@pytest.mark.parametrize(
    "shape, error, message",
    [
        # The variable count fits, the quadratic array's does not.
        (4294967296, OverflowError,
         "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
         "18446744073709551615"),
        ((65536, 65536), OverflowError,
         "array size overflow: the product of the shape 65536, 65536, 65536, 65536 exceeds the maximum size "
         "18446744073709551615"),
        # The quadratic array's count fits, its bytes do not.
        ((2**31,), MemoryError, "bad array new length"),
    ],
)
def test_quadratic_arrays_too_large_are_refused_before_any_variable(gen, shape, error, message):
    with pytest.raises(error) as info:
        gen.matrix("Binary", shape)
    assert str(info.value) == message
    assert gen.variables == []
    # The unnamed call has taken its stem, as when the allocator refuses the count.
    gen.array("Binary", 1)
    assert names(gen) == ["q'_0"]


def test_an_empty_block_accepts_any_bounds_and_takes_a_stem(gen):
    m = gen.matrix("Integer", (0, 3), bounds=(5, 1))
    assert m.quadratic.shape == (0, 3, 0, 3)
    assert gen.variables == []
    gen.matrix("Integer", 1)
    assert names(gen) == ["n'_0"]


def test_help_texts():
    text = vantrel.VariableGenerator.matrix.__doc__
    assert text.startswith(
        "matrix(self, type: typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | vantrel.VariableType, "
        "shape: int | tuple[int, ...], bounds: tuple[float | None, ...] = (None, None), name: str = '') "
        "-> vantrel.Matrix\n"
        "matrix(self, type: typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | vantrel.VariableType, *shape: int) "
        "-> vantrel.Matrix\n\nGenerate a quadratic polynomial in coefficient-matrix form.\n"
    )
    assert "vantrel.Matrix: Coefficient matrix." in text
    assert "Its :attr:`~vantrel.Matrix.variable_array` holds the new variables that the matrix uses." in text
    assert "This overload is provided for backward compatibility." in text
