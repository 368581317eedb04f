"""len(), powers and the number and truth conversions of Poly."""

import math
import operator

import pytest

import vantrel
from helpers import seeded
from reference_poly import KINDS, RefPoly, assert_matches, make_variables, random_pair

NOT_CONSTANT = "only constant Poly can be converted to a number value"
NOT_BOOL = "only constant Poly with 0 or 1 can be converted to a bool value"
NEGATIVE = "exponent value must be greater than or equal to 0"


@pytest.fixture
def x():
    return vantrel.VariableGenerator().scalar("Integer")


def test_length_counts_stored_terms(x):
    assert len(vantrel.Poly()) == 0
    assert len(vantrel.Poly(2)) == 1
    assert len(x + 0) == 1
    assert len(3 * x * x + x - 1) == 3
    assert len(x - x) == 0


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n", range(10))
def test_powers_match_the_reference(kind, n):
    gen = vantrel.VariableGenerator()
    xs, kinds = make_variables(gen, [kind] * 4)
    p, ref = random_pair(xs, kinds, seeded(n), terms=4, max_degree=2)
    assert_matches(p ** n, ref ** n)
    r = p
    p **= n
    assert p is r
    assert_matches(r, ref ** n)


@pytest.mark.parametrize(
    "kind, coefficient, exponent, expected",
    [
        ("Binary", 1.0, 10**9, {(0,): 1.0}),
        ("Binary", -1.0, 10**9 + 1, {(0,): -1.0}),
        ("Binary", 0.5, 10**9, {}),
        ("Ising", 1.0, 10**9, {(): 1.0}),
        ("Ising", -1.0, 2**31 - 1, {(0,): -1.0}),
    ],
)
def test_large_powers_of_binary_and_ising_reduce(kind, coefficient, exponent, expected):
    v = vantrel.VariableGenerator().scalar(kind)
    p = coefficient * v
    assert_matches(p ** exponent, RefPoly({0: kind}, expected))
    p **= exponent
    assert_matches(p, RefPoly({0: kind}, expected))


@pytest.mark.parametrize("n", [3, 40, 400])
def test_high_powers_of_a_sum_have_multinomial_coefficients(n):
    gen = vantrel.VariableGenerator()
    a, b, c = (gen.scalar("Real") for _ in range(3))
    terms = (a + b + c) ** n
    assert len(terms) == math.comb(n + 2, 2)
    coefficients = {tuple(v.id for v in key): value for key, value in terms}
    for i, j in [(n, 0), (0, n), (1, 1), (n // 3, n // 3), (n - 2, 1)]:
        k = n - i - j
        key = (a.id,) * i + (b.id,) * j + (c.id,) * k
        expected = math.factorial(n) // (math.factorial(i) * math.factorial(j) * math.factorial(k))
        assert coefficients[key] == pytest.approx(float(expected), rel=1e-12)


def in_place_chain(p, e):
    q = +p
    for _ in range(e - 1):
        q *= p
    return q


def listed(p):
    """The terms as stored: their order and the coefficients' every bit."""
    return [(tuple(v.id for v in key), value) for key, value in p]


# Bases over variables of one kind, from the three variables (q0, q1, q2).
POWER_BASES = {
    "0.5 q0 + 0.5 q1 + 2 q2 + 0.5": lambda q: 0.5 * q[0] + 0.5 * q[1] + 2 * q[2] + 0.5,
    "0.1 q0 + 0.7 q1 + 0.3": lambda q: 0.1 * q[0] + 0.7 * q[1] + 0.3,
    "0.3 + 0.7 q0 - 0.1 q1 q2": lambda q: 0.3 + 0.7 * q[0] - 0.1 * q[1] * q[2],
    "0.7 q0 q1 - 0.3 q1 + 1.3 q2 + 0.1 q0 q2": lambda q: 0.7 * q[0] * q[1] - 0.3 * q[1] + 1.3 * q[2] + 0.1 * q[0] * q[2],
}


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("base", POWER_BASES)
def test_a_power_is_the_chain_of_in_place_products(restore_threads, base, kind, threads):
    """p ** e is +p multiplied in place by p, e - 1 times: the same terms in
    the same order with the same bits, as a Poly and element by element as a
    PolyArray, through ** and **=."""
    vantrel.set_num_threads(threads)
    gen = vantrel.VariableGenerator()
    q = [gen.scalar(kind) for _ in range(3)]
    p = POWER_BASES[base](q)
    elements = vantrel.PolyArray([p, p + q[0], 0.3 * q[1]])
    for e in range(3, 7):
        expected = listed(in_place_chain(p, e))
        assert listed(p ** e) == expected, e
        r = +p
        r **= e
        assert listed(r) == expected, e
        chains = [listed(in_place_chain(element, e)) for element in elements]
        assert [listed(element) for element in elements ** e] == chains, e
        a = +elements
        a **= e
        assert [listed(element) for element in a] == chains, e


def test_the_issues_cube_lists_its_first_product_first():
    gen = vantrel.VariableGenerator()
    q = [gen.scalar("Binary") for _ in range(3)]
    cube = (0.5 * q[0] + 0.5 * q[1] + 2 * q[2] + 0.5) ** 3
    assert listed(cube)[0][0] == (q[0].id, q[1].id)


def test_power_zero_is_one_without_allocator(x):
    one = x ** 0
    assert one == 1
    y = vantrel.VariableGenerator().scalar("Real")
    assert one + y == y + 1  # no allocator of its own, so it takes y's
    assert vantrel.Poly() ** 0 == 1


def test_squares_of_binary_and_ising_variables():
    gen = vantrel.VariableGenerator()
    q, s = gen.scalar("Binary"), gen.scalar("Ising")
    assert q ** 2 == q
    assert s ** 2 == 1
    assert s ** 3 == s


@pytest.mark.parametrize("op", [operator.pow, operator.ipow], ids=["**", "**="])
def test_bad_exponents(x, op):
    p = x + 1
    before = p.as_dict()
    with pytest.raises(ValueError) as info:
        op(p, -1)
    assert str(info.value) == NEGATIVE
    assert p.as_dict() == before
    for bad in [2.0, "2", 2**31, None]:
        with pytest.raises(TypeError):
            op(p, bad)
    assert p.as_dict() == before


@pytest.mark.parametrize(
    "value, as_int",
    [(-2.7, -2), (2.7, 2), (0.0, 0), (5.0, 5), (2**40 + 0.5, 2**40), (-3.0e15, -3 * 10**15)],
)
def test_int_and_index_truncate(value, as_int):
    p = vantrel.Poly(value)
    assert int(p) == as_int and type(int(p)) is int
    assert operator.index(p) == as_int
    assert float(p) == (0.0 if abs(value) <= 1e-10 else value)


def test_non_finite_constants():
    nan, inf = vantrel.Poly(math.nan), vantrel.Poly(math.inf)
    assert math.isnan(float(nan))
    assert float(inf) == math.inf
    with pytest.raises(ValueError):
        int(nan)
    with pytest.raises(OverflowError):
        int(inf)
    with pytest.raises(OverflowError):
        operator.index(vantrel.Poly(-math.inf))


def test_constant_works_as_an_index():
    assert "abcd"[vantrel.Poly(2)] == "c"
    assert [0, 1, 2][vantrel.Poly(-1)] == 2


@pytest.mark.parametrize("convert", [int, float, operator.index], ids=["int", "float", "index"])
def test_number_conversions_of_non_constants(x, convert):
    for p in [x, 2 * x, x + 1]:
        with pytest.raises(ValueError) as info:
            convert(p)
        assert str(info.value) == NOT_CONSTANT


@pytest.mark.parametrize(
    "value, truth", [(0.0, False), (1.0, True), (1 + 5e-11, True), (1 - 5e-11, True), (1e-11, False)]
)
def test_bool_of_zero_and_one(value, truth):
    assert bool(vantrel.Poly(value)) is truth


@pytest.mark.parametrize("value", [0.5, 2.0, -1.0, 1 + 1e-9])
def test_bool_refuses_other_constants(value):
    with pytest.raises(ValueError) as info:
        bool(vantrel.Poly(value))
    assert str(info.value) == NOT_BOOL


def test_truth_test_of_a_polynomial_raises(x):
    with pytest.raises(ValueError, match=NOT_BOOL):
        if x:
            pass
