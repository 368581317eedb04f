"""Each road of our own that stands in for a general algorithm gives that
algorithm's polynomial: the same terms in the same order, each coefficient to
the last bit, at 1 and at 4 threads.

The oracles are slow models of the general algorithms written here (the term
table, the builder's sparse form, the loops that feed them) or the general
road reached through another spelling. Coefficients are real numbers and ids
repeat or come out of order where that can change a sum or an order."""

import operator
import os
import shutil
import tempfile

import numpy as np
import pytest

import vantrel
from reference_poly import is_zero

# --- models of the general algorithms ----------------------------------------------------


class Table:
    """The term table: terms in the order they came, a sum within the zero
    tolerance erased, the last term moving into the erased term's place."""

    def __init__(self, terms=()):
        self.keys, self.values, self.index = [], [], {}
        for key, c in terms:
            self.add(key, c)

    @classmethod
    def of(cls, terms):
        """A copy of a stored term list, taken as it stands."""
        table = cls()
        for key, c in terms:
            table.index[key] = len(table.keys)
            table.keys.append(key)
            table.values.append(c)
        return table

    def __len__(self):
        return len(self.keys)

    def add(self, key, c):
        if is_zero(c):
            return
        i = self.index.get(key)
        if i is None:
            self.index[key] = len(self.keys)
            self.keys.append(key)
            self.values.append(c)
            return
        total = self.values[i] + c
        if not is_zero(total):
            self.values[i] = total
            return
        del self.index[key]
        last = len(self.keys) - 1
        if i != last:
            self.keys[i], self.values[i] = self.keys[last], self.values[last]
            self.index[self.keys[i]] = i
        self.keys.pop()
        self.values.pop()

    def terms(self):
        return list(zip(self.keys, self.values))


def sparse_form(terms, n):
    """The builder's sparse form of packed terms: each key summed in the order
    its terms came, sums within the zero tolerance dropped, products by row and
    column, then the linear terms by id, the constant last."""
    sums = {}
    for key, c in terms:
        sums[key] = sums[key] + c if key in sums else c

    def place(key):
        return (key + (n, n))[:2] if len(key) == 2 else (n, (key + (n,))[0])

    return [(key, sums[key]) for key in sorted(sums, key=place) if not is_zero(sums[key])]


def builder(terms, expected, n):
    """A builder of `expected` terms over an allocator of n variables, fed the
    terms (all of degree two or less) in order."""
    if 1 <= n <= 2**24 and expected >= min(4 * n, 2048):
        return sparse_form(terms, n)
    return Table(terms).terms()


def key_of(ids, kinds):
    """The key of a product of variables by the kinds' rules."""
    key = []
    for i in sorted(set(ids)):
        count = ids.count(i)
        count = {"Binary": min(count, 1), "Ising": count % 2}.get(kinds[i], count)
        key += [i] * count
    return tuple(key)


def plus(a, b):
    """a + b of two term tables: the larger copied (a on equal counts), the
    other's terms added."""
    larger, smaller = (b, a) if len(a) < len(b) else (a, b)
    table = Table.of(larger)
    for key, c in smaller:
        table.add(key, c)
    return table.terms()


def add_in_place(a, b):
    """a += b with b a temporary: b adopted when it has more terms, a's terms
    then added into it; else b's terms added into a. For tables that is the
    order of a + b."""
    return plus(a, b)


def minus(a, b):
    """a - b: a copy of a, then the negated b added as a temporary."""
    return add_in_place(a, [(key, -c) for key, c in b])


def terms(p):
    return list(p.as_dict().items())


def exact(term_list):
    """Terms in order, each coefficient to the last bit."""
    return [(tuple(key), float(c).hex()) for key, c in term_list]


def scaled(x, ids, rng):
    """Single variables x[ids[k]] with real coefficients, and their (id, coefficient)."""
    coefficients = rng.uniform(0.1, 3.0, len(ids)).round(7) + 0.1
    vector = vantrel.PolyArray([float(c) * x[int(i)] for i, c in zip(ids, coefficients)])
    return vector, [(x[int(i)].id, float(c)) for i, c in zip(ids, coefficients)]


def variables(kind, n):
    x = vantrel.VariableGenerator().array(kind, n)
    return x, {v.id: kind for v in x}


# --- the cases: each gives its road and its oracle's terms ---------------------------------


def sums_of_small_polynomials():
    """`a + b` and `a - b` of operands of one term or none (`Poly::SumOfSmall`)
    or of a few terms (the sum's copy sized for both) against the table sum:
    the larger copied, the other's terms added."""
    gen = vantrel.VariableGenerator()
    x, y = gen.scalar("Binary"), gen.scalar("Binary")
    n = gen.scalar("Integer", bounds=(0, 3))
    operands = [(x, y), (y, x), (0.1 * x, 0.7 * x), (x, -x), (x, (1e-11 - 1) * x), (vantrel.Poly(2.5), x),
                (x, vantrel.Poly(2.5)), (vantrel.Poly(), 0.3 * x), (0.3 * x, vantrel.Poly()),
                (vantrel.Poly(), vantrel.Poly()), (x * y, n * n), (vantrel.Poly(0.1), vantrel.Poly(0.2)),
                (0.1 * n, 0.2 * n),
                # a few terms each: the copy sized for both (`operator+`'s small road)
                (0.1 * x + 0.7 * y + 0.3, 0.2 * y - 0.1 * x), (x + y + n, 2.0 * n - y - x + 1.0),
                (x * y + 0.5, 0.3 * x + 0.4 * y + 0.6 * n + 0.7), (0.3 * x + 0.4 * y + 0.6 * n + 0.7, x * y - 0.7)]
    expected = []
    for a, b in operands:
        expected += [plus(terms(a), terms(b)), minus(terms(a), terms(b))]
    return lambda: [r for a, b in operands for r in (a + b, a - b)], expected


def number_operators():
    """Poly op number through the type's number slots against the bound
    methods they stand for, with tables, sparse forms and the zero polynomial."""
    x, _ = variables("Binary", 20)
    table = 0.1 * x[3] + 0.7 * x[1] * x[2] + 0.3
    form = vantrel.einsum("i,j->", x, x * 1.5)
    polys = [table, form, vantrel.Poly(), vantrel.Poly(0.7)]
    numbers = [2.5, 3, 0, 0.0, -7, 2**70, 1e-11, -0.0, 0.1, float("nan"), float("inf"), True]
    methods = [(operator.add, "__add__"), (operator.sub, "__sub__"), (operator.mul, "__mul__"),
               (operator.truediv, "__truediv__"), (lambda p, c: c + p, "__radd__"),
               (lambda p, c: c - p, "__rsub__"), (lambda p, c: c * p, "__rmul__")]
    cases = [(op, name, p, c) for op, name in methods for p in polys for c in numbers]
    expected = [terms(getattr(vantrel.Poly, name)(p, c)) for op, name, p, c in cases]
    return lambda: [op(p, c) for op, name, p, c in cases], expected


def einsum_outer_sum(kind):
    """einsum("i,j->") of scaled variables whose ids repeat: one thread sums
    into the dense table of the sparse form (`DenseProductTarget`), more go
    through chunk buffers; the builder's form of the loop's terms, i outer."""
    def case():
        rng = np.random.default_rng(11)
        x, kinds = variables(kind, 30)
        a, left = scaled(x, rng.integers(0, 30, 100), rng)
        b, right = scaled(x, rng.integers(0, 30, 100), rng)
        loop = [(key_of([i, j], kinds), (1.0 * c) * d) for i, c in left for j, d in right]
        return lambda: vantrel.einsum("i,j->", a, b), builder(loop, 100 * 100, 30)
    return case


def einsum_quadratic_form(ids, kind, n):
    """einsum("i,ij,j->") with a real matrix: distinct ids take the dense
    quadratic form (`BuildDenseQuadraticForm`), repeated ones the dense table;
    the quadratic fast path's terms (Q[i, j] c_i) c_j, pairs of a negligible
    number skipped."""
    def case():
        rng = np.random.default_rng(len(ids) + n)
        x, kinds = variables(kind, n)
        v, scale = scaled(x, ids, rng)
        q = rng.uniform(-1, 1, (len(ids), len(ids)))
        q[rng.random(q.shape) < 0.1] = 0.0
        q[0, 1], q[1, 0] = 1e-11, 0.25
        loop = [(key_of([i, j], kinds), (float(q[k, l]) * c) * d)
                for k, (i, c) in enumerate(scale) for l, (j, d) in enumerate(scale) if not is_zero(q[k, l])]
        return lambda: vantrel.einsum("i,ij,j->", v, q, v), builder(loop, len(ids) ** 2, n)
    return case


def einsum_linear(length, n):
    """einsum("i,i->") of scaled variables and numbers: the linear fast path
    into the dense table or the builder's table; w c_i per pair."""
    def case():
        rng = np.random.default_rng(length)
        x, kinds = variables("Binary", n)
        ids = rng.integers(0, n, length)
        v, scale = scaled(x, ids, rng)
        w = rng.uniform(-2, 2, length)
        w[1::7] = -w[0::7][: len(w[1::7])]
        loop = [((i,), float(w[k]) * c) for k, (i, c) in enumerate(scale) if not is_zero(w[k])]
        return lambda: vantrel.einsum("i,i->", v, w), builder(loop, length, n)
    return case


def linear_rows(ids, n, numbers_left, columns=3):
    """Scaled variables times a real matrix (`LinearTerms`, one element at a
    time or, where a step reaches past a cache line, in blocks of elements):
    each element the builder's polynomial of its pairs c_l w_l, sized by its
    pair count."""
    def case():
        rng = np.random.default_rng(len(ids) * n)
        x, kinds = variables("Binary", n)
        v, scale = scaled(x, ids, rng)
        w = rng.uniform(-2, 2, (len(ids), columns))
        w[3, 1] = 0.0
        w[-1, 2] = -w[0, 2] * scale[0][1] / scale[-1][1] if ids[0] == ids[-1] else w[-1, 2]
        expected = []
        for j in range(columns):
            pairs = [((i,), c * float(w[l, j]) if not numbers_left else float(w[l, j]) * c)
                     for l, (i, c) in enumerate(scale) if not is_zero(w[l, j])]
            expected.append(builder(pairs, len(ids), n))
        if numbers_left:
            return lambda: list(w.T @ v), expected
        return lambda: list(v @ w), expected
    return case


def large_element():
    """One element of more term products than a piece holds (`BuildLarge`:
    one thread into the dense table, more in pieces of pairs); the builder's
    form of the pairs' terms in pair order, each coefficient c w_l."""
    rng = np.random.default_rng(3)
    x, kinds = variables("Binary", 300)  # few enough cells for the dense table
    k = 70000
    ids = rng.integers(0, 300, k)
    c = rng.uniform(0.5, 2.0, k)
    d = rng.uniform(-1.0, 1.0, k)
    row = vantrel.PolyArray([[float(c[l]) * x[int(ids[l])] + float(d[l]) for l in range(k)]])
    w = rng.uniform(-3, 3, (k, 1))
    loop = [(key, coefficient * float(w[l, 0])) for l in range(k) for key, coefficient in terms(row[0, l])]
    return lambda: (row @ w)[0, 0], builder(loop, 2 * k, 300)


def sparse_elements():
    """Elements held in sparse forms times single variables and numbers
    (`AddSparseTimesTerm`, the scaled copy): the builder's polynomial of each
    form's terms in its storage order times the other factor."""
    rng = np.random.default_rng(5)
    x, kinds = variables("Binary", 20)
    f = vantrel.sum(scaled(x, rng.integers(0, 20, 100), rng)[0])
    g = vantrel.sum(scaled(x, rng.integers(0, 20, 100), rng)[0])
    assert len(terms(f)) == len(terms(g)) == 20
    left = vantrel.PolyArray([[f, g], [g, f]])
    right = vantrel.PolyArray([[1.5 * x[3], 2.5 * x[17]], [0.7 * x[17], 0.1 * x[0]]])
    w = rng.uniform(-2, 2, (2, 2))
    expected = []
    for i in range(2):
        for j in range(2):
            loop = []
            for l in range(2):
                ((ky, cy),) = terms(right[l, j])
                loop += [(key_of(list(key) + list(ky), kinds), c * cy) for key, c in terms(left[i, l])]
            expected.append(builder(loop, 40, 20))
    for i in range(2):
        for j in range(2):
            loop = [(key, c * float(w[l, j])) for l in range(2) for key, c in terms(left[i, l])]
            expected.append(builder(loop, 40, 20))
    return lambda: list((left @ right).flat) + list((left @ w).flat), expected


def vector_products():
    """Two vectors (`PairwiseSum`): each pair product added to the running sum
    as a temporary, products of tables in term order."""
    rng = np.random.default_rng(9)
    x, kinds = variables("Integer", 300)
    a = [vantrel.sum(scaled(x, rng.integers(0, 300, m), rng)[0]) + 0.5 for m in (1, 3, 2, 5, 4, 1)]
    b = [vantrel.sum(scaled(x, rng.integers(0, 300, m), rng)[0]) for m in (2, 2, 6, 1, 3, 4)]
    w = rng.uniform(-2, 2, 6)
    products, scaled_copies = [], []
    for p, q, c in zip(a, b, w):
        products.append(Table([(key_of(list(k) + list(kq), kinds), cp * cq)
                               for k, cp in terms(p) for kq, cq in terms(q)]).terms())
        scaled_copies.append(Table([(k, cp * float(c)) for k, cp in terms(p)]).terms())
    expected = []
    for addends in (products, scaled_copies):
        total = []
        for addend in addends:
            total = add_in_place(total, addend)
        expected.append(total)
    pa, pb = vantrel.PolyArray(a), vantrel.PolyArray(b)
    return lambda: [pa @ pb, pa @ w], expected


def dense_quadratic_product(n, kind):
    """x @ Q @ x (`BuildDenseQuadraticProduct`, `ProductSumTable`): the sum of
    (x @ Q)[j] x[j] added one by one, each element of x @ Q its pairs
    c_l Q[l, j] in pair order."""
    def case():
        rng = np.random.default_rng(n)
        x, kinds = variables(kind, n)
        v, scale = scaled(x, rng.permutation(n), rng)
        q = rng.uniform(-1, 1, (n, n))
        q[rng.random(q.shape) < 0.2] = 0.0
        upper = np.triu_indices(n, 1)
        q[upper[0][::5], upper[1][::5]] = -q.T[upper[0][::5], upper[1][::5]]  # cells that cancel
        total = []
        for j, (xj, cj) in enumerate(scale):
            column = builder([((i,), c * float(q[l, j])) for l, (i, c) in enumerate(scale) if not is_zero(q[l, j])],
                             n, n)
            product = Table([(key_of([k[0], xj], kinds), c * cj) for k, c in column]).terms()
            total = add_in_place(total, product)
        return lambda: v @ q @ v, total
    return case


def expansion(p, replacements, kinds):
    """The substitution's expansion: each term of p in storage order, its
    replaced ids' replacements multiplied out term by term (the first factor
    slowest), each product added to the builder."""
    products = []
    for key, c in terms(p):
        kept = tuple(sorted(i for i in key if i not in replacements))
        factors = [terms(replacements[i]) for i in key if i in replacements]

        def expand(depth, k, a):
            if depth == len(factors):
                products.append((k, a))
                return
            for k2, c2 in factors[depth]:
                expand(depth + 1, k2 if not k else k if not k2 else key_of(list(k) + list(k2), kinds), c2 * a)

        expand(0, kept, c)
    return products


def substitution(n, make):
    """`substitute` of variables held more than once by polynomials of real
    coefficients: below the bound the terms of the expansion added one by one
    (`SubstitutePolys`; beyond it the merged walk stands in for it)."""
    def case():
        gen = vantrel.VariableGenerator()
        y, z = gen.scalar("Real"), gen.scalar("Integer", bounds=(-2, 2))
        q = gen.array("Binary", 4)
        gen.array("Binary", n - 6)
        kinds = {v.id: str(v.type) for v in [y, z, *q]}
        p, replacements = make(y, z, q)
        by_id = {v.id: r for v, r in replacements.items()}
        products = expansion(p, by_id, kinds)
        mapping = dict(replacements)
        return lambda: p.substitute(mapping), builder(products, len(products), n)
    return case


def cubic_terms(y, z, q):
    p = 0.3 * y * y * y + 1.7 * y * y * z + 0.9 * y * z * z + 0.5 * y - 2.0 + 0.7 * y * q[3]
    return p, {y: 0.1 * q[0] + 0.7 * q[1] + 0.3 + 1.3 * q[2], z: 1.3 * q[2] - 0.4 * q[0] + 0.25}


def squares(y, z, q):
    p = 0.3 * y * y + 0.7 * y * q[0] + 1.1 * y + 0.2 + 1.9 * z * z
    return p, {y: 0.1 * q[1] + 0.7 * q[2] + 0.3 * q[3] + 0.9, z: 0.35 * q[1] - 1.45 * q[2] + 0.6}


def matrix_objective(kind, n, density):
    """A matrix objective's polynomial (`BuildMatrixSparseForm` where the
    builder bets on the sparse form): the builder fed Q in storage order, then
    p, then the constant, each entry within the zero tolerance skipped; the
    squares of Ising variables summed into the constant in row order."""
    def case():
        rng = np.random.default_rng(n)
        m = vantrel.VariableGenerator().matrix(kind, n)
        q = rng.uniform(-2, 2, (n, n))
        q[rng.random(q.shape) > density] = 0.0
        upper = np.triu_indices(n, 1)
        q[upper[0][::4], upper[1][::4]] = -q.T[upper[0][::4], upper[1][::4]]  # pairs that cancel
        q[0, 1], q[2, 2] = 1e-11, 0.3
        p = rng.uniform(-1, 1, n)
        p[::3] = 0.0
        m.quadratic, m.linear, m.constant = q, p, 0.7
        ids = [v.id for v in m.variable_array]
        kinds = {i: kind for i in ids}
        loop = [(key_of([ids[i], ids[j]], kinds), float(q[i, j])) for i in range(n) for j in range(n)
                if not is_zero(q[i, j])]
        loop += [((ids[k],), float(p[k])) for k in range(n) if not is_zero(p[k])] + [((), 0.7)]
        return m.to_poly, builder(loop, len(loop), n)
    return case


def lp_signed_terms():
    """An LP row of signed terms only, read into one flat node (`TryParseLinear`)
    against the same row read through the expression tree (a bracket of no
    term after it): the tree's sum of one-term polynomials, term order and
    cancelling terms included."""
    rng = np.random.default_rng(2)
    names = [f"x{i}" for i in rng.integers(0, 12, 60)]
    coefficients = rng.uniform(-3, 3, 60).round(6)
    row = " ".join(f"{'+' if c >= 0 else '-'} {abs(c)} {n}" for c, n in zip(coefficients, names))
    row = "- 1.25 x12 " + row + " + 1.25 x12 - 2.5 + 0.1 x4 + 0.7 x4"  # x12 cancels: the last term moves
    def load(objective):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "model.lp")
            with open(path, "w") as f:
                f.write(f"min\n obj: {objective}\nbinary\n" + " ".join(f"x{i}" for i in range(13)) + "\nend\n")
            return vantrel.load_lp(path)[0].objective
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    return lambda: load(row), terms(load(row + " + [ 0 x1 * x2 ] / 2"))


def elementwise():
    """Element-wise operators of arrays already in the result's order (the
    flat walk of `ApplyElementwise`) and of reversed views (the broadcast
    walk): each element the Poly operator's result for its pair."""
    rng = np.random.default_rng(4)
    x, kinds = variables("Binary", 12)
    def element():
        return vantrel.sum(scaled(x, rng.integers(0, 12, int(rng.integers(1, 7))), rng)[0]) + float(rng.uniform(-1, 1))
    a = vantrel.PolyArray([[element() for _ in range(5)] for _ in range(4)])
    b = vantrel.PolyArray([[element() for _ in range(5)] for _ in range(4)])
    operators = [operator.add, operator.sub, operator.mul]
    pairs = [(a, b), (a[::-1, ::-1], b), (a, b[0])]
    expected = []
    for op in operators:
        for left, right in pairs:
            right = right if right.ndim == 2 else vantrel.PolyArray([list(right)] * 4)
            expected += [terms(op(left[i, j], right[i, j])) for i in range(4) for j in range(5)]
    return lambda: [p for op in operators for left, right in pairs for p in op(left, right).flat], expected


CASES = {
    "sums of small polynomials": sums_of_small_polynomials,
    "number operators": number_operators,
    "einsum outer sum, Binary": einsum_outer_sum("Binary"),
    "einsum outer sum, Ising": einsum_outer_sum("Ising"),
    "einsum outer sum, Integer": einsum_outer_sum("Integer"),
    "einsum quadratic form, distinct ids": einsum_quadratic_form(list(np.random.default_rng(1).permutation(60)),
                                                                 "Binary", 60),
    "einsum quadratic form, distinct Ising ids": einsum_quadratic_form(list(range(59, -1, -1)), "Ising", 60),
    "einsum quadratic form, repeated ids": einsum_quadratic_form([3, 1, 4, 1, 5, 9, 2, 6, 5, 3] * 8, "Integer", 12),
    "einsum quadratic form, few terms": einsum_quadratic_form([3, 1, 4, 0], "Binary", 600),
    "einsum linear, dense table": einsum_linear(400, 30),
    "einsum linear, table": einsum_linear(100, 300),
    "linear rows, sparse form": linear_rows([3, 1, 2, 0, 3, 2, 1, 1, 0, 2, 3, 0, 1, 2, 3, 0, 3], 4, False),
    "linear rows, table": linear_rows([7, 3, 9, 3, 0, 12, 5, 7], 40, False),
    "linear rows, ascending ids": linear_rows(list(range(0, 40, 2)), 40, False),
    "linear rows, ascending ids, sparse form": linear_rows(list(range(10)) * 2, 10, False),
    "linear rows, long steps": linear_rows([7, 3, 9, 3, 0, 12, 5, 7], 40, False, columns=40),
    "linear rows, long steps, sparse form": linear_rows(list(range(10)) * 2, 10, False, columns=40),
    "linear rows, numbers left": linear_rows([7, 3, 9, 3, 0, 12, 5, 7], 40, True),
    "linear rows, numbers left, sparse form": linear_rows([3, 1, 2, 0, 3, 2, 1, 1, 0, 2, 3, 0, 1, 2, 3, 0, 3], 4,
                                                          True),
    "one large element": large_element,
    "elements in sparse form": sparse_elements,
    "products of two vectors": vector_products,
    "substitution of repeated variables, table": substitution(3000, cubic_terms),
    "substitution of repeated variables, sparse form": substitution(6, squares),
    "matrix objective, Ising, sparse form": matrix_objective("Ising", 40, 0.8),
    "matrix objective, Binary, sparse form": matrix_objective("Binary", 40, 0.8),
    "matrix objective, Integer, sparse form": matrix_objective("Integer", 30, 0.8),
    "matrix objective, Integer, table": matrix_objective("Integer", 40, 0.03),
    "LP rows of signed terms": lp_signed_terms,
    "element-wise operators": elementwise,
    "dense quadratic product, Binary": dense_quadratic_product(60, "Binary"),
    "dense quadratic product, Ising": dense_quadratic_product(40, "Ising"),
}


@pytest.fixture(scope="module")
def built():
    """Each case's road and oracle, made at one thread."""
    vantrel.set_num_threads(1)
    try:
        return {name: make() for name, make in CASES.items()}
    finally:
        vantrel.set_num_threads(0)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", CASES)
def test_road_gives_the_general_algorithms_polynomial(built, name, threads, restore_threads):
    road, expected = built[name]
    vantrel.set_num_threads(threads)
    result = road()
    results = result if isinstance(result, list) else [result]
    expected = expected if isinstance(result, list) else [expected]
    assert len(results) == len(expected)
    assert any(expected), "the case gives no term"
    for k, (p, oracle) in enumerate(zip(results, expected)):
        assert exact(terms(p)) == exact(oracle), k


@pytest.mark.parametrize("threads", [1, 4])
def test_the_merged_expansion_stands_in_only_from_its_bound(threads, restore_threads):
    """y ** 19 replaced by two terms (2 ** 19 products) is expanded term by
    term, to the last bit of the general algorithm; y ** 20 (2 ** 20 products,
    the bound) takes the merged walk, which gives the same keys and sums up to
    rounding."""
    vantrel.set_num_threads(threads)
    gen = vantrel.VariableGenerator()
    y, q = gen.scalar("Real"), gen.scalar("Binary")
    replacement = 0.1 * q + 0.7
    products = [((), 1.5)]
    for _ in range(19):
        products = [(k or k2, c2 * a) for k, a in products for k2, c2 in terms(replacement)]
    below = (1.5 * y**19).substitute({y: replacement})
    assert exact(terms(below)) == exact(builder(products, len(products), 2))
    at = (1.5 * y**20).substitute({y: replacement})
    assert [k for k, _ in terms(at)] == [(q.id,), ()]
    assert terms(at)[0][1] == pytest.approx(1.5 * (0.8**20 - 0.7**20), rel=1e-12)
    assert terms(at)[1][1] == pytest.approx(1.5 * 0.7**20, rel=1e-12)
