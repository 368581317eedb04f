"""Matrix: conversion and evaluation against NumPy, the coefficient views and
setters, the variable array, comparison and the printed forms."""

import gc
import sys
import warnings

import numpy as np
import pytest

import vantrel
from helpers import seeded
from reference_poly import RefPoly, assert_matches

t = vantrel._testing

KINDS = ["Binary", "Ising", "Integer", "Real"]


def random_coefficients(rng, shape, density=0.6):
    """Q, p and c with about `density` of the entries non-zero."""
    n = int(np.prod(shape, dtype=np.int64))

    def draw(count):
        return [rng.uniform(-3, 3) if rng.random() < density else 0.0 for _ in range(count)]

    q = np.array(draw(n * n)).reshape(shape + shape)
    p = np.array(draw(n)).reshape(shape)
    return q, p, rng.uniform(-3, 3)


def valid_values(rng, kind, n):
    if kind == "Binary":
        return np.array([rng.choice([0.0, 1.0]) for _ in range(n)])
    if kind == "Ising":
        return np.array([rng.choice([-1.0, 1.0]) for _ in range(n)])
    if kind == "Integer":
        return np.array([float(rng.randint(-3, 3)) for _ in range(n)])
    return np.array([rng.uniform(-2, 2) for _ in range(n)])


def quadratic_form(q, p, c, x):
    n = x.size
    return x @ q.reshape(n, n) @ x + p.reshape(n) @ x + c


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


# --- to_poly and evaluate against NumPy --------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape", [(4,), (2, 3), ()])
def test_to_poly_matches_the_reference(gen, kind, shape):
    rng = seeded(f"to_poly {kind} {shape}")
    gen.scalar("Real")  # the block need not start at id 0
    m = gen.matrix(kind, shape)
    q, p, c = random_coefficients(rng, shape)
    m.quadratic, m.linear, m.constant = q, p, c
    ids = [m.variable_array[index].id for index in np.ndindex(*shape)]
    n = len(ids)
    ref = RefPoly({i: kind for i in ids})
    for i in range(n):
        for j in range(n):
            ref.add_term([ids[i], ids[j]], q.reshape(n, n)[i, j])
        ref.add_term([ids[i]], p.reshape(n)[i])
    ref.add_term([], c)
    assert_matches(m.to_poly(), ref)


@pytest.mark.parametrize("kind", KINDS)
def test_to_poly_and_evaluate_agree_with_numpy(gen, kind):
    rng = seeded(f"numpy {kind}")
    m = gen.matrix(kind, 6)
    q, p, c = random_coefficients(rng, (6,))
    m.quadratic, m.linear, m.constant = q, p, c
    poly = m.to_poly()
    for _ in range(10):
        x = valid_values(rng, kind, 6)
        values = t.make_values(list(x), gen.variables[0])
        expected = quadratic_form(q, p, c, x)
        assert m.evaluate(values) == pytest.approx(expected, rel=1e-12, abs=1e-12)
        assert poly.evaluate(values) == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_dense_conversion_on_the_pool_matches_numpy(gen):
    rng = np.random.default_rng(5)
    m = gen.matrix("Binary", 700)
    q = rng.uniform(-1, 1, (700, 700))
    m.quadratic = q
    poly = m.to_poly()
    x = rng.integers(0, 2, 700).astype(float)
    values = t.make_values(list(x), gen.variables[0])
    assert poly.evaluate(values) == pytest.approx(x @ q @ x, rel=1e-9)
    assert len(poly) == 700 * 699 // 2 + 700


def test_worked_example(gen):
    m = gen.matrix("Binary", 3)
    q = m.quadratic
    q[0, 0], q[0, 1], q[1, 0] = 2, 1, 1
    m.linear[2] = -1
    m.constant = 0.5
    assert m.to_poly().as_dict() == {(0,): 2.0, (0, 1): 2.0, (2,): -1.0, (): 0.5}


def test_monomial_rules_on_the_diagonal(gen):
    s = gen.matrix("Ising", 2)
    s.quadratic[1, 1] = 3
    assert s.to_poly().as_dict() == {(): 3.0}
    n = gen.matrix("Integer", 1)
    n.quadratic[0, 0] = 2
    assert n.to_poly().as_dict() == {(2, 2): 2.0}


def test_opposite_entries_cancel_and_tiny_entries_drop(gen):
    m = gen.matrix("Real", 2)
    m.quadratic = np.array([[1e-11, 1.0], [-1.0, 0.0]])
    assert m.to_poly().as_dict() == {}
    values = t.make_values([2.0, 3.0], gen.variables[0])
    assert m.evaluate(values) == pytest.approx(4e-11, rel=1e-12)


def test_a_new_matrix_is_zero(gen):
    m = gen.matrix("Real", (2, 2))
    assert m.to_poly().as_dict() == {}
    assert m.evaluate(t.make_values([1.5, -2.0, 3.0, 7.0], gen.variables[0])) == 0.0


def test_polynomial_does_not_follow_later_changes(gen):
    m = gen.matrix("Binary", 2)
    m.linear[0] = 1.0
    poly = m.to_poly()
    m.linear[0] = 5.0
    assert poly.as_dict() == {(0,): 1.0}


# --- evaluate ---------------------------------------------------------------------


def test_evaluate_call_forms(gen):
    m = gen.matrix("Binary", 2)
    m.linear = np.array([1.0, 2.0])
    values = t.make_values([1.0, float("nan")], gen.variables[0])
    assert m.evaluate(values) == 1.0
    with pytest.warns(Warning, match="Substituting variable q_1 with 0.5 is out of bounds."):
        assert m.evaluate(values, default=0.5) == 2.0
    with pytest.warns(Warning):
        assert m.evaluate(values, 0.5) == 2.0
    assert m.evaluate(values=values, default=1) == 3.0


def test_out_of_domain_value_warns_once_and_is_used_as_given(gen):
    m = gen.matrix("Binary", 2)
    m.quadratic[0, 0] = 4.0
    values = t.make_values([0.5, 1.0], gen.variables[0])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # 0.5 * 0.5 * 4, with no x * x = x.
        assert m.evaluate(values) == 1.0
    assert [str(w.message) for w in caught] == ["Substituting variable q_0 with 0.5 is out of bounds."]


def test_default_applies_to_every_missing_variable(gen):
    m = gen.matrix("Binary", 3)
    m.linear = np.ones(3)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert m.evaluate(t.make_values([float("nan")] * 3, gen.variables[0]), 0.5) == 1.5
    assert len(caught) == 3


@pytest.mark.parametrize(
    "bounds, expected", [((2, 5), 5.0), ((2, None), 2.0), ((-7, -3), -3.0), ((-1, 4), 0.0), ((None, None), 0.0)]
)
def test_missing_integer_takes_its_type_default(gen, bounds, expected):
    m = gen.matrix("Integer", 1, bounds=bounds)
    m.linear[0] = 1.0
    assert m.evaluate(t.make_values([float("nan")], gen.variables[0])) == expected


def test_evaluate_failures(gen):
    m = gen.matrix("Binary", 3)
    with pytest.raises(ValueError, match="^list size must not be less than number of variables$"):
        m.evaluate(t.make_values([0.0, 1.0], gen.variables[0]))
    other = vantrel.VariableGenerator()
    other.scalar("Binary")
    with pytest.raises(
        ValueError, match="^arithmetic operation between polynomials with different variable allocator is invalid$"
    ):
        m.evaluate(t.make_values([0.0, 1.0, 1.0], other.variables[0]))
    # Values of no allocator hold no value.
    assert m.evaluate(t.make_values([float("nan")] * 3, None)) == 0.0
    with pytest.raises(TypeError):
        m.evaluate({gen.variables[0]: 1.0})
    with pytest.raises(TypeError):
        m.evaluate(t.make_values([float("nan")] * 3, None), "a")


# --- coefficient views --------------------------------------------------------------


def test_views_share_the_matrix_storage(gen):
    m = gen.matrix("Binary", 3)
    a, b = m.quadratic, m.quadratic
    assert a is not b
    assert np.shares_memory(a, b)
    assert a.flags.writeable and a.flags.c_contiguous
    a[0, 1] = 4.0
    assert b[0, 1] == 4.0
    assert m.to_poly().as_dict() == {(0, 1): 4.0}
    m.linear[2] = -1.5
    assert m.to_poly().as_dict() == {(0, 1): 4.0, (2,): -1.5}


def test_views_keep_the_matrix_alive(gen):
    m = gen.matrix("Binary", (2, 2))
    before = sys.getrefcount(m)
    q = m.quadratic
    p = m.linear
    assert sys.getrefcount(m) == before + 2
    del m
    gc.collect()
    q[1, 1, 0, 0] = 2.0
    p[0, 1] = 3.0
    assert q.sum() == 2.0 and p.sum() == 3.0
    del q
    gc.collect()
    assert p[0, 1] == 3.0
    # A view of a matrix that was never bound to a name.
    r = vantrel.VariableGenerator().matrix("Real", 2).linear
    gc.collect()
    r[:] = [1.0, 2.0]
    assert list(r) == [1.0, 2.0]


def test_views_of_zero_dimensional_and_empty_matrices(gen):
    m = gen.matrix("Real", ())
    assert m.quadratic.shape == () and m.linear.shape == ()
    m.quadratic[()] = 2.0
    m.linear = np.array(3.0)
    assert m.to_poly().as_dict() == {(0, 0): 2.0, (0,): 3.0}
    e = gen.matrix("Real", (0, 2))
    assert e.quadratic.shape == (0, 2, 0, 2)
    e.quadratic = np.zeros((0, 2, 0, 2))


# --- coefficient setters --------------------------------------------------------------


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int32", "uint8", "bool", ">f8", ">i4", "float16"])
def test_setters_convert_other_element_types(gen, dtype):
    m = gen.matrix("Real", 2)
    source = np.array([[1, 0], [1, 1]]).astype(dtype)
    m.quadratic = source
    np.testing.assert_array_equal(m.quadratic, source.astype(np.float64))
    m.linear = np.array([1, 0]).astype(dtype)
    np.testing.assert_array_equal(m.linear, [1.0, 0.0])


def test_setters_read_strided_and_read_only_sources(gen):
    m = gen.matrix("Real", 3)
    big = np.arange(36, dtype=float).reshape(6, 6)
    m.quadratic = big[::2, 1::2]
    np.testing.assert_array_equal(m.quadratic, big[::2, 1::2])
    m.linear = np.broadcast_to(np.array(7.0), (3,))
    np.testing.assert_array_equal(m.linear, [7.0, 7.0, 7.0])
    m.linear = np.arange(3.0)[::-1]
    np.testing.assert_array_equal(m.linear, [2.0, 1.0, 0.0])


def test_assigning_its_own_transpose_stores_the_transpose(gen):
    m = gen.matrix("Real", 3)
    m.quadratic = np.arange(9.0).reshape(3, 3)
    m.quadratic = m.quadratic.T
    np.testing.assert_array_equal(m.quadratic, np.arange(9.0).reshape(3, 3).T)
    m.linear = np.arange(3.0)
    m.linear = m.linear[::-1]
    np.testing.assert_array_equal(m.linear, [2.0, 1.0, 0.0])


@pytest.mark.parametrize(
    "shape, attribute, source_shape, expected",
    [
        (3, "quadratic", (2, 2), "{3, 3}"),
        (3, "quadratic", (9,), "{3, 3}"),
        (3, "linear", (3, 1), "{3}"),
        ((2, 3), "linear", (3, 2), "{2, 3}"),
        ((2, 3), "quadratic", (2, 3), "{2, 3, 2, 3}"),
        ((), "linear", (1,), "{}"),
    ],
)
def test_setters_refuse_other_shapes(gen, shape, attribute, source_shape, expected):
    m = gen.matrix("Real", shape)
    setattr(m, attribute, np.full(getattr(m, attribute).shape, 1.5))
    with pytest.raises(ValueError) as info:
        setattr(m, attribute, np.zeros(source_shape))
    assert str(info.value) == "Cannot assign an array with different shape, expected shape is " + expected
    assert (getattr(m, attribute) == 1.5).all()


@pytest.mark.parametrize("value", [[[1.0, 0.0], [0.0, 1.0]], 1.0, None, "a", np.zeros((2, 2), dtype=complex)])
def test_setters_refuse_non_arrays(gen, value):
    m = gen.matrix("Real", 2)
    with pytest.raises(TypeError):
        m.quadratic = value


def test_constant(gen):
    m = gen.matrix("Real", 1)
    m.constant = 3
    assert m.constant == 3.0 and type(m.constant) is float
    m.constant = np.float32(0.5)
    assert m.constant == 0.5
    with pytest.raises(TypeError):
        m.constant = "a"
    assert m.constant == 0.5


# --- variable array, comparison, class ---------------------------------------------------


def test_variable_array_is_one_array_tied_to_the_matrix(gen):
    m = gen.matrix("Integer", (2, 2))
    x = m.variable_array
    assert x is m.variable_array
    assert isinstance(x, vantrel.PolyArray)
    assert [x[i, j].name for i in range(2) for j in range(2)] == ["n_{0,0}", "n_{0,1}", "n_{1,0}", "n_{1,1}"]
    before = sys.getrefcount(m)
    y = vantrel.VariableGenerator().matrix("Binary", 2).variable_array
    gc.collect()
    assert str(y) == "[q_0, q_1]"
    del y
    assert sys.getrefcount(m) == before


def test_variable_array_elements_written_stay_in_the_matrix(gen):
    m = gen.matrix("Binary", 2)
    x = m.variable_array
    x[0] = 2 * x[0]
    assert "x = [2 q_0,   q_1]," in str(m)


def test_equality(gen):
    m = gen.matrix("Binary", 2)
    assert m == m
    assert not (m != m)
    assert (m == 5) is False
    assert (m != 5) is True
    other = gen.matrix("Binary", 2)
    assert m != other


def test_class():
    assert vantrel.Matrix.__array_priority__ == 10
    assert type(vantrel.Matrix.__array_priority__) is int
    with pytest.raises(TypeError):
        vantrel.Matrix()
    assert vantrel.Matrix.__doc__ == (
        "This class represents a quadratic objective in coefficient-matrix form, expressed as "
        ":math:`x^\\top Q x + p^\\top x + c`."
    )


# --- printed forms ----------------------------------------------------------------------


@pytest.fixture
def example(gen):
    m = gen.matrix("Binary", 2)
    m.quadratic = np.array([[0.0, 1.5], [1.5, 0.0]])
    return m


def test_text_form(example):
    assert str(example) == (
        "(x^T) Q x + (p^T) x + c\n"
        "where:\n"
        "  x = [q_0, q_1],\n"
        "  Q = [[ 0. ,  1.5],\n"
        "       [ 1.5,  0. ]],\n"
        "  p = [ 0.,  0.],\n"
        "  c = 0"
    )


def test_representation(example):
    example.constant = 0.1
    assert repr(example) == (
        "Matrix({\n"
        "  variable_array: [q_0, q_1],\n"
        "  quadratic: [[ 0. ,  1.5],\n"
        "              [ 1.5,  0. ]],\n"
        "  linear: [ 0.,  0.],\n"
        "  constant: 0.1\n"
        "})"
    )


def test_latex_form(example):
    assert example._repr_latex_() == (
        "$\\displaystyle \\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}"
        "x=&\\left[\\begin{matrix}q_0& q_1\\end{matrix}\\right],\\\\"
        "Q=&\\left[\\begin{matrix} 0. &  1.5\\\\ 1.5&  0. \\end{matrix}\\right],\\\\"
        "p=&\\left[\\begin{matrix} 0.&  0.\\end{matrix}\\right],\\\\"
        "c=&\\ 0\\end{aligned}\\end{array}$"
    )


def test_latex_of_a_single_variable(gen):
    m = gen.matrix("Real", (), name="y")
    m.constant = 2.5
    assert m._repr_latex_().endswith("x=y,\\\\Q= 0.,\\\\p= 0.,\\\\c=2.5\\end{aligned}\\end{array}$")


def test_printing_follows_the_print_options(gen, restore_printoptions):
    m = gen.matrix("Binary", 5)
    m.quadratic = np.arange(25.0).reshape(5, 5)
    m.linear = np.arange(5.0)
    vantrel.set_printoptions(array_threshold=4)
    text = str(m)
    assert (
        "  Q = [[  0.,   1., ...,   3.,   4.],\n"
        "       [  5.,   6., ...,   8.,   9.],\n"
        "       ...,\n"
        "       [ 15.,  16., ...,  18.,  19.],\n"
        "       [ 20.,  21., ...,  23.,  24.]],\n"
    ) in text
    assert "  p = [ 0.,  1., ...,  3.,  4.],\n" in text
    vantrel.set_printoptions(array_threshold=2)
    assert "  p = [ 0., ...,  4.],\n" in str(m)
    vantrel.set_printoptions(full_print=True)
    assert "  p = [ 0.,  1.,  2.,  3.,  4.],\n" in str(m)


@pytest.mark.parametrize(
    "value, scientific", [(5e-7, True), (12345678.0, True), (5e-6, False), (1234567.0, False)]
)
def test_notation_switches_at_the_documented_magnitudes(gen, restore_printoptions, value, scientific):
    vantrel.set_printoptions(precision=4)
    m = gen.matrix("Real", 2)
    m.linear = np.array([value, 1.0])
    line = next(row for row in str(m).splitlines() if row.startswith("  p = "))
    assert ("e+" in line or "e-" in line) is scientific, line


def test_printing_makes_the_variable_array(gen):
    m = gen.matrix("Binary", 1)
    str(m)
    x = m.variable_array
    assert repr(m).startswith("Matrix({\n  variable_array: [q_0],")
    assert x is m.variable_array


def test_help_texts():
    assert vantrel.Matrix.quadratic.__doc__.startswith(
        "Quadratic coefficient array ``Q``.\n\nFor a variable array ``x`` with ``n`` dimensions, the quadratic "
        "coefficient array ``Q`` has ``2n`` dimensions.\nWhen ``x`` is one-dimensional, ``Q`` is a 2D matrix.\n"
    )
    assert vantrel.Matrix.constant.__doc__.startswith("Constant term ``c``.")
    assert "Variable array used in this representation." in vantrel.Matrix.variable_array.__doc__
    assert "Polynomial converted from this matrix form." in vantrel.Matrix.to_poly.__doc__
    evaluate = vantrel.Matrix.evaluate.__doc__
    assert evaluate.startswith(
        "evaluate(self, values: vantrel.Values) -> float\n"
        "evaluate(self, values: vantrel.Values, default: float) -> float\n\n"
        "Evaluate the matrix objective using the provided variable assignments.\n"
    )
    assert evaluate.count("Evaluate the matrix objective") == 1
    assert (
        "\n\nSubstitute variables in ``x`` with the given ``values`` and evaluate ``x^\\top Q x + p^\\top x + c``.\n"
        "If ``default`` is not specified, a variable that ``values`` does not give takes the default value of its "
        "type: ``0`` for a binary variable, ``-1`` for an Ising variable, and, for an integer or a real variable, "
        "``0`` if the bounds hold ``0``, else the upper bound, or the lower bound when the variable has no upper "
        "bound.\n.. admonition:: Overload 1."
    ) in evaluate
    assert "* default (float): Default value used for variables not included in ``values``." in evaluate
    assert vantrel.Matrix.__str__.__doc__.startswith(
        "__str__(self) -> str\n\nReturn a human-readable string representation of the matrix form."
    )
    assert "Return a LaTeX representation string for rich display in IPython." in vantrel.Matrix._repr_latex_.__doc__
