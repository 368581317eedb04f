"""Poly's arithmetic, comparison and logical operators against the reference."""

import math
import operator

import pytest

import vantrel
from helpers import FloatLike, IndexLike, number_of, seeded
from reference_poly import KINDS, RefPoly, assert_matches, make_variables, random_pair

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"

KIND_SETS = [(k,) * 5 for k in KINDS] + [("Binary", "Ising", "Integer", "Real", "Binary")]


@pytest.fixture(params=KIND_SETS, ids=lambda kinds: "-".join(sorted(set(kinds))))
def pairs(request):
    """Random polynomials over five variables of the given kinds, with their references."""
    gen = vantrel.VariableGenerator()
    xs, kinds = make_variables(gen, request.param)
    rng = seeded("-".join(request.param))
    return [random_pair(xs, kinds, rng) for _ in range(6)]


BINARY_OPS = [
    ("add", operator.add, operator.add),
    ("sub", operator.sub, operator.sub),
    ("mul", operator.mul, operator.mul),
    ("and", operator.and_, RefPoly.and_),
    ("or", operator.or_, RefPoly.or_),
    ("xor", operator.xor, RefPoly.xor_),
]
INPLACE = {"add": operator.iadd, "sub": operator.isub, "mul": operator.imul, "and": operator.iand,
           "or": operator.ior, "xor": operator.ixor}


@pytest.mark.parametrize("name, op, ref_op", BINARY_OPS, ids=[c[0] for c in BINARY_OPS])
def test_binary_operators_with_polynomials(pairs, name, op, ref_op):
    for (p, rp), (q, rq) in zip(pairs, pairs[1:] + pairs[:1]):
        before = p.as_dict()
        assert_matches(op(p, q), ref_op(rp, rq))
        assert p.as_dict() == before
        r = p = +p  # the fixture's polynomials stay as they are
        result = INPLACE[name](p, q)
        assert result is r
        assert_matches(r, ref_op(rp, rq))


@pytest.mark.parametrize("name, op, ref_op", BINARY_OPS, ids=[c[0] for c in BINARY_OPS])
def test_in_place_operators_with_themselves(pairs, name, op, ref_op):
    for p, rp in pairs:
        r = p = +p
        p = INPLACE[name](p, p)
        assert p is r
        assert_matches(p, ref_op(rp, rp))


NUMBERS = [2.5, -3, True, False, 0, 1e-11, FloatLike(1.5), IndexLike(4)]
NUMBER_IDS = ["float", "int", "True", "False", "zero", "tiny", "__float__", "__index__"]


NUMBER_OPS = [
    ("p + x", lambda p, x: p + x, lambda r, x: r + x),
    ("x + p", lambda p, x: x + p, lambda r, x: x + r),
    ("p - x", lambda p, x: p - x, lambda r, x: r - x),
    ("x - p", lambda p, x: x - p, lambda r, x: x - r),
    ("p * x", lambda p, x: p * x, lambda r, x: r * x),
    ("x * p", lambda p, x: x * p, lambda r, x: x * r),
]


@pytest.mark.parametrize("x", NUMBERS, ids=NUMBER_IDS)
@pytest.mark.parametrize("label, op, ref_op", NUMBER_OPS, ids=[c[0] for c in NUMBER_OPS])
def test_operators_with_numbers(pairs, label, op, ref_op, x):
    for p, rp in pairs[:3]:
        result = op(p, x)
        assert type(result) is vantrel.Poly
        assert_matches(result, ref_op(rp, number_of(x)))


# The operator with a plain float or int takes a short road past the bound
# methods; the methods themselves (called by name) are the oracle, term
# order included.
SHORT_ROAD = [
    ("p + x", operator.add, lambda p, x: p.__add__(x)),
    ("x + p", lambda p, x: x + p, lambda p, x: p.__radd__(x)),
    ("p - x", operator.sub, lambda p, x: p.__sub__(x)),
    ("x - p", lambda p, x: x - p, lambda p, x: p.__rsub__(x)),
    ("p * x", operator.mul, lambda p, x: p.__mul__(x)),
    ("x * p", lambda p, x: x * p, lambda p, x: p.__rmul__(x)),
    ("p / x", operator.truediv, lambda p, x: p.__truediv__(x)),
]


@pytest.mark.parametrize("x", [2.5, -1.0, 0.0, 1e-11, 3, -7, 0, 2**53 + 1, 2**70, math.inf],
                         ids=lambda x: repr(x))
@pytest.mark.parametrize("label, op, method", SHORT_ROAD, ids=[c[0] for c in SHORT_ROAD])
def test_short_road_with_plain_numbers_equals_the_methods(pairs, label, op, method, x):
    for p, _ in pairs[:3] + [(vantrel.Poly(), None), (vantrel.Poly(4.0), None)]:
        result = op(p, x)
        expected = method(p, x)
        assert type(result) is vantrel.Poly
        assert result is not p
        assert [(tuple(v.id for v in key), c) for key, c in result] == \
            [(tuple(v.id for v in key), c) for key, c in expected]


def test_short_road_leaves_other_operands_to_the_methods():
    x = vantrel.VariableGenerator().scalar("Integer")

    class Sub(vantrel.Poly):
        def __add__(self, other):
            return "sub add"

        def __radd__(self, other):
            return "sub radd"

    s = Sub(2.0)
    assert s + 1 == "sub add"
    assert 1 + s == "sub radd"
    assert x + s == "sub radd"  # a subclass's reflected method comes first
    assert s - 1 == Sub.__sub__(s, 1) and type(s - 1) is vantrel.Poly
    assert x + x == 2 * x
    assert (x + True).as_dict() == x.__add__(True).as_dict()
    with pytest.raises(TypeError):
        x + 2**1100
    with pytest.raises(TypeError):
        2.0 / x
    with pytest.raises(TypeError):
        x + "1"


@pytest.mark.parametrize("x", [2.0, -0.5, 3, 1e12], ids=str)
def test_division_by_numbers(pairs, x):
    for p, rp in pairs:
        assert_matches(p / x, rp / float(x))
        r = p = +p
        p /= x
        # A new object, equal to the divided receiver, which changed too.
        assert p is not r
        assert p == r
        assert_matches(r, rp / float(x))


@pytest.mark.parametrize("x", [2.5, -3, FloatLike(0.5)], ids=str)
@pytest.mark.parametrize("iop, ref_op", [(operator.iadd, operator.add), (operator.isub, operator.sub),
                                         (operator.imul, operator.mul)], ids=["+=", "-=", "*="])
def test_in_place_with_numbers_returns_the_same_object(pairs, iop, ref_op, x):
    for p, rp in pairs[:2]:
        r = p = +p
        assert iop(p, x) is r
        assert_matches(r, ref_op(rp, number_of(x)))


def test_division_by_zero_gives_infinities():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Real")
    d = (2 * x - 1) / 0.0
    assert d.as_dict() == {(x.id,): float("inf"), (): float("-inf")}
    assert len(vantrel.Poly() / 0.0) == 0


def test_unary_operators(pairs):
    for p, rp in pairs:
        assert_matches(-p, -rp)
        assert_matches(~p, rp.not_())
        q = +p
        assert q is not p
        assert_matches(q, rp)


@pytest.mark.parametrize("b", [True, False])
def test_logical_operators_with_bools(pairs, b):
    for p, rp in pairs:
        expect_and = rp if b else RefPoly(rp.kinds)
        expect_or = RefPoly.constant(rp.kinds, 1.0) if b else rp
        expect_xor = rp.not_() if b else rp
        for result, expected in [(p & b, expect_and), (b & p, expect_and), (p | b, expect_or),
                                 (b | p, expect_or), (p ^ b, expect_xor), (b ^ p, expect_xor)]:
            assert_matches(result, expected)
        for iop, expected in [(operator.iand, expect_and), (operator.ior, expect_or), (operator.ixor, expect_xor)]:
            q = +p
            assert iop(q, b) is q
            assert_matches(q, expected)


def test_bool_results_keep_the_allocator():
    gen, other = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    x, y = gen.scalar("Binary"), other.scalar("Binary")
    for bound in [x & False, x | True, x ^ True ^ x]:
        with pytest.raises(ValueError, match=MISMATCH):
            bound + y
    q = +x
    q &= False
    with pytest.raises(ValueError, match=MISMATCH):
        q += y


def test_binary_and_ising_products():
    gen = vantrel.VariableGenerator()
    q, s, n = gen.scalar("Binary"), gen.scalar("Ising"), gen.scalar("Integer")
    assert q * q == q
    assert s * s == 1
    assert (n * n).as_dict() == {(n.id, n.id): 1.0}
    assert (q * s * q * s).as_dict() == {(q.id,): 1.0}


# Every binary operator and its in-place form, between two generators.
MISMATCH_OPS = [operator.add, operator.sub, operator.mul, operator.and_, operator.or_, operator.xor,
                operator.eq, operator.ne, operator.iadd, operator.isub, operator.imul, operator.iand,
                operator.ior, operator.ixor]


@pytest.mark.parametrize("op", MISMATCH_OPS, ids=lambda op: op.__name__)
def test_allocator_mismatch(op):
    a, b = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    x0, x1 = a.scalar("Binary"), a.scalar("Binary")
    y = b.scalar("Binary")
    p = 2 * x0 * x1 + x0 - 1
    before = p.as_dict()
    with pytest.raises(ValueError) as info:
        op(p, y + 1)
    assert str(info.value) == MISMATCH
    assert p.as_dict() == before


def test_polynomials_without_variables_adopt_the_allocator():
    a, b = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    x, y = a.scalar("Real"), b.scalar("Real")
    c = vantrel.Poly(3)
    assert (c + x) * 2 == 2 * x + 6
    assert (c * y).as_dict() == {(y.id,): 3.0}
    assert c == 3


class TestEquality:
    def test_tolerance_and_numbers(self):
        gen = vantrel.VariableGenerator()
        x = gen.scalar("Real")
        assert x + 1 == x + 1 + 5e-11
        assert x + 1 != x + 1 + 1e-9
        assert vantrel.Poly(1) == 1.0
        assert vantrel.Poly(1) == 1 + 1e-10
        assert vantrel.Poly(1) != 1 + 1e-9
        assert vantrel.Poly() == 1e-10
        assert vantrel.Poly() == 0
        assert x != 1.0
        assert not (x == 1.0)

    def test_unrelated_objects_compare_by_identity(self):
        p = vantrel.Poly(1)
        assert (p == "1") is False
        assert (p != "1") is True
        assert (p == None) is False  # noqa: E711
        assert p.__eq__("1") is NotImplemented

    def test_hash_agrees_with_equality(self):
        gen = vantrel.VariableGenerator()
        x, y = gen.scalar("Binary"), gen.scalar("Binary")
        p = 2 * x * y + 3 * x - 1
        q = -1 + 3 * x + (2 + 1e-11) * y * x  # other term order, within the tolerance
        assert p == q and hash(p) == hash(q)
        assert hash(vantrel.Poly(3)) == hash(x - x + 3)
        table = {x: "x", y: "y"}
        assert table[vantrel.Poly(x.as_variable())] == "x"
        assert table[y * 1] == "y"
        assert len({p, q, p + 0}) == 1


@pytest.mark.parametrize(
    "number",
    [0, 0.0, 1, 1.0, 0.5, -1, -1.0, -2.5, 3, 2**40, 1e300, -1e-9, math.inf, -math.inf],
    ids=repr,
)
def test_constants_hash_like_their_numbers(number):
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Real")
    for constant in (vantrel.Poly(number), x - x + number):
        assert constant == number
        assert hash(constant) == hash(float(number)) == hash(number)
        assert {number: "v"}[constant] == "v"
        assert constant in {number}


def test_constant_hash_edge_cases():
    assert hash(vantrel.Poly()) == hash(0.0)
    assert hash(vantrel.Poly(1e-11)) == hash(vantrel.Poly()) == 0
    assert {1: "a"}[vantrel.Poly(1)] == "a"
    assert {0.5: "b"}[vantrel.Poly(0.5)] == "b"
    nan = vantrel.Poly(math.nan)
    assert hash(nan) == hash(nan)  # stable, though NaN equals nothing


def test_unaccepted_operands_raise_type_error():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Binary")
    v = x.as_variable()
    for bad in [lambda: x + v, lambda: x + "3", lambda: x - "3", lambda: x & 1, lambda: x | 0, lambda: 1 ^ x,
                lambda: 2 / x, lambda: x / x, lambda: x + 2**1100, lambda: x - None, lambda: x * {}]:
        with pytest.raises(TypeError):
            bad()


def test_in_place_falls_back_to_plain_operator():
    # An operand that no in-place overload takes lets Python try the plain
    # operator, whose own failure is the TypeError.
    x = vantrel.VariableGenerator().scalar("Binary")
    p = x
    with pytest.raises(TypeError):
        p += "a"
    assert p is x
