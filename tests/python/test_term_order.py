"""Term order and form do not depend on tracing or on the thread count: every
expression below is built in four children (traced and untraced, at 1 and 4
threads) and must give the same terms in the same order in all of them.

Each row goes through one road of its own; the sizes are those that choose
that road. A difference in form (sparse form or term table) shows in the
order of a later sum, so the rows that test a form add a second operand."""

import ast
import os
from concurrent.futures import ThreadPoolExecutor

import pytest

from helpers import run_in_child

SETUP = """
import numpy as np, vantrel
vantrel.set_num_threads({threads})
rng = np.random.default_rng(7)
gen = vantrel.VariableGenerator()
y = gen.array("Binary", 20)
x = gen.array("Binary", 40)
q20 = rng.integers(1, 9, (20, 20)).astype(np.float64)
q20_other = q20.copy()
q20_other[0, 2] += 5.0
f = vantrel.einsum("i,ij,j->", y, q20, y)  # sparse forms that differ in (0, 2) only
g = vantrel.einsum("i,ij,j->", y, q20_other, y)

v = vantrel.VariableGenerator().array("Binary", 60)
q = rng.integers(-4, 5, (60, 60)).astype(np.float64)
q_cancel = q.copy()
q_cancel[np.tril_indices(60, -1)] = -q.T[np.tril_indices(60, -1)]  # cells that sum to nothing
q_cancel[::7] = 0.0
odd_even = np.zeros((60, 60))
odd_even[1::2, 3] = 2.0  # column 3 on odd rows, column 4 on even ones
odd_even[0::2, 4] = 3.0

w = vantrel.VariableGenerator().array("Binary", 100)
q100 = rng.integers(1, 9, (100, 100)).astype(np.float64)

z = vantrel.VariableGenerator().array("Binary", 1000)
k = 140500  # four pieces, the last starting inside a run of the ids
long_row = vantrel.PolyArray(np.zeros((1, k)))
for i in range(k - 1):
    long_row[0, i] = z[i % 1000] + 1
long_row[0, k - 1] = z[0] * z[1] * z[2]

s = vantrel.VariableGenerator().array("Binary", 10)
m6 = rng.integers(1, 9, (6, 6)).astype(np.float64)  # 36 products: a table for 10 variables


def in_place_constant():
    p = vantrel.einsum("i,ij,j->", y, q20, y)
    p += 1.5
    return p
"""

# name: expression, each through the road its name tells
ROWS = {
    "a constant added to a sparse form": "f + 1.0",
    "a constant added in place": "in_place_constant()",
    "a sparse form taken from a constant": "2.0 - f",
    "the logical not of a sparse form": "~f",
    "a sparse form's not, then a second form": "(~f) + g",
    "an array's constant": "(vantrel.PolyArray([f]) - 1)[0]",
    "an array's not, then a second form": "(~vantrel.PolyArray([f]))[0] + g",
    "a few terms added to a large form, then a second form": "(f + y[5]) - g",
    "a large form added to a few terms, then a second form": "(y[5] + 2 * y[7] + f) - g",
    "a dense quadratic product": "v @ q @ v",
    "a dense quadratic product of a matrix without zeros": "w @ q100 @ w",
    "a dense quadratic product whose cells cancel": "v @ q_cancel @ v",
    "a dense quadratic product of a reversed vector": "v[::-1] @ q @ v[::-1]",
    "linear elements of long steps, summed": "(v @ odd_even)[3] + (v @ odd_even)[4]",
    "linear elements of short steps, summed": "(odd_even.T @ v)[3] + (odd_even.T @ v)[4]",
    "linear elements of a matrix, summed": "(v.reshape(6, 10) @ odd_even[:10])[2, 3] + (v.reshape(6, 10) @ odd_even[:10])[2, 4]",
    "linear elements out of order, summed": "(v[::-1] @ odd_even)[3] + (v[::-1] @ odd_even)[4]",
    "one element of many pairs, through the dense table": "(v[None, :] @ q @ v[:, None])[0, 0]",
    "one element of many pairs with a cubic term": "(long_row @ np.ones((k, 1), np.int64))[0, 0]",
    "one element of few pairs for its variables": "(s[None, :6] @ m6 @ s[:6, None])[0, 0]",
    "two vectors of polynomials": "v[:4] @ v[4:8]",
    "two vectors, one of numbers": "v @ q[0]",
    "two vectors, numbers first": "q[:, 1] @ v[::-1]",
    "a dot of two vectors": "vantrel.dot(v[:30] + 1, v[30:])",
    "einsum of a quadratic form": "vantrel.einsum('i,ij,j->', w, q100, w)",
    "einsum of an outer sum": "vantrel.einsum('i,j->', w, w)",
    "einsum of an outer sum of few terms": "vantrel.einsum('i,j->', v[:5], v[5:9])",
    "einsum of few terms for its variables": "vantrel.einsum('i,j->', s[:6], s[:6] + 0)",
    "einsum of a quadratic form of few terms": "vantrel.einsum('i,ij,j->', s[:6], m6, s[:6])",
    "einsum of a quadratic form of few terms, the matrix as polynomials":
        "vantrel.einsum('i,ij,j->', s[:6], vantrel.PolyArray(m6), s[:6])",
}

CHILD = SETUP + """
for name, expression in {rows!r}.items():
    p = eval(expression)
    print(repr((name, [(tuple(key), value) for key, value in p.as_dict().items()])))
"""


def terms_in_child(traced, threads):
    env = dict(os.environ)
    env.pop("VANTREL_TRACE_POLY", None)
    if traced:
        env["VANTREL_TRACE_POLY"] = "1"
    child = run_in_child(CHILD.format(threads=threads, rows=ROWS), timeout=600, env=env)
    assert child.returncode == 0, child.stderr[-2000:]
    return dict(ast.literal_eval(line) for line in child.stdout.splitlines())


@pytest.fixture(scope="module")
def runs():
    settings = [(traced, threads) for traced in (False, True) for threads in (1, 4)]
    with ThreadPoolExecutor(len(settings)) as pool:
        results = list(pool.map(lambda s: terms_in_child(*s), settings))
    return dict(zip(settings, results))


@pytest.mark.parametrize("name", ROWS)
def test_terms_do_not_depend_on_tracing_or_threads(runs, name):
    reference = runs[(False, 1)][name]
    assert reference, "the row gives no term"
    for setting, result in runs.items():
        assert result[name] == reference, setting


def keys(run, name):
    return [key for key, _ in run[name]]


def test_a_constant_goes_after_the_terms_of_the_form_it_leaves(runs):
    for run in runs.values():
        form = keys(run, "a constant added to a sparse form")
        assert form[-1] == () and () not in form[:-1]
        for name in ("a constant added in place", "a sparse form taken from a constant",
                     "the logical not of a sparse form", "an array's constant"):
            assert keys(run, name) == form, name
        assert keys(run, "a sparse form's not, then a second form") == [(), (0, 2)]
        assert keys(run, "an array's not, then a second form") == [(), (0, 2)]


def test_few_products_for_the_variable_count_give_the_builders_table(runs):
    for run in runs.values():
        table = keys(run, "einsum of a quadratic form of few terms, the matrix as polynomials")
        assert table[:2] == [(0,), (0, 1)]  # in the order of the loop, a square first
        assert keys(run, "einsum of a quadratic form of few terms") == table
        assert keys(run, "one element of few pairs for its variables") == table
