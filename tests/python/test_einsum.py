"""einsum over PolyArrays and NumPy arrays, checked against numpy.einsum of the
evaluated operands; matmul and dot against numpy.matmul and numpy.dot."""

import numpy as np
import pytest

import vantrel
from helpers import evaluated

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"
STRAY_DOT = "einstein sum subscripts string contains a '.' that is not part of an ellipsis('...')"
NO_OUTPUT_ELLIPSIS = ("output has more dimensions than subscripts given in einstein sum, but no '...' ellipsis "
                      "provided to broadcast the extra dimensions.")
REMAPPED = "operands could not be broadcast together with remapped shapes"


class Operands:
    """Polynomial and numeric operands with the numbers each stands for.

    `kind` "single": every element one scaled variable (the fast paths);
    "affine": c*x + d (the general product).
    """

    def __init__(self, seed=11):
        self.gen = vantrel.VariableGenerator()
        self.rng = np.random.default_rng(seed)
        self.xs = []
        self.vals = []

    def _variables(self, n):
        xs = [self.gen.scalar("Real") for _ in range(n)]
        self.xs += xs
        self.vals += list(self.rng.uniform(-2.0, 2.0, n))
        return xs, np.array(self.vals[len(self.vals) - n:])

    def poly(self, shape, kind="single"):
        n = int(np.prod(shape))
        xs, v = self._variables(n)
        c = self.rng.uniform(0.5, 2.0, n)
        if kind == "single":
            polys = [ci * x for ci, x in zip(c, xs)]
            nums = c * v
        else:
            polys = [ci * x + (k + 1) for k, (ci, x) in enumerate(zip(c, xs))]
            nums = c * v + np.arange(1, n + 1)
        array = vantrel.PolyArray(np.zeros(shape))
        for k, index in enumerate(np.ndindex(*shape)):
            array[index] = polys[k]
        return array, nums.reshape(shape)

    def numbers(self, shape):
        a = self.rng.integers(-3, 4, shape).astype(float)
        return a, a

    @property
    def values(self):
        first = self.xs[0].as_variable() if self.xs else None
        return vantrel._testing.make_values(self.vals, first)


def value_of(result, values):
    if isinstance(result, vantrel.Poly):
        return np.float64(result.evaluate(values))
    return evaluated(result, values)


def check(subscripts, ops, operands):
    """einsum of the operands against numpy.einsum of their numbers."""
    result = vantrel.einsum(subscripts, *[o[0] for o in operands])
    expected = np.einsum(subscripts, *[o[1] for o in operands])
    if np.ndim(expected) == 0:
        assert isinstance(result, vantrel.Poly)
    else:
        assert isinstance(result, vantrel.PolyArray) and result.shape == expected.shape
    np.testing.assert_allclose(value_of(result, ops.values), expected, rtol=1e-10, atol=1e-10)


# Subscripts with the operand shapes, from every form the notation has.
CASES = [
    ("ij,jk->ik", [(2, 3), (3, 4)]),
    ("ij,jk", [(2, 3), (3, 4)]),
    ("i,i->", [(5,), (5,)]),
    ("i,i", [(5,), (5,)]),
    ("ba", [(2, 3)]),
    ("Ab,bA", [(2, 3), (3, 2)]),
    ("aB", [(2, 3)]),
    ("ii", [(3, 3)]),
    ("ii->i", [(3, 3)]),
    ("i,i", [(3,), (1,)]),
    ("ij->ji", [(3, 4)]),
    ("i,i->i", [(4,), (4,)]),
    ("ij,ki,kj->", [(3, 3), (4, 3), (4, 3)]),
    ("ijk,jk->i", [(2, 3, 4), (3, 4)]),
    ("...ij->...ji", [(5, 2, 3)]),
    ("...,...->...", [(4, 1), (3,)]),
    ("...i", [(3,)]),
    ("i...,i...->...", [(3, 2, 2), (3, 1, 2)]),
    ("ij,jk,kl->il", [(2, 3), (3, 4), (4, 2)]),
    ("i,j,k->ijk", [(2,), (3,), (2,)]),
    ("ij->", [(9, 10)]),
    ("i,j->", [(100,), (100,)]),
]


@pytest.mark.parametrize("subscripts,shapes", CASES)
@pytest.mark.parametrize("kinds", ["single", "affine", "numbers", "mixed"])
def test_einsum_matches_numpy(subscripts, shapes, kinds):
    ops = Operands()
    operands = []
    for k, shape in enumerate(shapes):
        if kinds == "numbers" or (kinds == "mixed" and k % 2 == 1):
            operands.append(ops.numbers(shape))
        else:
            operands.append(ops.poly(shape, "affine" if kinds == "affine" else "single"))
    check(subscripts, ops, operands)


@pytest.mark.parametrize("threads", [1, 2, 4])
@pytest.mark.parametrize("subscripts,shapes", [
    ("ij,ki,kj->", [(30, 30), (29, 30), (29, 30)]),  # 0-d result split over the pool
    ("ij,jk->ik", [(40, 6), (6, 5)]),                # array result split along axis 0
    ("ijk->", [(64, 16, 8)]),
])
@pytest.mark.parametrize("kind", ["single", "affine"])
def test_results_do_not_depend_on_the_thread_count(threads, subscripts, shapes, kind, restore_threads):
    vantrel.set_num_threads(threads)
    ops = Operands(seed=5)
    operands = [ops.poly(shapes[0], kind)] + [ops.numbers(s) if k % 2 else ops.poly(s, kind)
                                              for k, s in enumerate(shapes[1:], 1)]
    check(subscripts, ops, operands)


def test_numeric_dtypes_read_as_float64():
    ops = Operands()
    x, xv = ops.poly((3,))
    for dtype in [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
                  np.float16, np.float32, np.longdouble, np.bool_]:
        a = np.array([1, 0, 2]).astype(dtype)
        r = vantrel.einsum("i,i->", x, a)
        assert r.evaluate(ops.values) == pytest.approx(float(np.dot(xv, a.astype(float))))
    ro = np.arange(3.0)
    ro.flags.writeable = False
    assert vantrel.einsum("i,i->", x, ro).evaluate(ops.values) == pytest.approx(float(np.dot(xv, ro)))


def field_of(values, pad):
    """`values` as a field of a structured array with a `pad` beside it: byte
    strides that are no multiple of the element size."""
    record = np.zeros(values.shape, dtype=[("value", values.dtype), ("pad", pad)])
    record["value"] = values
    return record["value"]


def strided(values):
    wide = np.zeros(values.shape[:-1] + (2 * values.shape[-1],), dtype=values.dtype)
    wide[..., ::2] = values
    return wide[..., ::2]


# NumPy operands of every element type and layout, made from float64 numbers:
# einsum reads each as NumPy's own float64 conversion of it.
NUMERIC_OPERANDS = {
    "float16": lambda a: a.astype(np.float16),
    "long double": lambda a: a.astype(np.longdouble) / 3,
    "float32 big-endian": lambda a: a.astype(">f4"),
    "float16 big-endian": lambda a: a.astype(">f2"),
    "long double big-endian": lambda a: a.astype(np.dtype(np.longdouble).newbyteorder(">")),
    "float64 field": lambda a: field_of(a, np.int32),
    "float16 field": lambda a: field_of(a.astype(np.float16), np.int8),
    "long double field": lambda a: field_of(a.astype(np.longdouble) / 3, np.int8),
    "int16 field": lambda a: field_of(a.astype(np.int16), np.int8),
    "float64 strided": strided,
    "float16 strided": lambda a: strided(a.astype(np.float16)),
    "long double strided": lambda a: strided(a.astype(np.longdouble) / 3),
    "int64 transposed": lambda a: np.ascontiguousarray(a.T.astype(np.int64)).T,
    "bool": lambda a: a > 0,
}


@pytest.mark.parametrize("kind", NUMERIC_OPERANDS)
@pytest.mark.parametrize("subscripts", ["ij,ij->i", "ij,ij->j", "ij,kj->ik"])
def test_numeric_operands_of_every_type_and_layout(kind, subscripts):
    ops = Operands()
    x, xv = ops.poly((2, 3), "affine")
    n = NUMERIC_OPERANDS[kind](np.array([[1.0, -2.0, 3.0], [4.0, 0.5, -1.0]]))
    as_float64 = n.astype(np.float64)
    check(subscripts, ops, [(x, xv), (n, as_float64)])
    check(subscripts, ops, [(n, as_float64), (x, xv)])
    check(subscripts, ops, [(n, as_float64), (n, as_float64)])


def test_views_and_zero_d_operands():
    ops = Operands()
    x, xv = ops.poly((4, 6), "affine")
    check("ij->ij", ops, [(x[:, ::2], xv[:, ::2])])
    check("ij,ji->", ops, [(x.T[1:3, :2], xv.T[1:3, :2]), ops.numbers((2, 2))])
    before = x.to_list()
    check("ij->ij", ops, [(x.T, xv.T)])
    assert x.to_list() == before
    # A 0-d NumPy operand and a 0-d PolyArray.
    s, sv = ops.poly(())
    check(",i->i", ops, [(s, sv), ops.numbers((3,))])
    check("i,->i", ops, [ops.poly((3,)), (np.array(2.5), np.array(2.5))])


@pytest.mark.parametrize("subscripts,shapes", [("", [()]), (",", [(), ()]), ("->", [()]), (",->", [(), ()])])
def test_all_operands_zero_d_give_a_poly(subscripts, shapes):
    ops = Operands()
    p, pv = ops.poly((), "affine")
    assert vantrel.einsum(subscripts, *[np.array(3.0)] * len(shapes)) == 3.0 ** len(shapes)
    mixed = [(p, pv)] + [(np.array(2.0), 2.0)] * (len(shapes) - 1)
    r = vantrel.einsum(subscripts, *[m[0] for m in mixed])
    assert isinstance(r, vantrel.Poly)
    assert r.evaluate(ops.values) == pytest.approx(float(pv) * 2.0 ** (len(shapes) - 1))


def test_empty_operands():
    ops = Operands()
    x, _ = ops.poly((2, 3))
    empty = np.zeros((3, 0))
    r = vantrel.einsum("ij,jk->ik", x, empty)
    assert r.shape == (2, 0)
    r = vantrel.einsum("ij->i", vantrel.PolyArray(np.zeros((4, 0))))
    assert r.shape == (4,) and all(r[i] == 0 for i in range(4))
    r = vantrel.einsum("ij->", vantrel.PolyArray(np.zeros((0, 3))))
    assert isinstance(r, vantrel.Poly) and r == 0
    # Extents 0 and 1 broadcast to 0, as in NumPy: no element out of nothing.
    r = vantrel.einsum("...,...->...", vantrel.PolyArray(np.zeros((0,))), x[0, :1])
    assert r.shape == np.einsum("...,...->...", np.zeros((0,)), np.zeros((1,))).shape == (0,)


def test_products_follow_the_monomial_rules():
    gen = vantrel.VariableGenerator()
    b = gen.array("Binary", 3)
    s = gen.array("Ising", 3)
    assert vantrel.einsum("i,i->", b, b) == b.sum()
    assert vantrel.einsum("i,i->", s, s) == 3
    n = gen.array("Integer", 3, bounds=(0, 3))
    assert vantrel.einsum("i,i->", n, n) == n[0] ** 2 + n[1] ** 2 + n[2] ** 2
    assert vantrel.einsum("i,i->i", b, b).to_list() == b.to_list()
    # One element that is not a single variable switches to the general product.
    x, y = gen.scalar("Binary"), gen.scalar("Binary")
    assert vantrel.einsum("i,i->", vantrel.PolyArray([x, 1]), vantrel.PolyArray([y, 2])) == x * y + 2
    # Three operands, degree three.
    assert vantrel.einsum("i,i,i->", b, b[::-1], vantrel.PolyArray([s[0], s[1], s[2]])) == \
        b[0] * b[2] * s[0] + b[1] * s[1] + b[2] * b[0] * s[2]
    # Tiny numeric factors leave no term.
    assert vantrel.einsum("i,i->", b, np.array([1e-11, 1.0, 0.0])) == b[1]


def test_constants_mix_with_either_allocator_and_generators_do_not():
    g1, g2 = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    a, b = g1.array("Binary", 2), g2.array("Binary", 2)
    with pytest.raises(ValueError) as e:
        vantrel.einsum("i,i->", a, b)
    assert str(e.value) == MISMATCH
    constants = vantrel.PolyArray(np.array([2.0, 3.0]))
    assert vantrel.einsum("i,i->", a, constants) == 2 * a[0] + 3 * a[1]
    assert vantrel.einsum("i,i->", constants, b) == 2 * b[0] + 3 * b[1]


@pytest.mark.parametrize("subscripts,shapes,error,message", [
    ("i j", [(2,)], ValueError, "invalid subscript ' ' in einstein sum subscripts string, subscripts must be letters"),
    ("ié", [(2, 2)], ValueError,
     "invalid subscript '\\xc3' in einstein sum subscripts string, subscripts must be letters"),
    ("ij->i->j", [(2, 2)], ValueError,
     "invalid subscript '-' in einstein sum subscripts string, subscripts must be letters"),
    ("i1", [(2, 2)], ValueError,
     "invalid subscript '1' in einstein sum subscripts string, subscripts must be letters"),
    ("i..j", [(2, 2)], ValueError, STRAY_DOT),
    ("....i", [(2,)], ValueError, STRAY_DOT),
    ("i..", [(2,)], ValueError, STRAY_DOT),
    ("......i", [(2,)], ValueError, STRAY_DOT),
    ("i->j", [(2,)], ValueError,
     "einstein sum subscripts string included output subscript 'j' which never appeared in an input"),
    ("i->ii", [(2,)], ValueError, "einstein sum subscripts string includes output subscript 'i' multiple times"),
    ("...i->......i", [(2,)], ValueError,
     "einstein sum subscripts string contains a '.' that is not part of an ellipsis ('...')"),
    ("...i->i", [(2,)], ValueError, NO_OUTPUT_ELLIPSIS),
    ("i,j", [(2,)], ValueError,
     "fewer operands provided to einstein sum function than specified in the subscripts string"),
    ("i", [(2,), (2,)], ValueError,
     "more operands provided to einstein sum function than specified in the subscripts string"),
    ("...ij", [(2,)], ValueError, "einstein sum subscripts string contains too many subscripts for operand 0"),
    ("i,ij", [(2,), (2,)], ValueError, "einstein sum subscripts string contains too many subscripts for operand 1"),
    ("i", [(2, 2)], ValueError,
     "operand has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to "
     "broadcast the extra dimensions."),
    ("ii", [(3, 4)], ValueError, REMAPPED),
    ("i,i", [(3,), (2,)], ValueError, REMAPPED),
    ("...,...", [(3,), (2,)], ValueError, REMAPPED),
])
@pytest.mark.parametrize("numeric", [False, True])
def test_subscript_errors(subscripts, shapes, error, message, numeric):
    ops = Operands()
    operands = [ops.numbers(s)[0] if numeric else ops.poly(s)[0] for s in shapes]
    with pytest.raises(error) as e:
        vantrel.einsum(subscripts, *operands)
    assert str(e.value) == message


def test_operand_errors():
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(TypeError) as e:
        vantrel.einsum("i")
    assert str(e.value) == "must specify the einstein sum subscripts string and at least one operand"
    # Operands are converted before the subscripts are read; complex numbers
    # are never cast to real.
    for bad in [[1.0, 2.0], 1.5, (1, 2), "ab", None, np.array([1j, 2j]), np.array([1.0, 2.0], dtype=np.complex64),
                np.array([1.0, 2.0], dtype=np.clongdouble), np.array([1j, 2j]).astype(">c16"),
                field_of(np.array([1j, 2j]), np.int8), np.array(["a", "b"]), np.array([None, None])]:
        with pytest.raises(TypeError) as e:
            vantrel.einsum("not valid ...", x, bad)
        assert str(e.value) == "invalid data type for einsum"
    with pytest.raises(TypeError):
        vantrel.einsum(b"i", x)
    with pytest.raises(TypeError):
        vantrel.einsum(subscripts="i", operands=x)


# --- matmul and dot --------------------------------------------------------------

MATMUL_SHAPES = [
    ((2, 3), (3, 4)), ((3,), (3, 4)), ((2, 3), (3,)), ((3,), (3,)), ((5, 2, 3), (3, 4)), ((2, 3), (5, 3, 4)),
    ((2, 1, 2, 3), (4, 3, 2)), ((3,), (2, 3, 4)), ((2, 2, 3), (3,)), ((0, 2, 3), (1, 3, 4)),
]
DOT_SHAPES = [
    ((2, 3), (3, 4)), ((3,), (3, 4)), ((2, 3), (3,)), ((3,), (3,)), ((), (2, 3)), ((2, 3), ()), ((), ()),
    ((2, 2, 3), (4, 3, 5)), ((2, 3), (2, 3, 2)), ((3,), (2, 3, 4)),
]


@pytest.mark.parametrize("function,oracle,shapes", [(vantrel.matmul, np.matmul, s) for s in MATMUL_SHAPES] +
                         [(vantrel.dot, np.dot, s) for s in DOT_SHAPES])
@pytest.mark.parametrize("forms", ["poly-poly", "poly-numbers", "numbers-poly"])
def test_matmul_and_dot_match_numpy(function, oracle, shapes, forms):
    ops = Operands()
    left = ops.numbers(shapes[0]) if forms == "numbers-poly" else ops.poly(shapes[0], "affine")
    right = ops.numbers(shapes[1]) if forms == "poly-numbers" else ops.poly(shapes[1], "affine")
    if function is vantrel.matmul and (shapes[0] == () or shapes[1] == ()):
        return
    result = function(left[0], right[0])
    expected = oracle(left[1], right[1])
    if np.ndim(expected) == 0:
        assert isinstance(result, vantrel.Poly)
    np.testing.assert_allclose(value_of(result, ops.values), expected, rtol=1e-10, atol=1e-10)


def test_matmul_and_dot_errors():
    ops = Operands()
    a, _ = ops.poly((2, 3))
    b, _ = ops.poly((4, 5))
    with pytest.raises(ValueError) as e:
        vantrel.matmul(a, b)
    assert str(e.value) == ("matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
                            "(n?,k),(k,m?)->(n?,m?) (size 4 is different from 3)")
    with pytest.raises(ValueError) as e:
        vantrel.dot(a, b)
    assert str(e.value) == "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"
    with pytest.raises(ValueError) as e:
        vantrel.dot(a[0], b[0])
    assert "mismatch in its core dimension 0" in str(e.value)
    for operands, index in [((a, np.array(1.0)), 1), ((np.array(1.0), a), 0)]:
        with pytest.raises(ValueError) as e:
            vantrel.matmul(*operands)
        assert str(e.value) == (f"matmul: Input operand {index} does not have enough dimensions (has 0, gufunc core "
                                "with signature (n?,k),(k,m?)->(n?,m?) requires 1)")
    c, _ = ops.poly((2, 3, 3))
    d, _ = ops.poly((4, 3, 3))
    with pytest.raises(ValueError) as e:
        vantrel.matmul(c, d)
    assert str(e.value) == "Invalid operand shapes"
    with pytest.raises(ValueError) as e:
        vantrel.matmul(a, np.ones((3, 2), dtype=complex))
    assert str(e.value) == "incompatible with dtype code 5 tensor"
    for args in [(np.ones((2, 2)), np.ones((2, 2))), (a, [[1.0]]), (a[0, 0], a), (a, 2.0)]:
        with pytest.raises(TypeError):
            vantrel.matmul(*args)
        with pytest.raises(TypeError):
            vantrel.dot(*args)
    with pytest.raises(TypeError):
        vantrel.matmul(a=a, b=a.T)
    read_only = np.broadcast_to(np.arange(2.0), (3, 2))
    assert vantrel.matmul(a, read_only).shape == (2, 2) and vantrel.dot(read_only.T, a.T).shape == (2, 2)
    # dot of a 0-d NumPy operand multiplies element-wise.
    assert vantrel.dot(a, np.array(2.0)).shape == (2, 3)


def test_matmul_keeps_element_values_of_every_dtype():
    ops = Operands()
    a, av = ops.poly((2, 3))
    for dtype in [np.int32, np.uint64, np.bool_, np.float32, np.int8]:
        m = (np.arange(6).reshape(3, 2) % 3).astype(dtype)
        np.testing.assert_allclose(evaluated(vantrel.matmul(a, m), ops.values), av @ m.astype(float), rtol=1e-12)
        np.testing.assert_allclose(evaluated(vantrel.dot(m.T, a.T), ops.values), m.T.astype(float) @ av.T,
                                   rtol=1e-12)
