"""Which overload of Poly a call reaches, and how Poly is registered."""

import operator
import subprocess
import sys

import pytest

import vantrel

from helpers import FloatLike, IndexLike, number_of

gen = vantrel.VariableGenerator()
X, Y = gen.scalar("Binary"), gen.scalar("Binary")
P = 2 * X * Y + X - 1
Q = X + 3 * Y


OPERANDS = {
    "poly": Q,
    "float": 2.0,
    "int": 2,
    "bool": True,
    "__float__": FloatLike(2.0),
    "__index__": IndexLike(2),
    "str": "2",
    "variable": X.as_variable(),
    "none": None,
}
NUMBERS = ["float", "int", "bool", "__float__", "__index__"]
REJECTED = ["str", "variable", "none"]

# For each method: the operand kinds that reach its polynomial form, its
# number or bool form; any other kind gives NotImplemented (operators) or
# TypeError (the rest).
ARITHMETIC = {"poly": "poly", **{k: "number" for k in NUMBERS}}
REFLECTED = {k: "number" for k in NUMBERS}
LOGICAL = {"poly": "poly", "bool": "bool"}
TABLE = {
    "__add__": ARITHMETIC, "__iadd__": ARITHMETIC, "__sub__": ARITHMETIC, "__isub__": ARITHMETIC,
    "__mul__": ARITHMETIC, "__imul__": ARITHMETIC, "__eq__": ARITHMETIC, "__ne__": ARITHMETIC,
    "__radd__": REFLECTED, "__rsub__": REFLECTED, "__rmul__": REFLECTED, "__truediv__": REFLECTED,
    "__itruediv__": REFLECTED,
    "__and__": LOGICAL, "__iand__": LOGICAL, "__or__": LOGICAL, "__ior__": LOGICAL, "__xor__": LOGICAL,
    "__ixor__": LOGICAL,
    "__rand__": {"bool": "bool"}, "__ror__": {"bool": "bool"}, "__rxor__": {"bool": "bool"},
    "__pow__": {"int": "int", "bool": "int", "__index__": "int"},
    "__ipow__": {"int": "int", "bool": "int", "__index__": "int"},
}
NOT_OPERATORS = {"__pow__", "__ipow__"}


def expected_value(method, operand):
    """What the form that should run computes, from plain Python operators."""
    p = +P
    if isinstance(operand, vantrel.Poly):
        x = operand
    elif method in LOGICAL_NAMES:
        x = operand  # a bool
    else:
        x = number_of(operand)
    name = method.strip("_").removeprefix("i") if method.startswith("__i") else method.strip("_")
    ops = {"add": operator.add, "sub": operator.sub, "mul": operator.mul, "truediv": operator.truediv,
           "eq": operator.eq, "ne": operator.ne, "and": operator.and_, "or": operator.or_, "xor": operator.xor,
           "pow": operator.pow, "radd": lambda a, b: b + a, "rsub": lambda a, b: b - a,
           "rmul": lambda a, b: b * a, "rand": lambda a, b: b & a, "ror": lambda a, b: b | a,
           "rxor": lambda a, b: b ^ a}
    if name == "pow":
        x = operator.index(operand)
    return ops[name](p, x)


LOGICAL_NAMES = {"__and__", "__iand__", "__or__", "__ior__", "__xor__", "__ixor__", "__rand__", "__ror__",
                 "__rxor__"}


@pytest.mark.parametrize("kind", list(OPERANDS))
@pytest.mark.parametrize("method", list(TABLE))
def test_overload_resolution(method, kind):
    operand = OPERANDS[kind]
    form = TABLE[method].get(kind)
    p = +P
    if form is None:
        if method in NOT_OPERATORS:
            with pytest.raises(TypeError, match="incompatible function arguments"):
                getattr(p, method)(operand)
        else:
            assert getattr(p, method)(operand) is NotImplemented
        assert p == P
        return
    result = getattr(p, method)(operand)
    expected = expected_value(method, operand)
    assert result == expected
    if method.startswith("__i") and method not in ("__itruediv__",):
        assert result is p


@pytest.mark.parametrize(
    "args, expected",
    [((), vantrel.Poly()), ((2.5,), 2.5), ((3,), 3.0), ((True,), 1.0), ((FloatLike(2.0),), 2.0),
     ((IndexLike(2),), 2.0), ((X.as_variable(),), X), ((vantrel.Poly(4),), 4.0)],
    ids=["none", "float", "int", "bool", "__float__", "__index__", "variable", "constant_poly"],
)
def test_constructors(args, expected):
    assert vantrel.Poly(*args) == expected


@pytest.mark.parametrize("arg", ["3", None, X, [1]], ids=["str", "None", "non_constant_poly", "list"])
def test_constructor_refusals(arg):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        vantrel.Poly(arg)


def test_class_attributes():
    assert vantrel.Poly.__array_priority__ == 10 and type(vantrel.Poly.__array_priority__) is int
    assert vantrel.Poly.__doc__ == "The polynomial class used for representing objective functions and constraints."
    assert vantrel.Poly.Iterator.__qualname__ == "Poly.Iterator"
    assert vantrel.Poly.Iterator.__doc__ == ""


def test_help_texts():
    P_ = vantrel.Poly
    assert P_.__eq__.__doc__.startswith("__eq__(self, arg: object, /) -> bool")
    assert P_.__ne__.__doc__.startswith("__ne__(self, arg: object, /) -> bool")
    assert "Add a polynomial, a number, an array, or a constraint to the polynomial." in P_.__radd__.__doc__
    assert "Logical XOR of two polynomials." in P_.__rxor__.__doc__
    assert "alias of :meth:`~vantrel.Poly.as_dict`" in P_.asdict.__doc__
    assert "Return the dictionary representation" not in P_.asdict.__doc__
    evaluate = P_.evaluate.__doc__
    assert evaluate.count(".. admonition:: Overload") == 3
    assert "Evaluate the polynomial by substituting variables using the given values." in evaluate
    assert "values (vantrel.Values)" in evaluate and "default (float)" in evaluate
    decode = P_.decode.__doc__
    assert "Equivalent to :meth:`~vantrel.Poly.evaluate`." in decode
    assert "Please see the migration guide for details: https://" in decode
    assert "mapping (collections.abc.Mapping[vantrel.Poly, vantrel.Poly | float | int] | " \
           "collections.abc.Mapping[vantrel.Variable, vantrel.Poly | float | int])" in P_.substitute.__doc__
    assert "ValueError: The exponent is negative." in P_.__pow__.__doc__
    for plain in [P_.__iadd__, P_.__str__, P_.__init__]:
        assert "Args:" in plain.__doc__ or "\n\n" not in plain.__doc__.strip()
    assert P_.variables.__doc__.startswith("List of all variables in the polynomial.")
    assert "The polynomial is not a single variable." in P_.name.__doc__


def test_numpy_scalars_in_a_fresh_process():
    # NumPy must be loaded before the module in this build: loaded after it,
    # libstdc++ resolves operator delete to mimalloc's and NumPy's start-up
    # crashes. The session has the module loaded already, hence a fresh process.
    code = r"""
import numpy as np, vantrel
x = vantrel.VariableGenerator().scalar("Real")
p = 2 * x + 1
for s in [np.float64(0.5), np.int64(-2), np.float32(0.25), np.int8(3), np.bool_(True), np.uint16(7)]:
    v = float(s)
    assert (p + s) == 2 * x + 1 + v and type(p + s) is vantrel.Poly
    assert (p * s) == (2 * x + 1) * v and type(p * s) is vantrel.Poly
    assert (p - s) == 2 * x + 1 - v
    assert p.__radd__(s) == 2 * x + 1 + v
for s in [np.bool_(True), np.int64(1)]:
    assert p.__and__(s) is NotImplemented
assert p.__add__(np.str_("3")) is NotImplemented
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
