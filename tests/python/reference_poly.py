"""A brute-force polynomial used as the oracle of the Poly tests.

Terms are a dict from sorted tuples of variable ids to coefficients. Keys
follow the variable kinds (Binary x*x = x, Ising s*s = 1, Integer and Real as
usual) and a coefficient c with -1e-10 <= c <= 1e-10 is never stored. Slow and
obvious on purpose.
"""

import math

ZERO = 1e-10


def is_zero(c):
    return -ZERO <= c <= ZERO


class RefPoly:
    def __init__(self, kinds, terms=None):
        self.kinds = kinds  # id -> "Binary" | "Ising" | "Integer" | "Real"
        self.terms = {}
        for key, c in (terms or {}).items():
            self.add_term(key, c)

    @classmethod
    def constant(cls, kinds, c):
        return cls(kinds, {(): c})

    def copy(self):
        ref = RefPoly(self.kinds)
        ref.terms = dict(self.terms)
        return ref

    def normalize(self, ids):
        key = []
        for i in sorted(set(ids)):
            n = ids.count(i)
            kind = self.kinds.get(i, "Real")
            if kind == "Binary":
                n = min(n, 1)
            elif kind == "Ising":
                n %= 2
            key += [i] * n
        return tuple(key)

    def add_term(self, ids, c):
        if is_zero(c):
            return
        key = self.normalize(list(ids))
        total = self.terms.get(key, 0.0) + c
        if is_zero(total):
            self.terms.pop(key, None)
        else:
            self.terms[key] = total

    def _coerce(self, other):
        if isinstance(other, RefPoly):
            return other
        return RefPoly.constant(self.kinds, float(other))

    def __add__(self, other):
        out = self.copy()
        for key, c in self._coerce(other).terms.items():
            out.add_term(key, c)
        return out

    __radd__ = __add__

    def __neg__(self):
        out = RefPoly(self.kinds)
        out.terms = {k: -c for k, c in self.terms.items()}
        return out

    def __sub__(self, other):
        return self + -self._coerce(other)

    def __rsub__(self, other):
        return -self + other

    def __mul__(self, other):
        other = self._coerce(other)
        sums = {}
        for ka, ca in self.terms.items():
            for kb, cb in other.terms.items():
                key = self.normalize(list(ka + kb))
                sums[key] = sums.get(key, 0.0) + ca * cb
        return RefPoly(self.kinds, {k: c for k, c in sums.items() if not is_zero(c)})

    __rmul__ = __mul__

    def __truediv__(self, x):
        return RefPoly(self.kinds, {k: c / x for k, c in self.terms.items()})

    def __pow__(self, n):
        out = RefPoly.constant(self.kinds, 1.0)
        for _ in range(n):
            out = out * self
        return out

    # Logical forms for polynomials that take the values 0 and 1.
    def and_(self, other):
        return self * other

    def or_(self, other):
        return self + other - self * other

    def xor_(self, other):
        return self + other - 2 * (self * other)

    def not_(self):
        return 1 - self

    def value(self, values):
        total = 0.0
        for key, c in self.terms.items():
            total += c * math.prod(values[i] for i in key)
        return total


def assert_matches(poly, ref, rel=1e-9):
    """The Poly has exactly the reference's keys, with close coefficients."""
    actual = poly.as_dict()
    assert set(actual) == set(ref.terms), f"{poly!r}: keys {sorted(actual)} != {sorted(ref.terms)}"
    for key, c in ref.terms.items():
        assert math.isclose(actual[key], c, rel_tol=rel, abs_tol=1e-12), (key, actual[key], c)


KINDS = ("Binary", "Ising", "Integer", "Real")


def make_variables(generator, kinds):
    """One scalar per entry of `kinds`; returns the variables and the id -> kind map."""
    xs = [generator.scalar(kind) for kind in kinds]
    return xs, {x.id: kind for x, kind in zip(xs, kinds)}


def random_pair(xs, kinds, rng, terms=6, max_degree=3):
    """A random Poly built from the variables, with its reference."""
    ref = RefPoly(kinds)
    for _ in range(terms):
        ids = [rng.randrange(len(xs)) for _ in range(rng.randint(0, max_degree))]
        ref.add_term([xs[i].id for i in ids], rng.uniform(-2.0, 2.0))
    return build(xs, ref), ref


def build(xs, ref):
    """The Poly of a reference, term by term."""
    by_id = {x.id: x for x in xs}
    from vantrel import Poly

    poly = Poly()
    for key, c in ref.terms.items():
        term = Poly(c)
        for i in key:
            term = term * by_id[i]
        poly = poly + term
    return poly
