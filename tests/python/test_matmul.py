"""matmul, dot and @ between PolyArrays and NumPy arrays of every element type.

The oracle is NumPy: the same product of object arrays whose elements are
term tables (Binary variables, small integer coefficients, so every sum is
exact), compared term by term with the result. test_einsum.py compares
evaluated real-valued products with numpy.matmul and numpy.dot."""

import os

import numpy as np
import pytest

import vantrel
from helpers import KEEP_TRACE_LINES, run_in_child
from reference_poly import RefPoly, assert_matches, is_zero

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"
CORE = ("matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
        "(n?,k),(k,m?)->(n?,m?) (size {} is different from {})")
NOT_ENOUGH = ("matmul: Input operand {} does not have enough dimensions (has 0, gufunc core with signature "
              "(n?,k),(k,m?)->(n?,m?) requires 1)")

DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.float64,
          np.float32]


class Terms:
    """A polynomial of Binary variables as {sorted ids: coefficient}: the reference product."""

    def __init__(self, table):
        self.table = {k: c for k, c in table.items() if c != 0}

    def __add__(self, other):
        if isinstance(other, int) and other == 0:
            return self
        table = dict(self.table)
        for k, c in other.table.items():
            table[k] = table.get(k, 0.0) + c
        return Terms(table)

    __radd__ = __add__

    def __mul__(self, other):
        table = {}
        for k1, c1 in self.table.items():
            for k2, c2 in other.table.items():
                k = tuple(sorted(set(k1) | set(k2)))  # x * x = x
                table[k] = table.get(k, 0.0) + c1 * c2
        return Terms(table)


def terms_of(x):
    """The reference form of a Poly, or of a number."""
    if isinstance(x, vantrel.Poly):
        return Terms(x.as_dict())
    return Terms({(): float(x)})


def reference(array):
    """An object array of Terms of a PolyArray or a NumPy array."""
    if isinstance(array, vantrel.PolyArray):
        out = np.empty(array.shape, dtype=object)
        for index in np.ndindex(*array.shape):
            out[index] = terms_of(array[index] if array.ndim else array[()])
        return out
    return np.vectorize(terms_of, otypes=[object])(array)


def table_of(result):
    if isinstance(result, Terms):
        return result.table
    return {}  # NumPy's 0 of an empty sum


def assert_same_terms(result, expected):
    if np.ndim(expected) == 0:
        assert isinstance(result, vantrel.Poly)
        assert result.as_dict() == table_of(np.asarray(expected, dtype=object)[()])
        return
    assert isinstance(result, vantrel.PolyArray)
    assert result.shape == np.shape(expected)
    for index in np.ndindex(*result.shape):
        assert result[index].as_dict() == table_of(expected[index]), index


# --- operands ------------------------------------------------------------------------


def poly_operand(gen, shape, path, seed):
    """c * x over fresh Binary variables with c in 1..3 ("single": the fast
    path); "general" also turns one element into the constant 2."""
    rng = np.random.default_rng(seed)
    n = int(np.prod(shape))
    xs = gen.array("Binary", max(n, 1))
    a = vantrel.PolyArray(np.zeros(shape)) if shape else vantrel.PolyArray(np.array(0.0))
    coefficients = rng.integers(1, 4, n)
    for k, index in enumerate(np.ndindex(*shape)):
        a[index] = int(coefficients[k]) * xs[k]
    if path == "general" and n > 0:
        a[next(np.ndindex(*shape))] = 2
    if not shape:
        a = vantrel.PolyArray(int(coefficients[0]) * xs[0] if path == "single" else xs[0] + 2)
    return a


def number_operand(dtype, shape, seed):
    rng = np.random.default_rng(seed)
    if dtype is np.bool_:
        return rng.integers(0, 2, shape).astype(bool)
    low = 0 if np.issubdtype(dtype, np.unsignedinteger) else -3
    return rng.integers(low, 4, shape).astype(dtype)


def laid_out(make, shape, layout):
    """An operand of `shape` as stored ("contiguous"), as the transpose of a
    stored array, reversed or stepped along its last axis, or (numbers only)
    a read-only broadcast of one row."""
    if layout == "transposed" and len(shape) >= 2:
        return make(shape[::-1]).T
    if layout == "reversed" and shape:
        return make(shape)[..., ::-1]
    if layout == "stepped" and shape:
        return make(shape[:-1] + (2 * shape[-1],))[..., ::2]
    return make(shape)


MATMUL_SHAPES = [
    ((2, 3), (3, 4)), ((3,), (3,)), ((3,), (3, 4)), ((2, 3), (3,)), ((3,), (2, 3, 4)), ((2, 2, 3), (3,)),
    ((2, 1, 2, 3), (4, 3, 2)), ((2, 3), (5, 3, 4)), ((2, 0), (0, 3)), ((0, 3), (3, 2)), ((0, 2, 3), (1, 3, 4)),
    ((0,), (0,)),
]
DOT_SHAPES = [
    ((), ()), ((), (2, 3)), ((2, 3), ()), ((3,), (3,)), ((2, 3), (3,)), ((2, 3, 4), (4,)), ((3,), (3, 4)),
    ((2, 3), (3, 4)), ((2, 3), (5, 3, 4)), ((2, 3, 4), (5, 4, 6)), ((4,), (2, 4, 3)), ((2, 0), (0, 3)),
]
FUNCTIONS = [("matmul", vantrel.matmul, np.matmul, MATMUL_SHAPES), ("@", lambda a, b: a @ b, np.matmul, MATMUL_SHAPES),
             ("dot", vantrel.dot, np.dot, DOT_SHAPES)]
ORDERS = ["poly-poly", "poly-numbers", "numbers-poly"]


def cases():
    for name, function, oracle, shapes in FUNCTIONS:
        for s in shapes:
            for order in ORDERS:
                dtypes = [None] if order == "poly-poly" else DTYPES
                for dtype in dtypes:
                    for path in ["single", "general"]:
                        yield pytest.param(function, oracle, s, order, dtype, path,
                                           id=f"{name}-{s[0]}-{s[1]}-{order}-{dtype and dtype.__name__}-{path}")


@pytest.mark.parametrize("function,oracle,shapes,order,dtype,path", list(cases()))
@pytest.mark.parametrize("layout", ["contiguous", "transposed", "reversed", "stepped"])
def test_products_match_numpy(function, oracle, shapes, order, dtype, path, layout):
    gen = vantrel.VariableGenerator()
    seeds = iter(range(100))

    def operand(kind, shape):
        if kind == "poly":
            return laid_out(lambda s: poly_operand(gen, s, path, next(seeds)), shape, layout)
        return laid_out(lambda s: number_operand(dtype, s, next(seeds)), shape, layout)

    left_kind, right_kind = order.split("-")
    a, b = operand(left_kind, shapes[0]), operand(right_kind, shapes[1])
    result = function(a, b)
    assert_same_terms(result, oracle(reference(a), reference(b)))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("function,oracle", [(vantrel.matmul, np.matmul), (vantrel.dot, np.dot)])
def test_read_only_broadcast_numbers(dtype, function, oracle):
    gen = vantrel.VariableGenerator()
    x = poly_operand(gen, (2, 3), "single", 1)
    row = np.broadcast_to(number_operand(dtype, (3,), 2)[:, None], (3, 4))
    assert not row.flags.writeable
    assert_same_terms(function(x, row), oracle(reference(x), reference(row)))
    assert_same_terms(function(row.T, x.T), oracle(reference(row.T), reference(x.T)))


# --- per-type numbers ------------------------------------------------------------------

# (dtype, element, the double it enters as: None for no term); x is 5 * y.
SPECIAL = [
    (np.int64, 2**53 + 1, 2.0**53), (np.int64, 2**63 - 1, 2.0**63), (np.int64, -2**63, -2.0**63),
    (np.uint64, 2**63, 2.0**63), (np.uint64, 2**64 - 1, 2.0**64),
    (np.int8, -128, -128.0), (np.uint8, 255, 255.0),
    (np.float64, 1e-10, None), (np.float64, -0.0, None), (np.float64, 1.5e-10, 1.5e-10),
    (np.float32, 1e-10, float(np.float32(1e-10))),
]


def product_paths(x, numbers):
    """Every road a number reaches x through: fast and general path, 1-D and
    2-D, matmul and dot, both orders. The general operand adds a constant
    element that meets a zero."""
    general = vantrel.PolyArray([x[0], 2])
    numbers2 = np.stack([numbers, np.zeros_like(numbers)])
    return {
        "fast 1-D": x @ numbers, "fast 1-D reflected": numbers @ x,
        "fast 2-D": (x.reshape(1, 1) @ numbers.reshape(1, 1))[0, 0],
        "fast 2-D reflected": (numbers.reshape(1, 1) @ x.reshape(1, 1))[0, 0],
        "general": (general @ numbers2)[0], "general reflected": (numbers2.T @ general)[0],
        "dot": vantrel.dot(x, numbers), "dot reflected": vantrel.dot(numbers, x),
        "dot 2-D": vantrel.dot(x.reshape(1, 1), numbers.reshape(1, 1))[0, 0],
        "dot 0-d": vantrel.dot(vantrel.PolyArray(x[0]), numbers.reshape(())),
        "dot 0-d reflected": vantrel.dot(numbers.reshape(()), vantrel.PolyArray(x[0])),
    }


@pytest.mark.parametrize("dtype,element,coefficient", SPECIAL)
def test_element_enters_as_its_double(dtype, element, coefficient):
    y = vantrel.VariableGenerator().scalar("Binary")
    x = vantrel.PolyArray([5 * y])
    numbers = np.array([element], dtype=dtype)
    expected = {} if coefficient is None else {(y.id,): 5 * coefficient}
    for road, result in product_paths(x, numbers).items():
        table = {k: v for k, v in result.as_dict().items() if k != ()}
        assert table == expected, road


def test_nan_and_infinities_on_one_key():
    y = vantrel.VariableGenerator().scalar("Binary")
    x = vantrel.PolyArray([y, y, y])
    numbers = np.array([np.nan, np.inf, -np.inf])
    for result in [x @ numbers, numbers @ x, vantrel.dot(x, numbers), x.reshape(1, 3) @ numbers.reshape(3, 1)]:
        value = result if isinstance(result, vantrel.Poly) else result[0, 0]
        (coefficient,) = value.as_dict().values()
        assert np.isnan(coefficient)
    assert (x @ np.array([np.inf, 1.0, 1.0])).as_dict() == {(y.id,): np.inf}


def scaled_sum(polys, numbers):
    """Σ polys[t] · numbers[t] term by term, as the products build it: a
    number within the zero tolerance adds nothing, NaN and infinities do."""
    table = {}
    for p, w in zip(polys, numbers):
        w = float(w)
        if is_zero(w):
            continue
        for key, c in p.as_dict().items():
            table[key] = table.get(key, 0.0) + c * w
    return {k: c for k, c in table.items() if not is_zero(c)}


def spelled(table):
    """A term table with its coefficients as text, so that NaN equals NaN."""
    return sorted((key, repr(c)) for key, c in table.items())


def assert_scaled_sums(result, left, right, numbers_left):
    """Each element of a 2-D `result` against scaled_sum of its row and column."""
    assert result.shape == (left.shape[0], right.shape[1])
    for i, j in np.ndindex(*result.shape):
        polys = right[:, j].tolist() if numbers_left else left[i].tolist()
        numbers = left[i] if numbers_left else right[:, j]
        assert spelled(result[i, j].as_dict()) == spelled(scaled_sum(polys, numbers)), (i, j)


def products_of(polys, numbers, numbers_left):
    """The 2-D results of one product on several roads: matmul, dot, a batch
    of one, a row at a time (1-D on the left) and a single element."""
    a, b = (numbers, polys) if numbers_left else (polys, numbers)
    k = a.shape[1]
    return {
        "matmul": (a, b, a @ b), "dot": (a, b, vantrel.dot(a, b)),
        "batched": (a, b, (a.reshape((1,) + a.shape) @ b.reshape((1,) + b.shape))[0]),
        "rows": (a, b, vantrel.PolyArray([(a[i] @ b).tolist() for i in range(a.shape[0])])),
        "one element": (a[:1], b[:, :1], a[:1].reshape(1, k) @ b[:, :1].reshape(k, 1)),
    }


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("numbers_left", [False, True], ids=["poly @ numbers", "numbers @ poly"])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_nan_number_is_no_zero_on_the_element_path(dtype, numbers_left, threads, restore_threads):
    """Polynomials of several terms times numbers with a NaN and an infinity:
    every term of the polynomial met by the NaN gets the coefficient NaN (the
    constants of the row too), by the infinity an infinite one; a number
    within the zero tolerance still adds nothing."""
    vantrel.set_num_threads(threads)
    gen = vantrel.VariableGenerator()
    y = gen.array("Binary", (2, 3, 2))
    polys = vantrel.PolyArray([[(t + 1) * y[i, t, 0] - 2 * y[i, t, 0] * y[i, t, 1] + (i + t + 1) for t in range(3)]
                               for i in range(2)])
    numbers = np.array([[2.0, 1.0], [np.nan, 3.0], [1e-11, -np.inf]], dtype=dtype)
    if numbers_left:
        polys, numbers = polys.T, numbers.T
    for road, (a, b, result) in products_of(polys, numbers, numbers_left).items():
        assert_scaled_sums(result, a, b, numbers_left)
        assert sum(np.isnan(c) for c in result[0, 0].as_dict().values()) == 3, road


# (layout of the numbers, shape of the numbers, shape of the variables): the
# roads of single variables with numbers: pairs of short steps, numbers or
# variables a long step apart, variables side by side, ids against their order.
SINGLE_VARIABLE_LAYOUTS = [
    ("contiguous", (2, 3), (3, 2), "ids ascending"),
    ("contiguous", (2, 3), (3, 20), "ids ascending"),
    ("transposed", (20, 3), (3, 1), "ids ascending"),
    ("transposed", (20, 3), (3, 2), "ids ascending"),
    ("contiguous", (2, 3), (3, 2), "ids descending"),
    ("transposed", (20, 3), (3, 1), "ids descending"),
]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("numbers_left", [True, False], ids=["numbers @ poly", "poly @ numbers"])
@pytest.mark.parametrize("layout,numbers_shape,variables_shape,ids", SINGLE_VARIABLE_LAYOUTS)
def test_a_nan_number_is_no_zero_for_single_variables(dtype, numbers_left, layout, numbers_shape, variables_shape,
                                                       ids):
    """Single scaled variables with numbers, on either side, with NaN in the
    numbers: the variables it meets keep the coefficient NaN, where a number
    within the zero tolerance adds nothing."""
    gen = vantrel.VariableGenerator()
    k, m = variables_shape
    x = gen.array("Binary", (k, m))
    if ids == "ids descending":
        x = x[::-1]
    variables = vantrel.PolyArray([[(1.5 + (t + j) % 3) * x[t, j] for j in range(m)] for t in range(k)])
    rng = np.random.default_rng(k * m)
    numbers = rng.integers(1, 4, numbers_shape).astype(dtype)
    if layout == "transposed":
        numbers = np.ascontiguousarray(numbers.T).T
    numbers[0, 1], numbers[-1, 2], numbers[-1, 0] = np.nan, np.nan, 1e-11
    if not numbers_left:
        variables, numbers = variables.T, numbers.T
    for road, (a, b, result) in products_of(variables, numbers, numbers_left).items():
        assert_scaled_sums(result, a, b, numbers_left)
        (key,) = x[1, 0].as_dict()
        assert np.isnan(result[0, 0].as_dict()[key]), road


def test_bool_bytes_other_than_one_weigh_one():
    """A bool view of the bytes 0, 1, 2 and 255: every nonzero byte is True, as NumPy's cast says."""
    gen = vantrel.VariableGenerator()
    y = gen.array("Binary", 4)
    mask = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)
    weights = mask.astype(float)
    expected = sum((weights[i] * y[i] for i in range(4)), vantrel.Poly(0))
    mask2 = np.stack([mask, mask])
    general = vantrel.PolyArray([y[0], y[1], y[2], 1.0])
    roads = [y @ mask, mask @ y, vantrel.dot(y, mask), vantrel.dot(mask, y), (y.reshape(1, 4) @ mask2.T)[0, 0],
             (mask2 @ y.reshape(4, 1))[1, 0], vantrel.dot(y.reshape(1, 4), mask2.T)[0, 0]]
    for result in roads:
        assert result == expected
    assert general @ mask == y[1] + y[2] + 1
    for k in range(4):
        assert vantrel.dot(vantrel.PolyArray(y[k]), mask[k:k + 1].reshape(())) == weights[k] * y[k]
        assert vantrel.dot(mask[k:k + 1], y[k:k + 1]) == weights[k] * y[k]


# --- allocators, messages, threads -----------------------------------------------------


def mixed_roads():
    gen, other = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    a, b = gen.array("Binary", (2, 2)), other.array("Binary", (2, 2))
    mixed = vantrel.PolyArray([[a[0, 0], b[0, 1]], [a[1, 0], a[1, 1]]])
    general_mixed = vantrel.PolyArray([[a[0, 0] + 1, b[0, 1]], [a[1, 0], a[1, 1]]])
    m = np.ones((2, 2))
    return [
        ("fast poly @ numbers", lambda: mixed @ m), ("fast numbers @ poly", lambda: m @ mixed),
        ("general poly @ numbers", lambda: general_mixed @ m), ("general numbers @ poly", lambda: m @ general_mixed),
        ("fast poly @ poly", lambda: a @ b), ("general poly @ poly", lambda: (a + 1) @ b),
        ("vectors", lambda: a[0] @ b[0]), ("vector @ numbers", lambda: mixed[0] @ m[0]),
        ("batched", lambda: a.reshape(1, 2, 2) @ b.reshape(1, 2, 2)), ("vector @ matrix", lambda: a[0] @ b),
        ("dot", lambda: vantrel.dot(a, b)), ("dot numbers", lambda: vantrel.dot(m, mixed)),
        ("dot vectors", lambda: vantrel.dot(a[0], b[0])), ("dot 0-d", lambda: vantrel.dot(vantrel.PolyArray(a[0, 0]), b)),
    ]


@pytest.mark.parametrize("road", mixed_roads(), ids=lambda r: r[0])
def test_mixed_allocators_fail(road):
    with pytest.raises(ValueError) as e:
        road[1]()
    assert str(e.value) == MISMATCH


@pytest.mark.parametrize("dtype", DTYPES)
def test_mixed_allocators_without_a_result_element_give_the_empty_result(dtype):
    """Polynomials of two allocators, in one matrix or in two of a batch,
    with a result of no element: nothing is built, nothing refused."""
    gen, other = vantrel.VariableGenerator(), vantrel.VariableGenerator()
    a, b = gen.array("Binary", (3, 2)), other.array("Binary", (3, 2))
    stack = vantrel.PolyArray(np.zeros((2, 3, 2)))
    stack[0], stack[1] = a, b
    mixed = vantrel.PolyArray([[a[0, 0], b[0, 0]]])
    roads = [
        (lambda: stack @ np.zeros((2, 2, 0), dtype), (2, 3, 0)),
        (lambda: np.zeros((2, 0, 3), dtype) @ stack, (2, 0, 2)),
        (lambda: mixed @ np.zeros((2, 0), dtype), (1, 0)), (lambda: np.zeros((0, 1), dtype) @ mixed, (0, 2)),
        (lambda: mixed[0] @ np.zeros((2, 0), dtype), (0,)),
        (lambda: vantrel.dot(mixed, np.zeros((2, 0), dtype)), (1, 0)),
        (lambda: vantrel.dot(mixed, np.zeros((0, 2, 3), dtype)), (1, 0, 3)),
        (lambda: vantrel.dot(np.zeros((0, 1), dtype), mixed), (0, 2)),
    ]
    for road, shape in roads:
        result = road()
        assert isinstance(result, vantrel.PolyArray) and result.shape == shape


# What a user does with a product of constants and variables, in a child, so
# that a result that crashes fails here: prints it, adds a variable of the
# variables' generator to each element and evaluates both. The name goes
# out first, so a crash names its product.
CONSTANTS_WITH_VARIABLES = """
import numpy as np, vantrel
gen = vantrel.VariableGenerator()
x = gen.array("Binary", 2)
values = vantrel._testing.make_values([1.0, 0.0], gen.variables[0])
numbers, matrix = np.array([2.0, 3.0]), np.array([[2.0, 3.0], [5.0, 7.0]])
c, m = vantrel.PolyArray(numbers), vantrel.PolyArray(matrix)
for name, product in [
        ("c @ x", lambda: c @ x), ("x @ c", lambda: x @ c), ("x.__rmatmul__(c)", lambda: x.__rmatmul__(c)),
        ("c.__rmatmul__(x)", lambda: c.__rmatmul__(x)), ("matmul(c, x)", lambda: vantrel.matmul(c, x)),
        ("matmul(x, c)", lambda: vantrel.matmul(x, c)), ("dot(c, x)", lambda: vantrel.dot(c, x)),
        ("dot(x, c)", lambda: vantrel.dot(x, c)), ("m @ x", lambda: m @ x), ("x @ m", lambda: x @ m),
        ("x.__rmatmul__(m)", lambda: x.__rmatmul__(m)), ("m.__rmatmul__(x)", lambda: m.__rmatmul__(x)),
        ("matmul(m, x)", lambda: vantrel.matmul(m, x)), ("matmul(x, m)", lambda: vantrel.matmul(x, m)),
        ("dot(m, x)", lambda: vantrel.dot(m, x)), ("dot(x, m)", lambda: vantrel.dot(x, m)),
        ("numbers @ x", lambda: numbers @ x), ("x @ numbers", lambda: x @ numbers),
        ("matrix @ x", lambda: matrix @ x), ("x @ matrix", lambda: x @ matrix),
        ("dot(numbers, x)", lambda: vantrel.dot(numbers, x)), ("dot(x, matrix)", lambda: vantrel.dot(x, matrix))]:
    print(name, end="|", flush=True)
    result = product()
    elements = [result] if isinstance(result, vantrel.Poly) else result.tolist()
    print(result, *(f"{e + x[0]}:{e.evaluate(values)}:{(e + x[0]).evaluate(values)}" for e in elements),
          sep="|", flush=True)
"""


def test_constants_join_any_allocator():
    child = run_in_child(CONSTANTS_WITH_VARIABLES)
    assert child.returncode == 0, f"the child ended with {child.returncode} after {child.stdout!r}: {child.stderr}"
    left = "2 q_0 + 3 q_1|3 q_0 + 3 q_1:2.0:3.0"
    rows = "[2 q_0 + 3 q_1, 5 q_0 + 7 q_1]|3 q_0 + 3 q_1:2.0:3.0|6 q_0 + 7 q_1:5.0:6.0"
    columns = "[2 q_0 + 5 q_1, 3 q_0 + 7 q_1]|3 q_0 + 5 q_1:2.0:3.0|4 q_0 + 7 q_1:3.0:4.0"
    assert child.stdout.splitlines() == [
        f"{name}|{expected}" for name, expected in [
            ("c @ x", left), ("x @ c", left), ("x.__rmatmul__(c)", left), ("c.__rmatmul__(x)", left),
            ("matmul(c, x)", left), ("matmul(x, c)", left), ("dot(c, x)", left), ("dot(x, c)", left),
            ("m @ x", rows), ("x @ m", columns), ("x.__rmatmul__(m)", rows), ("m.__rmatmul__(x)", columns),
            ("matmul(m, x)", rows), ("matmul(x, m)", columns), ("dot(m, x)", rows), ("dot(x, m)", columns),
            ("numbers @ x", left), ("x @ numbers", left), ("matrix @ x", rows), ("x @ matrix", columns),
            ("dot(numbers, x)", left), ("dot(x, matrix)", columns)]]
    x = vantrel.VariableGenerator().array("Binary", 2)
    constants = vantrel.PolyArray(np.array([2.0, 3.0]))
    assert x @ constants == 2 * x[0] + 3 * x[1]
    assert constants @ x == 2 * x[0] + 3 * x[1]


@pytest.mark.parametrize("function", [vantrel.matmul, vantrel.dot])
def test_vectors_meet_allocators_pair_by_pair(function):
    """Two vectors multiply pair by pair: a constant that still holds another
    generator's allocator only scales its partner, while two variables of
    different generators in one sum still fail."""
    x = vantrel.VariableGenerator().array("Binary", 2)
    z = vantrel.VariableGenerator().array("Binary", 2)
    c = x[0] - x[0] + 2
    assert function(vantrel.PolyArray([c, c]), z) == 2 * z[0] + 2 * z[1]
    assert function(z, vantrel.PolyArray([c, 3 * c])) == 2 * z[0] + 6 * z[1]
    with pytest.raises(ValueError) as e:
        function(vantrel.PolyArray([c, x[1]]), vantrel.PolyArray([z[0], 1]))
    assert str(e.value) == MISMATCH


@pytest.mark.parametrize("a_shape,b_shape,function,message", [
    ((), (3,), "matmul", NOT_ENOUGH.format(0)), ((3,), (), "matmul", NOT_ENOUGH.format(1)),
    ((), (), "matmul", NOT_ENOUGH.format(0)),
    ((3,), (4,), "matmul", CORE.format(4, 3)), ((2, 3), (4, 5), "matmul", CORE.format(4, 3)),
    ((3,), (2, 4, 5), "matmul", CORE.format(4, 3)), ((2, 4, 5), (3,), "matmul", CORE.format(3, 5)),
    ((2, 3, 4), (3, 5, 6), "matmul", CORE.format(5, 4)), ((2, 3, 4), (3, 4, 5), "matmul", "Invalid operand shapes"),
    ((3,), (4,), "dot", CORE.format(4, 3)),
    ((2, 3), (4,), "dot", "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"),
    ((3,), (4, 5), "dot", "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"),
    ((2, 3), (4, 5), "dot", "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"),
    ((2, 3, 4), (5, 6, 7), "dot", "shapes (2, 3, 4) and (5, 6, 7) not aligned: 6 (dim 1) != 4 (dim 2)"),
])
@pytest.mark.parametrize("order", ORDERS)
def test_messages(a_shape, b_shape, function, message, order):
    gen = vantrel.VariableGenerator()

    def operand(kind, shape):
        return poly_operand(gen, shape, "single", 0) if kind == "poly" else np.ones(shape, dtype=np.int16)

    left_kind, right_kind = order.split("-")
    a, b = operand(left_kind, a_shape), operand(right_kind, b_shape)
    calls = [getattr(vantrel, function)]
    if function == "matmul":
        calls.append(lambda x, y: x @ y)
    for call in calls:
        with pytest.raises(ValueError) as e:
            call(a, b)
        assert str(e.value) == message


def test_operator_protocol():
    gen = vantrel.VariableGenerator()
    a, b = gen.array("Binary", (2, 3)), gen.array("Binary", (3, 2))
    m = np.arange(6.0).reshape(3, 2)
    assert isinstance(a[0] @ b[:, 0], vantrel.Poly)
    assert isinstance(np.ones(3, dtype=np.int8) @ a[0], vantrel.Poly)
    assert np.all((b.__rmatmul__(a) == a @ b))
    assert np.all((b.__rmatmul__(m.T) == m.T @ b))
    assert a.__matmul__([[1.0], [2.0], [3.0]]) is NotImplemented
    for other in [[[1.0], [2.0], [3.0]], 2.0, a[0, 0]]:
        with pytest.raises(TypeError):
            a @ other
    assert np.all(a @ np.array([[1.0], [2.0], [3.0]]) == a @ np.array([[1], [2], [3]]))
    with pytest.raises(ValueError) as e:
        a @ np.ones((3, 2), dtype=complex)
    assert str(e.value) == "incompatible with dtype code 5 tensor"
    with pytest.raises(ValueError) as e:
        a @ np.ones((3, 2), dtype=np.float16)
    assert str(e.value) == "incompatible with float16 tensor"
    before = [p.as_dict() for p in a.flatten().tolist()]
    c = a
    c @= m
    assert c.shape == (2, 2) and [p.as_dict() for p in a.flatten().tolist()] == before


@pytest.mark.parametrize("make", [
    lambda gen: (gen.array("Binary", (40, 30)) + 1, gen.array("Binary", (30, 20)) * 2 + 1),  # general
    lambda gen: (gen.array("Binary", (40, 30)), np.arange(600.0).reshape(30, 20) - 300),  # fast, numbers
    lambda gen: (gen.array("Binary", 70000), np.linspace(-1, 1, 70000)),  # one element built in pieces
    lambda gen: (gen.array("Binary", 300) @ np.ones((300, 300)), gen.array("Binary", 300)),  # pieces, products
], ids=["general", "numbers", "pieces", "product pieces"])
def test_identical_at_any_thread_count(make, restore_threads):
    a, b = make(vantrel.VariableGenerator())
    results = []
    for threads in [1, 2, 0]:
        vantrel.set_num_threads(threads)
        r = a @ b
        results.append([r.as_dict()] if isinstance(r, vantrel.Poly) else [p.as_dict() for p in r.flatten().tolist()])
    assert results[0] == results[1] == results[2]


def test_quadratic_form_equals_einsum():
    n = 30
    q = np.random.default_rng(5).uniform(-1, 1, (n, n))
    x = vantrel.VariableGenerator().array("Binary", n)
    assert x @ q @ x == vantrel.einsum("i,ij,j->", x, q, x)
    assert vantrel.dot(vantrel.dot(x, q), x) == x @ q @ x


@pytest.mark.parametrize("kind", ["Binary", "Ising", "Integer", "Real"])
def test_quadratic_form_terms_and_order_at_any_thread_count(kind, restore_threads):
    """x @ Q @ x, its einsum and dot give the same terms, in order, at every
    thread count, and for Binary variables the terms of dimod's model."""
    n = 200
    q = np.random.default_rng(3).uniform(-1, 1, (n, n))
    q[5, 7] = -q[7, 5]  # a pair that cancels
    gen = vantrel.VariableGenerator()
    x = gen.array(kind, n, bounds=(-2, 3)) if kind in ("Integer", "Real") else gen.array(kind, n)
    results = []
    for threads in [1, 2, 0]:
        vantrel.set_num_threads(threads)
        forms = [x @ q @ x, vantrel.einsum("i,ij,j->", x, q, x), vantrel.dot(x @ q, x)]
        results.append([list(f.as_dict().items()) for f in forms])
    assert results[0] == results[1] == results[2]
    if kind == "Binary":
        import dimod

        bqm = dimod.BinaryQuadraticModel(q, "BINARY")
        expected = {(v,): b for v, b in bqm.linear.items()}
        expected.update({(min(u, v), max(u, v)): b for (u, v), b in bqm.quadratic.items() if b != 0})
        assert dict(results[0][0]) == expected
        assert (5, 7) not in dict(results[0][0])


# --- the dense quadratic form ------------------------------------------------------------


def oracle_form(x, q, y, kinds):
    """The sum over i, j of x[i] q[i, j] y[j] as the general product of
    polynomials builds it: a matrix number within the zero tolerance makes no
    product; every other product, however small, goes to one builder, which
    sums each key and drops the sums within the tolerance at the end. (Below
    about four terms per variable the builder holds a term table instead and
    skips each small term; the small rows here have none.)"""
    sums = {}
    ref = RefPoly(kinds)
    for i, xi in enumerate(x):
        ((key_i, c_i),) = xi.as_dict().items()
        for j, yj in enumerate(y):
            ((key_j, c_j),) = yj.as_dict().items()
            if not is_zero(float(q[i, j])):
                key = ref.normalize(list(key_i + key_j))
                sums[key] = sums.get(key, 0.0) + c_i * float(q[i, j]) * c_j
    for key, c in sums.items():
        ref.add_term(key, c)
    return ref


def pairwise_oracle(x, q, y, kinds):
    """x @ q @ y as the products of two vectors build it: element j of x @ q
    holds x[i]'s variable times its coefficient times q[i, j], a number or a
    product within the zero tolerance dropped; each element times y[j] is a
    product of its own, whose terms within the tolerance are dropped; the
    products are added one by one, a sum within the tolerance erasing its
    term. So a small product never reaches a sum."""
    total = RefPoly(kinds)
    for j, yj in enumerate(y):
        ((key_j, c_j),) = yj.as_dict().items()
        element = RefPoly(kinds)
        for i, xi in enumerate(x):
            ((key_i, c_i),) = xi.as_dict().items()
            if not is_zero(float(q[i, j])):
                element.add_term(key_i, c_i * float(q[i, j]))
        for key_i, e in element.terms.items():
            total.add_term(key_i + key_j, e * c_j)
    return total


def general_form(x, q, y):
    """The same sum with the matrix as constant polynomials: einsum's general
    product of polynomials, which never takes the dense road."""
    return vantrel.einsum("i,ij,j->", x, vantrel.PolyArray(q), y)


def exact_terms(p):
    """The terms in order, each coefficient to the last bit (NaN equal to NaN)."""
    return [(key, c.hex()) for key, c in p.as_dict().items()]


def dense_matrix(name, n):
    rng = np.random.default_rng(n)
    q = rng.uniform(-1, 1, (n, n))
    if name == "cancelling pairs":
        upper = np.triu_indices(n, 1)
        q[upper] = -q.T[upper]  # every pair sums to exactly 0: whole rows vanish
        if n > 2:
            q[0, 2] = 3.0  # one row keeps one pair
    elif name == "integers":
        return rng.integers(-3, 4, (n, n))
    elif name == "tiny numbers":
        q[1, 2], q[2, 1], q[3, 3] = 1e-12, 0.5, -1e-11  # a pair of one addend, a square of none
        q[4, 5], q[5, 4] = 1.0, -1.0 + 1e-11  # a pair whose sum is within the tolerance
    elif name in NEGLIGIBLE_PRODUCTS:
        # With x scaled by 1e-6 the products are about 1e-9; these are not:
        # pairs with one product of 1e-11 or -1e-11; or pairs with one of
        # exactly 1e-10 or -1e-10 (within the tolerance) or just above, and
        # a pair of two of 1e-10 (whose sum is not within it); or a square
        # of 1e-11. Each kind stands alone: any one of them sends the product
        # of two vectors to its other road, which would hide the rest. The
        # signs keep every pair and running sum of Ising squares off 0.
        sign = np.triu(rng.choice([-1.0, 1.0], (n, n)), 1)
        q = (sign + sign.T + np.eye(n)) * rng.uniform(1e3, 2e3, (n, n))
        edge = np.nextafter(100.0, 200.0)  # (1e-6 * edge) * 1e-6 == 1e-10
        if name == "negligible pair products":
            q[3, 7], q[9, 5] = 10.0, -10.0
        elif name == "pair products at the tolerance's edge":
            q[10, 11], q[12, 13], q[14, 15] = edge, -edge, np.nextafter(edge, 200.0)
            q[16, 17], q[17, 16] = edge, edge
        else:
            q[8, 8] = 10.0
    elif name == "non-finite":
        q[1, 2], q[3, 4], q[4, 3], q[5, 5], q[6, 7] = np.nan, np.inf, -np.inf, np.inf, -np.inf
    elif name == "transposed":
        return q.T
    elif name == "sliced":
        return rng.uniform(-1, 1, (2 * n + 3, 3 * n))[3::2, n:2 * n][:, ::-1]
    return q


# Matrices whose products with x scaled by 1e-6 lie within the zero tolerance
# in places; a product of two vectors drops them before a sum, the general
# product sums them in.
NEGLIGIBLE_PRODUCTS = ("negligible pair products", "pair products at the tolerance's edge", "a negligible square")

DENSE_SPELLINGS = {
    "x @ q @ x": lambda x, q: x @ q @ x,
    "dot(dot(x, q), x)": lambda x, q: vantrel.dot(vantrel.dot(x, q), x),
    "einsum i,ij,j": lambda x, q: vantrel.einsum("i,ij,j->", x, q, x),
    "einsum j,ij,i": lambda x, q: vantrel.einsum("j,ij,i->", x, q.T, x),
    "einsum ij,i,j": lambda x, q: vantrel.einsum("ij,i,j", q, x, x),
}

# The spellings that end in a product of two vectors, with the vector of
# linear forms each multiplies by x.
VECTOR_PRODUCTS = {
    "x @ q @ x": lambda x, q: x @ q,
    "dot(dot(x, q), x)": lambda x, q: vantrel.dot(x, q),
}


def pairwise_sum(a, b):
    """a[0] b[0] + a[1] b[1] + ..., each product added to the sum so far."""
    total = 0
    for left, right in zip(a, b):
        total = total + left * right
    return total


def dense_vector(gen, kind, n, order):
    """n distinct variables of one kind: in id order, or scaled and out of order."""
    x = gen.array(kind, n, bounds=(-2, 3)) if kind in ("Integer", "Real") else gen.array(kind, n)
    if order == "ids ascending":
        return x
    if order == "scaled by 1e-6":
        return 1e-6 * x
    perm = np.random.default_rng(n).permutation(n)
    return vantrel.PolyArray([(1.5 + i % 3) * x[int(k)] for i, k in enumerate(perm)])


# (matrix, variable kind, n, vector): the form of one vector of distinct
# variables on both sides of a numeric matrix.
DENSE_CASES = [
    ("non-symmetric", "Binary", 40, "ids ascending"),
    ("cancelling pairs", "Binary", 40, "ids ascending"),
    ("integers", "Binary", 40, "ids ascending"),
    ("tiny numbers", "Binary", 40, "ids ascending"),
    ("non-finite", "Binary", 40, "ids ascending"),
    ("non-finite", "Ising", 40, "scaled, out of order"),
    ("transposed", "Binary", 40, "ids ascending"),
    ("sliced", "Binary", 40, "ids ascending"),
    ("non-symmetric", "Binary", 70, "scaled, out of order"),
    ("non-symmetric", "Ising", 40, "ids ascending"),
    ("cancelling pairs", "Ising", 40, "scaled, out of order"),
    ("non-symmetric", "Integer", 40, "scaled, out of order"),
    ("tiny numbers", "Real", 40, "ids ascending"),
    ("non-symmetric", "Binary", 1, "ids ascending"),
    ("integers", "Ising", 2, "ids ascending"),
    ("negligible pair products", "Binary", 40, "scaled by 1e-6"),
    ("negligible pair products", "Ising", 40, "scaled by 1e-6"),
    ("negligible pair products", "Real", 40, "scaled by 1e-6"),
    ("pair products at the tolerance's edge", "Binary", 40, "scaled by 1e-6"),
    ("pair products at the tolerance's edge", "Ising", 40, "scaled by 1e-6"),
    ("pair products at the tolerance's edge", "Real", 40, "scaled by 1e-6"),
    ("a negligible square", "Binary", 40, "scaled by 1e-6"),
    ("a negligible square", "Ising", 40, "scaled by 1e-6"),
    ("a negligible square", "Real", 40, "scaled by 1e-6"),
]


@pytest.mark.parametrize("matrix,kind,n,order", DENSE_CASES)
def test_dense_quadratic_form_is_the_general_roads_polynomial(matrix, kind, n, order, restore_threads):
    """Each spelling of x' Q x gives, at every thread count, the polynomial of
    the general product of polynomials term for term (keys and values, sums
    that cancel dropped alike) and the oracle's terms; einsum in the general
    product's order, a product of two vectors in that of its pair products
    added one by one. Where a product lies within the zero tolerance the
    two differ: the general product sums it in, a product of two vectors
    drops it before the sum (its own oracle)."""
    gen = vantrel.VariableGenerator()
    x = dense_vector(gen, kind, n, order)
    q = dense_matrix(matrix, n)
    kinds = {key[0]: kind for p in x for key in p.as_dict()}
    vantrel.set_num_threads(1)
    general = exact_terms(general_form(x, q, x))
    if np.isfinite(q).all():
        assert_matches(general_form(x, q, x), oracle_form(x, q, x, kinds))
    else:
        assert [c for _, c in general].count("nan") == 2  # NaN and inf - inf; the lone infinities stay
    pairwise = pairwise_oracle(x, q, x, kinds) if matrix in NEGLIGIBLE_PRODUCTS else None
    if matrix == "pair products at the tolerance's edge":
        assert set(pairwise.terms) < set(oracle_form(x, q, x, kinds).terms)  # the pair of two products of 1e-10
    for threads in [1, 2, 0]:
        vantrel.set_num_threads(threads)
        for name, spelling in DENSE_SPELLINGS.items():
            result = spelling(x, q)
            terms = exact_terms(result)
            if name in VECTOR_PRODUCTS:
                assert terms == exact_terms(pairwise_sum(VECTOR_PRODUCTS[name](x, q), x)), (name, threads)
                if pairwise is None:
                    assert sorted(terms) == sorted(general), (name, threads)
                else:
                    assert_matches(result, pairwise)
            else:
                assert terms == general, (name, threads)


@pytest.mark.parametrize("tiny", ["numbers", "products"])
def test_vector_times_matrix_drops_what_lies_within_the_zero_tolerance(tiny):
    """x @ Q, the first half of x @ Q @ x, reads the matrix a block of
    columns at a time; a number or a product within the zero tolerance in a
    column adds nothing there, as in any other column."""
    n = 40
    v = vantrel.VariableGenerator().array("Binary", n)
    q = np.random.default_rng(4).uniform(1, 2, (n, n))
    if tiny == "numbers":
        x, q[::3, 5:30:2] = v, 1e-11
    else:
        x, q[::3, 5:30:2] = 1e-6 * v, 1e-5  # products of 1e-11
    scale = {i: x[i].as_dict()[(v[i].id,)] for i in range(n)}
    for j, element in enumerate((x @ q).tolist()):
        expected = RefPoly({i: "Binary" for i in range(n)})
        for i in range(n):
            if not is_zero(q[i, j]):
                expected.add_term((v[i].id,), scale[i] * q[i, j])
        assert_matches(element, expected)
        assert len(element.as_dict()) == (n - 14 if 5 <= j < 30 and j % 2 else n)


def not_dense_case(name, gen):
    """(x, q, y, kinds) of a product that is no dense quadratic form."""
    n = 30
    v = gen.array("Binary", n)
    kinds = {i: "Binary" for i in range(2 * n)}
    q = np.random.default_rng(8).uniform(-1, 1, (n, n))
    if name == "repeated variables":
        x = vantrel.PolyArray([v[i // 2] for i in range(n)])
        return x, q, x, kinds
    if name == "another vector on the right":
        return v, q, gen.array("Binary", n), kinds
    if name == "the same variables in another order on the right":
        return v, q, v[::-1], kinds
    return v, vantrel.PolyArray(q), v, kinds  # a matrix of polynomials


@pytest.mark.parametrize("name", ["repeated variables", "another vector on the right",
                                  "the same variables in another order on the right", "a matrix of polynomials"])
def test_products_that_are_no_dense_quadratic_form(name, restore_threads):
    x, q, y, kinds = not_dense_case(name, vantrel.VariableGenerator())
    expected = oracle_form(x, q, y, kinds)
    for threads in [1, 0]:
        vantrel.set_num_threads(threads)
        assert_matches(x @ q @ y, expected)
        assert_matches(x @ q @ y, pairwise_oracle(x, q, y, kinds))
        assert_matches(vantrel.einsum("i,ij,j->", x, q, y), expected)


# --- term order ------------------------------------------------------------------------


# The roads of number_roads that multiply two vectors.
VECTOR_ROADS = {"vector @ vector", "vector @ vector reflected", "dot", "dot reflected"}


def number_roads(p, w):
    """Every road of the sum over l of p[l] * w[l] with p a PolyArray vector
    and w NumPy numbers: @, matmul and dot, both orders, 1-D, 2-D and batched."""
    k = len(w)
    return {
        "vector @ vector": p @ w, "vector @ vector reflected": w @ p,
        "row @ column": (p.reshape(1, k) @ w.reshape(k, 1))[0, 0],
        "row @ column reflected": (w.reshape(1, k) @ p.reshape(k, 1))[0, 0],
        "vector @ matrix": vantrel.matmul(p, np.stack([w, w], axis=1))[1],
        "matrix @ vector": vantrel.matmul(np.stack([w, w]), p)[1],
        "batched": (p.reshape(1, 1, k) @ w.reshape(1, k, 1))[0, 0, 0],
        "batched reflected": (w.reshape(1, 1, k) @ p.reshape(1, k, 1))[0, 0, 0],
        "dot": vantrel.dot(p, w), "dot reflected": vantrel.dot(w, p),
        "dot 2-D": vantrel.dot(p.reshape(1, k), w.reshape(k, 1))[0, 0],
        "dot 2-D reflected": vantrel.dot(w.reshape(1, k), p.reshape(k, 1))[0, 0],
    }


def in_order(p):
    return list(p.as_dict().items()), [(tuple(v.id for v in key), c) for key, c in p]


# (variable count, the variables in inner-index order, the weights): ids
# against their order, a repeat summed where it first stood, a repeat that
# cancels (the table's last term moves into its place), and as many pairs
# as the builder takes for its sorted sparse form with four variables.
ORDER_CASES = [
    (4, [3, 2, 1, 0], [1, 3, 5, 7]),
    (4, [2, 0, 2, 1], [1, 3, 5, 7]),
    (4, [2, 0, 1, 2, 3], [1, 3, 5, -1, 2]),
    (4, [3, 1, 2, 0] * 4, list(range(1, 17))),
]


@pytest.mark.parametrize("dtype", [np.float64, np.int8])
@pytest.mark.parametrize("count,ids,weights", ORDER_CASES)
def test_number_products_keep_the_general_paths_term_order(count, ids, weights, dtype):
    """Single variables with numbers give their terms in the order of the
    general path (the same pairs plus a constant meeting a zero) and, while
    the result is a term table, of the Poly operators; two vectors give them
    in the order of the Poly operators."""
    x = vantrel.VariableGenerator().array("Binary", count)
    p = vantrel.PolyArray([x[i] for i in ids])
    w = np.array(weights, dtype=dtype)
    n = len(ids) + 1
    general = (vantrel.PolyArray([x[i] for i in ids] + [2]).reshape(1, n) @
               np.append(w, 0).astype(dtype).reshape(n, 1))[0, 0]
    assert general.as_dict() and not any(k == () for k in general.as_dict())
    summed = vantrel.Poly(0)
    for i, c in zip(ids, weights):
        summed += c * x[i]
    if len(ids) < 16:
        assert in_order(summed) == in_order(general)
    for road, result in number_roads(p, w).items():
        assert in_order(result) == in_order(summed if road in VECTOR_ROADS else general), road



# Each element's builder is sized by the terms its pairs could give, a pair
# with a zero number (or False) included, and that count picks its form. With two
# variables, 8 terms reach the sparse form, whose order is fixed: the rows
# of products by id, then the linear terms by id and the constant last.
# Without the zero pair's 4 terms the table would keep p's own order.
ZERO_FACTOR_ROADS = """
import numpy as np, vantrel
x = vantrel.VariableGenerator().array("Binary", 2)
p = x[1] + x[0] + x[0] * x[1] + 1
row, column = vantrel.PolyArray([[p, p]]), vantrel.PolyArray([[p], [p]])
v = vantrel.PolyArray([[x[1], x[0]] * 4])
print("p", list(p.as_dict()))
for dtype in (np.int64, np.int32, np.float64, np.bool_):
    w = np.array([[1], [0]], dtype)
    for name, result in [("row @ w", (row @ w)[0, 0]), ("dot(row, w)", vantrel.dot(row, w)[0, 0]),
                         ("w.T @ column", (w.T @ column)[0, 0]), ("dot(w.T, column)", vantrel.dot(w.T, column)[0, 0]),
                         ("row @ [w, 0]", (row @ np.hstack([w, np.zeros_like(w)]))[0, 0]),
                         ("v @ ones but the last", (v @ np.array([[1]] * 7 + [[0]], dtype))[0, 0]),
                         ("ones but the last @ v.T", (np.array([[1] * 7 + [0]], dtype) @ v.T)[0, 0])]:
        print(dtype.__name__, name, list(result.as_dict()), sep="|")
"""


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("traced", [False, True])
def test_zero_numbers_count_in_the_size_that_fixes_the_term_order(threads, traced):
    env = dict(os.environ, VANTREL_TRACE_POLY="1") if traced else {k: v for k, v in os.environ.items()
                                                                   if k != "VANTREL_TRACE_POLY"}
    child = run_in_child(f"import vantrel; vantrel.set_num_threads({threads})\n" + ZERO_FACTOR_ROADS, env=env)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[0] == "p [(1,), (0,), (0, 1), ()]"
    sparse, linear = "[(0, 1), (0,), (1,), ()]", "[(0,), (1,)]"
    assert lines[1:] == [f"{dtype}|{name}|{order}" for dtype in ("int64", "int32", "float64", "bool")
                         for name, order in [("row @ w", sparse), ("dot(row, w)", sparse), ("w.T @ column", sparse),
                                             ("dot(w.T, column)", sparse), ("row @ [w, 0]", sparse),
                                             ("v @ ones but the last", linear),
                                             ("ones but the last @ v.T", linear)]]

# --- operands the array import cannot describe ------------------------------------------

PRODUCT_ROADS = [
    ("@", lambda a, b: a @ b), ("matmul", vantrel.matmul), ("dot", vantrel.dot),
    ("__rmatmul__", lambda a, b: b.__rmatmul__(a)),
]


def both_orders(call, x, numbers):
    """call(x, numbers) and call(numbers.T, x.T), the second with the numbers on the left."""
    return call(x, numbers), call(numbers.T, x.T)


def field_of(values):
    """`values` as the field of a structured array: its byte strides are no multiple of its element size."""
    record = np.zeros(values.shape, dtype=[("pad", np.int8), ("value", values.dtype)])
    record["value"] = values
    view = record["value"]
    assert any(s % view.itemsize for s in view.strides)
    return view


@pytest.mark.parametrize("name,call", [r for r in PRODUCT_ROADS if r[0] != "__rmatmul__"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.uint16])
def test_field_views_multiply_as_their_copies(name, call, dtype):
    """A structured array's field is read as the same numbers, like any strided view, on every road."""
    x = vantrel.VariableGenerator().array("Binary", (2, 3))
    values = number_operand(dtype, (3, 4), 7)
    view = field_of(values)
    for got, expected in zip(both_orders(call, x, view), both_orders(call, x, values)):
        assert isinstance(got, vantrel.PolyArray)
        assert [in_order(p) for p in got.flatten().tolist()] == [in_order(p) for p in expected.flatten().tolist()]
    if name == "@":
        assert isinstance(x.T.__rmatmul__(view.T), vantrel.PolyArray)


def refused_element_types():
    long_bits = 8 * np.dtype(np.longdouble).itemsize
    cases = [(np.complex256, "incompatible with dtype code 5 tensor")] if hasattr(np, "complex256") else []
    if np.dtype(np.longdouble).itemsize > 8:
        cases.append((np.longdouble, f"incompatible with float{long_bits} tensor"))
    return cases


@pytest.mark.parametrize("name,call", PRODUCT_ROADS)
@pytest.mark.parametrize("dtype,message", refused_element_types())
@pytest.mark.parametrize("as_field", [False, True])
def test_wide_element_types_are_refused(name, call, dtype, message, as_field):
    x = vantrel.VariableGenerator().array("Binary", (2, 3))
    numbers = np.ones((3, 4), dtype=dtype)
    if as_field:
        numbers = field_of(numbers)
    calls = [lambda: call(numbers.T, x.T)]
    if name != "__rmatmul__":  # a PolyArray's own reflected method takes the numbers on the left only
        calls.append(lambda: call(x, numbers))
    for product in calls:
        with pytest.raises(ValueError) as e:
            product()
        assert str(e.value) == message


@pytest.mark.parametrize("count", [1, 8])
def test_a_negligible_product_counts_as_the_builder_counts_it(count):
    """1e-6 x times 1e-6 is within the zero tolerance: the builder's table
    skips it (eight variables, four pairs), its sparse form adds it into the
    sum of x (one variable, four pairs), on every road as on the general path."""
    x = vantrel.VariableGenerator().array("Binary", count)[0]
    p = vantrel.PolyArray([1e-6 * x, x, x, x])
    w = np.array([1e-6, 1.0, 2.0, 3.0])
    general = (vantrel.PolyArray([1e-6 * x, x, x, x, 2]).reshape(1, 5) @ np.append(w, 0).reshape(5, 1))[0, 0]
    assert general.as_dict() == {(x.id,): 6.0 + (1e-12 if count == 1 else 0.0)}
    # Two vectors sum scaled copies, and the copy scaled to 1e-12 x has no term.
    summed = vantrel.Poly()
    for element, c in zip(p.tolist(), w):
        summed += element * float(c)
    assert summed.as_dict() == {(x.id,): 6.0}
    for road, result in number_roads(p, w).items():
        assert in_order(result) == in_order(summed if road in VECTOR_ROADS else general), road


@pytest.mark.parametrize("count", [4, 8])
def test_ascending_variables_drop_negligible_products_and_tiny_numbers(count):
    """Distinct variables in ascending order, on every road: a product within
    the zero tolerance (1e-6 x times 1e-6) and a pair with a tiny number are
    dropped as on the general path, the pairs around them kept in order."""
    x = vantrel.VariableGenerator().array("Binary", count)
    p = vantrel.PolyArray([1e-6 * x[0], x[1], x[2], x[3]])
    w = np.array([1e-6, 1.0, 1e-11, 3.0])
    general = vantrel.PolyArray([1e-6 * x[0], x[1], x[2], x[3], 2]) @ np.append(w, 0)
    assert general.as_dict() == {(x[1].id,): 1.0, (x[3].id,): 3.0}
    for road, result in number_roads(p, w).items():
        assert in_order(result) == in_order(general), road


def summed_in_order(a, b):
    """a @ b for a PolyArray and NumPy numbers, each element summed with the
    Poly operators in inner-index order: the terms in the builder's order
    while the element stays a term table."""
    a2 = a if a.ndim == 2 else a.reshape(1, -1)
    b2 = b if b.ndim == 2 else b.reshape(-1, 1)
    out = []
    for i in range(a2.shape[0]):
        for j in range(b2.shape[1]):
            total = vantrel.Poly(0)
            for l in range(a2.shape[1]):
                x, y = a2[i, l], b2[l, j]
                total += x * float(y) if isinstance(x, vantrel.Poly) else y * float(x)
            out.append(total)
    return out


@pytest.mark.parametrize("shapes", [((6, 40), (40, 30)), ((40,), (40, 30)), ((30, 40), (40,))])
@pytest.mark.parametrize("order", ["poly-numbers", "numbers-poly"])
@pytest.mark.parametrize("layout", ["contiguous", "transposed", "reversed", "stepped"])
@pytest.mark.parametrize("dtype", [np.float64, np.int8])
def test_wide_number_products_keep_the_operators_terms_and_order(shapes, order, layout, dtype):
    """Operands whose pairs lie a row apart (built a block of elements at a
    time) and in any layout give each element's terms as the Poly operators
    sum them."""
    gen = vantrel.VariableGenerator()
    seeds = iter(range(10))
    left_kind, right_kind = order.split("-")
    a_shape, b_shape = shapes if order == "poly-numbers" else (shapes[1][::-1], shapes[0][::-1])

    def operand(kind, shape):
        if kind == "poly":
            return laid_out(lambda s: poly_operand(gen, s, "single", next(seeds)), shape, layout)
        return laid_out(lambda s: number_operand(dtype, s, next(seeds)), shape, layout)

    a, b = operand(left_kind, a_shape), operand(right_kind, b_shape)
    result = a @ b
    flat = result.flatten().tolist() if isinstance(result, vantrel.PolyArray) else [result]
    expected = summed_in_order(a, b)
    assert [in_order(p) for p in flat] == [in_order(p) for p in expected]


TRACED_PRODUCTS = KEEP_TRACE_LINES + """
x = vantrel.VariableGenerator().array("Binary", 3)
shuffled = vantrel.PolyArray([x[2], x[0], x[1]])
squares = x * shuffled
for dtype in (np.uint8, np.uint32, np.int64, np.float32, np.bool_):
    w, v = np.ones((3, 2), dtype), np.ones(3, dtype)
    for name, call in [("x @ w", lambda: x @ w), ("w.T @ x", lambda: w.T @ x), ("dot(x, w)", lambda: vantrel.dot(x, w)),
                       ("dot(w.T, x)", lambda: vantrel.dot(w.T, x)), ("shuffled @ w", lambda: shuffled @ w),
                       ("x @ v", lambda: x @ v), ("v @ shuffled", lambda: v @ shuffled),
                       ("dot(x, v)", lambda: vantrel.dot(x, v)), ("dot(v, shuffled)", lambda: vantrel.dot(v, shuffled)),
                       ("dot(squares, v)", lambda: vantrel.dot(squares, v))]:
        lines.clear()
        call()
        print(dtype.__name__, name, len(lines), *sorted(set(lines)), sep="|")
"""


def test_trace_lines_of_number_products():
    """Traced, each element of a matrix product writes its builder's line,
    single variables in ascending order included; a product of two vectors is
    a sum of scaled copies, which writes none."""
    child = run_in_child(TRACED_PRODUCTS, env=dict(os.environ, VANTREL_TRACE_POLY="1"))
    assert child.returncode == 0, child.stderr
    declined = "PolyBuilder declined the sparse form: too few terms for the variable count (3 terms, 3 variables)"
    expected = []
    for dtype in ("uint8", "uint32", "int64", "float32", "bool"):
        for name in ("x @ w", "w.T @ x", "dot(x, w)", "dot(w.T, x)", "shuffled @ w"):
            expected.append(f"{dtype}|{name}|2|{declined}")
        for name in ("x @ v", "v @ shuffled", "dot(x, v)", "dot(v, shuffled)", "dot(squares, v)"):
            expected.append(f"{dtype}|{name}|0")
    assert child.stdout.splitlines() == expected


TRACED_PLACES = """
import logging, numpy as np, vantrel
vantrel.set_num_threads(1)
places = []
class Keep(logging.Handler):
    def emit(self, record):
        places.append(record.getMessage().split(" from ", 1)[1])
log = logging.getLogger("vantrel")
log.setLevel(logging.DEBUG)
log.handlers[:] = [Keep()]
x = vantrel.VariableGenerator().array("Binary", (3, 3))
y = x + 1
w = np.ones((3, 2))
for name, a, b in [("single variables", x, x), ("general", y, y), ("by a vector", y, y[0]),
                   ("one element", y[:1], y[:, :1]), ("single variables, numbers", x, w),
                   ("numbers, single variables", w.T, x), ("blocks of numbers", x.T, np.ones((3, 40))),
                   ("general, numbers", y, w)]:
    for function in (vantrel.matmul, vantrel.dot):
        places.clear()
        function(a, b)
        print(name, function.__name__, len(places), len(set(places)), places[0], sep="|")
"""


def test_trace_lines_tell_matmul_from_dot():
    """Traced, every element's builder line names the place that built it:
    one place per product, and a matmul element's differs from a dot
    element's of the same operands."""
    child = run_in_child(TRACED_PLACES, env=dict(os.environ, VANTREL_TRACE_POLY="1"))
    assert child.returncode == 0, child.stderr
    rows = [line.split("|") for line in child.stdout.splitlines()]
    assert [row[:4] for row in rows] == [
        [name, function, count, "1"]
        for name, count in (("single variables", "9"), ("general", "9"), ("by a vector", "3"), ("one element", "1"),
                            ("single variables, numbers", "6"), ("numbers, single variables", "6"),
                            ("blocks of numbers", "120"), ("general, numbers", "6"))
        for function in ("matmul", "dot")]
    for matmul, dot in zip(rows[::2], rows[1::2]):
        assert matmul[4] != dot[4], matmul[0]


@pytest.mark.parametrize("dtype", DTYPES)
def test_dot_overflow_names_the_stacked_shape(dtype):
    """dot builds its result as a stack of (rows, M, m) before the final
    shape, and an overflow names that stack, in both operand orders."""
    big = 2**40
    message = (f"array size overflow: the product of the shape {big}, 1, {big} exceeds the maximum size "
               f"{2**64 - 1}")
    for a, b in ((vantrel.PolyArray(np.zeros((big, 0))), np.zeros((0, big), dtype)),
                 (np.zeros((big, 0), dtype), vantrel.PolyArray(np.zeros((0, big))))):
        with pytest.raises(OverflowError) as info:
            vantrel.dot(a, b)
        assert str(info.value) == message


BIG = 2**40


@pytest.mark.parametrize("function, a_shape, b_shape, shape", [
    (vantrel.matmul, (BIG, 0), (0, BIG), (BIG, BIG)),
    (vantrel.matmul, (0,), (BIG, 0, BIG), (BIG, 1, BIG)),
    (vantrel.matmul, (2, 3, 2**31, 0), (0, 2**33), (6, 2**31, 2**33)),
    (vantrel.matmul, (BIG, 1, 0, 2, 3), (1, BIG, 0, 3, 2), (BIG, BIG, 0, 2, 2)),  # batch extents overflow first
    (vantrel.dot, (BIG, 0), (0, BIG), (BIG, 1, BIG)),
    (vantrel.dot, (BIG, 0), (BIG, 0, BIG), (BIG, BIG, BIG)),
], ids=["matrix", "vector left", "batched", "batch extents", "dot matrix", "dot stack"])
def test_polynomial_products_overflow_names_the_shape_they_build(function, a_shape, b_shape, shape):
    """Two arrays of polynomials without elements: the overflow names the
    array being built, or the result shape when the batch extents overflow."""
    gen = vantrel.VariableGenerator()
    a, b = gen.array("Binary", a_shape), gen.array("Binary", b_shape)
    with pytest.raises(OverflowError) as info:
        function(a, b)
    assert str(info.value) == (f"array size overflow: the product of the shape {', '.join(map(str, shape))} "
                               f"exceeds the maximum size {2**64 - 1}")


@pytest.mark.parametrize("dtype", DTYPES)
def test_batched_matmul_overflow_names_the_stacked_shape(dtype):
    """A batched product is built as a stack of (batch, rows, cols): an
    overflow names that stack, the batch extents multiplied out."""
    message = (f"array size overflow: the product of the shape 6, {2**31}, {2**33} exceeds the maximum size "
               f"{2**64 - 1}")
    poly_left = (vantrel.PolyArray(np.zeros((2, 3, 2**31, 0))), np.zeros((0, 2**33), dtype))
    numbers_left = (np.zeros((2, 3, 2**31, 0), dtype), vantrel.PolyArray(np.zeros((0, 2**33))))
    for a, b in (poly_left, numbers_left):
        with pytest.raises(OverflowError) as info:
            vantrel.matmul(a, b)
        assert str(info.value) == message


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("function,a_shape,b_shape", [
    (vantrel.matmul, (2**40, 0), (0, 2**20)), (vantrel.matmul, (2**20, 2**20, 0), (0, 2**20)),
    (vantrel.dot, (2**40, 0), (0, 2**20)), (vantrel.dot, (2**20, 2**20, 0), (0, 2**20)),
])
def test_a_result_too_large_to_hold_is_refused_before_anything(dtype, function, a_shape, b_shape):
    """2^60 elements count but their bytes do not fit: MemoryError, before
    any table that grows with the rows is made, in both operand orders."""
    for a, b in ((vantrel.PolyArray(np.zeros(a_shape)), np.zeros(b_shape, dtype)),
                 (np.zeros(a_shape, dtype), vantrel.PolyArray(np.zeros(b_shape)))):
        with pytest.raises(MemoryError) as info:
            function(a, b)
        assert str(info.value) == "bad array new length"


def carries_allocator(p, foreign):
    """Whether p holds an allocator other than `foreign`'s: adding `foreign` fails then."""
    try:
        p + foreign
    except ValueError as e:
        assert str(e) == MISMATCH
        return True
    return False


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ["numbers-poly", "poly-numbers"])
@pytest.mark.parametrize("numbers_shape", [(2, 2, 2), (2, 2), (2,)])
def test_each_matrix_of_a_batch_keeps_its_own_allocator(dtype, order, numbers_shape):
    """A stack of two matrices of polynomials, the first of numbers alone or
    of a second generator, the second of the first generator's variables:
    each matrix of the batch is built under the allocator of its own
    polynomials; two allocators within one matrix still fail."""
    gen, other, third = vantrel.VariableGenerator(), vantrel.VariableGenerator(), vantrel.VariableGenerator()
    x, y, z = gen.array("Binary", (2, 2)), other.array("Binary", (2, 2)), third.scalar("Binary")
    w = number_operand(dtype, numbers_shape, 3)
    product = (lambda s: w @ s) if order == "numbers-poly" else (lambda s: s @ w)
    oracle = (lambda s: np.matmul(reference(w), reference(s))) if order == "numbers-poly" else (
        lambda s: np.matmul(reference(s), reference(w)))
    for first, owner in ((vantrel.PolyArray(np.full((2, 2), 3.0)), None), (y, y[0, 0]), (x, x[0, 0])):
        stack = vantrel.PolyArray(np.zeros((2, 2, 2)))
        stack[0], stack[1] = first, x
        result = product(stack)
        assert_same_terms(result, oracle(stack))
        for p in result[0].flatten().tolist():
            assert carries_allocator(p, z) == (owner is not None)
            if owner is not None:
                assert not carries_allocator(p, owner)
        for p in result[1].flatten().tolist():
            assert carries_allocator(p, z) and not carries_allocator(p, x[0, 0])
    mixed = vantrel.PolyArray(np.zeros((2, 2, 2)))
    mixed[0], mixed[1] = x, x
    mixed[1, 0, 0] = y[0, 0]
    with pytest.raises(ValueError) as e:
        product(mixed)
    assert str(e.value) == MISMATCH


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name,call", PRODUCT_ROADS)
@pytest.mark.parametrize("numbers", [[0, 1], [1, 0], [0, 0]])
def test_vectors_meet_allocators_where_their_numbers_are_zero(dtype, name, call, numbers):
    """Two vectors, one of numbers: every pair is added, so the variables of
    two generators fail though a zero stands beside one of them, or both."""
    x = vantrel.VariableGenerator().scalar("Binary")
    z = vantrel.VariableGenerator().scalar("Binary")
    p, w = vantrel.PolyArray([x, z]), np.array(numbers, dtype=dtype)
    pairs = [(w, p)] if name == "__rmatmul__" else [(p, w), (w, p)]
    for a, b in pairs:
        with pytest.raises(ValueError) as e:
            call(a, b)
        assert str(e.value) == MISMATCH, (a, b)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name,call", [r for r in PRODUCT_ROADS if r[0] != "__rmatmul__"])
def test_two_vectors_sum_scaled_copies_in_their_term_order(dtype, name, call):
    """Two vectors, one of numbers, give the terms in the order the Poly
    operators sum the scaled copies in: a copy with more terms than the sum
    so far comes first, a term that cancels leaves its place."""
    x = vantrel.VariableGenerator().array("Binary", 6)
    p = vantrel.PolyArray([x[0] + 1, x[1] + x[2] + x[3], x[4], 2 * x[5] + x[0] - x[1] + 3, x[2]])
    w = np.array([1, 2, 0, 1, 1], dtype=dtype)
    expected = vantrel.Poly()
    for element, number in zip(p.tolist(), w):
        expected += element * float(number)
    for result in (call(p, w), call(w, p)):
        assert isinstance(result, vantrel.Poly)
        assert in_order(result) == in_order(expected)
    # Single variables in sparse form (the products of eight pairs over two
    # variables), against the order of their ids: the forms sum as one.
    y = vantrel.VariableGenerator().array("Binary", 2)
    sparse = [(vantrel.PolyArray([v] * 8).reshape(1, 8) @ np.full((8, 1), 0.125))[0, 0] for v in (y[1], y[0])]
    s, v = vantrel.PolyArray(sparse), np.array([1, 2], dtype=dtype)
    expected = sparse[0] * float(v[0]) + sparse[1] * float(v[1])
    assert list(expected.as_dict()) == [(y[0].id,), (y[1].id,)]
    for result in (call(s, v), call(v, s)):
        assert in_order(result) == in_order(expected)


TRACED_ONE_ROW = """
import logging, re, numpy as np, vantrel
vantrel.set_num_threads(4)
lines = []
class Keep(logging.Handler):
    def emit(self, record):
        lines.append(int(re.search(r"\\((\\d+) terms", record.getMessage()).group(1)))
log = logging.getLogger("vantrel")
log.setLevel(logging.DEBUG)
log.handlers[:] = [Keep()]
x = vantrel.VariableGenerator().array("Binary", 3)
columns = vantrel.PolyArray([[sum((x[i] for i in range(j % 2 + 1)), vantrel.Poly(1.0)) for j in range(64)]] * 3)
for dtype in (np.int64, np.bool_, np.float32):
    w = np.ones(3, dtype)
    for name, call in [("w @ columns", lambda: w @ columns), ("dot(w, columns)", lambda: vantrel.dot(w, columns)),
                       ("batched", lambda: w.reshape(1, 3) @ columns.reshape(1, 3, 64))]:
        for _ in range(5):
            lines.clear()
            call()
            print(dtype.__name__, name, lines == [3 * (j % 2 + 2) for j in range(64)])
"""


def test_traced_one_row_products_write_every_line_within_the_call_in_element_order():
    """Traced, a product of one row builds its elements on the calling
    thread, one after the other: every element's line is written within the
    call, in element order, whatever the thread count."""
    child = run_in_child(TRACED_ONE_ROW, env=dict(os.environ, VANTREL_TRACE_POLY="1"))
    assert child.returncode == 0, child.stderr
    rows = child.stdout.splitlines()
    assert len(rows) == 45
    assert [r for r in rows if not r.endswith("True")] == []


TRACED_BATCH = """
import logging, re, numpy as np, vantrel
vantrel.set_num_threads(4)
lines = []
class Keep(logging.Handler):
    def emit(self, record):
        lines.append(re.search(r"\\((\\d+ terms, \\d+ variables)\\)", record.getMessage()).group(1))
log = logging.getLogger("vantrel")
log.setLevel(logging.DEBUG)
log.handlers[:] = [Keep()]
x, y = vantrel.VariableGenerator().array("Binary", 3), vantrel.VariableGenerator().array("Binary", 5)
general, single = vantrel.PolyArray(np.zeros((2, 6, 3))), vantrel.PolyArray(np.zeros((2, 6, 3)))
general[0], general[1] = vantrel.PolyArray([[x[0] * x[1]] * 3] * 6), vantrel.PolyArray([[x[0] + 1] * 3] * 6)
single[0], single[1] = vantrel.PolyArray([[x[0]] * 3] * 6), vantrel.PolyArray([[y[0]] * 3] * 6)
flush = lambda: vantrel.PolyArray([x[0]] * 7).reshape(1, 7) @ np.ones((7, 1))
for dtype in (np.int64, np.uint8, np.bool_, np.float32):
    w = np.ones((3, 5), dtype)
    for name, stack in (("general", general), ("single", single)):
        for order, call in (("stack @ w", lambda: stack @ w), ("w.T @ stack.T", lambda: w.T @ stack.transpose(0, 2, 1))):
            runs = []
            for _ in range(20):
                lines.clear()
                call()
                flush()  # a line of the calling thread: the pool's lines queued before it come first
                assert lines.pop() == "7 terms, 3 variables"
                runs.append([k for i, k in enumerate(lines) if i == 0 or lines[i - 1] != k])
            print(dtype.__name__, name, order, *sorted({"; ".join(r) for r in runs}), sep="|")
"""


def test_traced_batches_write_the_lines_of_one_matrix_before_the_next():
    """Traced, the matrices of a batch are built one after the other, each
    over the pool and the calling thread by blocks of rows: all lines of a
    matrix come before any line of the next."""
    child = run_in_child(TRACED_BATCH, env=dict(os.environ, VANTREL_TRACE_POLY="1"))
    assert child.returncode == 0, child.stderr
    expected = []
    for dtype in ("int64", "uint8", "bool", "float32"):
        for name, runs in (("general", "3 terms, 3 variables; 6 terms, 3 variables"),
                           ("single", "3 terms, 3 variables; 3 terms, 5 variables")):
            for order in ("stack @ w", "w.T @ stack.T"):
                expected.append(f"{dtype}|{name}|{order}|{runs}")
    assert child.stdout.splitlines() == expected


# (variable count, the variables in inner-index order): enough pairs for the
# builder's sparse form or buffers, ids against their order or repeated.
SORTED_BY_THE_BUILDER = [
    (2, [1, 0] * 4), (2, [0, 0, 1, 1] * 2), (3, [2, 1, 0] * 700), (70000, list(range(69999, -1, -1))),
]


@pytest.mark.parametrize("dtype", [np.float64, np.int8, np.bool_])
@pytest.mark.parametrize("count,ids", SORTED_BY_THE_BUILDER, ids=lambda v: str(len(v)) if isinstance(v, list) else v)
def test_two_vectors_of_single_variables_keep_the_order_of_their_additions(dtype, count, ids):
    """Two vectors, one of single variables in an order a builder would sort:
    the terms come in the order the Poly additions of the scaled copies give."""
    x = vantrel.VariableGenerator().array("Binary", count)
    p = vantrel.PolyArray([x[i] for i in ids])
    w = np.ones(len(ids), dtype=dtype)
    expected = vantrel.Poly()
    for i in ids:
        expected += x[i] * 1.0
    for name, call in [r for r in PRODUCT_ROADS if r[0] != "__rmatmul__"]:
        for result in (call(p, w), call(w, p)):
            assert in_order(result) == in_order(expected), name
