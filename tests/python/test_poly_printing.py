"""Text forms of Poly and iteration over its terms."""

import gc

import pytest

import vantrel


@pytest.fixture
def v():
    """q_0, q_1, q_2 Binary; n_0 Integer; x_0 Real; of one generator."""
    gen = vantrel.VariableGenerator()
    q = [gen.scalar("Binary") for _ in range(3)]
    return {"q": q, "n": gen.scalar("Integer"), "x": gen.scalar("Real")}


TEXTS = [
    (lambda v: 2 * v["q"][0] * v["q"][1] - v["q"][2] + 1, "2 q_0 q_1 - q_2 + 1"),
    (lambda v: -1.5 * v["x"], "- 1.5 x_0"),
    (lambda v: -v["x"], "- x_0"),
    (lambda v: vantrel.Poly(-1.5), "-1.5"),
    (lambda v: vantrel.Poly(), "0"),
    (lambda v: v["n"] * v["n"] - 3 * v["n"], "n_0^2 - 3 n_0"),
    (lambda v: v["n"] ** 12, "n_0^12"),
    (lambda v: v["q"][2] + v["q"][0] * v["q"][2] + v["q"][1] * v["q"][2], "q_0 q_2 + q_1 q_2 + q_2"),
    (lambda v: v["q"][0] + 1, "q_0 + 1"),
    (lambda v: v["q"][0] - 1, "q_0 - 1"),
    (lambda v: 1.00000000005 * v["q"][0] - 0.99999999995 * v["q"][1], "q_0 - q_1"),
    (lambda v: 1.0000000002 * v["q"][0], "1.0000000002 q_0"),
    (lambda v: v["q"][0] / 3 + 1e20 * v["q"][1] + 1e-7, "0.333333333333333 q_0 + 1e+20 q_1 + 1e-07"),
]


@pytest.mark.parametrize("build, text", TEXTS, ids=[t for _, t in TEXTS])
def test_three_forms(v, build, text):
    p = build(v)
    assert str(p) == text
    assert repr(p) == f"Poly({text})"
    assert p._repr_latex_() == f"$\\displaystyle {text}$"


def test_names_follow_the_variable(v):
    p = 2 * v["x"] + 1
    v["x"].name = "speed"
    assert str(p) == "2 speed + 1"


@pytest.fixture
def twelve():
    gen = vantrel.VariableGenerator()
    xs = [gen.scalar("Real") for _ in range(12)]
    return sum((x if i % 2 == 0 else -x for i, x in enumerate(xs)), vantrel.Poly())


FIRST_FIVE = "x_0 - x_1 + x_2 - x_3 + x_4"
LAST_FIVE = "- x_7 + x_8 - x_9 + x_{10} - x_{11}"


@pytest.mark.usefixtures("restore_printoptions")
class TestPrintOptions:
    def test_defaults(self, twelve):
        assert str(twelve) == FIRST_FIVE + " - x_5 + x_6 " + LAST_FIVE
        assert twelve._repr_latex_() == f"$\\displaystyle {FIRST_FIVE} + \\cdots {LAST_FIVE}$"

    def test_poly_threshold(self, twelve):
        vantrel.set_printoptions(poly_threshold=10)
        assert str(twelve) == f"{FIRST_FIVE} + ... {LAST_FIVE}"
        assert repr(twelve) == f"Poly({FIRST_FIVE} + ... {LAST_FIVE})"

    @pytest.mark.parametrize(
        "threshold, text",
        [(0, "x_0 + ... - x_{11}"), (1, "x_0 + ... - x_{11}"), (2, "x_0 + ... - x_{11}"),
         (3, "x_0 + ... - x_{11}"), (5, "x_0 - x_1 + ... + x_{10} - x_{11}"),
         (11, f"{FIRST_FIVE} + ... {LAST_FIVE}"), (12, None)],
    )
    def test_small_and_odd_thresholds(self, twelve, threshold, text):
        vantrel.set_printoptions(poly_threshold=threshold)
        assert str(twelve) == (text or FIRST_FIVE + " - x_5 + x_6 " + LAST_FIVE)

    def test_latex_threshold_and_full_print(self, twelve):
        vantrel.set_printoptions(poly_latex_threshold=4, poly_threshold=4)
        assert twelve._repr_latex_() == "$\\displaystyle x_0 - x_1 + \\cdots + x_{10} - x_{11}$"
        vantrel.set_printoptions(full_print=True)
        assert "..." not in str(twelve)
        assert "cdots" not in twelve._repr_latex_()

    @pytest.mark.parametrize(
        "precision, coefficient, text",
        [(0, 1.5, "2 x_0 + 2"), (0, 0.3, "0.3 x_0 + 0.3"), (0, 1234, "1e+03 x_0 + 1e+03"),
         (3, -1234.5, "- 1.23e+03 x_0 - 1.23e+03"), (17, 0.1 + 0.2, "0.30000000000000004 x_0 + 0.30000000000000004")],
    )
    def test_precision(self, v, precision, coefficient, text):
        vantrel.set_printoptions(precision=precision)
        assert str(coefficient * v["x"] + coefficient) == text


def test_iteration_yields_variables_and_coefficients(v):
    q0, q1 = v["q"][0], v["q"][1]
    p = 3 * q0 * q1
    p += -2 * q0
    p += 5
    terms = list(p)
    assert [c for _, c in terms] == [3.0, -2.0, 5.0]
    assert [tuple(x.id for x in xs) for xs, _ in terms] == [(q0.id, q1.id), (q0.id,), ()]
    for xs, _ in terms:
        assert all(type(x) is vantrel.Poly and x.is_variable() for x in xs)
    assert len(terms) == len(p)
    n = v["n"]
    assert list(n * n) == [((n, n), 1.0)]


def test_iterator_protocol(v):
    it = iter(v["x"] + 1)
    assert type(it) is vantrel.Poly.Iterator
    assert iter(it) is it
    assert len(list(it)) == 2
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(iter(vantrel.Poly()))


def test_iterator_keeps_the_polynomial_alive(v):
    it = iter(2 * v["x"] + 1)
    gc.collect()
    assert sorted(c for _, c in it) == [1.0, 2.0]


def test_changing_the_polynomial_during_iteration(v):
    # The iterator walks the terms as they were when it was made.
    p = v["x"] + v["n"] + 1
    seen = []
    for xs, c in p:
        p += 10 * v["q"][0] + c
        seen.append(c)
    assert seen == [1.0, 1.0, 1.0]
