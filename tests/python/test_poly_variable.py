"""A single-variable Poly as its variable, and the variables of any Poly."""

import math

import pytest

import vantrel

NOT_VARIABLE = "Not a single variable but a polynomial or constant"


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


def test_accessors(gen):
    q, n = gen.scalar("Binary"), gen.scalar("Integer", bounds=(0, 5))
    assert (q.id, n.id) == (0, 1)
    assert q.type == vantrel.VariableType.Binary and n.type == vantrel.VariableType.Integer
    assert (q.name, n.name) == ("q_0", "n_0")
    assert (n.lower_bound, n.upper_bound) == (0.0, 5.0)
    assert q.lower_bound is None and q.upper_bound is None
    assert (q * 1.00000000005).id == 0


def test_name_applies_everywhere(gen):
    x = gen.scalar("Real")
    p = 2 * x
    x.name = "w"
    assert str(p) == "2 w"
    assert x.as_variable().name == "w"


def test_bounds_set_and_clear(gen):
    x = gen.scalar("Real")
    x.lower_bound = -1.5
    x.upper_bound = 2
    assert (x.lower_bound, x.upper_bound) == (-1.5, 2.0)
    assert x.as_variable().lower_bound == -1.5
    x.lower_bound = None
    x.upper_bound = math.inf
    assert x.lower_bound is None and x.upper_bound is None


@pytest.mark.parametrize(
    "attr, value, message",
    [
        ("lower_bound", math.nan, "the lower bound must be a finite value or None"),
        ("lower_bound", math.inf, "the lower bound must not be positive infinity, which leaves no value"),
        ("upper_bound", math.nan, "the upper bound must be a finite value or None"),
        ("upper_bound", -math.inf, "the upper bound must not be negative infinity, which leaves no value"),
        ("lower_bound", 6, "the lower bound must be less than or equal to the upper bound"),
        ("upper_bound", -1, "the upper bound must be greater than or equal to the lower bound"),
    ],
)
def test_bound_errors_leave_the_record(gen, attr, value, message):
    n = gen.scalar("Integer", bounds=(0, 5))
    with pytest.raises(ValueError) as info:
        setattr(n, attr, value)
    assert str(info.value) == message
    assert (n.lower_bound, n.upper_bound) == (0.0, 5.0)


def test_binary_bounds(gen):
    q = gen.scalar("Binary")
    q.lower_bound = 0
    assert q.lower_bound is None
    with pytest.raises(ValueError, match="cannot carry"):
        q.lower_bound = 0.5


@pytest.mark.parametrize(
    "build", [lambda x, y: 2 * x, lambda x, y: x + 1, lambda x, y: x * y, lambda x, y: vantrel.Poly(1),
              lambda x, y: vantrel.Poly(), lambda x, y: x * x],
    ids=["scaled", "affine", "product", "constant", "zero", "square"])
def test_not_a_variable(gen, build):
    x, y = gen.scalar("Integer"), gen.scalar("Integer")
    p = build(x, y)
    for read in [lambda: p.id, lambda: p.type, lambda: p.name, lambda: p.lower_bound, lambda: p.upper_bound,
                 p.as_variable]:
        with pytest.raises(RuntimeError) as info:
            read()
        assert str(info.value) == NOT_VARIABLE
    for attr, value in [("name", "z"), ("lower_bound", 1.0), ("upper_bound", None)]:
        with pytest.raises(RuntimeError, match=NOT_VARIABLE):
            setattr(p, attr, value)


def test_setter_argument_types_are_checked_first(gen):
    p = 2 * gen.scalar("Real")
    with pytest.raises(TypeError):
        p.name = 3
    with pytest.raises(TypeError):
        p.lower_bound = "1"


def test_read_only_properties(gen):
    x = gen.scalar("Real")
    for attr in ["id", "type", "variables"]:
        with pytest.raises(AttributeError):
            setattr(x, attr, 1)


def test_as_variable_and_variables(gen):
    x1, x2, x3 = gen.scalar("Real"), gen.scalar("Real"), gen.scalar("Real")
    assert x2.as_variable() == gen.variables[1]
    v = vantrel.Poly(x2.as_variable())
    assert v == x2 and v.as_dict() == {(1,): 1.0}
    p = x3 * x1 + x2 + x1
    assert [u.id for u in p.variables] == [0, 1, 2]
    assert all(type(u) is vantrel.Variable for u in p.variables)
    assert p.variables == [x1.as_variable(), x2.as_variable(), x3.as_variable()]
    assert vantrel.Poly(4).variables == []
