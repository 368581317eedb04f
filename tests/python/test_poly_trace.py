"""Trace lines with VANTREL_TRACE_POLY on: each case runs in one traced child
at one thread (a worker's lines wait for the next delivery), and gives the
lines its call wrote, each cut before its source place, which is our own."""

import os

from helpers import KEEP_TRACE_LINES, run_in_child

SETUP = KEEP_TRACE_LINES + """
x = vantrel.VariableGenerator().array("Binary", 1000)
y = vantrel.VariableGenerator().array("Binary", 20)
form = vantrel.einsum("i,ij,j->", y, np.triu(np.ones((20, 20))), y)  # in the sparse form
"""

# name, statements made first, the call whose lines are kept
CASES = {
    "a constant added to a sparse form leaves it": ("", "form + 1.0"),
    "an array's constant too": ("a = vantrel.PolyArray([form])", "a - 1"),
    "a logical not": ("b = vantrel.PolyArray([form])", "~b"),
    "a polynomial added to a sparse form leaves it": ("", "form + y[0]"),
    "a product of two polynomial vectors, pair by pair": (
        "a, b = x[:4], x[4:8]", "a @ b; vantrel.dot(a, b)"),
    "one element of many pairs, a cubic term late": (
        "k = 70000\n"
        "a = vantrel.PolyArray(np.zeros((1, k)))\n"
        "for i in range(k - 1): a[0, i] = x[i % 1000] + 1\n"
        "a[0, k - 1] = x[0] * x[1] * x[2]",
        "a @ np.ones((k, 1), np.int64)"),
    "a model's cubic objective ends the sparse form before any term is held": (
        "c = vantrel.less_equal(y[:3].sum(), 2)\n"
        "c.penalty  # generated here, so the call only sums\n"
        "m = vantrel.Model(form + y[0] * y[1] * y[2], c)",
        "m.to_unconstrained_poly()"),
}

EXPECTED = {
    "a constant added to a sparse form leaves it": ["Poly left the sparse form (210 terms)"],
    "an array's constant too": ["Poly left the sparse form (210 terms)"],
    "a logical not": ["Poly left the sparse form (210 terms)"],
    "a polynomial added to a sparse form leaves it": ["Poly left the sparse form (210 terms)"],
    "a product of two polynomial vectors, pair by pair": [
        "PolyBuilder declined the sparse form: too few terms for the variable count (1 terms, 1000 variables)"] * 8,
    "one element of many pairs, a cubic term late": [
        "PolyBuilder moved to the hash map: a buffer holds a term of degree three or higher (0 terms, 1000 variables)"],
    "a model's cubic objective ends the sparse form before any term is held": [
        "PolyBuilder moved to the hash map: an addend of degree three or higher (0 terms, 21 variables)"],
}


def traced_lines():
    code = SETUP
    for name, (before, call) in CASES.items():
        code += f"{before}\nlines.clear()\n{call}\nprint(repr({name!r}), lines)\n"
    child = run_in_child(code, timeout=300, env=dict(os.environ, VANTREL_TRACE_POLY="1"))
    assert child.returncode == 0, child.stderr
    return child.stdout


def test_trace_lines():
    expected = "".join(f"{name!r} {lines!r}\n" for name, lines in EXPECTED.items())
    assert traced_lines() == expected
